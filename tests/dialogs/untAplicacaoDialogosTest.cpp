#include "untAplicacaoDialogos.h"

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "untTrivoMensagem.h"

namespace {

// A server without any display: no variable names one, and nobody chose a platform.
class TAplicacaoDialogosTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* variavel : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(variavel);
    }

    // The application's e-mail list dialog, found among the top-level windows as any window
    // of the process is; nullptr when there is none.
    static QWidget* dialogoDeEmails()
    {
        for (QWidget* janela : QApplication::topLevelWidgets())
            if (janela->objectName() == "frmValidaEmails") return janela;
        return nullptr;
    }

    // Runs executar; true when it returned by itself, false when the give-up limit had to end
    // a hung loop.
    bool executarAteEncerrar(TAplicacaoDialogos& aplicacao)
    {
        bool terminou = false;
        bool desistiu = false;
        std::mutex trava;
        std::condition_variable acordar;
        std::thread vigia([&] {
            std::unique_lock bloqueio(trava);
            if (acordar.wait_for(bloqueio, std::chrono::seconds(30), [&] { return terminou; })) return;
            desistiu = true;
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        });
        aplicacao.executar();
        {
            std::lock_guard bloqueio(trava);
            terminou = true;
        }
        acordar.notify_all();
        vigia.join();
        return !desistiu;
    }
};

TEST_F(TAplicacaoDialogosTest, semDisplayUsaOffscreenEDialogoFicaOculto)
{
    TAplicacaoDialogos aplicacao;
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
    const QWidget* dialogo = dialogoDeEmails();
    ASSERT_NE(dialogo, nullptr);
    EXPECT_FALSE(dialogo->isVisible());
}

// The service's other threads format and read numbers in the process's C locale; creating the
// Qt application must not switch it to the environment's.
TEST_F(TAplicacaoDialogosTest, mantemOLocaleCDoProcesso)
{
    setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    TAplicacaoDialogos aplicacao;
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

// An unreachable display must not keep the service from starting, nor fill its journal with
// Qt's notes about it or about the missing runtime directory.
TEST_F(TAplicacaoDialogosTest, displayInalcancavelCaiNoOffscreenSemAvisos)
{
    setenv("DISPLAY", ":4711", 1);
    unsetenv("XDG_RUNTIME_DIR");
    ::testing::internal::CaptureStderr();
    TAplicacaoDialogos aplicacao;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
}

TEST_F(TAplicacaoDialogosTest, encerrarDeOutraThreadTerminaOLaco)
{
    TAplicacaoDialogos aplicacao;
    std::thread servico;
    // Started from inside the loop, so encerrar surely meets a running loop.
    QTimer::singleShot(0, [&] { servico = std::thread([&] { aplicacao.encerrar(); }); });
    EXPECT_TRUE(executarAteEncerrar(aplicacao));
    servico.join();
    const QWidget* dialogo = dialogoDeEmails();
    ASSERT_NE(dialogo, nullptr);
    EXPECT_FALSE(dialogo->isVisible());
}

// The service may stop before main reaches the loop.
TEST_F(TAplicacaoDialogosTest, encerrarAntesDeExecutarTerminaAoEntrar)
{
    TAplicacaoDialogos aplicacao;
    std::thread servico([&] { aplicacao.encerrar(); });
    servico.join();
    EXPECT_TRUE(executarAteEncerrar(aplicacao));
}

// A dialog that refuses to close (a message box in its lock time) must not hold the loop.
TEST_F(TAplicacaoDialogosTest, encerrarTerminaMesmoComDialogoQueRecusaFechar)
{
    TAplicacaoDialogos aplicacao;
    TfrmTrivoMensagem travado;
    travado.settempoLiberacaoBotoes(600000);
    std::thread servico;
    QTimer::singleShot(0, [&] {
        servico = std::thread([&] { aplicacao.encerrar(); });
        travado.exec();
    });
    EXPECT_TRUE(executarAteEncerrar(aplicacao));
    servico.join();
}

}  // namespace
