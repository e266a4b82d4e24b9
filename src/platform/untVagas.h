#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "untThread.h"

// At most a fixed number of threads in one stretch of work at a time, the others waiting in
// the order they came: a thousand databases attaching at once overflow the server's queue of
// new connections (refused attaches, probes that time out) and each waits for the retry
// schedule. A wait is a condition wait of the waiting thread itself, so its stop cuts it
// short. Shared by every thread that enters; outlives them.
class TVagas {
public:
    explicit TVagas(int aVagas) : FLivres(aVagas) {}
    TVagas(const TVagas&) = delete;
    TVagas& operator=(const TVagas&) = delete;

    // Takes a place, waiting on execucao (the calling thread) while none is free. False when
    // execucao was told to stop first: no place is taken then.
    bool ocupar(IExecucao& execucao);
    // Gives the place back, to the first thread waiting if there is one.
    void liberar() noexcept;

private:
    struct TEspera {
        IExecucao* execucao;
        std::atomic<bool> concedida{false};  // the place of a thread that left was handed over
    };
    std::mutex FTrava;
    int FLivres;                     // under FTrava
    std::deque<TEspera*> FEsperando;  // under FTrava, in order of arrival
};

// A place held for a scope.
class TVaga {
public:
    TVaga(TVagas& aVagas, IExecucao& execucao) : FVagas(aVagas), FOcupada(aVagas.ocupar(execucao)) {}
    ~TVaga()
    {
        if (FOcupada) FVagas.liberar();
    }
    TVaga(const TVaga&) = delete;
    TVaga& operator=(const TVaga&) = delete;
    bool getOcupada() const noexcept { return FOcupada; }

private:
    TVagas& FVagas;
    const bool FOcupada;
};
