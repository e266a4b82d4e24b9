// The real executable serving many databases, stopped again and again while a burst of rows is
// being inserted and drained. The faults this catches: a stop while many workers detached at
// once ended in a SIGSEGV inside the Firebird client's event thread (built with
// -DSANITIZE=address, a sanitizer report fails the stop too); the process now ends with its
// connections open instead, which must lose no mark, cut no log line and leave no attachment
// on the server. The benchmark (scripts/bench.sh paradasRajada) runs the same cycle hundreds of
// times at random moments.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "endpointTeste.h"
#include "esperar.h"
#include "instalacaoServico.h"
#include "testFirebird.h"

namespace {

using namespace std::chrono_literals;

constexpr int cBancos = 60;
constexpr int cCiclos = 4;
constexpr int cLinhasPorBanco = 30;
constexpr auto cDesistencia = 300s;  // only stops a hung test (a sanitizer build is slow)

// Every database a copy of one made from the reference schema, with a small page cache: a
// CREATE DATABASE each would take most of a minute, and the server's default cache per
// database would hold gigabytes.
std::vector<std::unique_ptr<testFirebird::TBancoTeste>> criarBancos()
{
    const testFirebird::TBancoTeste modelo("CHAVE-EMPRESA-1");
    testFirebird::executarFerramenta({"gfix", "-buffers", "100", modelo.getUrl()});
    std::vector<std::unique_ptr<testFirebird::TBancoTeste>> bancos;
    for (int i = 0; i < cBancos; ++i)
        bancos.push_back(std::make_unique<testFirebird::TBancoTeste>(testFirebird::TBancoTeste::TCopia{}, modelo));
    return bancos;
}

// Runs acao(i) for every database on a few threads, as many clients would insert.
template <class TAcao> void emParalelo(TAcao acao)
{
    constexpr int cThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < cThreads; ++t)
        threads.emplace_back([t, &acao] {
            for (int i = t; i < cBancos; i += cThreads) acao(i);
        });
    for (auto& thread : threads) thread.join();
}

// The attachments that the process pid holds on the database, as the server sees them.
int anexosDoProcesso(const testFirebird::TBancoTeste& banco, pid_t pid)
{
    return banco.consultar("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = :PID",
                           {TVariant(static_cast<std::int32_t>(pid))})
        .asInteger();
}

std::size_t contarLinhas(const std::vector<TEndpointTeste::TRecebido>& recebidos)
{
    std::size_t linhas = 0;
    for (const auto& recebido : recebidos) {
        if (recebido.status != 200) continue;
        for (auto pos = recebido.conteudo.find("<logError>"); pos != std::string::npos;
             pos = recebido.conteudo.find("<logError>", pos + 1))
            ++linhas;
    }
    return linhas;
}

// Every stop is a clean exit with no sanitizer report and with its last log line, and the
// server lets go of every attachment of the ended process; uploads in progress at a stop finish
// and mark their rows, so at the end every row is marked and the endpoint got each one once.
TEST(TParadaDuranteRajada, cadaParadaTerminaLimpaETodasAsLinhasSaoMarcadasUmaVez)
{
    const auto bancos = criarBancos();
    TEndpointTeste endpoint;
    TInstalacaoServico servico(std::filesystem::temp_directory_path() / ("parada_rajada_" + std::to_string(::getpid())),
                               TRIVO_EXECUTAVEL);
    servico.gravarConf(endpoint.url(), testFirebird::senhaSysdba(), 300, "timeoutConexao=30\n");
    std::vector<TEntradaServico> entradas;
    for (int i = 0; i < cBancos; ++i)
        entradas.push_back({"banco" + std::to_string(i), "127.0.0.1", 3050, bancos[static_cast<std::size_t>(i)]->getArquivo()});
    servico.gravarConfiguracao(entradas, "12345678000199");

    for (int ciclo = 0; ciclo < cCiclos; ++ciclo) {
        SCOPED_TRACE("ciclo " + std::to_string(ciclo));
        const std::size_t lotesAntes = servico.contarNoLog("Processado com sucesso");
        servico.iniciar();
        // Most workers through their first batch; one still connecting is a moment of the
        // stop like any other.
        ASSERT_TRUE(servico.aguardarNoLog("Processado com sucesso", lotesAntes + cBancos * 9 / 10, cDesistencia))
            << servico.saida();
        const pid_t pid = servico.getPid();
        // Once, a look at every database's attachments (a second or more under load): the
        // server names the service's by its PID, so the look after the stop sees the right ones.
        const bool verAnexos = ciclo == cCiclos - 1;
        if (verAnexos) {
            ASSERT_TRUE(esperarAte([&] { return anexosDoProcesso(*bancos.front(), pid) > 0; }, cDesistencia));
        }
        std::thread rajada([&] {
            emParalelo([&](int i) {
                bancos[static_cast<std::size_t>(i)]->inserirPendentes(cLinhasPorBanco, "c" + std::to_string(ciclo));
            });
        });
        // The stops fall at spread moments: as the burst begins, during its drain, after it.
        std::this_thread::sleep_for(ciclo * 300ms);
        const int saida = servico.parar(SIGTERM);
        rajada.join();
        ASSERT_EQ(saida, 0) << servico.saida();
        EXPECT_EQ(servico.saida().find("Sanitizer"), std::string::npos) << servico.saida();
        EXPECT_EQ(servico.contarNoLog("Serviço finalizado"), static_cast<std::size_t>(ciclo + 1));
        if (!verAnexos) continue;
        for (int i = 0; i < cBancos; ++i) {
            EXPECT_TRUE(esperarAte([&] { return anexosDoProcesso(*bancos[static_cast<std::size_t>(i)], pid) == 0; },
                                   cDesistencia))
                << "banco" << i;
        }
    }

    servico.iniciar();
    for (int i = 0; i < cBancos; ++i) {
        const auto conexao = bancos[static_cast<std::size_t>(i)]->conectar();
        EXPECT_TRUE(esperarAte([&] { return testFirebird::TBancoTeste::contarPendentes(*conexao) == 0; }, cDesistencia))
            << "banco" << i;
    }
    EXPECT_EQ(servico.parar(SIGTERM), 0) << servico.saida();
    for (const auto& banco : bancos) EXPECT_EQ(banco->contar("IMPORTADO = 'S'"), cCiclos * cLinhasPorBanco);
    EXPECT_EQ(contarLinhas(endpoint.recebidos()), static_cast<std::size_t>(cBancos * cCiclos * cLinhasPorBanco));
}

}  // namespace
