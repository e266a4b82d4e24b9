// The real executable end to end: installed beside its configuration, against the real
// Firebird server, an endpoint in this process and tinyproxy.
#include <csignal>
#include <functional>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testFirebird.h"
#include "endpointTeste.h"
#include "instalacaoServico.h"
#include "releTcp.h"
#include "tinyproxyTeste.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// A relay on 127.0.0.2 in front of the Firebird server on 127.0.0.1: the main connection
// passes, but the event channel, which the client opens to the same address as the main
// one on the server's auxiliary port, finds nothing listening there. A firewall that lets
// only port 3050 through, with real parts.
class TReleSemPortaAuxiliar {
public:
    TReleSemPortaAuxiliar()
    {
        FEscuta = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_addr.s_addr = htonl(0x7F000002);
        socklen_t tamanho = sizeof endereco;
        if (::bind(FEscuta, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 || ::listen(FEscuta, 16) != 0 ||
            ::getsockname(FEscuta, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
            throw std::runtime_error("relé em 127.0.0.2 indisponível");
        FPorta = ntohs(endereco.sin_port);
        FAceitador = std::thread([this] { aceitar(); });
    }
    ~TReleSemPortaAuxiliar()
    {
        ::shutdown(FEscuta, SHUT_RDWR);
        FAceitador.join();
        ::close(FEscuta);
        for (auto& t : FThreads) t.join();
    }
    int getPorta() const { return FPorta; }

private:
    void aceitar()
    {
        for (;;) {
            const int cliente = ::accept(FEscuta, nullptr, nullptr);
            if (cliente < 0) return;
            const int servidor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in destino{};
            destino.sin_family = AF_INET;
            destino.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            destino.sin_port = htons(3050);
            if (::connect(servidor, reinterpret_cast<sockaddr*>(&destino), sizeof destino) != 0) {
                ::close(servidor);
                ::close(cliente);
                continue;
            }
            FThreads.emplace_back([cliente, servidor] { repassar(cliente, servidor); });
        }
    }
    static void repassar(int a, int b)
    {
        std::thread outro([a, b] { copiar(b, a); });
        copiar(a, b);
        outro.join();
        ::close(a);
        ::close(b);
    }
    static void copiar(int de, int para)
    {
        char buffer[16384];
        for (ssize_t lidos; (lidos = ::recv(de, buffer, sizeof buffer, 0)) > 0;)
            if (::send(para, buffer, static_cast<std::size_t>(lidos), MSG_NOSIGNAL) != lidos) break;
        ::shutdown(para, SHUT_WR);
    }

    int FEscuta = -1;
    int FPorta = 0;
    std::thread FAceitador;
    std::vector<std::thread> FThreads;
};

class TServicoTeste : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove_all(FTemporario);
        std::filesystem::create_directories(FTemporario);
        ::setenv("TMPDIR", FTemporario.c_str(), 1);  // inherited by the service
        FServico.gravarConf(FEndpoint.url(), testFirebird::senhaSysdba());
    }
    void TearDown() override
    {
        FServico.parar();
        // Only documents count: the Qt application of the build may keep its runtime files here.
        for (const auto& item : std::filesystem::recursive_directory_iterator(FTemporario))
            EXPECT_THAT(item.path().filename().string(), Not(StartsWith("logErroTransfer_")))
                << "documento esquecido no diretório temporário";
        ::unsetenv("TMPDIR");
        std::filesystem::remove_all(FTemporario);
    }
    bool rodando() { return FServico.rodando(); }

    const std::string FSufixo = std::to_string(::getpid());
    const std::filesystem::path FTemporario = std::filesystem::temp_directory_path() / ("servico_teste_tmp_" + FSufixo);
    testFirebird::TBancoTeste FBanco{"CHAVE-EMPRESA-1"};
    TEndpointTeste FEndpoint;
    TInstalacaoServico FServico{std::filesystem::temp_directory_path() / ("servico_teste_" + FSufixo),
                                TRIVO_EXECUTAVEL};
};

// A database that cannot be reached and one whose company key is missing each give the
// supervisor's failure line; the database after them is served all the same, at start and
// on later inserts, and a stop ends the process cleanly.
TEST_F(TServicoTeste, bancosComFalhaNaoImpedemOsOutros)
{
    const testFirebird::TBancoTeste semEmpresa;
    // One attempt each, as the Parts have it: the count of failure lines below holds.
    FServico.gravarConf(FEndpoint.url(), testFirebird::senhaSysdba(), 300, "timeoutConexao=10\nintervaloNovaTentativa=0\n");
    FBanco.inserirPendentes(3);
    FServico.gravarConfiguracao({{"Fora do ar", "127.0.0.1", portaLivre(), "/nao/existe.fdb"},
                                 {"Sem empresa", "127.0.0.1", 3050, semEmpresa.getArquivo()},
                                 {"Banco Teste", "127.0.0.1", 3050, FBanco.getArquivo()}},
                                "12345678000199");
    FServico.iniciar();
    ASSERT_TRUE(FServico.aguardarNoLog("(Info): [Banco Teste] Processado com sucesso")) << FServico.saida();
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 3);
    ASSERT_EQ(FEndpoint.quantidade(), 1u);

