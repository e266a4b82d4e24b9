#include "untVigia.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "untThread.h"

// The one thread of every watchdog: sleeps until the earliest armed deadline (or until a
// watchdog is armed with an earlier one), then fires every watchdog whose limit has passed
// with no progress. Owned by the watchdogs together through std::shared_ptr.
class TVigia::TCentral final : public TThread {
public:
    ~TCentral() override
    {
        terminate();
        waitFor();
    }

    // The shared instance, started when there is none.
    static std::shared_ptr<TCentral> obter()
    {
        static std::mutex trava;
        static std::weak_ptr<TCentral> atual;
        std::lock_guard guarda(trava);
        std::shared_ptr<TCentral> central = atual.lock();
        if (!central) {
            central = std::make_shared<TCentral>();
            central->start();
            atual = central;
        }
        return central;
    }

    void registrar(TVigia& vigia)
    {
        std::lock_guard guarda(FTravaLista);
        FVigias.push_back(&vigia);
    }
    void remover(TVigia& vigia) noexcept
    {
        std::lock_guard guarda(FTravaLista);
        FVigias.erase(std::remove(FVigias.begin(), FVigias.end(), &vigia), FVigias.end());
    }
    // A watchdog was armed with prazo: wakes the thread only when that comes before the
    // deadline it sleeps to, so that the many arms of a busy service cost no wake-ups.
    void armado(TRelogio::time_point prazo) noexcept
    {
        if (prazo.time_since_epoch().count() >= FDespertar.load()) return;
        FNovoPrazo = true;
        acordar();
    }

protected:
    void Execute() override
    {
        while (!getTerminated()) {
            // While the list is read, any arm wakes the thread again: an arm that the reading
            // missed is never lost.
            FDespertar = cDespertarQualquer;
            const TRelogio::time_point despertar = dispararVencidos();
            FDespertar = despertar.time_since_epoch().count();
            dormirAte(despertar, [this] { return FNovoPrazo.exchange(false); });
        }
    }

private:
    // Fires what is due; returns the next deadline (far away when none is armed). A watchdog
    // being fired cannot be destroyed meanwhile: its end waits for the firing (desarmar).
    TRelogio::time_point dispararVencidos()
    {
        const TRelogio::time_point agora = TRelogio::now();
        TRelogio::time_point proximo = agora + std::chrono::hours(24);
        std::vector<TVigia*> vencidos;
        {
            std::lock_guard guarda(FTravaLista);
            for (TVigia* vigia : FVigias) {
                if (vigia->iniciarDisparo(agora)) vencidos.push_back(vigia);
                else if (const auto prazo = vigia->prazoArmado()) proximo = std::min(proximo, *prazo);
            }
        }
        for (TVigia* vigia : vencidos) vigia->disparar();
        return vencidos.empty() ? proximo : agora;  // look again at once: the fired may be re-armed
    }

    std::mutex FTravaLista;
    std::vector<TVigia*> FVigias;  // under FTravaLista
    static constexpr TRelogio::rep cDespertarQualquer = std::numeric_limits<TRelogio::rep>::max();
    std::atomic<TRelogio::rep> FDespertar{cDespertarQualquer};  // the deadline the thread sleeps to
    std::atomic<bool> FNovoPrazo{false};
};

TVigia::TVigia(std::function<void()> aAoEsgotar) : FAoEsgotar(std::move(aAoEsgotar)), FCentral(TCentral::obter())
{
    FCentral->registrar(*this);
}

TVigia::~TVigia()
{
    desarmar();
    FCentral->remover(*this);
}

TVigia::TLimite TVigia::limitar(std::chrono::milliseconds limite)
{
    TRelogio::time_point novoPrazo;
    {
        std::lock_guard trava(FTrava);
        FLimite = limite;
        FArmadoEm = TRelogio::now();
        FEsgotado = false;
        novoPrazo = prazo();
    }
    FCentral->armado(novoPrazo);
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

std::optional<TVigia::TRelogio::time_point> TVigia::prazoArmado() const noexcept
{
    std::lock_guard trava(FTrava);
    if (!FLimite) return std::nullopt;
    return prazo();
}

// Progress does not wake the shared thread: it wakes at the deadline it knew, and sleeps
// again when progress has moved the deadline on since.
bool TVigia::iniciarDisparo(TRelogio::time_point agora) noexcept
{
    std::lock_guard trava(FTrava);
    if (!FLimite || agora < prazo()) return false;
    FLimite.reset();
    FEsgotado = true;
    FExecutando = true;
    return true;
}

void TVigia::disparar() noexcept
{
    try {
        FAoEsgotar();
    } catch (...) {  // the blocked call reports what follows
    }
    {
        std::lock_guard trava(FTrava);
        FExecutando = false;
    }
    FMudou.notify_all();
}
