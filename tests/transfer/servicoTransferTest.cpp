// The real executable end to end: installed beside its configuration, against the real
// Firebird server, an endpoint in this process and tinyproxy.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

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
    bool rodando() { return ::waitpid(FServico.getPid(), nullptr, WNOHANG) == 0; }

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
    ::kill(FServico.getPid(), SIGTERM);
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
            EXPECT_THAT(FServico.saida(), HasSubstr("erro  " + prefixo + "Falha ao conectar: acesso recusado (HTTP/1.0 40"));
        }
    }
    EXPECT_EQ(FEndpoint.quantidade(), 0u);
}

}  // namespace
