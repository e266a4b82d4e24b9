#include "untLogTolerante.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class TLogQueFalha final : public ILog {
public:
    void info(const std::string& msg) override { gravar("(Info): " + msg); }
    void error(const std::string& msg) override { gravar("(Erro): " + msg); }
    bool FFalhar = false;
    std::vector<std::string> FLinhas;

private:
    void gravar(const std::string& linha)
    {
        if (FFalhar) throw std::runtime_error("Falha ao abrir o arquivo de log /x/y.log: Not a directory");
        FLinhas.push_back(linha);
    }
};

// A log that cannot be written must not end the thread that writes (it used to end a
// database's event thread for good): the line goes to standard error with the reason, and
// the file gets the next lines once it can be written again.
TEST(TLogToleranteTest, falhaVaiParaStderrELinhasVoltamDepois)
{
    auto interno = std::make_shared<TLogQueFalha>();
    const std::shared_ptr<ILog> log = TLogTolerante::envolver(interno);
    EXPECT_EQ(TLogTolerante::envolver(log), log);  // wrapped once

    log->info("antes");
    interno->FFalhar = true;
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(log->error("perdida no arquivo"));
    interno->FFalhar = false;
    log->info("depois");
    const std::string saida = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(saida, HasSubstr("Linha não gravada no log (Falha ao abrir o arquivo de log /x/y.log: Not a directory): "
                                 "(Erro): perdida no arquivo\n"));
    EXPECT_THAT(saida, HasSubstr("Log gravado novamente\n"));
    EXPECT_THAT(interno->FLinhas, ElementsAre("(Info): antes", "(Info): depois"));
}

}  // namespace
