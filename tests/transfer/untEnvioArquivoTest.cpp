#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "endpointTeste.h"
#include "tinyproxyTeste.h"
#include "untArquivoTemporario.h"
#include "untEnvioArquivo.h"

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

const std::string cConteudo =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<trivoLogError><logErrors>a &lt; b &amp; c</logErrors>"
    "</trivoLogError>\n";

class TEnvioTeste : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string nome = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(nome.begin(), nome.end(), '/', '_');  // parameterised names carry "/<n>"
        FDiretorio = std::filesystem::temp_directory_path() / ("envio_teste_" + std::to_string(::getpid()) + "_" + nome);
        std::filesystem::create_directories(FDiretorio);
        FArquivo = criarArquivoDocumento(FDiretorio);
        FArquivo->gravar(cConteudo.data(), cConteudo.size());
        FNome = FArquivo->getNome();
    }
    void TearDown() override { std::filesystem::remove_all(FDiretorio); }

    // Every upload, whatever its end, leaves no document behind.
    void esperarDiretorioVazio() { EXPECT_TRUE(std::filesystem::is_empty(FDiretorio)); }

    TPedidoEnvio pedido(const std::string& url) const
    {
        TPedidoEnvio p;
        p.url = url;
        p.timeoutConexao = std::chrono::seconds(10);
        p.timeoutEnvio = std::chrono::seconds(30);
        return p;
    }

    std::filesystem::path FDiretorio;
    std::unique_ptr<TArquivoDocumento> FArquivo;
    std::string FNome;
    TEndpointTeste FEndpoint;
};

TEST_F(TEnvioTeste, enviaUmaParteArquivoComNomeTipoEConteudo)
{
    ASSERT_NO_THROW(enviarArquivoLogError(std::move(FArquivo), pedido(FEndpoint.url())));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    EXPECT_EQ(recebidos[0].chaveIdempotencia, "");                     // none asked for, none sent
    EXPECT_TRUE(recebidos[0].temParteArquivo);
    EXPECT_EQ(recebidos[0].caminho, "/TOKEN/gravarLogError.php");
    EXPECT_EQ(recebidos[0].nomeParte, FNome);                          // no directory
    EXPECT_EQ(recebidos[0].tipoParte, "text/xml");
    EXPECT_EQ(recebidos[0].conteudo, cConteudo);                       // bytes unchanged
    EXPECT_TRUE(recebidos[0].via.empty());                             // direct connection
    esperarDiretorioVazio();
}

// An idle worker drops its thread's library state; the thread's next upload makes it again.
TEST_F(TEnvioTeste, enviaDeNovoNaMesmaThreadDepoisDeLiberarOEstadoDela)
{
    ASSERT_NO_THROW(enviarArquivoLogError(std::move(FArquivo), pedido(FEndpoint.url())));
    liberarEstadoEnvioDaThread();
    const std::string segundo = cConteudo + "<!-- segundo -->\n";
    auto arquivo = criarArquivoDocumento(FDiretorio);
    arquivo->gravar(segundo.data(), segundo.size());
    ASSERT_NO_THROW(enviarArquivoLogError(std::move(arquivo), pedido(FEndpoint.url())));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 2u);
    EXPECT_EQ(recebidos[0].conteudo, cConteudo);
    EXPECT_EQ(recebidos[1].conteudo, segundo);
    esperarDiretorioVazio();
}

struct TCasoStatus {
    int status;
    const char* mensagem;  // "" = accepted
};
const TCasoStatus cCasosStatus[] = {
    {200, ""},  // the endpoint's body says ERRO: the status alone decides
    {201, "Falha ao enviar arquivo: (201) HTTP/1.1 201 Created; resposta: ERRO: o corpo não conta"},
    {204, "Falha ao enviar arquivo: (204) HTTP/1.1 204 No Content"},  // no body: nothing to quote
    {404, "Falha ao enviar arquivo: (404) HTTP/1.1 404 Not Found; resposta: ERRO: o corpo não conta"},
    {500, "Falha ao enviar arquivo: (500) HTTP/1.1 500 Internal Server Error; resposta: ERRO: o corpo não conta"},
};

class TEnvioStatusTeste : public TEnvioTeste, public ::testing::WithParamInterface<TCasoStatus> {};

