/*
 * Spreads the idle liveness checks of the connections to one server across those connections.
 * doServidor gives every caller with the same server text one group, which only its members'
 * shared pointers keep alive. Each TMembro adds its own address to the group's list for as long as
 * it lives. periodo and primeiraEspera scale the check interval by the group's size, and alertar
 * makes the other members check at once, at most once per interval.
 */
#include "untRodizioServidor.h"

#include <algorithm>
#include <map>
#include <random>

std::shared_ptr<TRodizioServidor> TRodizioServidor::doServidor(const std::string& servidor)
{
    static std::mutex trava;
    static std::map<std::string, std::weak_ptr<TRodizioServidor>> grupos;
    std::lock_guard guarda(trava);
    // Dropping expired entries on each call keeps servers whose last member is gone from piling up
    // in the map.
    std::erase_if(grupos, [](const auto& grupo) { return grupo.second.expired(); });
    std::shared_ptr<TRodizioServidor> grupo = grupos[servidor].lock();
    if (!grupo) {
        grupo = std::make_shared<TRodizioServidor>();
        grupos[servidor] = grupo;
    }
    return grupo;
}

int TRodizioServidor::getMembros() const
{
    std::lock_guard guarda(FTrava);
    return static_cast<int>(FMembros.size());
}

void TRodizioServidor::entrar(TMembro& membro)
{
    std::lock_guard guarda(FTrava);
    FMembros.push_back(&membro);
}

void TRodizioServidor::sair(TMembro& membro) noexcept
{
    std::lock_guard guarda(FTrava);
    std::erase(FMembros, &membro);
}

void TRodizioServidor::alertar(const TMembro& origem, std::chrono::milliseconds intervalo)
{
    std::lock_guard guarda(FTrava);
    const TRelogio::time_point agora = TRelogio::now();
    // A default time point means no alert has gone out yet, so the first one always passes; with
    // intervalo 60 s, a second alert 30 s later is dropped.
    if (FUltimoAlerta != TRelogio::time_point{} && agora - FUltimoAlerta < intervalo) return;
    FUltimoAlerta = agora;
    for (TMembro* membro : FMembros)
        if (membro != &origem) membro->FPingarJa();
}

TRodizioServidor::TMembro::TMembro(std::shared_ptr<TRodizioServidor> aGrupo, TPingarJa aVerificarJa)
    : FGrupo(std::move(aGrupo)), FPingarJa(std::move(aVerificarJa))
{
    FGrupo->entrar(*this);
}

TRodizioServidor::TMembro::~TMembro() { FGrupo->sair(*this); }

std::chrono::milliseconds TRodizioServidor::TMembro::periodo(std::chrono::milliseconds intervalo) const
{
    return intervalo * std::clamp(FGrupo->getMembros(), 1, cMaximoRodizio);
}

void TRodizioServidor::TMembro::alertar(std::chrono::milliseconds intervalo) { FGrupo->alertar(*this, intervalo); }

std::chrono::milliseconds TRodizioServidor::TMembro::primeiraEspera(std::chrono::milliseconds intervalo) const
{
    const std::chrono::milliseconds ate = periodo(intervalo);
    if (ate <= intervalo) return intervalo;
    thread_local std::minstd_rand gerador{std::random_device{}()};
    std::uniform_int_distribution<std::chrono::milliseconds::rep> sorteio(intervalo.count(), ate.count());
    return std::chrono::milliseconds(sorteio(gerador));
}
