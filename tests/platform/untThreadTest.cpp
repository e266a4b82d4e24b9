#include "untThread.h"

#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;

namespace {

// A body that fails at once with the error it was given, or ends normally without one.
class TThreadQueFalha final : public TThread {
public:
    explicit TThreadQueFalha(std::function<void()> aCorpo) : FCorpo(std::move(aCorpo)) {}
    ~TThreadQueFalha() override
    {
        terminate();
        waitFor();
    }

protected:
    void Execute() override { FCorpo(); }

private:
    std::function<void()> FCorpo;
};

struct TCasoFalha {
    const char* nome;
    std::function<void()> corpo;
    const char* falha;  // "" = ended normally
};

const TCasoFalha cCasosFalha[] = {
    {"runtimeError", [] { throw std::runtime_error("Conexão perdida"); }, "Conexão perdida"},
    {"naoStd", [] { throw 42; }, "erro desconhecido"},
    {"semErro", [] {}, ""},
};

void PrintTo(const TCasoFalha& caso, std::ostream* saida) { *saida << caso.nome; }

class TThreadFalhaTest : public ::testing::TestWithParam<TCasoFalha> {};

// An error that ended a thread once vanished without a word: standard error, the owner's
// relator and getFalha() all have it now, and a normal end reports nothing.
TEST_P(TThreadFalhaTest, falhaDoCorpoVaiAoStderrAoRelatorEAoDono)
{
    const TCasoFalha& caso = GetParam();
    std::mutex trava;
    std::vector<std::string> relatados;
    TThreadQueFalha thread(caso.corpo);
    thread.setRelatorFalha([&](const std::string& texto) {
        std::lock_guard guarda(trava);
        relatados.push_back(texto);
    });
    ::testing::internal::CaptureStderr();
    thread.start();
    thread.waitFor();
    const std::string saidaErro = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(thread.getFinished());
    EXPECT_EQ(thread.getFalha(), caso.falha);
    if (*caso.falha == '\0') {
        EXPECT_EQ(saidaErro, "");
        EXPECT_TRUE(relatados.empty());
    } else {
        const std::string esperado = std::string("Thread encerrada por erro: ") + caso.falha;
        EXPECT_EQ(saidaErro, esperado + "\n");
        EXPECT_EQ(relatados, std::vector<std::string>{esperado});
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, TThreadFalhaTest, ::testing::ValuesIn(cCasosFalha),
                         [](const auto& info) { return std::string(info.param.nome); });

// A relator that fails itself must not take the process down: the error still reaches stderr.
TEST(TThreadTest, relatorQueFalhaNaoDerrubaOProcesso)
{
    TThreadQueFalha thread([] { throw std::runtime_error("primeira"); });
    thread.setRelatorFalha([](const std::string&) { throw std::runtime_error("log fora do ar"); });
    ::testing::internal::CaptureStderr();
    thread.start();
    thread.waitFor();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Thread encerrada por erro: primeira"));
    EXPECT_EQ(thread.getFalha(), "primeira");
}

}  // namespace
