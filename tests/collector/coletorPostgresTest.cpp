/*
 * Runs an end-to-end check of two collector processes that share one throwaway PostgreSQL
 * database. The test posts multipart XML documents to both collectors at once, each carrying an
 * Idempotency-Key header, then reads the stored table directly through libpq. TClusterPostgres
 * owns the cluster's lifetime: the constructor creates and starts it, parar and iniciar stop and
 * restart it mid-test, and the destructor stops it and deletes its directory. enviar sends one
 * request and enviarJuntos spreads many over a thread pool, keeping the answers in request order,
 * while comecandoPor counts answers by their body prefix.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <unistd.h>

#include "elementosLogError.h"
#include "processoColetor.h"
#include "processoTeste.h"

using ::testing::AllOf;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// initdb and pg_ctl are run from this directory, not looked up on PATH.
constexpr const char* cBinarios = "/usr/lib/postgresql/15/bin/";

// Builds one logError in which every element named in cElementosLogError holds "v", so only
// chaveEmpresa differs between documents. The test compares stored rows byte for byte with a
// second call, so the output must depend on chaveEmpresa alone.
std::string documento(const std::string& chaveEmpresa)
{
    std::string linhas = "<logError>";
    for (const char* nome : cElementosLogError) linhas += std::string("<") + nome + ">v</" + nome + ">";
    linhas += "</logError>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<trivoLogError><empresa><chaveEmpresa>" + chaveEmpresa +
           "</chaveEmpresa><cnpjEmpresa>123</cnpjEmpresa></empresa><logErrors>" + linhas + "</logErrors></trivoLogError>";
}

// A throwaway PostgreSQL cluster in a temporary directory, reached by its unix socket there
// only. initdb refuses root: as root the cluster is the postgres user's.
class TClusterPostgres {
public:
    TClusterPostgres()
    {
        // mkdtemp replaces the six X's in place, so modelo holds the created path afterwards.
        char modelo[] = "/tmp/coletor_pg_XXXXXX";
        if (!::mkdtemp(modelo)) throw std::runtime_error("mkdtemp falhou");
        FDiretorio = modelo;
        // The directory must belong to postgres before initdb, run through comoDono, can create
        // the data directory inside it.
        if (::geteuid() == 0) executar({"chown", "postgres", FDiretorio.string()});
        // With trust authentication and superuser postgres, uri() connects with no password.
        executar(comoDono({std::string(cBinarios) + "initdb", "-D", dados(), "-A", "trust", "-U", "postgres", "-E", "UTF8",
                           "--no-sync"}));
        iniciar();
    }
    ~TClusterPostgres()
    {
        // A destructor must not throw, so a failed stop becomes a test failure, and the directory
        // is removed either way, with removal errors ignored.
        try {
            TProcessoTeste::executar({.argumentos = pgCtl({"-m", "immediate", "-w", "stop"})});
        } catch (const std::exception& e) {
            ADD_FAILURE() << "o cluster não parou: " << e.what();
        }
        std::error_code ignorado;
        std::filesystem::remove_all(FDiretorio, ignorado);
    }
    TClusterPostgres(const TClusterPostgres&) = delete;
    TClusterPostgres& operator=(const TClusterPostgres&) = delete;

    void iniciar()
    {
        // -k puts the unix socket in the cluster directory and listen_addresses='' turns TCP off,
        // so the host=directory in uri() is the only way in. -w returns only once the server
        // accepts connections.
        executar(pgCtl({"-l", (FDiretorio / "log").string(), "-w", "-o",
                        "-k '" + FDiretorio.string() + "' -c listen_addresses='' -c fsync=off", "start"}));
    }
    // -w waits for the shutdown, so a request sent right after parar() already finds the server
    // down.
    void parar() { executar(pgCtl({"-m", "fast", "-w", "stop"})); }
    std::string uri() const { return "postgresql:///postgres?host=" + FDiretorio.string() + "&user=postgres"; }

    // The stored rows: key -> document.
    std::map<std::string, std::string> documentos() const
    {
        // The unique_ptr deleters close the connection and free the result on every path,
        // including the throws below.
        std::unique_ptr<PGconn, decltype(&PQfinish)> conexao(PQconnectdb(uri().c_str()), &PQfinish);
        if (PQstatus(conexao.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conexao.get()));
        std::unique_ptr<PGresult, decltype(&PQclear)> resultado(
            PQexecParams(conexao.get(), "SELECT chave, documento FROM documentos_log_error", 0, nullptr, nullptr, nullptr,
                         nullptr, 1),
            &PQclear);
        if (PQresultStatus(resultado.get()) != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(conexao.get()));
        std::map<std::string, std::string> linhas;
        for (int i = 0; i < PQntuples(resultado.get()); ++i)
            linhas[PQgetvalue(resultado.get(), i, 0)] =
                std::string(PQgetvalue(resultado.get(), i, 1), static_cast<std::size_t>(PQgetlength(resultado.get(), i, 1)));
        return linhas;
    }

private:
    std::string dados() const { return (FDiretorio / "dados").string(); }
    static std::vector<std::string> comoDono(std::vector<std::string> argumentos)
    {
        // As root, the command is prefixed with runuser so it runs as postgres, who owns the data
        // directory.
        if (::geteuid() == 0) argumentos.insert(argumentos.begin(), {"runuser", "-u", "postgres", "--"});
        return argumentos;
    }
    std::vector<std::string> pgCtl(const std::vector<std::string>& argumentos) const
    {
        std::vector<std::string> linha{std::string(cBinarios) + "pg_ctl", "-D", dados()};
        linha.insert(linha.end(), argumentos.begin(), argumentos.end());
        return comoDono(std::move(linha));
    }
    // To its end, its output in a file (a server it starts may keep it open); throws with that
    // output when it fails.
    void executar(const std::vector<std::string>& argumentos) const
    {
        const auto saida = FDiretorio / "comando.txt";
        TProcessoTeste comando({.argumentos = argumentos, .saida = saida});
        // On a nonzero exit, the exception text is the command line followed by everything the
        // command wrote to comando.txt.
        if (comando.aguardarFim() != 0) {
            std::ifstream arquivo(saida);
            std::string linha;
            for (const auto& argumento : argumentos) linha += argumento + " ";
            throw std::runtime_error("falhou: " + linha + std::string(std::istreambuf_iterator<char>(arquivo), {}));
        }
    }

    std::filesystem::path FDiretorio;
};

struct TResposta {
    int status = 0;
    std::string corpo;
};

TResposta enviar(int porta, const std::string& chave, const std::string& conteudo)
{
    httplib::Client cliente("127.0.0.1", porta);
    cliente.set_read_timeout(60, 0);  // only stops a hung test
    const auto resposta = cliente.Post("/TOKEN/gravarLogError.php", httplib::Headers{{"Idempotency-Key", chave}},
                                       httplib::MultipartFormDataItems{{"arquivo", conteudo, "a.xml", "text/xml"}});
    // A failed connection or a timeout gives no response, so the answer is status 0 with an empty
    // body, which fails any status check.
    return resposta ? TResposta{resposta->status, resposta->body} : TResposta{};
}

// Each (collector, key, content) sent at once by a pool of clients; the answers in order.
std::vector<TResposta> enviarJuntos(const std::vector<std::tuple<int, std::string, std::string>>& envios)
{
    // The vector is sized up front so each thread writes only to its own index j, with no lock.
    std::vector<TResposta> respostas(envios.size());
    std::atomic<std::size_t> proximo{0};
    std::vector<std::thread> clientes;
    // Sixteen clients share the counter. Each proximo++ hands out one index exactly once, so for
    // 100 requests the indices 0 to 99 are each sent by one thread, and a thread stops when it
    // draws 100 or more.
    for (int i = 0; i < 16; ++i)
        clientes.emplace_back([&] {
            for (std::size_t j; (j = proximo++) < envios.size();) {
                const auto& [porta, chave, conteudo] = envios[j];
                respostas[j] = enviar(porta, chave, conteudo);
            }
        });
    for (auto& cliente : clientes) cliente.join();
    return respostas;
}

std::size_t comecandoPor(const std::vector<TResposta>& respostas, const std::string& inicio)
{
    return static_cast<std::size_t>(std::count_if(respostas.begin(), respostas.end(),
                                                  [&](const TResposta& r) { return r.corpo.starts_with(inicio); }));
}

// Two collectors on one database, every block sent to both at the same moment: the database
// decides, so each block is stored once and the other collector answers "already stored";
// other content under a known key is 409 from either. With the database stopped a block is
// answered 503 and nothing is stored; once it is back the same collectors store it, without a
// restart, and nothing was lost.
TEST(TColetorPostgresTeste, doisColetoresUmBancoCadaBlocoUmaVez)
{
    TClusterPostgres cluster;
    TProcessoColetor a(TRIVO_COLETOR, "TOKEN", {"--banco", cluster.uri()});
    TProcessoColetor b(TRIVO_COLETOR, "TOKEN", {"--banco", cluster.uri()});
    ASSERT_GT(a.getPorta(), 0) << a.saida();
    ASSERT_GT(b.getPorta(), 0) << b.saida();

    constexpr int cBlocos = 50;
    std::vector<std::tuple<int, std::string, std::string>> envios;
    // Each key goes to both ports in adjacent entries, so both requests are in flight together. 50
    // blocks give 100 requests: 50 answered "armazenado" and 50 "já armazenado".
    for (int i = 0; i < cBlocos; ++i)
        for (const int porta : {a.getPorta(), b.getPorta()})
            envios.emplace_back(porta, "bloco-" + std::to_string(i), documento("BLOCO-" + std::to_string(i)));
    const std::vector<TResposta> respostas = enviarJuntos(envios);
    for (std::size_t i = 0; i < respostas.size(); ++i) EXPECT_EQ(respostas[i].status, 200) << i << " " << respostas[i].corpo;
    EXPECT_EQ(comecandoPor(respostas, "armazenado documentos_log_error[bloco-"), static_cast<std::size_t>(cBlocos));
    EXPECT_EQ(comecandoPor(respostas, "já armazenado como documentos_log_error[bloco-"), static_cast<std::size_t>(cBlocos));

    std::vector<std::tuple<int, std::string, std::string>> conflitos;
    // Keys bloco-0, bloco-7 and so on up to bloco-28 are resent with FORJADO content, giving 10
    // requests that must all be refused with 409.
    for (int i = 0; i < 5; ++i)
        for (const int porta : {a.getPorta(), b.getPorta()})
            conflitos.emplace_back(porta, "bloco-" + std::to_string(i * 7), documento("FORJADO-" + std::to_string(i)));
    for (const TResposta& resposta : enviarJuntos(conflitos)) {
        EXPECT_EQ(resposta.status, 409) << resposta.corpo;
        EXPECT_THAT(resposta.corpo, StartsWith("Idempotency-Key já usada com outro conteúdo"));
    }

    // With the server down, each collector must answer 503 instead of failing or storing the block
    // elsewhere.
    cluster.parar();
    const TResposta semBanco = enviar(a.getPorta(), "bloco-novo", documento("NOVO"));
    EXPECT_EQ(semBanco.status, 503);
    EXPECT_THAT(semBanco.corpo, StartsWith("armazenamento indisponível, tente de novo: "));
    EXPECT_EQ(enviar(b.getPorta(), "bloco-novo", documento("NOVO")).status, 503);
    cluster.iniciar();
    // The same collector processes, not restarted, must store the block once the server is back.
    const TResposta aposVoltar = enviar(a.getPorta(), "bloco-novo", documento("NOVO"));
    EXPECT_EQ(aposVoltar.status, 200) << aposVoltar.corpo;
    EXPECT_THAT(aposVoltar.corpo, StartsWith("armazenado documentos_log_error[bloco-novo]"));
    // bloco-0 with its original content still reads as already stored, so the rows written before
    // the stop survived it.
    const TResposta outroAposVoltar = enviar(b.getPorta(), "bloco-0", documento("BLOCO-0"));
    EXPECT_EQ(outroAposVoltar.status, 200) << outroAposVoltar.corpo;
    EXPECT_THAT(outroAposVoltar.corpo, StartsWith("já armazenado como"));

    const std::map<std::string, std::string> armazenados = cluster.documentos();
    // There must be 51 rows, the 50 blocks plus bloco-novo, and the forged contents must not have
    // replaced any stored document.
    ASSERT_EQ(armazenados.size(), static_cast<std::size_t>(cBlocos + 1));
    for (int i = 0; i < cBlocos; ++i)
        EXPECT_EQ(armazenados.at("bloco-" + std::to_string(i)), documento("BLOCO-" + std::to_string(i))) << i;
    EXPECT_EQ(armazenados.at("bloco-novo"), documento("NOVO"));
    // Collector a's own output must log both the 409 refusal and the 503 answer.
    EXPECT_THAT(a.saida(), AllOf(HasSubstr(" 409 Idempotency-Key já usada"), HasSubstr(" 503 armazenamento indisponível")));
}

}  // namespace
