#include "fileChangeNotify.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "esperar.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The handler under watch: records the file's time at each call, can hold a call until the
// test releases it (a reload in progress) and can fail on a given call.
class TVigiaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FArquivo = fs::temp_directory_path() / ("vigia_" + std::to_string(::getpid()) + ".xml");
        std::ofstream(FArquivo) << "<configuracao/>";
        FBase = fs::last_write_time(FArquivo);
    }
    void TearDown() override
    {
        liberar();
        FVigia.reset();
        fs::remove(FArquivo);
    }

    void criarVigia(const fs::path& arquivo, bool iniciar = true)
    {
        FVigia = std::make_unique<TFileChangNotify>(arquivo.string(), [this](TFileChangNotify& sender) {
            std::unique_lock trava(FTrava);
            FChamadas.push_back(fs::last_write_time(sender.getFileName()));
            FMudou.notify_all();
            FMudou.wait(trava, [this] { return !FSegurar; });
            if (FChamadas.size() == FFalharNaChamada) throw std::runtime_error("configuração ilegível");
        });
        if (iniciar) FVigia->start();
    }

    void definirHora(std::chrono::seconds deslocamento) { fs::last_write_time(FArquivo, FBase + deslocamento); }
    std::size_t chamadas()
    {
        std::lock_guard trava(FTrava);
        return FChamadas.size();
    }
    bool esperarChamadas(std::size_t n) { return esperarAte([&] { return chamadas() >= n; }); }
    void liberar()
    {
        {
            std::lock_guard trava(FTrava);
            FSegurar = false;
        }
        FMudou.notify_all();
    }

    // Change the time until the first call arrives, and hold that call. Returns with the
    // handler held, so the test's next changes all happen "during the reload".
    void primeiraChamadaSegura()
    {
        {
            std::lock_guard trava(FTrava);
            FSegurar = true;
        }
        for (int i = 1; chamadas() == 0; ++i) {
            definirHora(std::chrono::seconds(i));
            esperarAte([&] { return chamadas() > 0; }, 300ms);
        }
    }

    fs::path FArquivo;
    fs::file_time_type FBase;
    std::mutex FTrava;
    std::condition_variable FMudou;
    std::vector<fs::file_time_type> FChamadas;
    bool FSegurar = false;
    std::size_t FFalharNaChamada = 0;
    std::unique_ptr<TFileChangNotify> FVigia;
};

// Two saves during a reload give one more reload, for the last time; earlier and later
// times both count; a failing handler neither stops the watcher nor is called twice for
// the same time.
TEST_F(TVigiaTest, recarregaAQualquerMudancaDeHora)
{
    FFalharNaChamada = 2;
    criarVigia(FArquivo);
    primeiraChamadaSegura();
    definirHora(1h);
    definirHora(2h);  // both saves before the watcher's next poll
    liberar();
    ASSERT_TRUE(esperarChamadas(2));

    definirHora(-24h);  // an older copy put in place
    ASSERT_TRUE(esperarChamadas(3));
    definirHora(3h);
    ASSERT_TRUE(esperarChamadas(4));

    std::lock_guard trava(FTrava);
    EXPECT_THAT(std::vector(FChamadas.begin() + 1, FChamadas.end()),
                ::testing::ElementsAre(FBase + 2h, FBase - 24h, FBase + 3h));
    EXPECT_FALSE(FVigia->getFinished());
}

// The owner creates the watcher, reads the file, then starts the thread: a save in between,
// before the thread watches anything, is one change all the same.
TEST_F(TVigiaTest, mudancaAntesDeAThreadComecarRecarrega)
{
    criarVigia(FArquivo, false);
    definirHora(1h);
    FVigia->start();
    ASSERT_TRUE(esperarChamadas(1));
    EXPECT_FALSE(esperarAte([&] { return chamadas() > 1; }, 300ms));
    std::lock_guard trava(FTrava);
    EXPECT_THAT(FChamadas, ::testing::ElementsAre(FBase + 1h));
}

// A save that deletes and re-creates the file must not end the watch: the file's return is
// a change, whatever its time, and later changes are still seen.
TEST_F(TVigiaTest, arquivoAusentePorUmMomentoRecarregaQuandoVolta)
{
    criarVigia(FArquivo);
    primeiraChamadaSegura();
    liberar();
    fs::remove(FArquivo);
    std::ofstream(FArquivo) << "<configuracao/>";
    definirHora(0s);  // even the time it had before it went
    ASSERT_TRUE(esperarChamadas(2));
    definirHora(5h);
    ASSERT_TRUE(esperarChamadas(3));
    EXPECT_FALSE(FVigia->getFinished());
}

TEST_F(TVigiaTest, arquivoAusenteNaPartidaRecarregaQuandoAparece)
{
    const fs::path ausente = FArquivo.string() + ".novo";
    criarVigia(ausente);
    // Its start is not visible from outside: put the file in place until a call comes.
    const bool chamado = esperarAte([&] {
        fs::remove(ausente);
        std::ofstream(ausente) << "<configuracao/>";
        return esperarAte([&] { return chamadas() > 0; }, 300ms);
    });
    fs::remove(ausente);
    EXPECT_TRUE(chamado);
    EXPECT_FALSE(FVigia->getFinished());
}

// The operator's reload (SIGHUP) calls the handler with no change of the file, and a stop
// request wakes a watcher that has nothing to wait for but the next event.
TEST_F(TVigiaTest, notificacaoSolicitadaEParadaSemEventoDoArquivo)
{
    criarVigia(FArquivo);
    FVigia->solicitarNotificacao();
    ASSERT_TRUE(esperarChamadas(1));
    FVigia->terminate();
    FVigia->waitFor();
    EXPECT_TRUE(FVigia->getFinished());
    EXPECT_EQ(chamadas(), 1u);
}

}  // namespace