    FBanco.inserirPendentes(2, "depois");
    ASSERT_TRUE(FEndpoint.aguardar(2));
    ASSERT_TRUE(FServico.aguardarNoLog("(Info): [Banco Teste] Processado com sucesso", 2));
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 5);

    EXPECT_EQ(FServico.parar(SIGTERM), 0);
    const auto linhas = FServico.linhasLog();
    EXPECT_THAT(linhas, Contains(HasSubstr("(Erro): Falha ao ativar processo no banco Fora do ar: ")));
    EXPECT_THAT(linhas, Contains(HasSubstr(
                            "(Erro): Falha ao ativar processo no banco Sem empresa: Chave da empresa não encontrada")));
    EXPECT_EQ(FServico.contarNoLog("Falha ao ativar processo"), 2u);
    EXPECT_THAT(linhas.back(), HasSubstr("(Info): Serviço finalizado"));
    for (const auto& linha : linhas) EXPECT_THAT(linha, Not(HasSubstr(testFirebird::senhaSysdba())));
}

// SIGTERM while a document is uploading: the process waits for that upload, marks its rows
// and only then exits; the next block stays pending.
TEST_F(TServicoTeste, sigtermDuranteEnvioLentoTerminaOEnvioEMarca)
{
    FBanco.inserirPendentes(700);
    FServico.gravarConfiguracao({{"Banco Teste", "127.0.0.1", 3050, FBanco.getArquivo()}}, "12345678000199");
    FEndpoint.segurar();
    FServico.iniciar();
    ASSERT_TRUE(FEndpoint.aguardar(1)) << FServico.saida();
    FServico.sinal(SIGTERM);
    ASSERT_TRUE(FServico.aguardarNotificacao("STOPPING=1"));  // the stop request has arrived
    EXPECT_TRUE(rodando()) << "o processo terminou sem esperar o envio em andamento";
    FEndpoint.liberar();
    EXPECT_EQ(FServico.parar(SIGTERM), 0);
    EXPECT_EQ(FEndpoint.quantidade(), 1u);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 500);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'N'"), 200);
}

TEST_F(TServicoTeste, envioPeloProxyConfigurado)
{
    TTinyproxyTeste proxy("usuario", "s3nh4");
    FBanco.inserirPendentes(2);
    FServico.gravarConfiguracao({{"Banco Teste", "127.0.0.1", 3050, FBanco.getArquivo()}}, "12345678000199",
                                TProxyServico{"127.0.0.1", proxy.getPorta(), "usuario", "s3nh4"});
    FServico.iniciar();
    ASSERT_TRUE(FEndpoint.aguardar(1)) << FServico.saida();
    EXPECT_THAT(FEndpoint.recebidos()[0].via, HasSubstr("tinyproxy"));
    ASSERT_TRUE(FServico.aguardarNoLog("(Info): [Banco Teste] Processado com sucesso"));
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 2);
}

