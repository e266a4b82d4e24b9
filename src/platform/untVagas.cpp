#include "untVagas.h"

#include <algorithm>
#include <chrono>

bool TVagas::ocupar(IExecucao& execucao)
{
    TEspera espera{&execucao};
    {
        std::lock_guard trava(FTrava);
        if (FLivres > 0 && FEsperando.empty()) {
            --FLivres;
            return true;
        }
        FEsperando.push_back(&espera);
    }
    // Read under the thread's own lock, never FTrava: liberar wakes it holding FTrava.
    const auto concedida = [&] { return espera.concedida.load(); };
    while (!concedida() && !execucao.getTerminated())
        execucao.aguardarAte(std::chrono::steady_clock::now() + std::chrono::hours(24), concedida);
    std::unique_lock trava(FTrava);
    if (espera.concedida) {
        if (!execucao.getTerminated()) return true;
        trava.unlock();
        liberar();  // handed over as the stop came: to the next one
        return false;
    }
    FEsperando.erase(std::find(FEsperando.begin(), FEsperando.end(), &espera));
    return false;
}

// The thread is woken under FTrava: once it sees its place it takes FTrava before it goes on,
// so it cannot have left (and its thread object cannot be gone) while it is being woken.
void TVagas::liberar() noexcept
{
    std::lock_guard trava(FTrava);
    if (FEsperando.empty()) {
        ++FLivres;
        return;
    }
    TEspera* espera = FEsperando.front();
    FEsperando.pop_front();
    espera->concedida = true;
    espera->execucao->acordar();
}
