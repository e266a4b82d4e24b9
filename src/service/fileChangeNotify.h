#pragma once

#include <functional>
#include <string>

#include "untDataHora.h"
#include "untThread.h"

// Watches one file by polling its last-write time every 100 ms and calls FOnChange on its
// own thread for every change, later or earlier. Owned, started, stopped and destroyed by
// the supervisor; it does not own what the handler reaches. The thread ends for good when
// the file (or its directory) cannot be found.
class TFileChangNotify final : public TThread {
public:
    using TOnChange = std::function<void(TFileChangNotify& aSender)>;

    // Touches nothing on disk; the thread is not started.
    TFileChangNotify(std::string aFileName, TOnChange aOnChange);
    ~TFileChangNotify() override;

    const std::string& getFileName() const noexcept { return FFileName; }

protected:
    void Execute() override;

private:
    // The last-write time in local time, to the millisecond; throws when the file is missing.
    TDateTime lerUltimaEscrita() const;
    void notificar();

    const std::string FFileName;
    TDateTime FLastChange = 0;  // watcher thread only
    const TOnChange FOnChange;
};
