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

// Takes a place, stays until the gate opens, leaves; or gives up at a stop. One that gives
// its place back on entering (devolver) stays all the same, as a worker stays attached.
class TThreadVisitante final : public TThread {
public:
    explicit TThreadVisitante(TSala& aSala, bool aDevolver = false) : FSala(aSala), FDevolver(aDevolver) {}
    ~TThreadVisitante() override
    {
        terminate();
        waitFor();
    }
    std::atomic<bool> FDesistiu{false};

protected:
    void Execute() override
    {
        TVaga vaga(FSala.vagas, *this);
        if (!vaga.getOcupada()) {
            FDesistiu = true;
            return;
        }
        if (FDevolver) vaga.liberar();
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
    const bool FDevolver;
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

// A place given back before the end of its scope lets the next one in at once, and the end of
// the scope gives nothing back a second time: one place is still one at a time.
TEST(TVagasTest, lugarDevolvidoAntesDoFimVoltaUmaVezSo)
{
    TSala sala(1);
    TThreadVisitante primeiro(sala, true), segundo(sala, true);
    primeiro.start();
    segundo.start();
    ASSERT_TRUE(esperarAte([&] { return sala.dentro == 2; }));
    sala.portaAberta = true;
    primeiro.acordar();
    segundo.acordar();
    primeiro.waitFor();
    segundo.waitFor();

    sala.portaAberta = false;
    sala.maximo = 0;
    TThreadVisitante terceiro(sala), quarto(sala);
    terceiro.start();
    quarto.start();
    ASSERT_TRUE(esperarAte([&] { return sala.dentro == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a place given back twice lets the fourth in by now
    EXPECT_EQ(sala.dentro, 1);
    sala.portaAberta = true;
    terceiro.acordar();
    quarto.acordar();
    terceiro.waitFor();
    quarto.waitFor();
    EXPECT_EQ(sala.entraram, 4);
    EXPECT_EQ(sala.maximo, 1);
}

}  // namespace
