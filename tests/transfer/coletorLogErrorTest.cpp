/*
 * Runs the log-error collector inside an httplib server on a loopback port and posts one multipart
 * upload for each case in cCasos. Each case checks the status, the text of the answer, the files
 * left in the storage directory and how often the receive callback fired. SetUp starts the server
 * thread before each case, and TearDown stops it and deletes the directory, so every case starts
 * with nothing stored.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include "coletorLogError.h"
#include "elementosLogError.h"

using ::testing::HasSubstr;

namespace {

// Builds one logError element with a "v" child for every name in cElementosLogError except the one
// equal to pular. This lets a case drop a single element, such as errorCode.
std::string logError(const std::string& pular = "")
{
    std::string xml = "<logError>";
    for (const char* nome : cElementosLogError)
        if (nome != pular) xml += std::string("<") + nome + ">v</" + nome + ">";
    return xml + "</logError>";
}

// Wraps the given logError elements in a whole document whose company key is K-1, the value the
// accepted case expects the callback to report.
std::string documento(const std::string& linhas)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<trivoLogError><empresa><chaveEmpresa>K-1</chaveEmpresa>"
           "<cnpjEmpresa>123</cnpjEmpresa></empresa><logErrors>" + linhas + "</logErrors></trivoLogError>";
}

// One request and its expected answer: token goes into the URL path and parte is the multipart
// field name.
struct TCasoColetor {
    const char* nome;
    const char* token;
    const char* parte;
    std::string conteudo;
    int status;
    const char* resposta;  // part of the answer's body
};

// aceito carries two logError elements, matching the callback's check that two lines were
// received.
const TCasoColetor cCasos[] = {
    {"aceito", "TOKEN", "arquivo", documento(logError() + logError()), 200, "ok"},
    {"tokenErrado", "OUTRO", "arquivo", documento(logError()), 403, "token inválido"},
    {"semParteArquivo", "TOKEN", "documento", documento(logError()), 400, "falta a parte \"arquivo\""},
    {"xmlMalformado", "TOKEN", "arquivo", "<trivoLogError><empresa>", 422, "XML malformado"},
    {"outraRaiz", "TOKEN", "arquivo", "<outro/>", 422, "o elemento raiz não é trivoLogError"},
    {"elementoFaltando", "TOKEN", "arquivo", documento(logError("errorCode")), 422, "sem o elemento errorCode"},
    {"semLinhas", "TOKEN", "arquivo", documento(""), 422, "documento sem logError"},
};

class TColetorTeste : public ::testing::TestWithParam<TCasoColetor> {
protected:
    void SetUp() override
    {
        FColetor.registrar(FServidor);
        // Binding to port 0 picks a free port, and listen runs on its own thread. SetUp yields
        // until the server reports running, so the first Post cannot reach a port with nobody
        // listening.
        FPorta = FServidor.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServidor.listen_after_bind(); });
        while (!FServidor.is_running()) std::this_thread::yield();
    }
    void TearDown() override
    {
        FServidor.stop();
        FThread.join();
        std::filesystem::remove_all(FDiretorio);
    }

    // Declared before FColetor because FColetor's initializer reads this path, and members
    // initialize in declaration order.
    const std::filesystem::path FDiretorio =
        std::filesystem::temp_directory_path() / ("coletor_teste_" + std::to_string(::getpid()));
    // Written on the server thread and read by the test only after the answer arrives, so the
    // reads see the callback's writes.
    std::size_t FAvisos = 0;  // aoReceber runs on the server's thread, before the answer
    std::string FChave;
    TColetorLogError FColetor{TOpcoesColetor{"TOKEN", FDiretorio, 0, std::chrono::milliseconds(0)},
                              [this](const TDocumentoRecebido& recebido) {
                                  ++FAvisos;
                                  FChave = recebido.chaveEmpresa;
                                  EXPECT_EQ(recebido.linhas, 2u);
                                  EXPECT_EQ(recebido.nomeEnviado, "logErroTransfer_7.xml");
                              }};
    httplib::Server FServidor;
    std::thread FThread;
    int FPorta = 0;
};

// An accepted document is stored whole and reported once; anything refused gets its 4xx with
// the reason, and nothing is stored.
TEST_P(TColetorTeste, aceitaSoDocumentoValidoComTokenCerto)
{
    const TCasoColetor& caso = GetParam();
    httplib::Client cliente("127.0.0.1", FPorta);
    const httplib::MultipartFormDataItems itens{{caso.parte, caso.conteudo, "logErroTransfer_7.xml", "text/xml"}};
    const auto resposta = cliente.Post((std::string("/") + caso.token + "/gravarLogError.php").c_str(), itens);
    ASSERT_TRUE(resposta);
    EXPECT_EQ(resposta->status, caso.status);
    EXPECT_THAT(resposta->body, HasSubstr(caso.resposta));
    // Counts every stored file. guardado keeps the last file read, which for an accepted case must
    // be the only one and must match the posted bytes exactly.
    std::size_t armazenados = 0;
    std::string guardado;
    for (const auto& item : std::filesystem::directory_iterator(FDiretorio)) {
        ++armazenados;
        std::ifstream entrada(item.path(), std::ios::binary);
        guardado.assign(std::istreambuf_iterator<char>(entrada), {});
    }
    if (caso.status == 200) {
        EXPECT_EQ(armazenados, 1u);
        EXPECT_EQ(guardado, caso.conteudo);
        EXPECT_EQ(FAvisos, 1u);
        EXPECT_EQ(FChave, "K-1");
    } else {
        EXPECT_EQ(armazenados, 0u);
        EXPECT_EQ(FAvisos, 0u);
    }
}
// The case's nome becomes the test name, so each nome must be a unique, valid identifier.
INSTANTIATE_TEST_SUITE_P(Coletor, TColetorTeste, ::testing::ValuesIn(cCasos),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