TEST_P(TEnvioStatusTeste, soStatus200ContaComoEntregue)  // another 2xx must not count as delivered
{
    const TCasoStatus& caso = GetParam();
    FEndpoint.setStatus(caso.status);
    const auto enviar = [&] { enviarArquivoLogError(std::move(FArquivo), pedido(FEndpoint.url())); };
    if (*caso.mensagem == '\0') EXPECT_NO_THROW(enviar());
    else EXPECT_THAT(enviar, ThrowsMessage<std::runtime_error>(StrEq(caso.mensagem)));
    EXPECT_EQ(FEndpoint.quantidade(), 1u);
    esperarDiretorioVazio();
}
INSTANTIATE_TEST_SUITE_P(Status, TEnvioStatusTeste, ::testing::ValuesIn(cCasosStatus));

struct TCasoRecusa {
    int status;
    bool definitiva;  // the endpoint refuses this document for good
};
// Timeouts, rate limits, server faults and answers about the address, the token or the
// credentials pass or fail for every document alike: only the other 4xx speak of the document.
const TCasoRecusa cCasosRecusa[] = {
    {400, true},  {409, true},  {413, true},  {415, true},  {422, true},  {401, false},
    {403, false}, {404, false}, {405, false}, {407, false}, {408, false}, {410, false},
    {429, false}, {500, false}, {502, false}, {503, false}, {201, false},
};

class TEnvioRecusaTeste : public TEnvioTeste, public ::testing::WithParamInterface<TCasoRecusa> {};

// The failure carries the status and the start of the answer, cleaned for a log line: runs of
// control characters as one blank, at most 200 characters (not bytes).
TEST_P(TEnvioRecusaTeste, falhaDizStatusERespostaEQuandoERecusa)
{
    const std::string corpo = "campo\r\nerrorCode\x1b[31m inválido: " + std::string(300, 'x');
    FEndpoint.recusarQuandoContiver("a &lt; b", GetParam().status, corpo);
    try {
        enviarArquivoLogError(std::move(FArquivo), pedido(FEndpoint.url()));
        FAIL() << "o envio deveria falhar";
    } catch (const TFalhaEnvio& falha) {
        EXPECT_EQ(falha.getStatus(), GetParam().status);
        EXPECT_EQ(falha.getRecusaDefinitiva(), GetParam().definitiva);
        EXPECT_EQ(falha.getResposta(), "campo errorCode [31m inválido: " + std::string(169, 'x'));
        EXPECT_THAT(falha.what(), StartsWith("Falha ao enviar arquivo: (" + std::to_string(GetParam().status) + ") HTTP/1.1 "));
    }
    esperarDiretorioVazio();
}
INSTANTIATE_TEST_SUITE_P(Status, TEnvioRecusaTeste, ::testing::ValuesIn(cCasosRecusa),
                         [](const auto& info) { return std::to_string(info.param.status); });

TEST_F(TEnvioTeste, conexaoDerrubadaPeloEndpointFalha)
{
    TServidorQueDerruba derruba;
    EXPECT_THAT([&] { enviarArquivoLogError(std::move(FArquivo), pedido(derruba.url())); },
                ThrowsMessage<std::runtime_error>(StartsWith("Falha ao enviar arquivo: ")));
    EXPECT_GE(derruba.conexoes(), 1u);
    esperarDiretorioVazio();
}

TEST_F(TEnvioTeste, endpointQueNaoEscutaFalha)
{
    EXPECT_THAT([&] { enviarArquivoLogError(std::move(FArquivo), pedido("http://127.0.0.1:" + std::to_string(portaLivre()) +
                                                               "/TOKEN/gravarLogError.php")); },
                ThrowsMessage<std::runtime_error>(StartsWith("Falha ao enviar arquivo: ")));
    esperarDiretorioVazio();
}

// The key is a header beside the form, which stays byte for byte the same.
TEST_F(TEnvioTeste, chaveDeIdempotenciaVaiNoCabecalho)
{
    TPedidoEnvio p = pedido(FEndpoint.url());
    p.chaveIdempotencia = std::string(64, 'a');
    ASSERT_NO_THROW(enviarArquivoLogError(std::move(FArquivo), p));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    EXPECT_EQ(recebidos[0].chaveIdempotencia, std::string(64, 'a'));
    EXPECT_EQ(recebidos[0].tipoParte, "text/xml");
    EXPECT_EQ(recebidos[0].conteudo, cConteudo);
    esperarDiretorioVazio();
}

