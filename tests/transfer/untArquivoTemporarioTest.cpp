#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "processoTeste.h"
#include "untArquivoTemporario.h"

using ::testing::StartsWith;
using ::testing::StrEq;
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

TEST_F(TArquivoTemporarioTeste, diretorioInexistenteFalhaNomeandoODiretorio)
{
    EXPECT_THAT([&] { criarArquivoDocumento(FDiretorio / "nao_existe", [] { return 1; }); },
                ThrowsMessage<std::runtime_error>(StrEq("Não foi possível abrir o diretório " +
                                                        (FDiretorio / "nao_existe").string() + ": " +
                                                        std::strerror(ENOENT))));
}

// The directory is held by its descriptor: renamed away and replaced by a link to another
// directory between its checks and its documents, it still gets them, and the removal of a
// document takes its own file, never one of the same name where the path now leads.
TEST_F(TArquivoTemporarioTeste, diretorioRenomeadoNoMeioRecebeODocumentoAindaAssim)
{
    std::filesystem::create_directory(FDiretorio / "docs");
    std::filesystem::create_directory(FDiretorio / "alvo");
    const auto diretorio = abrirDiretorioDocumentos(FDiretorio / "docs");
    std::filesystem::rename(FDiretorio / "docs", FDiretorio / "movido");
    std::filesystem::create_directory_symlink(FDiretorio / "alvo", FDiretorio / "docs");
    std::ofstream(FDiretorio / "alvo" / "logErroTransfer_8.xml") << "de outro";

    auto documento = criarArquivoDocumento(diretorio, [] { return 7; });
    documento->gravar("<x/>", 4);
    EXPECT_TRUE(std::filesystem::exists(FDiretorio / "movido" / "logErroTransfer_7.xml"));
    EXPECT_FALSE(std::filesystem::exists(FDiretorio / "alvo" / "logErroTransfer_7.xml"));
    documento.reset();
    EXPECT_TRUE(std::filesystem::is_empty(FDiretorio / "movido"));

    // Removal by name goes to the directory held, not to the one the path now names.
    auto outro = criarArquivoDocumento(diretorio, [] { return 8; });
    outro.reset();
    EXPECT_TRUE(std::filesystem::exists(FDiretorio / "alvo" / "logErroTransfer_8.xml"));
    EXPECT_TRUE(std::filesystem::is_empty(FDiretorio / "movido"));
}

// A link where the directory should be is refused when it is opened, as the service's own is.
TEST_F(TArquivoTemporarioTeste, linkNoLugarDoDiretorioERecusado)
{
    std::filesystem::create_directory(FDiretorio / "alvo");
    std::filesystem::create_directory_symlink(FDiretorio / "alvo", FDiretorio / "docs");
    EXPECT_THROW(criarArquivoDocumento(FDiretorio / "docs", [] { return 1; }), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_empty(FDiretorio / "alvo"));
}

TEST_F(TArquivoTemporarioTeste, todosOsNomesEmUsoDesisteEmVezDeSobrescrever)
{
    std::ofstream(FDiretorio / "logErroTransfer_9.xml") << "x";
    EXPECT_THAT([&] { criarArquivoDocumento(FDiretorio, [] { return 9; }); },
                ThrowsMessage<std::runtime_error>(StartsWith("Não foi possível criar um arquivo")));
}

