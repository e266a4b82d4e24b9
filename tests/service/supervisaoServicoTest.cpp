// The supervisor of the real executable against the real Firebird server and an endpoint in
// this process: one worker per real database whatever the entries look like, servers that
// never answer, and a log that cannot be written at start.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "endpointTeste.h"
#include "esperar.h"
#include "instalacaoServico.h"
#include "portaTeste.h"
#include "releTcp.h"
#include "testFirebird.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char* cCnpj = "12345678000199";
constexpr const char* cAliases = "/etc/firebird/3.0/databases.conf";
// Only stops a hung test: far below the two minutes a blocking connect waits for a host
// that drops SYN packets, far above anything the service needs.
constexpr auto cLimiteParada = 60s;

// An alias line of the server's databases.conf, which the server reads again when it
// changes; removed on destruction.
class TApelidoServidor {
public:
    TApelidoServidor(std::string aNome, const std::string& arquivo) : FNome(std::move(aNome))
    {
        std::ofstream conf(cAliases, std::ios::app);
        conf << "\n" << FNome << " = " << arquivo << "\n";
        FCriado = conf.good();
    }
    ~TApelidoServidor()
    {
        std::ifstream entrada(cAliases);
        std::ostringstream mantido;
        for (std::string linha; std::getline(entrada, linha);)
            if (!linha.starts_with(FNome + " = ")) mantido << linha << "\n";
        entrada.close();
        std::ofstream(cAliases, std::ios::trunc) << mantido.str();
    }
    bool getCriado() const { return FCriado; }

private:
    const std::string FNome;
    bool FCriado = false;
};

class TSupervisaoServicoTeste : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all(FTemporario);
        fs::create_directories(FTemporario);
        ::setenv("TMPDIR", FTemporario.c_str(), 1);  // inherited by the service
    }
    void TearDown() override
    {
        FServico.parar();
        ::unsetenv("TMPDIR");
        fs::remove_all(FTemporario);
    }

    void gravarConf(const std::string& outras)
    {
        FServico.gravarConf(FEndpoint.url(), testFirebird::senhaSysdba(), 300, outras);
    }

    // Every errorCode delivered, with the number of times it was.
    std::map<std::string, int> entregues()
    {
        std::map<std::string, int> codigos;
        for (const auto& recebido : FEndpoint.recebidos()) {
            const std::string& xml = recebido.conteudo;
            for (auto inicio = xml.find("<errorCode>"); inicio != std::string::npos;
                 inicio = xml.find("<errorCode>", inicio + 1)) {
                const auto valor = inicio + std::string("<errorCode>").size();
                ++codigos[xml.substr(valor, xml.find('<', valor) - valor)];
            }
        }
        return codigos;
    }

    // The entries whose worker processed a batch.
    std::set<std::string> quemProcessou() const
    {
        std::set<std::string> entradas;
        for (const auto& linha : FServico.linhasLog()) {
            const auto fim = linha.find("] Processado com sucesso");
            const auto inicio = linha.find("(Info): [");
            if (fim != std::string::npos && inicio != std::string::npos)
                entradas.insert(linha.substr(inicio + 9, fim - inicio - 9));
        }
        return entradas;
    }

    // Rows committed between a worker's first batch and its event registration wait for the
    // next insert: inserts one row at a time until the endpoint receives a new document.
    bool inserirAteEntregar(const std::string& prefixo, std::chrono::seconds limite = 60s)
    {
        return inserirAteEntregar(FBanco, prefixo, limite);
    }
    bool inserirAteEntregar(const testFirebird::TBancoTeste& banco, const std::string& prefixo, std::chrono::seconds limite)
    {
        const std::size_t antes = FEndpoint.quantidade();
        int linha = 0;
        return esperarAte(
            [&] {
                banco.inserirPendentes(1, prefixo + std::to_string(linha++));
                return esperarAte([&] { return FEndpoint.quantidade() > antes; }, 500ms);
            },
            limite);
    }

    bool rodando() const { return FServico.rodando(); }

    // SIGTERM, then the exit code once the process has ended; nothing after the give-up limit.
    std::optional<int> pararEsperando()
    {
        FServico.sinal(SIGTERM);
        if (!esperarAte([&] { return !rodando(); }, cLimiteParada)) return std::nullopt;
        return FServico.parar();  // the code kept when the process was reaped
    }

    const std::string FSufixo = std::to_string(::getpid());
    const fs::path FTemporario = fs::temp_directory_path() / ("supervisao_tmp_" + FSufixo);
    testFirebird::TBancoTeste FBanco{"CHAVE-EMPRESA-1"};
    TEndpointTeste FEndpoint;
    TInstalacaoServico FServico{fs::temp_directory_path() / ("supervisao_servico_" + FSufixo), TRIVO_EXECUTAVEL};
};