// Through a relay of the test's own, as an operator meets the faults: the database down at
// start, then the link cut while idle; each time the pending rows arrive once the database
// is back, with no change to the configuration, and the log tells the story.
TEST_F(TServicoTeste, bancoForaDoArEEnlaceCortadoSeRecuperam)
{
    TReleTcp rele;
    rele.cortar();
    FServico.gravarConf(FEndpoint.url(), testFirebird::senhaSysdba(), 300,
                        "timeoutConexao=2\nintervaloNovaTentativa=1\nintervaloNovaTentativaMaximo=2\n");
    FServico.gravarConfiguracao({{"Banco Teste", "127.0.0.1", rele.getPorta(), FBanco.getArquivo()}}, "12345678000199");
    FBanco.inserirPendentes(3);
    FServico.iniciar();
    ASSERT_TRUE(FServico.aguardarNoLog("(Erro): Falha ao ativar processo no banco Banco Teste: ")) << FServico.saida();
    rele.ligar();
    ASSERT_TRUE(FServico.aguardarNoLog("(Info): Processo do banco Banco Teste ativo novamente")) << FServico.saida();
    ASSERT_TRUE(FEndpoint.aguardar(1));
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'S'") == 3; }));

    rele.cortar();
    ASSERT_TRUE(FServico.aguardarNoLog("(Erro): Conexão com o banco Banco Teste perdida: ")) << FServico.saida();
    FBanco.inserirPendentes(2, "durante");
    rele.ligar();
    ASSERT_TRUE(FServico.aguardarNoLog("(Info): Processo do banco Banco Teste ativo novamente", 2));
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'S'") == 5; }));
    EXPECT_EQ(FServico.parar(SIGTERM), 0);
    // The journal (stderr) shows both ends of each outage, not the retries in between.
    const std::string jornal = FServico.saida();
    EXPECT_THAT(jornal, HasSubstr("(Erro): Conexão com o banco Banco Teste perdida: "));
    EXPECT_THAT(jornal, HasSubstr("(Info): Processo do banco Banco Teste ativo novamente"));
    EXPECT_THAT(jornal, Not(HasSubstr("Nova tentativa")));
    EXPECT_THAT(FServico.linhasLog(), Contains(HasSubstr("(Info): Nova tentativa de ativar o banco Banco Teste às ")));
}

// The link cut while a document uploads: that block's marks cannot be committed, so its rows
// stay pending although the endpoint has them; the worker is replaced once the database is
// back and every row arrives at least once, none marked without its document.
TEST_F(TServicoTeste, enlaceCortadoDuranteDrenagemEntregaTudoDepois)
{
    TReleTcp rele;
    FServico.gravarConf(FEndpoint.url(), testFirebird::senhaSysdba(), 300,
                        "timeoutConexao=2\nintervaloNovaTentativa=1\nintervaloNovaTentativaMaximo=2\n");
    FServico.gravarConfiguracao({{"Banco Teste", "127.0.0.1", rele.getPorta(), FBanco.getArquivo()}}, "12345678000199");
    FBanco.inserirPendentes(1200);
    FEndpoint.segurar();
    FServico.iniciar();
    ASSERT_TRUE(FEndpoint.aguardar(1)) << FServico.saida();
    rele.cortar();
    FEndpoint.liberar();
    ASSERT_TRUE(FServico.aguardarNoLog("(Erro): Conexão com o banco Banco Teste perdida: ")) << FServico.saida();
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 0);
    rele.ligar();
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'S'") == 1200; }, std::chrono::seconds(60)));
    EXPECT_EQ(FServico.parar(SIGTERM), 0);
    std::set<std::string> entregues;
    for (const auto& recebido : FEndpoint.recebidos()) {
        for (std::size_t pos = recebido.conteudo.find("<errorCode>"); pos != std::string::npos;
             pos = recebido.conteudo.find("<errorCode>", pos + 1))
            entregues.insert(recebido.conteudo.substr(pos + 11, recebido.conteudo.find('<', pos + 11) - pos - 11));
    }
    EXPECT_EQ(entregues.size(), 1200u);
    EXPECT_GE(FEndpoint.quantidade(), 4u);  // the first block went twice
}