// A write that fails says why. The file size limit of a child process stands for a full disk:
// the same failed write(), with EFBIG instead of ENOSPC.
TEST_F(TArquivoTemporarioTeste, gravacaoQueFalhaDizOMotivo)
{
    const std::string mensagem = TProcessoTeste::executarEmFilho([&] {
        std::signal(SIGXFSZ, SIG_IGN);  // the write then fails instead of killing the process
        const rlimit limite{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limite);
        try {
            auto arquivo = criarArquivoDocumento(FDiretorio, [] { return 42; });
            const std::string dados(10000, 'x');
            arquivo->gravar(dados.data(), dados.size());
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("nenhuma falha");
    });
    EXPECT_EQ(mensagem, "Não foi possível gravar o arquivo " + (FDiretorio / "logErroTransfer_42.xml").string() +
                            ": " + std::strerror(EFBIG));
    EXPECT_FALSE(std::filesystem::exists(FDiretorio / "logErroTransfer_42.xml"));  // removed on the way out
}

class TDiretorioDocumentosTeste : public TArquivoTemporarioTeste {
protected:
    void SetUp() override
    {
        TArquivoTemporarioTeste::SetUp();
        if (const char* anterior = std::getenv("TMPDIR")) FTmpdirAnterior = anterior;
        ::setenv("TMPDIR", FDiretorio.c_str(), 1);
    }
    void TearDown() override
    {
        if (FTmpdirAnterior) ::setenv("TMPDIR", FTmpdirAnterior->c_str(), 1);
        else ::unsetenv("TMPDIR");
        TArquivoTemporarioTeste::TearDown();
    }
    std::filesystem::path esperado() const
    {
        return FDiretorio / ("TrivoLogErrorTransfer-" + std::to_string(::geteuid()));
    }
    std::optional<std::string> FTmpdirAnterior;
    void esperarRecusa(const std::string& motivo)
    {
        EXPECT_THAT([] { prepararDiretorioDocumentos(); },
                    ThrowsMessage<std::runtime_error>(StrEq("O diretório de documentos " + esperado().string() +
                                                            " não pode ser usado: " + motivo)));
    }
};

// Created private; what a killed run left is removed the first time, and only documents.
TEST_F(TDiretorioDocumentosTeste, criadoSoDoDonoESemOQueUmaExecucaoMortaDeixou)
{
    const mode_t anterior = ::umask(0277);  // the directory's mode must not depend on the umask
    const auto criado = prepararDiretorioDocumentos();
    ::umask(anterior);
    ASSERT_EQ(criado->getCaminho(), esperado());
    struct stat situacao {};
    ASSERT_EQ(::lstat(esperado().c_str(), &situacao), 0);
    EXPECT_EQ(situacao.st_mode & 07777, 0700u);
    EXPECT_EQ(situacao.st_uid, ::geteuid());

    std::filesystem::remove(esperado());
    std::filesystem::create_directory(esperado());
    std::filesystem::permissions(esperado(), std::filesystem::perms::owner_all);
    std::ofstream(esperado() / "logErroTransfer_17.xml") << "<deixado/>";
    std::ofstream(esperado() / "outro.txt") << "não é documento";
    ASSERT_EQ(prepararDiretorioDocumentos()->getCaminho(), esperado());
    EXPECT_FALSE(std::filesystem::exists(esperado() / "logErroTransfer_17.xml"));
    EXPECT_TRUE(std::filesystem::exists(esperado() / "outro.txt"));

    // The run's own documents are not removed by its later preparations.
    auto documento = criarArquivoDocumento(prepararDiretorioDocumentos());
    ASSERT_EQ(prepararDiretorioDocumentos()->getCaminho(), esperado());
    EXPECT_TRUE(std::filesystem::exists(documento->getCaminho()));
}

// A directory that someone else controls, or could read, is never used.
TEST_F(TDiretorioDocumentosTeste, diretorioHostilERecusado)
{
    std::filesystem::create_directory(FDiretorio / "alvo");
    std::filesystem::create_directory_symlink(FDiretorio / "alvo", esperado());
    esperarRecusa("é um link simbólico");
    EXPECT_TRUE(std::filesystem::is_empty(FDiretorio / "alvo"));
    std::filesystem::remove(esperado());

    std::ofstream(esperado()) << "arquivo";
    esperarRecusa("não é um diretório");
    std::filesystem::remove(esperado());

    std::filesystem::create_directory(esperado());
    std::filesystem::permissions(esperado(), std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    esperarRecusa("tem permissões 0705 em vez de 0700");

    if (::geteuid() != 0) return;  // only root can give the directory away
    std::filesystem::permissions(esperado(), std::filesystem::perms::owner_all);
    ASSERT_EQ(::chown(esperado().c_str(), 65534, 65534), 0);
    esperarRecusa("pertence a outro usuário");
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
