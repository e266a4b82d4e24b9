#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "untThread.h"

// At most a fixed number of threads in one stretch of work at a time, the others waiting in
// the order they came: a thousand databases attaching at once overflow the server's queue of
// new connections (refused attaches, probes that time out) and each waits for the retry
// schedule. A wait is a condition wait of the waiting thread itself, so its stop cuts it
// short. Shared by every thread that enters; outlives them.
//
// A place is held within a bound that its holder gives: a holder stuck past it (a call that no
// watchdog can break, as an attach whose login answer a dead link swallowed) no longer counts,
// and its place passes to the first thread waiting. Otherwise as many stuck holders as places
// would keep every other thread out for good. The late holder's give-back then changes nothing.
class TVagas {
public:
    using TFicha = std::uint64_t;  // one holding of a place, never reused
    using TClock = std::chrono::steady_clock;

    explicit TVagas(int aVagas) : FLivres(aVagas) {}
    TVagas(const TVagas&) = delete;
    TVagas& operator=(const TVagas&) = delete;

    // Takes a place for at most limite, waiting on execucao (the calling thread) while none is
    // free. Nothing when execucao was told to stop first: no place is taken then. aoVencer, if
    // given, runs once (on whichever thread takes the place over, outside the lock, and must
    // not throw) when the holding overstays limite and its place passes on; it must own what
    // it uses, since the holder may be gone by then.
    std::optional<TFicha> ocupar(IExecucao& execucao, TClock::duration limite, std::function<void()> aoVencer = {});
    // Gives the place back, to the first thread waiting if there is one; nothing for a holding
    // whose place passed on already.
    void liberar(TFicha ficha) noexcept;
    // How many threads wait for a place now.
    int getEsperando();

private:
    struct TPosse {
        TFicha ficha;
        TClock::time_point prazo;
        std::function<void()> aoVencer;
    };
    struct TEspera {
        IExecucao* execucao;
        TClock::duration limite;
        std::function<void()> aoVencer;
        TFicha ficha = 0;                    // set with concedida, under FTrava
        std::atomic<bool> concedida{false};  // a place was handed over (a holder left or overstayed)
    };
    using TAvisos = std::vector<std::function<void()>>;

    // Under FTrava.
    void conceder(TEspera& espera);
    TFicha registrarPosse(TClock::duration limite, std::function<void()> aoVencer);
    void devolverVaga();
    void recuperarVencidas(TAvisos& avisos);
    TClock::time_point proximoVencimento() const;

    static void avisar(TAvisos& avisos) noexcept;

    std::mutex FTrava;
    int FLivres;                      // under FTrava
    TFicha FUltimaFicha = 0;          // under FTrava
    std::list<TPosse> FPosses;        // under FTrava: the places held within their bound
    std::deque<TEspera*> FEsperando;  // under FTrava, in order of arrival
};

// A place held for a scope.
class TVaga {
public:
    TVaga(TVagas& aVagas, IExecucao& execucao, TVagas::TClock::duration limite, std::function<void()> aoVencer = {})
        : FVagas(aVagas), FFicha(aVagas.ocupar(execucao, limite, std::move(aoVencer)))
    {
    }
    ~TVaga()
    {
        if (FFicha) FVagas.liberar(*FFicha);
    }
    TVaga(const TVaga&) = delete;
    TVaga& operator=(const TVaga&) = delete;
    bool getOcupada() const noexcept { return FFicha.has_value(); }

private:
    TVagas& FVagas;
    const std::optional<TVagas::TFicha> FFicha;
};
