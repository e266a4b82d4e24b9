#include "untVagas.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "esperar.h"

namespace {

// What the threads share: how many hold a place now, the most at once, and the gate that
// lets them leave.
struct TSala {
    TVagas vagas;
    std::atomic<int> dentro{0};
    std::atomic<int> maximo{0};
    std::atomic<int> entraram{0};
    std::atomic<bool> portaAberta{false};
    explicit TSala(int lugares) : vagas(lugares) {}
};

// Takes a place, stays until the gate opens, leaves; or gives up at a stop.
class TThreadVisitante final : public TThread {
public:
    explicit TThreadVisitante(TSala& aSala) : FSala(aSala) {}
    ~TThreadVisitante() override
    {
        terminate();
        waitFor();
    }
    std::atomic<bool> FDesistiu{false};

protected:
    void Execute() override
    {
        const TVaga vaga(FSala.vagas, *this);
        if (!vaga.getOcupada()) {
            FDesistiu = true;
            return;
        }
        ++FSala.entraram;
        const int agora = ++FSala.dentro;
        int anterior = FSala.maximo;
        while (agora > anterior && !FSala.maximo.compare_exchange_weak(anterior, agora)) {
        }
        while (!FSala.portaAberta && !getTerminated())
            dormirAte(std::chrono::steady_clock::now() + std::chrono::hours(1), [this] { return FSala.portaAberta.load(); });
        --FSala.dentro;
    }

private:
    TSala& FSala;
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

}  // namespace