// The same database under five entries: the file, a symbolic link, a hard link, an alias of
// the server and another name of the host; before them one with a wrong password. One entry
// drives the database and every row arrives once; each other working entry is left out in
// one line naming the one that drives, however often it looks again; the failing entry
// keeps its error line and its retries and never keeps the others out.
TEST_F(TSupervisaoServicoTeste, umProcessoPorBancoRealComEntradaQueFalhaNaFrente)
{
    const fs::path arquivo = FBanco.getArquivo();
    const fs::path link = arquivo.parent_path() / "link.fdb";
    const fs::path rigido = arquivo.parent_path() / "rigido.fdb";
    fs::create_symlink(arquivo, link);
    fs::create_hard_link(arquivo, rigido);
    const TApelidoServidor apelido("trivo_supervisao_" + FSufixo, arquivo);
    std::vector<TEntradaServico> entradas{{"Senha errada", "127.0.0.1", 3050, arquivo, "senha-errada"},
                                          {"Principal", "127.0.0.1", 3050, arquivo},
                                          {"Link", "127.0.0.1", 3050, link},
                                          {"Rigido", "127.0.0.1", 3050, rigido},
                                          {"Outro host", "localhost", 0, arquivo}};
    if (apelido.getCriado()) entradas.push_back({"Apelido", "127.0.0.1", 3050, "trivo_supervisao_" + FSufixo});
    else ADD_FAILURE() << "sem permissão para gravar " << cAliases << ": o apelido fica de fora";

    gravarConf("timeoutConexao=10\nintervaloNovaTentativa=1\nintervaloNovaTentativaMaximo=1\n");
    FServico.gravarConfiguracao(entradas, cCnpj);
    FBanco.inserirPendentes(3, "antes");
    FServico.iniciar();
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'N'") == 0; }, 60s)) << FServico.saida();
    ASSERT_TRUE(inserirAteEntregar("depois")) << FServico.saida();
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'N'") == 0; }, 60s)) << FServico.saida();
    // Several retry intervals: the failing entry tries again, the others look again.
    ASSERT_TRUE(FServico.aguardarNoLog("(Erro): Falha ao ativar processo no banco Senha errada: ", 4));
    ASSERT_EQ(pararEsperando(), 0);

    const std::map<std::string, int> codigos = entregues();
    EXPECT_EQ(codigos.size(), static_cast<std::size_t>(FBanco.contar("1 = 1")));
    for (const auto& [codigo, vezes] : codigos) EXPECT_EQ(vezes, 1) << codigo;
    const std::set<std::string> donos = quemProcessou();
    ASSERT_EQ(donos.size(), 1u) << FServico.saida();
    const std::string dono = *donos.begin();
    EXPECT_NE(dono, "Senha errada");
    for (const auto& entrada : entradas) {
        SCOPED_TRACE(entrada.descricao);
        const std::string ignorado = "(Erro): Banco " + entrada.descricao + " ignorado: é o mesmo banco de ";
        const bool deFora = entrada.descricao != dono && entrada.descricao != "Senha errada";
        EXPECT_EQ(FServico.contarNoLog(ignorado), deFora ? 1u : 0u);
        if (deFora) {
            EXPECT_EQ(FServico.contarNoLog(ignorado + dono), 1u);
        }
    }
}

