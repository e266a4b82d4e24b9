/*
 * Works out which machine and file a configured database is, and keeps the registry that lets only
 * one worker drive each database. enderecoServidor splits the entry's host into host and port for
 * sondarServidor. The probed addresses, together with the attached file, form the identity that
 * mesmoBanco compares. TRegistroBancos keeps claims and waiting threads under one mutex; liberar
 * drops a claim and wakes the same entry's waiters.
 */
#include "untIdentidadeBanco.h"

#include <algorithm>
#include <string>

#include "banco.h"

namespace {

constexpr const char* cPortaFirebird = "3050";

struct TEnderecoServidor {
    std::string host;
    std::string porta;
};

// The host as the client reads it: "host", "host/porta" (a number or a service name),
// "[::1]" or "[::1]/porta"; the entry's own port, when it has one, wins.
TEnderecoServidor enderecoServidor(const IBanco& banco)
{
    std::string host = banco.getHostName();
    std::string porta = cPortaFirebird;
    // A '/' followed later by ']' is not taken as the port separator. "srv/3051" gives host "srv"
    // and port "3051"; "srv/" drops the slash and keeps 3050; "[::1]/3051" gives "[::1]" and 3051
    // before the brackets are stripped.
    if (const auto barra = host.rfind('/'); barra != std::string::npos && host.find(']', barra) == std::string::npos) {
        if (barra + 1 < host.size()) porta = host.substr(barra + 1);
        host.erase(barra);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (banco.getPort() > 0) porta = std::to_string(banco.getPort());
    return {host, porta};
}

}  // namespace

bool mesmoBanco(const TIdentidadeBanco& a, const TIdentidadeBanco& b)
{
    if (a.arquivo != b.arquivo) return false;
    // Two empty address sets never match.
    return std::any_of(a.servidor.begin(), a.servidor.end(),
                       [&](const std::string& endereco) { return b.servidor.count(endereco) > 0; });
}

std::set<std::string> sondarServidor(const IBanco& banco, std::chrono::milliseconds limite,
                                     const sondaTcp::TInterrompido& interrompido)
{
    const TEnderecoServidor endereco = enderecoServidor(banco);
    // Also reached by a host written only as "/porta", which the split leaves empty.
    if (endereco.host.empty()) return {sondaTcp::cEstaMaquina};
    return sondaTcp::sondar(endereco.host, endereco.porta, limite, interrompido);
}

std::optional<std::string> TRegistroBancos::ocupar(const TIdentidadeBanco& identidade, const std::string& descricao)
{
    std::lock_guard trava(FTrava);
    for (const TOcupacao& ocupacao : FOcupados)
        if (mesmoBanco(ocupacao.identidade, identidade)) return ocupacao.descricao;
    FOcupados.push_back(TOcupacao{identidade, descricao});
    return std::nullopt;
}

void TRegistroBancos::liberar(const TIdentidadeBanco& identidade)
{
    std::lock_guard trava(FTrava);
    std::vector<std::string> donos;
    std::erase_if(FOcupados, [&](const TOcupacao& ocupacao) {
        // Removal needs the exact address set and file, not the overlap that mesmoBanco accepts.
        const bool dela = ocupacao.identidade.servidor == identidade.servidor && ocupacao.identidade.arquivo == identidade.arquivo;
        if (dela) donos.push_back(ocupacao.descricao);
        return dela;
    });
    // The wait reads only its own flag, so waking it under this lock cannot deadlock; and a
    // waiter leaves the list under it, so none is gone meanwhile.
    for (TEspera* espera : FEsperas) {
        // Only waiters of an entry whose claim was just removed are woken; the others sleep until
        // their deadline or a stop.
        if (std::find(donos.begin(), donos.end(), espera->descricao) == donos.end()) continue;
        espera->liberado = true;
        espera->execucao->acordar();
    }
}

bool TRegistroBancos::ocupado(const TIdentidadeBanco& identidade)
{
    std::lock_guard trava(FTrava);
    return ocupadoSemTrava(identidade);
}

bool TRegistroBancos::ocupadoSemTrava(const TIdentidadeBanco& identidade) const
{
    return std::any_of(FOcupados.begin(), FOcupados.end(),
                       [&](const TOcupacao& ocupacao) { return mesmoBanco(ocupacao.identidade, identidade); });
}

void TRegistroBancos::aguardarLivre(const TIdentidadeBanco& identidade, const std::string& descricao,
                                    IExecucao& execucao, std::chrono::steady_clock::time_point prazo)
{
    TEspera espera{&execucao, descricao};
    {
        std::lock_guard trava(FTrava);
        // Checking and enlisting under the same lock means a liberar cannot run between them
        // unnoticed.
        if (!ocupadoSemTrava(identidade)) return;
        FEsperas.push_back(&espera);
    }
    execucao.aguardarAte(prazo, [&espera] { return espera.liberado.load(); });
    std::lock_guard trava(FTrava);
    // espera lives on this stack frame, so it must leave the list before returning; liberar walks
    // the list only under the lock.
    std::erase(FEsperas, &espera);
}
