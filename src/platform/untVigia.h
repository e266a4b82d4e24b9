#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Bounds calls that may block without a limit of their own (a call on a network link that
// went silent): when an armed limit passes with no progress, aoEsgotar runs on the watchdog's
// own thread, which is expected to make the blocked call fail. The limit counts from the last
// progress, not from arming: a region of many calls (a block's queries, fetches and text
// reads over a slow link) may take as long as it needs while each call gets its answer, and a
// call that gets none is noticed within about the limit. One limit at a time; the owner arms
// and disarms from one thread and destroys the watchdog.
//
// Every watchdog of the process shares one thread (a service with a thousand databases would
// otherwise keep a thousand threads that sleep): the first watchdog created starts it, the
// last destroyed stops and joins it. aoEsgotar therefore runs on that shared thread and must
// be short (it only makes a call fail).
class TVigia {
public:
    explicit TVigia(std::function<void()> aAoEsgotar);
    ~TVigia();  // disarms; the last watchdog also stops and joins the shared thread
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

    // From any thread, as often as calls return (no lock, no wake-up): the bounded work has
    // just made progress, and the limit counts again from now.
    void progredir() noexcept;

    // True once a limit has passed since the last limitar: the call failed because of it.
    bool getEsgotado();

    class TCentral;  // the shared thread, in the .cpp
    using TRelogio = std::chrono::steady_clock;

private:
    friend class TCentral;

    void desarmar() noexcept;
    TRelogio::time_point prazo() const noexcept;  // under FTrava, armed
    // The shared thread's side (each takes FTrava): the deadline when armed, and the firing.
    std::optional<TRelogio::time_point> prazoArmado() const noexcept;
    bool iniciarDisparo(TRelogio::time_point agora) noexcept;
    void disparar() noexcept;

    const std::function<void()> FAoEsgotar;
    mutable std::mutex FTrava;
    std::condition_variable FMudou;
    std::optional<std::chrono::milliseconds> FLimite;
    TRelogio::time_point FArmadoEm;
    std::atomic<TRelogio::rep> FUltimoProgresso{0};  // ticks of TRelogio since its epoch
    bool FEsgotado = false;
    bool FExecutando = false;
    std::shared_ptr<TCentral> FCentral;  // last: registered once every field above exists
};
