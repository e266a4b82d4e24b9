// Experiment: many connections with an event wait, closed at once while posts arrive.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>
#include "TrivoDB.h"
#include "TrivoEventos.h"
#include "testFirebird.h"

// Stress-tests event alerters whose connections are closed while events are still being posted,
// over several rounds. Each round opens every connection in parallel and gives each one an alerter
// registered for one event, with a shared counter of alerts. It then starts one inserting thread,
// four counting threads and twelve busy loops. After 200 ms it closes all connections at once and
// prints how long that took.
int main(int argc, char** argv)
{
    // Defaults are 40 connections and 20 rounds; atoi yields 0 for non-numeric text, giving zero
    // connections or rounds.
    const int conexoes = argc > 1 ? std::atoi(argv[1]) : 40;
    const int rodadas = argc > 2 ? std::atoi(argv[2]) : 20;
    testFirebird::garantirServidor();
    testFirebird::TBancoTeste banco;
    for (int r = 0; r < rodadas; ++r) {
        std::vector<std::unique_ptr<TTrivoDataBase>> bancos(conexoes);
        std::vector<std::unique_ptr<TTrivoEventAlerter>> alertas(conexoes);
        std::atomic<int> chamadas{0};
        std::vector<std::thread> abrir;
        for (int i = 0; i < conexoes; ++i) abrir.emplace_back([&, i] {
            bancos[i] = banco.conectar();
            alertas[i] = std::make_unique<TTrivoEventAlerter>();
            alertas[i]->getEvents().push_back("EVT_INS_TRIVO_LOG_ERROR");
            alertas[i]->setDatabase(bancos[i].get());
            alertas[i]->setOnEventAlert([&](TTrivoEventAlerter&, const std::string&, std::int32_t) { chamadas++; });
            alertas[i]->RegisterEvents();
        });
        for (auto& t : abrir) t.join();
        std::atomic<bool> postando{true};
        std::thread poster([&] { auto c = banco.conectar(); while (postando) banco.executar("INSERT INTO LOGERROR (EMPRESA) VALUES ('x')"); });
        // allocation churn in the client's pool: queries on other connections
        std::vector<std::thread> carga;
        for (int k = 0; k < 4; ++k) carga.emplace_back([&] { auto c = banco.conectar(); while (postando) banco.valor("SELECT COUNT(*) FROM LOGERROR"); });
        std::vector<std::thread> cpu;
        for (int k = 0; k < 12; ++k) cpu.emplace_back([&] { volatile unsigned long x = 0; while (postando) ++x; });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<std::thread> fechar;
        const auto t0 = std::chrono::steady_clock::now();
        // Each Close runs on its own thread, so all closes overlap with one another and with the
        // load.
        for (int i = 0; i < conexoes; ++i) fechar.emplace_back([&, i] { bancos[i]->Close(); });
        for (auto& t : fechar) t.join();
        std::printf("fechar: %.0f ms\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // Load stops only after every close has returned, so each close runs while inserts are
        // still arriving.
        postando = false;
        poster.join();
        for (auto& t : carga) t.join();
        for (auto& t : cpu) t.join();
        // Each alerter holds the raw pointer from bancos[i].get(), so clearing alerters first
        // means none outlives its connection object.
        alertas.clear();
        bancos.clear();
        std::printf("rodada %d ok (%d chamadas)\n", r, chamadas.load());
        std::fflush(stdout);
    }
}
