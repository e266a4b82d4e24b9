#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "untArquivoTemporario.h"

using ::testing::StartsWith;
using ::testing::ThrowsMessage;

namespace {

class TArquivoTemporarioTeste : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDiretorio = std::filesystem::temp_directory_path() / ("arquivo_temporario_teste_" + std::to_string(::getpid()));
        std::filesystem::create_directories(FDiretorio);
    }
    void TearDown() override { std::filesystem::remove_all(FDiretorio); }
    std::filesystem::path FDiretorio;
};

// A name already taken by another worker's document must never be reused.
TEST_F(TArquivoTemporarioTeste, nomeEmUsoSorteiaOutroSemTocarNoExistente)
{
    std::ofstream(FDiretorio / "logErroTransfer_5.xml") << "de outro";
    std::vector<int> sorteios{5, 5, 7};
    std::size_t proximo = 0;
    auto arquivo = criarArquivoDocumento(FDiretorio, [&] { return sorteios.at(proximo++); });
    EXPECT_EQ(arquivo->getCaminho(), FDiretorio / "logErroTransfer_7.xml");
    EXPECT_EQ(proximo, 3u);
    EXPECT_TRUE(std::filesystem::exists(arquivo->getCaminho()));
    arquivo.reset();  // closing the document removes it
    EXPECT_FALSE(std::filesystem::exists(FDiretorio / "logErroTransfer_7.xml"));
    std::ifstream existente(FDiretorio / "logErroTransfer_5.xml");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(existente), {}), "de outro");
}

TEST_F(TArquivoTemporarioTeste, diretorioInexistenteFalhaNomeandoOArquivo)
{
    EXPECT_THAT([&] { criarArquivoDocumento(FDiretorio / "nao_existe", [] { return 1; }); },
                ThrowsMessage<std::runtime_error>(StartsWith(
                    "Não foi possível criar o arquivo " + (FDiretorio / "nao_existe/logErroTransfer_1.xml").string())));
}

TEST_F(TArquivoTemporarioTeste, todosOsNomesEmUsoDesisteEmVezDeSobrescrever)
{
    std::ofstream(FDiretorio / "logErroTransfer_9.xml") << "x";
    EXPECT_THAT([&] { criarArquivoDocumento(FDiretorio, [] { return 9; }); },
                ThrowsMessage<std::runtime_error>(StartsWith("Não foi possível criar um arquivo")));
}

TEST(TDiretorioTemporarioTeste, usaTmpdirOuTmp)
{
    const char* anterior = std::getenv("TMPDIR");
    const std::string guardado = anterior ? anterior : "";
    ::setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(diretorioTemporario(), std::filesystem::path("/var/tmp"));
    ::setenv("TMPDIR", "", 1);
    EXPECT_EQ(diretorioTemporario(), std::filesystem::path("/tmp"));
    if (anterior) ::setenv("TMPDIR", guardado.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

TEST(TSorteioTeste, numerosFicamEntre0E99999)
{
    for (int i = 0; i < 10000; ++i) {
        const int n = sortearNumeroDocumento();
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 99999);
    }
}

}  // namespace