// A host that drops SYN packets, whose attach would block for minutes in the client
// library, holds neither a reload nor the stop: the other database is served again right
// after the reload, and the stop ends at once, without a failure line for the abandoned
// attempt. The give-up limits are far below the client's two minutes; the times themselves
// are measured by hand (see the report of this change).
TEST_F(TSupervisaoServicoTeste, hostQueDescartaSynNaoSeguraRecargaNemParada)
{
    const TPortaTeste muda(TPortaTeste::TModo::descartaSyn);
    // Longer than the test: the attempt on the mute host is always in progress.
    gravarConf("timeoutConexao=100\n");
    FServico.gravarConfiguracao({{"Mudo", "127.0.0.1", muda.getPorta(), "/nao/existe.fdb"},
                                 {"Banco Teste", "127.0.0.1", 3050, FBanco.getArquivo()}},
                                cCnpj);
    FBanco.inserirPendentes(1);
    FServico.iniciar();
    ASSERT_TRUE(FEndpoint.aguardar(1)) << FServico.saida();
    ASSERT_TRUE(FServico.aguardarNoLog("(Info): [Banco Teste] Processado com sucesso")) << FServico.saida();

    // The reload stops every worker before starting new ones: a new worker's first batch
    // shows that the attempt on the mute host was given up.
    const std::size_t lotes = FServico.contarNoLog("(Info): [Banco Teste] Processando");
    FServico.sinal(SIGHUP);
    ASSERT_TRUE(FServico.aguardarNoLog("(Info): [Banco Teste] Processando", lotes + 1, cLimiteParada))
        << FServico.saida();
    ASSERT_TRUE(inserirAteEntregar("depois", cLimiteParada)) << FServico.saida();

    EXPECT_EQ(pararEsperando(), 0) << "a parada esperou a conexão com o host mudo";
    EXPECT_EQ(FServico.contarNoLog("Falha ao ativar processo no banco Mudo"), 0u);
    EXPECT_THAT(FServico.linhasLog().back(), HasSubstr("(Info): Serviço finalizado"));
}

// A link that goes silent in the middle of an attach's login leaves the client library waiting
// for an answer without any limit (its connect_timeout covers only the first exchange, and no
// watchdog can abort an attachment that does not exist yet). A reload does not wait for that
// worker past timeoutConexao and a few seconds: it names it, and the new workers start, so
// the other database goes on delivering. The stuck worker ends on its own once its call does
// (here the relay resets it), says so, and its database is served again: every row once.
TEST_F(TSupervisaoServicoTeste, recargaNaoEsperaProcessoPresoNoLoginDeUmEnlaceMudo)
{
    const testFirebird::TBancoTeste local{"CHAVE-EMPRESA-2"};
    TReleTcp rele;
    rele.congelarNaIdaEVolta(2);  // the first is the protocol's handshake, the second the login
    gravarConf("timeoutConexao=2\nintervaloNovaTentativa=1\nintervaloNovaTentativaMaximo=1\n");
    const std::vector<TEntradaServico> entradas{{"Remoto", "127.0.0.1", rele.getPorta(), FBanco.getArquivo()},
                                                {"Local", "127.0.0.1", 3050, local.getArquivo()}};
    FServico.gravarConfiguracao(entradas, cCnpj);
    FBanco.inserirPendentes(2, "remoto");
    local.inserirPendentes(1, "local");
    FServico.iniciar();
    ASSERT_TRUE(esperarAte([&] { return local.contar("IMPORTADO = 'N'") == 0; }, cLimiteParada)) << FServico.saida();
    ASSERT_TRUE(esperarAte([&] { return rele.getIdasEVoltas() >= 2; }, cLimiteParada));

    FServico.gravarConfiguracao(entradas, cCnpj);  // a change of the file: a reload
    ASSERT_TRUE(FServico.aguardarNoLog(
        "(Erro): O processo do banco Remoto não terminou em 7 s; a recarga segue sem esperar por ele", 1, cLimiteParada))
        << FServico.saida();
    ASSERT_TRUE(inserirAteEntregar(local, "depois", cLimiteParada)) << FServico.saida();
    ASSERT_TRUE(esperarAte([&] { return local.contar("IMPORTADO = 'N'") == 0; }, cLimiteParada)) << FServico.saida();
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 0);

    rele.cortar();  // the stuck login fails at last
    ASSERT_TRUE(FServico.aguardarNoLog("(Info): O processo do banco Remoto, deixado pela recarga, terminou", 1,
                                       cLimiteParada))
        << FServico.saida();
    rele.ligar();
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'N'") == 0; }, cLimiteParada)) << FServico.saida();
    ASSERT_EQ(pararEsperando(), 0) << FServico.saida();

    const std::map<std::string, int> codigos = entregues();
    EXPECT_EQ(codigos.size(), static_cast<std::size_t>(FBanco.contar("1 = 1") + local.contar("1 = 1")));
    for (const auto& [codigo, vezes] : codigos) EXPECT_EQ(vezes, 1) << codigo;
    EXPECT_EQ(FServico.contarNoLog("não terminou"), 1u);
}