// A log that cannot be written for a while ends no worker: the lost lines go to standard
// error, and once the directory is back the lines return and later rows are still sent.
TEST_F(TServicoTeste, logIndisponivelNaoEncerraOProcesso)
{
    FServico.gravarConfiguracao({{"Banco Teste", "127.0.0.1", 3050, FBanco.getArquivo()}}, "12345678000199");
    FServico.iniciar();
    ASSERT_TRUE(FServico.aguardarNoLog("(Info): [Banco Teste] Processado com sucesso")) << FServico.saida();
    const auto diretorioLog = FServico.getDiretorio() / "log";
    const auto guardado = FServico.getDiretorio() / "log_guardado";
    std::filesystem::rename(diretorioLog, guardado);
    std::ofstream(diretorioLog) << "um arquivo no lugar do diretório";
    FBanco.inserirPendentes(2);
    ASSERT_TRUE(FEndpoint.aguardar(1));
    ASSERT_TRUE(esperarAte([&] { return FServico.saida().find("Linha não gravada no log") != std::string::npos; }));
    std::filesystem::remove(diretorioLog);
    std::filesystem::rename(guardado, diretorioLog);
    FBanco.inserirPendentes(1, "depois");
    ASSERT_TRUE(FEndpoint.aguardar(2));
    ASSERT_TRUE(FServico.aguardarNoLog("(Info): [Banco Teste] Processado com sucesso", 2));
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 3);
    EXPECT_EQ(FServico.parar(SIGTERM), 0);
}

// The check mode reads, connects and asks, and changes nothing: no log, no document, no
// request to the endpoint, no row marked. A missing index is a warning, not an error.
TEST_F(TServicoTeste, verificacaoDeUmaInstalacaoBoa)
{
    FBanco.inserirPendentes(3);
    FServico.gravarConfiguracao({{"Loja A", "127.0.0.1", 3050, FBanco.getArquivo()}}, "12345678000199");
    const std::string url = FBanco.getUrl();
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(FEndpoint.getPorta());

    EXPECT_EQ(FServico.executarAteOFim({"-VERIFICAR"}), 0) << FServico.saida();
    const std::string saida = FServico.saida();
    for (const std::string& linha : std::vector<std::string>{"ok    Banco Loja A: conectado a " + url + "\n",
                                    "ok    Banco Loja A: tabela LOGERROR com as colunas que o serviço lê\n",
                                    "ok    Banco Loja A: procedimento REGISTRAR_USUARIO existe\n",
                                    "ok    Banco Loja A: chave da empresa encontrada\n",
                                    "ok    Banco Loja A: índice de LOGERROR (IMPORTADO, ID) existe\n",
                                    "ok    Banco Loja A: 3 linhas pendentes de envio\n",
                                    "ok    Envio para " + endpoint + ": servidor responde ("})
        EXPECT_THAT(saida, HasSubstr(linha));

    FBanco.executar("DROP INDEX IDX_LOGERROR_IMPORTADO");
    EXPECT_EQ(FServico.executarAteOFim({"/verificar"}), 0) << FServico.saida();
    EXPECT_THAT(FServico.saida(), HasSubstr("aviso Banco Loja A: sem índice ativo de LOGERROR (IMPORTADO, ID): "));

    EXPECT_TRUE(FServico.linhasLog().empty());
    EXPECT_EQ(FEndpoint.quantidade(), 0u);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'N'"), 3);
}

// A wrong password and a closed endpoint port are errors (exit 1), each on its line, and the
// password shows nowhere.
TEST_F(TServicoTeste, verificacaoComSenhaErradaEPortaFechada)
{
    const testFirebird::TBancoTeste outro{"CHAVE-EMPRESA-1"};
    const std::string portaFechada = std::to_string(portaLivre());
    FServico.gravarConf("http://127.0.0.1:" + portaFechada + "/token/gravarLogError.php", "senha-errada-123");
    FServico.gravarConfiguracao({{"Loja B", "127.0.0.1", 3050, outro.getArquivo()}}, "12345678000199");

    EXPECT_EQ(FServico.executarAteOFim({"-Verificar"}), 1);
    const std::string saida = FServico.saida();
    EXPECT_THAT(saida, HasSubstr("erro  Banco Loja B: falha ao conectar a " + outro.getUrl() + ": "));
    EXPECT_THAT(saida, HasSubstr("erro  Envio para http://127.0.0.1:" + portaFechada + ": Falha ao conectar: "));
    EXPECT_THAT(saida, Not(HasSubstr("senha-errada-123")));
    std::istringstream linhas(saida);  // Firebird's error spans lines: one line per check all the same
    for (std::string linha; std::getline(linhas, linha);)
        EXPECT_THAT(linha, ::testing::ContainsRegex("^(ok   |aviso|erro ) ")) << linha;
    EXPECT_THAT(saida, Not(HasSubstr("/token/")));  // the URL's path may be the installation's token
    EXPECT_TRUE(FServico.linhasLog().empty());
}

