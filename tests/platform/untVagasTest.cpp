#include "untVagas.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "esperar.h"

namespace {

using namespace std::chrono_literals;

// What the threads share: how many hold a place within their bound now, the most at once, how
// many came in, how many holdings overstayed, and the gate that lets them all leave.
struct TSala {
    TVagas vagas;
    std::atomic<int> dentro{0};
    std::atomic<int> maximo{0};
    std::atomic<int> entraram{0};
    std::atomic<int> vencidas{0};
    std::atomic<bool> portaAberta{false};
    explicit TSala(int lugares) : vagas(lugares) {}
};

// Takes a place for at most limite, stays until its own gate or the room's opens, leaves; or
// gives up at a stop. One that is not contado stands for a holder stuck past its bound: it
// is left out of the count of places held within their bound.
class TThreadVisitante final : public TThread {
public:
    explicit TThreadVisitante(TSala& aSala, std::chrono::milliseconds aLimite = 1h, bool aContado = true)
        : FSala(aSala), FLimite(aLimite), FContado(aContado)
    {
    }
    ~TThreadVisitante() override
    {
        terminate();
        waitFor();
    }
    void sair()
    {
        FPortaAberta = true;
        acordar();
    }
    std::atomic<bool> FDesistiu{false};
    std::atomic<int> FNumeroEntrada{0};  // 1 for the first to come in, 0 while outside
    std::chrono::steady_clock::time_point FInicio, FEntrada;  // read once FNumeroEntrada is set

protected:
    void Execute() override
    {
        FInicio = std::chrono::steady_clock::now();
        const TVaga vaga(FSala.vagas, *this, FLimite, [this] { ++FSala.vencidas; });
        if (!vaga.getOcupada()) {
            FDesistiu = true;
            return;
        }
        FEntrada = std::chrono::steady_clock::now();
        FNumeroEntrada = ++FSala.entraram;
        if (FContado) contarEntrada();
        const auto saida = [this] { return FSala.portaAberta.load() || FPortaAberta.load(); };
        while (!saida() && !getTerminated()) dormirAte(std::chrono::steady_clock::now() + 1h, saida);
        if (FContado) --FSala.dentro;
    }

private:
    void contarEntrada()
    {
        const int agora = ++FSala.dentro;
        int anterior = FSala.maximo;
        while (agora > anterior && !FSala.maximo.compare_exchange_weak(anterior, agora)) {
        }
    }

    TSala& FSala;
    const std::chrono::milliseconds FLimite;
    const bool FContado;
    std::atomic<bool> FPortaAberta{false};
};

// A thousand databases once attached all at once and the server refused most of them: no
// more than the places are ever inside, and every one that waited gets in once a place is free.
TEST(TVagasTest, nuncaMaisQueAsVagasETodosEntram)
{
    TSala sala(2);
    std::vector<std::unique_ptr<TThreadVisitante>> visitantes;
    for (int i = 0; i < 6; ++i) visitantes.push_back(std::make_unique<TThreadVisitante>(sala));
    for (auto& visitante : visitantes) visitante->start();
    ASSERT_TRUE(esperarAte([&] { return sala.dentro == 2; }));
    sala.portaAberta = true;
    for (auto& visitante : visitantes) visitante->acordar();
    for (auto& visitante : visitantes) visitante->waitFor();
    EXPECT_EQ(sala.entraram, 6);
    EXPECT_EQ(sala.maximo, 2);
    EXPECT_EQ(sala.vencidas, 0);
}

// A stop ends the wait for a place without taking one, and no place is lost to it.
TEST(TVagasTest, paradaEncerraAEsperaSemPerderALugar)
{
    TSala sala(1);
    TThreadVisitante primeiro(sala), parado(sala), seguinte(sala);
    primeiro.start();
    ASSERT_TRUE(esperarAte([&] { return sala.dentro == 1; }));
    parado.start();
    parado.terminate();
    parado.waitFor();  // would hang if only a place could end the wait
    EXPECT_TRUE(parado.FDesistiu);
    seguinte.start();
    sala.portaAberta = true;
    primeiro.acordar();
    seguinte.waitFor();
    primeiro.waitFor();
    EXPECT_EQ(sala.entraram, 2);
    EXPECT_FALSE(seguinte.FDesistiu);
}

// Attaches whose login answer a dead link swallowed once held every place for good, and no
// other database attached again. A holder past its bound lets the next one in then, not
// before; its give-back, when it finally comes, frees nothing (two places would then be held
// within their bound); and a waiter's stop still cuts its wait short.
TEST(TVagasTest, vagaPresaAlemDoLimitePassaAoProximoSemContarDuasVezes)
{
    TSala sala(1);
    TThreadVisitante preso(sala, 1s, false), segundo(sala), parado(sala), terceiro(sala), quarto(sala);
    preso.start();
    ASSERT_TRUE(esperarAte([&] { return preso.FNumeroEntrada == 1; }));
    segundo.start();
    parado.start();
    ASSERT_TRUE(esperarAte([&] { return sala.vagas.getEsperando() == 2; }));
    parado.terminate();
    parado.waitFor();  // a stop ends the wait before the bound
    EXPECT_TRUE(parado.FDesistiu);

    ASSERT_TRUE(esperarAte([&] { return segundo.FNumeroEntrada == 2; }, 30s));
    EXPECT_GT(segundo.FEntrada - segundo.FInicio, 500ms);  // the bound is 1 s
    EXPECT_EQ(sala.vencidas, 1);

    preso.sair();  // the late give-back
    preso.waitFor();
    terceiro.start();
    quarto.start();
    ASSERT_TRUE(esperarAte([&] { return sala.vagas.getEsperando() + sala.dentro == 3; }));
    segundo.sair();
    ASSERT_TRUE(esperarAte([&] { return sala.entraram == 3; }));
    sala.portaAberta = true;
    terceiro.acordar();
    quarto.acordar();
    terceiro.waitFor();
    quarto.waitFor();
    segundo.waitFor();
    EXPECT_EQ(sala.entraram, 4);
    EXPECT_EQ(sala.maximo, 1);
    EXPECT_EQ(sala.vencidas, 1);  // once, and no holding within its bound was cut off
}

// The place of a holder past its bound goes to the first one waiting, as any other place.
TEST(TVagasTest, vagaPresaPassaNaOrdemDeChegada)
{
    TSala sala(1);
    TThreadVisitante preso(sala, 1s, false), primeiro(sala), segundo(sala);
    preso.start();
    ASSERT_TRUE(esperarAte([&] { return preso.FNumeroEntrada == 1; }));
    primeiro.start();
    ASSERT_TRUE(esperarAte([&] { return sala.vagas.getEsperando() == 1; }));
    segundo.start();
    ASSERT_TRUE(esperarAte([&] { return sala.vagas.getEsperando() == 2; }));
    ASSERT_TRUE(esperarAte([&] { return sala.entraram == 2; }, 30s));
    EXPECT_EQ(primeiro.FNumeroEntrada, 2);
    primeiro.sair();
    ASSERT_TRUE(esperarAte([&] { return sala.entraram == 3; }));
    EXPECT_EQ(segundo.FNumeroEntrada, 3);
    sala.portaAberta = true;
    for (TThreadVisitante* visitante : {&preso, &primeiro, &segundo}) visitante->acordar();
}

}  // namespace
