/*
 * Each line goes to the wrapped log inside escrever, which catches whatever that log throws and
 * reports the line with its reason on stderr. FFalhando records the failure, so the next line that
 * is written prints one notice that the log works again.
 */
#include "untLogTolerante.h"

#include <cstdio>

#include "untExcecao.h"

TLogTolerante::TLogTolerante(std::shared_ptr<ILog> aLog) : FLog(aLog ? std::move(aLog) : std::make_shared<TLogNull>())
{
}

std::shared_ptr<ILog> TLogTolerante::envolver(std::shared_ptr<ILog> log)
{
    // A log that is already tolerant is returned unchanged, so wrapping twice never nests two
    // reporters.
    if (std::dynamic_pointer_cast<TLogTolerante>(log)) return log;
    return std::make_shared<TLogTolerante>(std::move(log));
}

void TLogTolerante::info(const std::string& msg) noexcept
{
    escrever("Info", msg, [&] { FLog->info(msg); });
}

void TLogTolerante::error(const std::string& msg) noexcept
{
    escrever("Erro", msg, [&] { FLog->error(msg); });
}

void TLogTolerante::recuperacao(const std::string& msg) noexcept
{
    escrever("Info", msg, [&] { FLog->recuperacao(msg); });
}

template <class TEscrever>
void TLogTolerante::escrever(const char* tipo, const std::string& msg, TEscrever escreverNoLog) noexcept
{
    std::string motivo;
    try {
        escreverNoLog();
    } catch (...) {
        motivo = textoDaExcecao();
    }
    // The wrapped log is called before FTrava is taken, so the lock covers only FFalhando and the
    // stderr report.
    std::lock_guard trava(FTrava);
    if (motivo.empty()) {
        // The notice prints only for the first success after a failure.
        if (FFalhando) std::fprintf(stderr, "Log gravado novamente\n");
        FFalhando = false;
        return;
    }
    FFalhando = true;
    std::fprintf(stderr, "Linha não gravada no log (%s): (%s): %s\n", motivo.c_str(), tipo, msg.c_str());
}
