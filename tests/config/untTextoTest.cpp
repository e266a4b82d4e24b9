#include "untTexto.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct TCasoSenha {
    const char* senha;
    const char* base64;
    const char* lida;  // what the file gives back
};

// Latin-1 characters keep their one byte; a character above 255 becomes '?', and one outside
// the BMP (two UTF-16 units) becomes two.
const TCasoSenha cCasosSenha[] = {
    {"", "", ""},
    {"a", "YQ==", "a"},
    {"ab", "YWI=", "ab"},
    {"abc", "YWJj", "abc"},
    {"masterkey", "bWFzdGVya2V5", "masterkey"},
    {"ção", "5+Nv", "ção"},
    {"ÿ", "/w==", "ÿ"},
    {"€1", "PzE=", "?1"},
    {"a😀", "YT8/", "a??"},
    {" s ", "IHMg", " s "},
};

TEST(SenhaBase64Test, codificaCadaCaractereEmUmByte)
{
    for (const auto& caso : cCasosSenha) {
        SCOPED_TRACE(caso.senha);
        EXPECT_EQ(texto::codificarSenha(caso.senha), caso.base64);
        EXPECT_EQ(texto::decodificarSenha(caso.base64), caso.lida);
    }
}

TEST(SenhaBase64Test, todosOsBytesVoltamComoOCaractereDeMesmoCodigo)
{
    std::string senha;
    for (char32_t codigo = 1; codigo <= 255; ++codigo) {
        if (codigo < 0x80) {
            senha.push_back(static_cast<char>(codigo));
        } else {
            senha.push_back(static_cast<char>(0xC0 | (codigo >> 6)));
            senha.push_back(static_cast<char>(0x80 | (codigo & 0x3F)));
        }
    }
    const std::string base64 = texto::codificarSenha(senha);
    EXPECT_EQ(base64.size(), 340u);  // 255 bytes, not the 383 of its UTF-8 form
    EXPECT_EQ(texto::decodificarSenha(base64), senha);
}

// A hand-edited or damaged password must not fail the load: it reads as no password.
TEST(SenhaBase64Test, textoQueNaoEBase64LeComoVazioEBrancosSaoIgnorados)
{
    for (const char* invalido : {"abc", "YQ=", "Y===", "====", "YQ==YQ==", "c2Vu*GE=", "s3nh@"}) {
        SCOPED_TRACE(invalido);
        EXPECT_EQ(texto::decodificarSenha(invalido), "");
    }
    EXPECT_EQ(texto::decodificarSenha(" bWFz\n  dGVya2V5\r\n"), "masterkey");
}

struct TCasoComparacao {
    const char* a;
    const char* b;
    int sinal;
};

const TCasoComparacao cCasosComparacao[] = {
    {"alpha", "ALPHA", 0},
    {"Alpha", "alpha2", -1},   // a prefix comes first
    {"beta", "Alpha", 1},
    {"_", "a", 1},             // a-z compare as A-Z, so '_' (95) follows 'A' (65)
    {"é", "É", 1},             // only a-z is folded
    {"Ábaco", "zebra", 1},     // codes above 127 follow every ASCII letter
    {"😀", "Ａ", -1},          // UTF-16 units: a surrogate (D83D) before U+FF21
    {"", "", 0},
};

TEST(ComparacaoTextoTest, comparaUnidadesUtf16ComAZMaiusculo)
{
    for (const auto& caso : cCasosComparacao) {
        SCOPED_TRACE(std::string(caso.a) + " x " + caso.b);
        const int resultado = texto::comparar(caso.a, caso.b);
        EXPECT_EQ((resultado > 0) - (resultado < 0), caso.sinal);
        const int inverso = texto::comparar(caso.b, caso.a);
        EXPECT_EQ((inverso > 0) - (inverso < 0), -caso.sinal);
    }
}

TEST(AparaTest, removeControlesEEspacosDasPontas)
{
    EXPECT_EQ(texto::aparar(" \t\r\n x y \x01"), "x y");
    EXPECT_EQ(texto::aparar("   "), "");
    EXPECT_EQ(texto::aparar("\xC2\xA0x"), "\xC2\xA0x");  // a no-break space is not blank here
}

}  // namespace
