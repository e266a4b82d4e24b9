#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// Bounds a call that may block without a limit of its own (a call on a network link that
// went silent): when an armed limit passes before it is disarmed, aoEsgotar runs on the
// watchdog's own thread, which is expected to make the blocked call fail. One limit at a
// time; the owner arms and disarms from one thread and destroys the watchdog.
class TVigia {
public:
    explicit TVigia(std::function<void()> aAoEsgotar);
    ~TVigia();  // stops and joins its thread
    TVigia(const TVigia&) = delete;
    TVigia& operator=(const TVigia&) = delete;

    // Armed while it lives; its end disarms and waits for aoEsgotar if that is running,
    // so that nothing aoEsgotar touches is used by both threads at once.
    class TLimite {
    public:
        explicit TLimite(TVigia& aVigia) : FVigia(aVigia) {}
        ~TLimite() { FVigia.desarmar(); }
        TLimite(const TLimite&) = delete;
        TLimite& operator=(const TLimite&) = delete;

    private:
        TVigia& FVigia;
    };
    [[nodiscard]] TLimite limitar(std::chrono::milliseconds limite);

    // True once a limit has passed since the last limitar: the call failed because of it.
    bool getEsgotado();

private:
    void desarmar() noexcept;
    void executar();

    const std::function<void()> FAoEsgotar;
    std::mutex FTrava;
    std::condition_variable FMudou;
    std::optional<std::chrono::steady_clock::time_point> FPrazo;
    bool FEsgotado = false;
    bool FExecutando = false;
    bool FParar = false;
    std::thread FThread;  // last: it starts once every field above exists
};
