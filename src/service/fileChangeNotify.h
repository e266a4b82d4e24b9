#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "untAcordador.h"
#include "untDataHora.h"
#include "untThread.h"

// Watches one file and calls FOnChange on its own thread for every change of the file's
// last-write time, later or earlier. It sleeps on inotify events of the file's directory
// (saves, renames over it, touches) and reads the time once they pause for 100 ms, so nothing
// is polled; while the directory cannot be watched it reads the time once per second. A file missing for a
// moment is waited for: its return is a change. Owned, started, stopped and destroyed by the
// supervisor; it does not own what the handler reaches.
class TFileChangNotify final : public TThread {
public:
    using TOnChange = std::function<void(TFileChangNotify& aSender)>;

    // Reads the file's last-write time, the mark every change is measured from, and touches
    // nothing on disk; the thread is not started. Throws std::runtime_error when the wake-up
    // descriptor cannot be created.
    TFileChangNotify(std::string aFileName, TOnChange aOnChange);
    ~TFileChangNotify() override;

    const std::string& getFileName() const noexcept { return FFileName; }
    // Calls the handler once more on the watcher thread, as a change of the file would (a
    // reload asked for by the operator). Any thread may call.
    void solicitarNotificacao() noexcept;

protected:
    void Execute() override;
    void interromperEspera() noexcept override;

private:
    // The last-write time in local time, to the millisecond; none while the file is missing.
    std::optional<TDateTime> lerUltimaEscrita() const;
    void verificarMudanca();
    void notificar();

    const std::string FFileName;
    std::optional<TDateTime> FLastChange;  // watcher thread only, once started
    const TOnChange FOnChange;
    TAcordador FAcordador;
    std::atomic<bool> FNotificacaoSolicitada{false};
};
