#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "untLog.h"

// Wraps the service log for the threads that must outlive a failed write (the supervisor's
// and the workers'): a line that cannot be recorded goes to standard error (the journal
// under systemd) with the reason, instead of ending the thread that wrote it. The wrapped
// log is tried again for every line, so the file gets its lines back once it can be written.
// Shared like the log it wraps; safe from any thread. Never throws.
class TLogTolerante final : public ILog {
public:
    explicit TLogTolerante(std::shared_ptr<ILog> aLog);

    void info(const std::string& msg) noexcept override;
    void error(const std::string& msg) noexcept override;
    void recuperacao(const std::string& msg) noexcept override;

    // The log as the caller knows it, made tolerant once (a TLogTolerante stays as it is).
    static std::shared_ptr<ILog> envolver(std::shared_ptr<ILog> log);

private:
    template <class TEscrever> void escrever(const char* tipo, const std::string& msg, TEscrever escrever) noexcept;

    const std::shared_ptr<ILog> FLog;
    std::mutex FTrava;   // one report at a time on standard error
    bool FFalhando = false;
};
