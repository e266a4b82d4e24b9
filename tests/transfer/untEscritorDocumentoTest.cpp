#include "untEscritorDocumento.h"

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "untArquivoTemporario.h"
#include "xmlEstrito.h"

using ::testing::ElementsAre;

namespace {

struct TCasoEscrita {
    const char* nome;
    std::string texto;  // as a text column may hand it over
    std::string lido;   // what a strict parser reads back
};

void PrintTo(const TCasoEscrita& caso, std::ostream* saida) { *saida << caso.nome; }

const std::string R = "\uFFFD";

// Whatever reaches the writer, the document stays well-formed and the text around a bad
// character is kept: ill-formed UTF-8 and what XML 1.0 has no character for become U+FFFD,
// control characters other than tab, LF and CR are left out, a CR survives as a reference.
const TCasoEscrita cCasosEscrita[] = {
    {"marcacao", "a < b && c > d", "a < b && c > d"},
    {"foraDoAscii", "ação 漢字 ✓ 😀", "ação 漢字 ✓ 😀"},
    {"latin1Cru", "Erro\xE9 grave", "Erro" + R + " grave"},
    {"cortadoNoFim", "fim \xE2\x9C", "fim " + R},
    {"naoCaracteresFFFEeFFFF", "a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c", "a" + R + "b" + R + "c"},
    {"surrogateSozinho", "a\xED\xB0\x80" "b", "a" + R + "b"},
    {"parCesu", "\xED\xA0\xBD\xED\xB8\x80!", R + R + "!"},
    {"overlong", "\xC0\xBC" "x", R + R + "x"},
    {"controles", "a\x01" "b\x1B" "c\td\ne", "abc\td\ne"},
    {"retornoDeCarro", "a\r\nb\r", "a\r\nb\r"},
    {"naoCaracteresValidosEmXml", "\xEF\xB7\x90 \xF0\x9F\xBF\xBE", "\xEF\xB7\x90 \xF0\x9F\xBF\xBE"},
};

class TEscritorDocumentoTeste : public ::testing::TestWithParam<TCasoEscrita> {
protected:
    void SetUp() override
    {
        FDiretorio = std::filesystem::temp_directory_path() / ("escritor_teste_" + std::to_string(::getpid()));
        std::filesystem::create_directories(FDiretorio);
    }
    void TearDown() override { std::filesystem::remove_all(FDiretorio); }

    // The document the writer leaves in its file, as bytes.
    std::string escrever(const std::string& texto)
    {
        const std::unique_ptr<TArquivoDocumento> arquivo = criarArquivoDocumento(FDiretorio);
        TEscritorDocumento escritor(*arquivo);
        escritor.declaracao();
        escritor.abrir("raiz");
        escritor.elemento("texto", texto);
        escritor.iniciarTexto("pedacos");
        escritor.continuarTexto(texto);
        escritor.continuarTexto(" [fim]");
        escritor.terminarTexto("pedacos");
        escritor.fechar("raiz");
        escritor.concluir();
        std::string conteudo(arquivo->getTamanho(), '\0');
        conteudo.resize(arquivo->ler(0, conteudo.data(), conteudo.size()));
        return conteudo;
    }

    std::filesystem::path FDiretorio;
};

TEST_P(TEscritorDocumentoTeste, documentoBemFormadoComOTextoEmVolta)
{
    const TCasoEscrita& caso = GetParam();
    const std::string conteudo = escrever(caso.texto);
    std::unique_ptr<TXmlEstrito> documento;
    ASSERT_NO_THROW(documento = std::make_unique<TXmlEstrito>(conteudo)) << conteudo;
    EXPECT_THAT(documento->textos("/raiz/texto"), ElementsAre(caso.lido));
    EXPECT_THAT(documento->textos("/raiz/pedacos"), ElementsAre(caso.lido + " [fim]"));
}

INSTANTIATE_TEST_SUITE_P(Casos, TEscritorDocumentoTeste, ::testing::ValuesIn(cCasosEscrita),
                         [](const auto& info) { return std::string(info.param.nome); });

// The strict parser is strict: the same texts written raw are refused, so the cases above
// test the writer and not a lenient reader.
TEST(TXmlEstritoTest, recusaOQueOEscritorEvita)
{
    const std::string inicio = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><raiz>";
    for (const std::string& cru : {std::string("Erro\xE9"), std::string("a\xEF\xBF\xBE"), std::string("\xED\xA0\x80"),
                                   std::string("a\x01")}) {
        SCOPED_TRACE(cru);
        EXPECT_THROW(TXmlEstrito(inicio + cru + "</raiz>"), std::runtime_error);
    }
    EXPECT_NO_THROW(TXmlEstrito(inicio + "ação</raiz>"));
}

}  // namespace
