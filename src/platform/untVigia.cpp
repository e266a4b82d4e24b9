#include "untVigia.h"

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
        FPrazo = std::chrono::steady_clock::now() + limite;
        FEsgotado = false;
    }
    FMudou.notify_all();
    return TLimite(*this);
}

bool TVigia::getEsgotado()
{
    std::lock_guard trava(FTrava);
    return FEsgotado;
}

void TVigia::desarmar() noexcept
{
    std::unique_lock trava(FTrava);
    FPrazo.reset();
    FMudou.wait(trava, [this] { return !FExecutando; });
}

void TVigia::executar()
{
    std::unique_lock trava(FTrava);
    while (!FParar) {
        if (!FPrazo) {
            FMudou.wait(trava);
        } else if (std::chrono::steady_clock::now() < *FPrazo) {
            FMudou.wait_until(trava, *FPrazo);
        } else {
            FPrazo.reset();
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