// Through the proxy, as the uploads go: its refusal of the credentials (tinyproxy answers
// 401 to wrong ones) is an error.
TEST_F(TServicoTeste, verificacaoPeloProxy)
{
    TTinyproxyTeste proxy("usuario", "s3nh4");
    for (const std::string senha : {"s3nh4", "errada"}) {
        SCOPED_TRACE(senha);
        FServico.gravarConfiguracao({{"Loja A", "127.0.0.1", 3050, FBanco.getArquivo()}}, "12345678000199",
                                    TProxyServico{"127.0.0.1", proxy.getPorta(), "usuario", senha});
        const int codigo = FServico.executarAteOFim({"-VERIFICAR"});
        const std::string prefixo =
            "Envio para http://127.0.0.1:" + std::to_string(FEndpoint.getPorta()) + " pelo proxy 127.0.0.1:" +
            std::to_string(proxy.getPorta()) + ": ";
        if (senha == "s3nh4") {
            EXPECT_EQ(codigo, 0) << FServico.saida();
            EXPECT_THAT(FServico.saida(), HasSubstr("ok    " + prefixo + "servidor responde ("));
        } else {
            EXPECT_EQ(codigo, 1);
            EXPECT_THAT(FServico.saida(), HasSubstr("erro  " + prefixo + "acesso recusado (HTTP/1.0 40"));
        }
    }
    EXPECT_EQ(FEndpoint.quantidade(), 0u);
}

// Every upload refused (an expired token: 403), the endpoint down (503), a row refused for
// what it holds (422): the status line names the database and the status, the journal the
// failure with the endpoint's words; once the endpoint accepts again both say so, and the
// rows go out.
TEST_F(TServicoTeste, envioRecusadoNoStatusENoJornal)
{
    struct TCaso {
        int status;
        std::string falha;       // the journal's line of the failure
        std::string retomada;    // and of its end
    };
    const TCaso casos[] = {
        {403, "(Erro): [Loja B] Falha ao processar banco Loja B: Falha ao enviar arquivo: (403) HTTP/1.1 403 Forbidden; "
              "resposta: ERRO: o corpo não conta",
         "(Info): [Loja B] Exportação restabelecida"},
        {503, "(Erro): [Loja B] Falha ao processar banco Loja B: Falha ao enviar arquivo: (503) HTTP/1.1 503 Service "
              "Unavailable; resposta: ERRO: o corpo não conta",
         "(Info): [Loja B] Exportação restabelecida"},
        {422, "(Erro): [Loja B] Registro 3 recusado pelo endpoint (422): ERRO: o corpo não conta; fica pendente",
         "(Info): [Loja B] Registro 3, recusado antes, foi aceito pelo endpoint"},
    };
    FServico.gravarConf(FEndpoint.url(), testFirebird::senhaSysdba(), 300,
                        "timeoutConexao=10\nintervaloNovaTentativa=1\nintervaloNovaTentativaMaximo=1\n");
    FServico.gravarConfiguracao({{"Loja B", "127.0.0.1", 3050, FBanco.getArquivo()}}, "12345678000199");
    FServico.iniciar();
    ASSERT_TRUE(FServico.aguardarNotificacao("STATUS=1 banco: 1 ativo")) << FServico.saida();
    int marcadas = 0;
    for (const TCaso& caso : casos) {
        SCOPED_TRACE(caso.status);
        FEndpoint.setStatus(caso.status);
        FBanco.inserirPendentes(1, std::to_string(caso.status));
        ASSERT_TRUE(FServico.aguardarNotificacao("STATUS=1 banco: 0 ativos, 1 em falha (Loja B: envio recusado " +
                                                 std::to_string(caso.status) + ")"))
            << FServico.saida();
        FEndpoint.setStatus(200);
        ASSERT_TRUE(FServico.aguardarNotificacao("STATUS=1 banco: 1 ativo"));
        ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'S'") == marcadas + 1; }));
        ++marcadas;
        const auto vezes = [&](const std::string& linha) {
            const std::string saida = FServico.saida();
            std::size_t n = 0;
            for (auto p = saida.find(linha); p != std::string::npos; p = saida.find(linha, p + 1)) ++n;
            return n;
        };
        const std::size_t esperadas = caso.retomada.find("restabelecida") != std::string::npos ? marcadas : 1;
        ASSERT_TRUE(esperarAte([&] { return vezes(caso.retomada) == esperadas; })) << FServico.saida();
        EXPECT_THAT(FServico.saida(), HasSubstr(caso.falha));
    }
    EXPECT_EQ(FServico.parar(SIGTERM), 0);
    EXPECT_THAT(FServico.saida(), Not(HasSubstr("Nova tentativa")));
}