class TEnvioRedirecionamentoTeste : public TEnvioTeste, public ::testing::WithParamInterface<int> {};

// libcurl turns a POST answered with 301, 302 or 303 into a GET without a body: the rows were
// then marked although the target never got the document. Every redirect status must bring
// the same POST to the target, which records only a request that carries the part.
TEST_P(TEnvioRedirecionamentoTeste, alvoRecebeOMesmoDocumento)
{
    FEndpoint.redirecionar("/antigo/gravarLogError.php", "/NOVO/gravarLogError.php", GetParam());
    TPedidoEnvio p = pedido(FEndpoint.url("/antigo/gravarLogError.php"));
    p.chaveIdempotencia = "chave-do-bloco";  // every hop carries it
    ASSERT_NO_THROW(enviarArquivoLogError(std::move(FArquivo), p));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    EXPECT_EQ(recebidos[0].caminho, "/NOVO/gravarLogError.php");
    EXPECT_TRUE(recebidos[0].temParteArquivo);
    EXPECT_EQ(recebidos[0].nomeParte, FNome);
    EXPECT_EQ(recebidos[0].conteudo, cConteudo);
    EXPECT_EQ(recebidos[0].chaveIdempotencia, "chave-do-bloco");
    esperarDiretorioVazio();
}
INSTANTIATE_TEST_SUITE_P(Status, TEnvioRedirecionamentoTeste, ::testing::Values(301, 302, 303, 307, 308));

struct TCasoRedirecionamentoRecusado {
    const char* nome;
    const char* destino;  // "" = back to the same path, for ever
    const char* mensagem;
};
const TCasoRedirecionamentoRecusado cCasosRedirecionamentoRecusado[] = {
    {"outroProtocolo", "ftp://127.0.0.1/gravarLogError.php",
     "Falha ao enviar arquivo: redirecionamento para o protocolo ftp recusado"},
    {"arquivoLocal", "file:///etc/passwd", "Falha ao enviar arquivo: redirecionamento para o protocolo file recusado"},
    {"semFim", "", "Falha ao enviar arquivo: mais de 10 redirecionamentos"},
};

class TEnvioRedirecionamentoRecusadoTeste : public TEnvioTeste,
                                            public ::testing::WithParamInterface<TCasoRedirecionamentoRecusado> {};

TEST_P(TEnvioRedirecionamentoRecusadoTeste, falhaSemEntregar)
{
    const auto& caso = GetParam();
    const std::string origem = "/antigo/gravarLogError.php";
    FEndpoint.redirecionar(origem, *caso.destino ? caso.destino : FEndpoint.url(origem), 302);
    EXPECT_THAT([&] { enviarArquivoLogError(std::move(FArquivo), pedido(FEndpoint.url(origem))); },
                ThrowsMessage<std::runtime_error>(StrEq(caso.mensagem)));
    EXPECT_EQ(FEndpoint.quantidade(), 0u);
    esperarDiretorioVazio();
}
INSTANTIATE_TEST_SUITE_P(Recusa, TEnvioRedirecionamentoRecusadoTeste, ::testing::ValuesIn(cCasosRedirecionamentoRecusado),
                         [](const auto& info) { return std::string(info.param.nome); });

// A redirect to another host sends the document there only over https; the same host keeps
// the rules above (another port of it included).
TEST_F(TEnvioTeste, redirecionamentoParaOutroServidorSoComHttps)
{
    const std::string origem = "/antigo/gravarLogError.php";
    TEndpointTeste outroServidor("127.0.0.2");
    FEndpoint.redirecionar(origem, outroServidor.url(), 307);
    EXPECT_THAT([&] { enviarArquivoLogError(std::move(FArquivo), pedido(FEndpoint.url(origem))); },
                ThrowsMessage<std::runtime_error>(StrEq(
                    "Falha ao enviar arquivo: redirecionamento para outro servidor (127.0.0.2) sem https recusado")));
    EXPECT_EQ(outroServidor.quantidade(), 0u);
    esperarDiretorioVazio();
}

