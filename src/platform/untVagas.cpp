#include "untVagas.h"

#include <algorithm>

std::optional<TVagas::TFicha> TVagas::ocupar(IExecucao& execucao, TClock::duration limite, std::function<void()> aoVencer)
{
    TEspera espera{&execucao, limite, std::move(aoVencer)};
    TAvisos avisos;
    TClock::time_point prazo;
    {
        std::lock_guard trava(FTrava);
        recuperarVencidas(avisos);
        if (FLivres > 0 && FEsperando.empty()) {
            --FLivres;
            const TFicha ficha = registrarPosse(limite, std::move(espera.aoVencer));
            avisar(avisos);
            return ficha;
        }
        FEsperando.push_back(&espera);
        prazo = proximoVencimento();
    }
    avisar(avisos);
    // Read under the thread's own lock, never FTrava: a place is handed over under FTrava.
    const auto concedida = [&] { return espera.concedida.load(); };
    for (;;) {
        execucao.aguardarAte(prazo, concedida);
        if (concedida() || execucao.getTerminated()) break;
        // The oldest holder's bound may have passed: its place goes to the first one waiting,
        // which need not be this thread.
        {
            std::lock_guard trava(FTrava);
            recuperarVencidas(avisos);
            prazo = proximoVencimento();
        }
        avisar(avisos);
    }
    std::unique_lock trava(FTrava);
    if (espera.concedida) {
        if (!execucao.getTerminated()) return espera.ficha;
        trava.unlock();
        liberar(espera.ficha);  // handed over as the stop came: to the next one
        return std::nullopt;
    }
    FEsperando.erase(std::find(FEsperando.begin(), FEsperando.end(), &espera));
    return std::nullopt;
}

void TVagas::liberar(TFicha ficha) noexcept
{
    std::lock_guard trava(FTrava);
    const auto posse = std::find_if(FPosses.begin(), FPosses.end(), [ficha](const TPosse& p) { return p.ficha == ficha; });
    if (posse == FPosses.end()) return;  // overstayed: its place was passed on then
    FPosses.erase(posse);
    devolverVaga();
}

int TVagas::getEsperando()
{
    std::lock_guard trava(FTrava);
    return static_cast<int>(FEsperando.size());
}

TVagas::TFicha TVagas::registrarPosse(TClock::duration limite, std::function<void()> aoVencer)
{
    const TFicha ficha = ++FUltimaFicha;
    FPosses.push_back(TPosse{ficha, TClock::now() + limite, std::move(aoVencer)});
    return ficha;
}

// The place goes to the first thread waiting, or back to the free ones.
void TVagas::devolverVaga()
{
    if (FEsperando.empty()) {
        ++FLivres;
        return;
    }
    TEspera* espera = FEsperando.front();
    FEsperando.pop_front();
    conceder(*espera);
}

// The thread is woken under FTrava: once it sees its place it takes FTrava before it goes on,
// so it cannot have left (and its thread object cannot be gone) while it is being woken. Its
// bound counts from now.
void TVagas::conceder(TEspera& espera)
{
    espera.ficha = registrarPosse(espera.limite, std::move(espera.aoVencer));
    espera.concedida = true;
    espera.execucao->acordar();
}

// Each holding past its bound stops counting; its holder's notice is run by the caller once
// FTrava is let go.
void TVagas::recuperarVencidas(TAvisos& avisos)
{
    const auto agora = TClock::now();
    for (auto posse = FPosses.begin(); posse != FPosses.end();) {
        if (posse->prazo > agora) {
            ++posse;
            continue;
        }
        if (posse->aoVencer) avisos.push_back(std::move(posse->aoVencer));
        posse = FPosses.erase(posse);
        devolverVaga();
    }
}

// When a waiting thread should look again for a holding that overstayed.
TVagas::TClock::time_point TVagas::proximoVencimento() const
{
    TClock::time_point prazo = TClock::now() + std::chrono::hours(24);
    for (const TPosse& posse : FPosses) prazo = std::min(prazo, posse.prazo);
    return prazo;
}

void TVagas::avisar(TAvisos& avisos) noexcept
{
    for (auto& aviso : avisos) aviso();
    avisos.clear();
}