// A database whose server does not answer yet is connecting, not failing.
TEST_F(TServicoTeste, bancoConectandoNaoContaComoFalha)
{
    TReleTcp rele;
    rele.congelar();  // the connection is accepted, nothing comes back
    FServico.gravarConfiguracao({{"Loja A", "127.0.0.1", 3050, FBanco.getArquivo()},
                                 {"Loja C", "127.0.0.1", rele.getPorta(), FBanco.getArquivo() + ".outro"}},
                                "12345678000199");
    FServico.iniciar();
    ASSERT_TRUE(FServico.aguardarNotificacao("STATUS=2 bancos: 1 ativo, 1 conectando (Loja C)")) << FServico.saida();
    EXPECT_EQ(FServico.parar(SIGTERM), 0);
}

// SIGTSTP holds the transfer: the block being uploaded finishes and is marked, no other
// starts, the rows inserted meanwhile wait; SIGCONT sends them at once.
TEST_F(TServicoTeste, pausaSeguraOsBlocosEContinuaEnvia)
{
    FServico.gravarConfiguracao({{"Loja A", "127.0.0.1", 3050, FBanco.getArquivo()}}, "12345678000199");
    FBanco.inserirPendentes(700);
    FEndpoint.segurar();
    FServico.iniciar();
    ASSERT_TRUE(FEndpoint.aguardar(1)) << FServico.saida();
    FServico.sinal(SIGTSTP);
    ASSERT_TRUE(FServico.aguardarNotificacao("STATUS=Pausado - 1 banco: 1 ativo"));
    FEndpoint.liberar();
    ASSERT_TRUE(FServico.aguardarNotificacao("STATUS=Pausado - 1 banco: 1 pausado"));
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 500);  // the block in progress, marked
    FBanco.inserirPendentes(3, "na pausa");
    // Nothing to wait for that would show a block: give a started one time to reach the endpoint.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(FEndpoint.quantidade(), 1u) << "um bloco saiu durante a pausa";
    FServico.sinal(SIGCONT);
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'S'") == 703; })) << FServico.saida();
    ASSERT_TRUE(FServico.aguardarNotificacao("STATUS=1 banco: 1 ativo"));
    EXPECT_THAT(FServico.linhasLog(), Contains(HasSubstr("(Info): [Loja A] Transferência pausada")));
    EXPECT_THAT(FServico.linhasLog(), Contains(HasSubstr("(Info): [Loja A] Transferência retomada (3 eventos durante a pausa)")));
    EXPECT_EQ(FServico.parar(SIGTERM), 0);
}

// The URL's token, the proxy's password and the database passwords of a run that fails in
// every way it can show them (uploads refused, a login refused) reach neither the log, nor
// the journal, nor the status lines.
TEST_F(TServicoTeste, nenhumSegredoEmNenhumaSaida)
{
    const std::vector<std::string> segredos{"token-secreto-da-url", "senha-do-proxy-secreta", "senha-errada-secreta",
                                            testFirebird::senhaSysdba()};
    TTinyproxyTeste proxy("usuario", segredos[1]);
    const testFirebird::TBancoTeste outro{"CHAVE-EMPRESA-2"};
    FEndpoint.setStatus(403);
    FServico.gravarConf(FEndpoint.url() + "?token=" + segredos[0], segredos[3], 300,
                        "timeoutConexao=10\nintervaloNovaTentativa=1\nintervaloNovaTentativaMaximo=1\n");
    FServico.gravarConfiguracao({{"Loja A", "127.0.0.1", 3050, FBanco.getArquivo()},
                                 {"Loja B", "127.0.0.1", 3050, outro.getArquivo(), segredos[2]}},
                                "12345678000199", TProxyServico{"127.0.0.1", proxy.getPorta(), "usuario", segredos[1]});
    FBanco.inserirPendentes(1);
    FServico.iniciar();
    ASSERT_TRUE(FEndpoint.aguardar(2)) << FServico.saida();
    ASSERT_TRUE(FServico.aguardarNoLog("(Erro): Falha ao ativar processo no banco Loja B: "));
    EXPECT_EQ(FServico.parar(SIGTERM), 0);
    std::string tudo = FServico.saida();
    for (const auto& linha : FServico.linhasLog()) tudo += linha + "\n";
    for (const auto& notificacao : FServico.notificacoes()) tudo += notificacao + "\n";
    EXPECT_THAT(tudo, HasSubstr("envio recusado 403"));
    for (const std::string& segredo : segredos) EXPECT_THAT(tudo, Not(HasSubstr(segredo)));
}