// Sixteen shops whose links died during a login once held every place to attach for good
// (the client waits for that answer without a limit), and no other database attached again.
// A place held past timeoutConexao and the watchdog's margin passes to the next database, with
// one line that names the database that did not answer.
TEST_F(TSupervisaoServicoTeste, loginsPresosNumEnlaceMudoNaoTomamAsVagasDosOutrosBancos)
{
    const testFirebird::TBancoTeste local{"CHAVE-EMPRESA-2"};
    std::vector<std::unique_ptr<TReleTcp>> reles;
    std::vector<TEntradaServico> entradas;
    for (int i = 0; i < 16; ++i) {  // as many as the places
        reles.push_back(std::make_unique<TReleTcp>());
        reles.back()->congelarNaIdaEVolta(2);  // the login
        entradas.push_back({"Remoto " + std::to_string(i), "127.0.0.1", reles.back()->getPorta(), FBanco.getArquivo()});
    }
    gravarConf("timeoutConexao=2\nintervaloNovaTentativa=1\nintervaloNovaTentativaMaximo=1\n");
    FServico.gravarConfiguracao(entradas, cCnpj);
    FServico.iniciar();
    for (const auto& rele : reles)
        ASSERT_TRUE(esperarAte([&] { return rele->getIdasEVoltas() >= 2; }, cLimiteParada)) << FServico.saida();

    // A database that comes after every place is stuck: by a reload, which does not wait for them.
    local.inserirPendentes(1, "local");
    entradas.push_back({"Local", "127.0.0.1", 3050, local.getArquivo()});
    FServico.gravarConfiguracao(entradas, cCnpj);
    ASSERT_TRUE(esperarAte([&] { return local.contar("IMPORTADO = 'N'") == 0; }, cLimiteParada)) << FServico.saida();
    EXPECT_TRUE(FServico.aguardarNoLog("(Erro): A conexão ao banco Remoto 0 não respondeu em 7 s; a vaga passa ao próximo banco",
                                       1, cLimiteParada))
        << FServico.saida();
    EXPECT_GE(FServico.contarNoLog("não respondeu em 7 s; a vaga passa ao próximo banco"), 16u);

    for (auto& rele : reles) rele->cortar();  // the stuck logins fail at last
    ASSERT_EQ(pararEsperando(), 0) << FServico.saida();
}

