#include "untVigia.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "esperar.h"

namespace {

using namespace std::chrono_literals;

std::size_t threadsDoProcesso()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A service with a thousand databases has a thousand watchdogs: they must not cost a thread
// each.
TEST(TVigiaTest, todosOsVigiasDividemUmaThread)
{
    const std::size_t antes = threadsDoProcesso();
    std::vector<std::unique_ptr<TVigia>> vigias;
    for (int i = 0; i < 50; ++i) vigias.push_back(std::make_unique<TVigia>([] {}));
    EXPECT_LE(threadsDoProcesso(), antes + 1);
    vigias.clear();
    EXPECT_TRUE(esperarAte([&] { return threadsDoProcesso() <= antes; }));  // the last one joins it
}

// The shared thread sleeps to the earliest deadline it knows: a shorter limit armed on
// another watchdog while it sleeps to a long one must still fire in time, and only there.
TEST(TVigiaTest, limiteCurtoArmadoDepoisDeUmLongoDisparaSoNoSeu)
{
    std::atomic<int> longos{0}, curtos{0};
    TVigia longo([&] { ++longos; });
    TVigia curto([&] { ++curtos; });
    const auto limiteLongo = longo.limitar(std::chrono::hours(1));
    {
        const auto limiteCurto = curto.limitar(50ms);
        ASSERT_TRUE(esperarAte([&] { return curtos.load() == 1; }));
        EXPECT_TRUE(curto.getEsgotado());
    }
    EXPECT_EQ(longos.load(), 0);
    EXPECT_FALSE(longo.getEsgotado());
}

// Progress moves the deadline on; a watchdog disarmed in time never fires, and a new limit
// clears the mark of the last one that passed.
TEST(TVigiaTest, progressoAdiaEDesarmarEvitaODisparo)
{
    std::atomic<int> disparos{0};
    TVigia vigia([&] { ++disparos; });
    {
        const auto limite = vigia.limitar(300ms);
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(100ms);
            vigia.progredir();
        }
        EXPECT_EQ(disparos.load(), 0);  // a second of work, never 300 ms without progress
    }
    {
        const auto limite = vigia.limitar(30ms);
        ASSERT_TRUE(esperarAte([&] { return disparos.load() == 1; }));
    }
    EXPECT_TRUE(vigia.getEsgotado());
    { const auto limite = vigia.limitar(std::chrono::hours(1)); }
    EXPECT_FALSE(vigia.getEsgotado());
    EXPECT_EQ(disparos.load(), 1);
}

}  // namespace