struct TCasoVerificacao {
    const char* nome;
    std::function<void(TInstalacaoServico&, TEndpointTeste&)> preparar;
    int codigo;
    std::string linha;  // the start of the line expected; "<dir>" is the installation's directory
};

// The check against each fault an operator meets, one at a time: the upload URL refused in
// each way, the settings file missing, mistyped, with a key twice or a value out of range,
// files of another user or open to all. Each gives its line, and only an error fails the exit.
const TCasoVerificacao cCasosVerificacao[] = {
    {"url404", [](auto&, auto& e) { e.setStatus(404); }, 1,
     "erro  Envio para <endpoint>: endereço não encontrado no servidor (HTTP/1.1 404 Not Found): confira urlLogError"},
    {"url403", [](auto&, auto& e) { e.setStatus(403); }, 1, "erro  Envio para <endpoint>: acesso recusado (HTTP/1.1 403 Forbidden)"},
    {"url500", [](auto&, auto& e) { e.setStatus(500); }, 1,
     "erro  Envio para <endpoint>: erro no servidor (HTTP/1.1 500 Internal Server Error)"},
    {"url405", [](auto&, auto& e) { e.setStatus(405); }, 0, "ok    Envio para <endpoint>: servidor responde (HTTP/1.1 405 "},
    {"url409", [](auto&, auto& e) { e.setStatus(409); }, 0, "aviso Envio para <endpoint>: resposta inesperada (HTTP/1.1 409 Conflict)"},
    {"semArquivoDeConfiguracoes",
     [](auto& s, auto&) { std::filesystem::remove(s.getDiretorio() / "TrivoLogErrorTransfer.conf"); }, 1,
     "aviso Arquivo de configurações <dir>/TrivoLogErrorTransfer.conf não encontrado: valem os padrões"},
    {"chaveComErroDeDigitacao",
     [](auto& s, auto& e) { s.gravarConf(e.url(), testFirebird::senhaSysdba(), 300, "timeoutConexao=10\nurlLogErro=http://x/\n"); }, 1,
     "erro  Erro no arquivo <dir>/TrivoLogErrorTransfer.conf, linha 7: chave desconhecida urlLogErro, ignorada (seria "
     "urlLogError?)"},
    {"chaveRepetida",
     [](auto& s, auto& e) { s.gravarConf(e.url(), testFirebird::senhaSysdba(), 300, "timeoutConexao=10\ntimeoutEnvio=20\n"); }, 0,
     "aviso Erro no arquivo <dir>/TrivoLogErrorTransfer.conf, linha 7: chave timeoutEnvio repetida (já na linha 5): vale a "
     "última"},
    {"valorForaDoIntervalo",
     [](auto& s, auto& e) { s.gravarConf(e.url(), testFirebird::senhaSysdba(), 300, "timeoutConexao=0\n"); }, 1,
     "erro  Erro no arquivo <dir>/TrivoLogErrorTransfer.conf, linha 6: timeoutConexao: valor fora do intervalo de 1 a 2147483647"},
    {"arquivoDeOutroUsuario",
     [](auto& s, auto&) { ::chown((s.getDiretorio() / "TrivoLogErrorTransfer.conf").c_str(), 65534, 65534); }, 1,
     "erro  Arquivo <dir>/TrivoLogErrorTransfer.conf pertence ao usuário 65534, não ao do serviço (0)"},
    {"configuracaoGravavelPorTodos",
     [](auto& s, auto&) { ::chmod((s.getDiretorio() / "TrivoConfiguracao.xml").c_str(), 0666); }, 1,
     "erro  Arquivo <dir>/TrivoConfiguracao.xml pode ser alterado por qualquer usuário: tire a permissão (chmod o-w)"},
    {"esperaDeMaisDeUmDia",
     [](auto& s, auto& e) { s.gravarConf(e.url(), testFirebird::senhaSysdba(), 300, "timeoutConexao=10\nintervaloNovaTentativaMaximo=90000\n"); }, 0,
     "aviso Arquivo <dir>/TrivoLogErrorTransfer.conf: intervaloNovaTentativaMaximo de 90000 s, mais de um dia"},
    {"logGravavelPorTodos", [](auto& s, auto&) { ::chmod((s.getDiretorio() / "log").c_str(), 0777); }, 1,
     "erro  Diretório de log <dir>/log pode ser alterado por qualquer usuário"},
};