// An upload in progress when the file changes is not cut off by the reload that goes on
// without it: the old worker finishes it and marks its rows, then lets its database go, and the
// entry's new worker takes the database at once (not at its next look, an hour later here) and
// delivers what came meanwhile. Every row once, every row marked.
TEST_F(TSupervisaoServicoTeste, envioEmCursoNaRecargaTerminaEMarcaEONovoProcessoAssumeLogoDepois)
{
    gravarConf("timeoutConexao=2\nintervaloNovaTentativa=1\nintervaloNovaTentativaMaximo=3600\n");
    const std::vector<TEntradaServico> entradas{{"Banco Teste", "127.0.0.1", 3050, FBanco.getArquivo()}};
    FServico.gravarConfiguracao(entradas, cCnpj);
    FBanco.inserirPendentes(3, "antes");
    FEndpoint.segurar();
    struct TLiberar {
        TEndpointTeste& endpoint;
        ~TLiberar() { endpoint.liberar(); }  // a failed assertion must not leave the stop an upload to wait for
    } liberarNoFim{FEndpoint};
    FServico.iniciar();
    ASSERT_TRUE(FEndpoint.aguardar(1)) << FServico.saida();

    FServico.gravarConfiguracao(entradas, cCnpj);
    ASSERT_TRUE(FServico.aguardarNoLog(
        "(Erro): O processo do banco Banco Teste não terminou em 7 s; a recarga segue sem esperar por ele", 1,
        cLimiteParada))
        << FServico.saida();
    ASSERT_TRUE(FServico.aguardarNoLog("(Erro): Banco Banco Teste ignorado: é o mesmo banco de Banco Teste", 1,
                                       cLimiteParada))
        << FServico.saida();
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 0);

    FEndpoint.liberar();
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'N'") == 0; }, cLimiteParada)) << FServico.saida();
    ASSERT_TRUE(FServico.aguardarNoLog("(Info): O processo do banco Banco Teste, deixado pela recarga, terminou", 1,
                                       cLimiteParada))
        << FServico.saida();
    ASSERT_TRUE(inserirAteEntregar("depois", cLimiteParada)) << FServico.saida();
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'N'") == 0; }, cLimiteParada)) << FServico.saida();
    ASSERT_EQ(pararEsperando(), 0) << FServico.saida();

    const std::map<std::string, int> codigos = entregues();
    EXPECT_EQ(codigos.size(), static_cast<std::size_t>(FBanco.contar("1 = 1")));
    for (const auto& [codigo, vezes] : codigos) EXPECT_EQ(vezes, 1) << codigo;
}

// A log directory that cannot be created at start (a file stands where a parent directory
// should be) does not stop the service: it starts, delivers, and says on standard error
// which lines it could not write and why. Once the directory can be created the log comes
// back by itself.
TEST_F(TSupervisaoServicoTeste, logQueNaoPodeSerGravadoNoInicioNaoImpedeAEntrega)
{
    const fs::path bloqueio = FServico.getDiretorio() / "bloqueio";
    std::ofstream(bloqueio) << "um arquivo no caminho do log";
    FServico.setCaminhoLog(bloqueio / "LOG");
    gravarConf("timeoutConexao=10\n");
    FServico.gravarConfiguracao({{"Banco Teste", "127.0.0.1", 3050, FBanco.getArquivo()}}, cCnpj);
    FBanco.inserirPendentes(2);
    FServico.iniciar();
    ASSERT_TRUE(FServico.aguardarNotificacao("READY=1")) << FServico.saida();
    ASSERT_TRUE(FEndpoint.aguardar(1)) << FServico.saida();
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'S'") == 2; })) << FServico.saida();
    EXPECT_TRUE(rodando());
    EXPECT_THAT(FServico.saida(), HasSubstr("Linha não gravada no log (Falha ao listar o diretório de log " +
                                            (bloqueio / "LOG").string() + "/: Not a directory): (Info): Iniciando serviço"));
    EXPECT_TRUE(FServico.linhasLog().empty());

    fs::remove(bloqueio);
    ASSERT_TRUE(inserirAteEntregar("depois")) << FServico.saida();
    ASSERT_TRUE(FServico.aguardarNoLog("(Info): [Banco Teste] Processado com sucesso")) << FServico.saida();
    EXPECT_THAT(FServico.saida(), HasSubstr("Log gravado novamente"));
    EXPECT_EQ(pararEsperando(), 0);
    EXPECT_THAT(FServico.linhasLog().back(), HasSubstr("(Info): Serviço finalizado"));
}

}  // namespace