TEST_F(TEnvioTeste, redirecionamentoParaOutraPortaDoMesmoServidorEntrega)
{
    const std::string origem = "/antigo/gravarLogError.php";
    TEndpointTeste mesmoServidor("127.0.0.1");
    FEndpoint.redirecionar(origem, mesmoServidor.url(), 308);
    ASSERT_NO_THROW(enviarArquivoLogError(std::move(FArquivo), pedido(FEndpoint.url(origem))));
    const auto recebidos = mesmoServidor.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    EXPECT_EQ(recebidos[0].conteudo, cConteudo);
    esperarDiretorioVazio();
}

// Over https the rule lets another host through: nothing listens there, so the upload fails
// on the connection to 127.0.0.2, which shows it was tried.
TEST_F(TEnvioTeste, redirecionamentoHttpsParaOutroServidorNaoERecusadoPelaRegra)
{
    const std::string origem = "/antigo/gravarLogError.php";
    FEndpoint.redirecionar(origem, "https://127.0.0.2:1/gravarLogError.php", 302);
    try {
        enviarArquivoLogError(std::move(FArquivo), pedido(FEndpoint.url(origem)));
        ADD_FAILURE() << "o envio deveria falhar";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), AllOf(HasSubstr("127.0.0.2"), Not(HasSubstr("recusado"))));
    }
    esperarDiretorioVazio();
}