class TVerificacaoTeste : public TServicoTeste, public ::testing::WithParamInterface<TCasoVerificacao> {};

TEST_P(TVerificacaoTeste, cadaFalhaTemSuaLinha)
{
    const TCasoVerificacao& caso = GetParam();
    if (caso.nome == std::string("arquivoDeOutroUsuario") && ::geteuid() != 0) GTEST_SKIP() << "chown precisa de root";
    FServico.gravarConfiguracao({{"Loja A", "127.0.0.1", 3050, FBanco.getArquivo()}}, "12345678000199");
    ::chmod((FServico.getDiretorio() / "TrivoConfiguracao.xml").c_str(), 0600);
    ::chmod(FServico.getDiretorio().c_str(), 0755);
    ::chmod((FServico.getDiretorio() / "log").c_str(), 0700);
    caso.preparar(FServico, FEndpoint);
    std::string linha = caso.linha;
    for (const auto& [marca, valor] : {std::pair<std::string, std::string>{"<dir>", FServico.getDiretorio().string()},
                                       {"<endpoint>", "http://127.0.0.1:" + std::to_string(FEndpoint.getPorta())}})
        if (const auto p = linha.find(marca); p != std::string::npos) linha.replace(p, marca.size(), valor);
    EXPECT_EQ(FServico.executarAteOFim({"-VERIFICAR"}), caso.codigo) << FServico.saida();
    EXPECT_THAT("\n" + FServico.saida(), HasSubstr("\n" + linha));
    EXPECT_EQ(FEndpoint.quantidade(), 0u);
}
INSTANTIATE_TEST_SUITE_P(Falhas, TVerificacaoTeste, ::testing::ValuesIn(cCasosVerificacao),
                         [](const auto& info) { return std::string(info.param.nome); });

// The database's event channel cannot be set up (the server's auxiliary port is out of
// reach, the main port is not): an error of its own, the other checks of that database ok.
// The URL, the proxy and the database all carry a secret, and none shows.
TEST_F(TServicoTeste, verificacaoSemCanalDeEventosENenhumSegredo)
{
    const TReleSemPortaAuxiliar rele;
    TTinyproxyTeste proxy("usuario", "senha-do-proxy-secreta");
    FServico.gravarConf(FEndpoint.url() + "?token=token-secreto-da-url", testFirebird::senhaSysdba());
    FServico.gravarConfiguracao({{"Loja A", "127.0.0.2", rele.getPorta(), FBanco.getArquivo()}}, "12345678000199",
                                TProxyServico{"127.0.0.1", proxy.getPorta(), "usuario", "senha-do-proxy-secreta"});
    EXPECT_EQ(FServico.executarAteOFim({"-VERIFICAR"}), 1);
    const std::string saida = FServico.saida();
    EXPECT_THAT(saida, HasSubstr("ok    Banco Loja A: chave da empresa encontrada\n"));
    EXPECT_THAT(saida, HasSubstr("erro  Banco Loja A: canal de eventos não pôde ser preparado (porta auxiliar do servidor "
                                 "bloqueada por um firewall?): "));
    EXPECT_THAT(saida, HasSubstr("ok    Envio para http://127.0.0.1:" + std::to_string(FEndpoint.getPorta())));
    for (const std::string& segredo :
         std::vector<std::string>{"token-secreto-da-url", "senha-do-proxy-secreta", testFirebird::senhaSysdba()})
        EXPECT_THAT(saida, Not(HasSubstr(segredo)));
}

}  // namespace
