/*
 * Checks the UTF-8 helpers on raw byte strings. A table pairs each input with what
 * substituirInvalidos should return; one parameterized test checks that result and what valido
 * says of input and output, and another checks the code point and byte length ler reads.
 */
#include "untUtf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct TCaso {
    const char* nome;
    std::string entrada;
    std::string esperado;  // after substituirInvalidos
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Well-formed texts pass whole; each ill-formed piece costs one U+FFFD, the text around it
// is kept.
const TCaso cCasos[] = {
    {"ascii", "Erro comum <&>", "Erro comum <&>"},
    {"doisTresEQuatroBytes", "ação 漢字 ✓ 😀", "ação 漢字 ✓ 😀"},
    {"naoCaracteresSaoBemFormados", "a\xEF\xBF\xBE" "b\xEF\xBF\xBF", "a\xEF\xBF\xBE" "b\xEF\xBF\xBF"},
    {"latin1NoFim", "Erro\xE9", "Erro" + R},
    {"latin1NoMeio", "Erro\xE9 grave", "Erro" + R + " grave"},
    {"continuacaoSozinha", "a\x80" "b", "a" + R + "b"},
    {"overlongDeDoisBytes", "a\xC0\xAF" "b", "a" + R + R + "b"},
    {"overlongDeTresBytes", "\xE0\x80\xAF", R + R + R},
    {"surrogateSozinho", "a\xED\xA0\x80" "b", "a" + R + "b"},
    {"parCesu", "\xED\xA0\xBD\xED\xB8\x80", R + R},
    {"acimaDe10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
    {"cortadoNoFim", "fim \xF0\x9F\x98", "fim " + R},
    {"cortadoAntesDeAscii", "\xE6\xBC" "x", R + "x"},
    {"bytesQueNuncaIniciam", "\xF5\xFF\xFE", R + R + R},
};

// Only the name is printed, so a failing case shows its name rather than raw invalid bytes.
void PrintTo(const TCaso& caso, std::ostream* saida) { *saida << caso.nome; }

class TUtf8Teste : public ::testing::TestWithParam<TCaso> {};

TEST_P(TUtf8Teste, substituiCadaPedacoMalFormado)
{
    const TCaso& caso = GetParam();
    EXPECT_EQ(utf8::substituirInvalidos(caso.entrada), caso.esperado);
    // Valid exactly when substitution changes nothing: "Erro\xE9" becomes "Erro" + R, so valido is
    // false for it.
    EXPECT_EQ(utf8::valido(caso.entrada), caso.entrada == caso.esperado);
    EXPECT_TRUE(utf8::valido(caso.esperado));
}

// Each nome becomes a test name suffix, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Casos, TUtf8Teste, ::testing::ValuesIn(cCasos),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST(TUtf8LerTest, codigosDosCaracteres)
{
    EXPECT_EQ(utf8::ler("é", 0).codigo, U'é');
    EXPECT_EQ(utf8::ler("€", 0).codigo, U'€');
    EXPECT_EQ(utf8::ler("😀", 0).codigo, U'😀');
    // tamanho counts bytes, not characters.
    EXPECT_EQ(utf8::ler("😀", 0).tamanho, 4u);
    // U+FFFF is read as itself, not rejected.
    EXPECT_EQ(utf8::ler("\xEF\xBF\xBF", 0).codigo, 0xFFFFu);
}

}  // namespace