// The endpoint's status line goes into the log: a control character could forge or break a
// line there, and its length is the endpoint's to choose.
TEST_F(TEnvioTeste, linhaDeStatusSemControlesECortadaEm200)
{
    const std::string razao = "Erro\x1b[31m\bvermelho\x7f" + std::string(300, 'x');
    TServidorRespostaFixa servidor("HTTP/1.1 500 " + razao + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const std::string limpa = ("HTTP/1.1 500 Erro[31mvermelho" + std::string(300, 'x')).substr(0, 200);
    EXPECT_THAT([&] { enviarArquivoLogError(std::move(FArquivo), pedido(servidor.url())); },
                ThrowsMessage<std::runtime_error>(StrEq("Falha ao enviar arquivo: (500) " + limpa)));
    esperarDiretorioVazio();
}

// A refusal says why in its body: the log gets its start, on one line, whatever it holds.
TEST_F(TEnvioTeste, respostaDoEndpointSemControlesECortadaEm200)
{
    const std::string corpo = "token\r\n\texpirado\x1b[0m " + std::string(150, 'x') + "ção" + std::string(100, 'y');
    TServidorRespostaFixa servidor("HTTP/1.1 403 Forbidden\r\nContent-Length: " + std::to_string(corpo.size()) +
                                   "\r\nConnection: close\r\n\r\n" + corpo);
    // 19 + 150 + 3 characters, then 28 of the y: 200 characters, the "ç" counted as one.
    const std::string esperado = "Falha ao enviar arquivo: (403) HTTP/1.1 403 Forbidden; resposta: token expirado [0m " +
                                 std::string(150, 'x') + "ção" + std::string(28, 'y');
    try {
        enviarArquivoLogError(std::move(FArquivo), pedido(servidor.url()));
        ADD_FAILURE() << "o envio deveria falhar";
    } catch (const TFalhaEnvio& e) {
        EXPECT_EQ(e.getStatus(), 403);
        EXPECT_EQ(std::string(e.what()), esperado);
    }
    esperarDiretorioVazio();
}

TEST_F(TEnvioTeste, redirecionamentoParaStatusRuimFalha)
{
    FEndpoint.redirecionar("/antigo/gravarLogError.php", "/NOVO/gravarLogError.php", 307);
    FEndpoint.setStatus(500);
    EXPECT_THAT([&] { enviarArquivoLogError(std::move(FArquivo), pedido(FEndpoint.url("/antigo/gravarLogError.php"))); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Falha ao enviar arquivo: (500) HTTP/1.1 500 Internal Server Error; resposta: ERRO: o corpo não conta")));
    esperarDiretorioVazio();
}

// The document travels through the descriptor that wrote it: whatever another process puts
// under its name afterwards is not what gets uploaded.
TEST_F(TEnvioTeste, arquivoTrocadoPeloNomeNaoMudaOQueSeEnvia)
{
    std::filesystem::remove(FDiretorio / FNome);
    std::ofstream(FDiretorio / FNome, std::ios::binary) << "<falso/>";
    ASSERT_NO_THROW(enviarArquivoLogError(std::move(FArquivo), pedido(FEndpoint.url())));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    EXPECT_EQ(recebidos[0].conteudo, cConteudo);
}

// An endpoint that never answers must not hold the worker past timeoutEnvio.
TEST_F(TEnvioTeste, respostaQueNaoChegaEsgotaOTempo)
{
    FEndpoint.segurar();
    TPedidoEnvio p = pedido(FEndpoint.url());
    p.timeoutEnvio = std::chrono::seconds(1);
    EXPECT_THAT([&] { enviarArquivoLogError(std::move(FArquivo), p); },
                ThrowsMessage<std::runtime_error>(StartsWith("Falha ao enviar arquivo: ")));
    FEndpoint.liberar();
    esperarDiretorioVazio();
}

class TEnvioProxyTeste : public TEnvioTeste {
protected:
    TPedidoEnvio pedidoPeloProxy(const std::string& senha) const
    {
        TPedidoEnvio p = pedido(FEndpoint.url());
        p.proxy = TProxyEnvio{"127.0.0.1", FProxy.getPorta(), "usuario", senha};
        return p;
    }
    TTinyproxyTeste FProxy{"usuario", "s3nh4"};
};

TEST_F(TEnvioProxyTeste, proxyAtivoLevaOEnvioComCredenciais)
{
    ASSERT_NO_THROW(enviarArquivoLogError(std::move(FArquivo), pedidoPeloProxy("s3nh4")));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    EXPECT_THAT(recebidos[0].via, HasSubstr("tinyproxy"));
    EXPECT_EQ(recebidos[0].conteudo, cConteudo);
    esperarDiretorioVazio();
}

// The proxy section alone decides: no_proxy in the service's environment, even one that
// names the endpoint, must not send the upload around an active proxy.
TEST_F(TEnvioProxyTeste, noProxyDoAmbienteNaoContornaOProxyAtivo)
{
    for (const char* variavel : {"no_proxy", "NO_PROXY"}) ::setenv(variavel, "127.0.0.1,localhost,*", 1);
    const auto enviar = [&] { enviarArquivoLogError(std::move(FArquivo), pedidoPeloProxy("s3nh4")); };
    EXPECT_NO_THROW(enviar());
    for (const char* variavel : {"no_proxy", "NO_PROXY"}) ::unsetenv(variavel);
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    EXPECT_THAT(recebidos[0].via, HasSubstr("tinyproxy"));
    esperarDiretorioVazio();
}

// tinyproxy answers 407 and may close the connection before the body is sent: either way
// the upload fails.
TEST_F(TEnvioProxyTeste, senhaErradaDoProxyFalhaSemChegarAoEndpoint)
{
    EXPECT_THAT([&] { enviarArquivoLogError(std::move(FArquivo), pedidoPeloProxy("errada")); },
                ThrowsMessage<std::runtime_error>(StartsWith("Falha ao enviar arquivo: ")));
    EXPECT_EQ(FEndpoint.quantidade(), 0u);
    esperarDiretorioVazio();
}

TEST_F(TEnvioTeste, proxyInalcancavelFalha)
{
    TPedidoEnvio p = pedido(FEndpoint.url());
    p.proxy = TProxyEnvio{"127.0.0.1", portaLivre(), "usuario", "s3nh4"};
    EXPECT_THAT([&] { enviarArquivoLogError(std::move(FArquivo), p); },
                ThrowsMessage<std::runtime_error>(StartsWith("Falha ao enviar arquivo: ")));
    EXPECT_EQ(FEndpoint.quantidade(), 0u);
    esperarDiretorioVazio();
}

// An active section without a host must not turn into a direct connection.
TEST_F(TEnvioTeste, proxyAtivoSemServidorFalhaSemEnviarDireto)
{
    TPedidoEnvio p = pedido(FEndpoint.url());
    p.proxy = TProxyEnvio{"", 3128, "usuario", "s3nh4"};
    EXPECT_THAT([&] { enviarArquivoLogError(std::move(FArquivo), p); },
                ThrowsMessage<std::runtime_error>(StrEq("Falha ao enviar arquivo: proxy ativo sem servidor configurado")));
    EXPECT_EQ(FEndpoint.quantidade(), 0u);
    esperarDiretorioVazio();
}

}  // namespace
