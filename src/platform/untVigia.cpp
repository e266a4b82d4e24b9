#include "untVigia.h"

#include <algorithm>

TVigia::TVigia(std::function<void()> aAoEsgotar)
    : FAoEsgotar(std::move(aAoEsgotar)), FThread([this] { executar(); })
{
}

TVigia::~TVigia()
{
    {
        std::lock_guard trava(FTrava);
        FParar = true;
    }
    FMudou.notify_all();
    FThread.join();
}

TVigia::TLimite TVigia::limitar(std::chrono::milliseconds limite)
{
    {
        std::lock_guard trava(FTrava);
        FLimite = limite;
        FArmadoEm = TRelogio::now();
        FEsgotado = false;
    }
    FMudou.notify_all();
    return TLimite(*this);
}

void TVigia::progredir() noexcept
{
    FUltimoProgresso.store(TRelogio::now().time_since_epoch().count(), std::memory_order_relaxed);
}

bool TVigia::getEsgotado()
{
    std::lock_guard trava(FTrava);
    return FEsgotado;
}

void TVigia::desarmar() noexcept
{
    std::unique_lock trava(FTrava);
    FLimite.reset();
    FMudou.wait(trava, [this] { return !FExecutando; });
}

TVigia::TRelogio::time_point TVigia::prazo() const noexcept
{
    const TRelogio::time_point progresso{TRelogio::duration(FUltimoProgresso.load(std::memory_order_relaxed))};
    return std::max(FArmadoEm, progresso) + *FLimite;
}

// Progress does not wake this thread: it wakes at the deadline it knew, and sleeps again
// when progress has moved the deadline on since.
void TVigia::executar()
{
    std::unique_lock trava(FTrava);
    while (!FParar) {
        if (!FLimite) {
            FMudou.wait(trava);
        } else if (const TRelogio::time_point limite = prazo(); TRelogio::now() < limite) {
            FMudou.wait_until(trava, limite);
        } else {
            FLimite.reset();
            FEsgotado = true;
            FExecutando = true;
            trava.unlock();
            try {
                FAoEsgotar();
            } catch (...) {  // the blocked call reports what follows
            }
            trava.lock();
            FExecutando = false;
            FMudou.notify_all();
        }
    }
}
