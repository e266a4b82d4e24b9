/*
 * Groups the connections to one server so their idle checks can be spread out and set off
 * together. doServidor returns the one live group for a server text and makes a new one when the
 * last has expired. Each TMembro registers its address when constructed and removes it when
 * destroyed, both under FTrava. periodo multiplies the interval by the member count clamped to
 * 1..cMaximoRodizio, primeiraEspera draws a random first wait within that span, and alertar calls
 * every other member's FVerificarJa.
 */
#include "untVerificacaoServidor.h"

#include <algorithm>
#include <map>
#include <random>

std::shared_ptr<TVerificacaoServidor> TVerificacaoServidor::doServidor(const std::string& servidor)
{
    static std::mutex trava;
    static std::map<std::string, std::weak_ptr<TVerificacaoServidor>> grupos;
    std::lock_guard guarda(trava);
    std::erase_if(grupos, [](const auto& grupo) { return grupo.second.expired(); });
    std::shared_ptr<TVerificacaoServidor> grupo = grupos[servidor].lock();
    if (!grupo) {
        grupo = std::make_shared<TVerificacaoServidor>();
        grupos[servidor] = grupo;
    }
    return grupo;
}

int TVerificacaoServidor::getMembros() const
{
    std::lock_guard guarda(FTrava);
    return static_cast<int>(FMembros.size());
}

void TVerificacaoServidor::entrar(TMembro& membro)
{
    std::lock_guard guarda(FTrava);
    FMembros.push_back(&membro);
}

void TVerificacaoServidor::sair(TMembro& membro) noexcept
{
    std::lock_guard guarda(FTrava);
    std::erase(FMembros, &membro);
}

void TVerificacaoServidor::alertar(const TMembro& origem, std::chrono::milliseconds intervalo)
{
    std::lock_guard guarda(FTrava);
    const TRelogio::time_point agora = TRelogio::now();
    // Alerts closer together than intervalo are ignored; the first one, while FUltimoAlerta is
    // still default, always passes.
    if (FUltimoAlerta != TRelogio::time_point{} && agora - FUltimoAlerta < intervalo) return;
    FUltimoAlerta = agora;
    for (TMembro* membro : FMembros)
        if (membro != &origem) membro->FVerificarJa();
}

TVerificacaoServidor::TMembro::TMembro(std::shared_ptr<TVerificacaoServidor> aGrupo, TVerificarJa aVerificarJa)
    : FGrupo(std::move(aGrupo)), FVerificarJa(std::move(aVerificarJa))
{
    FGrupo->entrar(*this);
}

TVerificacaoServidor::TMembro::~TMembro() { FGrupo->sair(*this); }

std::chrono::milliseconds TVerificacaoServidor::TMembro::periodo(std::chrono::milliseconds intervalo) const
{
    return intervalo * std::clamp(FGrupo->getMembros(), 1, cMaximoRodizio);
}

void TVerificacaoServidor::TMembro::alertar(std::chrono::milliseconds intervalo) { FGrupo->alertar(*this, intervalo); }

std::chrono::milliseconds TVerificacaoServidor::TMembro::primeiraEspera(std::chrono::milliseconds intervalo) const
{
    const std::chrono::milliseconds ate = periodo(intervalo);
    // With one member, ate equals intervalo and there is no draw; with four members and intervalo
    // 60000 ms, the wait falls between 60000 and 240000 ms.
    if (ate <= intervalo) return intervalo;
    thread_local std::minstd_rand gerador{std::random_device{}()};
    std::uniform_int_distribution<std::chrono::milliseconds::rep> sorteio(intervalo.count(), ate.count());
    return std::chrono::milliseconds(sorteio(gerador));
}
