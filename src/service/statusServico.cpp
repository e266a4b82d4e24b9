#include "statusServico.h"

#include <algorithm>

#include <fmt/format.h>

#include "untLinha.h"
#include "untNotificacaoServico.h"

namespace {

constexpr std::size_t cMaximoMotivo = 120;  // bytes of one reason, before the cut
constexpr std::size_t cFalhasNomeadas = 3;

std::string plural(std::size_t n, const char* singular, const char* plural)
{
    return fmt::format("{} {}", n, n == 1 ? singular : plural);
}

// One line, cut where it does not split a UTF-8 character.
std::string resumirMotivo(const std::string& motivo)
{
    const std::string linha = juntarLinhas(motivo);
    if (linha.size() <= cMaximoMotivo) return linha;
    std::size_t corte = cMaximoMotivo;
    while (corte > 0 && (static_cast<unsigned char>(linha[corte]) & 0xC0) == 0x80) --corte;
    return linha.substr(0, corte) + "...";
}

std::string nomearFalhas(const std::vector<TEstadoBanco>& estados)
{
    std::string texto;
    std::size_t nomeadas = 0;
    std::size_t falhas = 0;
    for (const TEstadoBanco& estado : estados) {
        if (estado.ativo) continue;
        if (++falhas > cFalhasNomeadas) continue;
        texto += (nomeadas++ ? "; " : "") + estado.descricao + ": " + resumirMotivo(estado.motivo);
    }
    if (falhas > nomeadas) texto += fmt::format("; e mais {}", falhas - nomeadas);
    return texto;
}

}  // namespace

std::string formatarStatus(const std::vector<TEstadoBanco>& estados)
{
    if (estados.empty()) return "Nenhum banco configurado";
    const auto ativos = static_cast<std::size_t>(
        std::count_if(estados.begin(), estados.end(), [](const TEstadoBanco& e) { return e.ativo; }));
    std::string linha = plural(estados.size(), "banco", "bancos") + ": " + plural(ativos, "ativo", "ativos");
    const std::size_t falhas = estados.size() - ativos;
    if (falhas > 0) linha += fmt::format(", {} em falha ({})", falhas, nomearFalhas(estados));
    return linha;
}

void TNotificadorStatus::notificarPronto()
{
    std::lock_guard trava(FTrava);
    notificacaoServico::pronto();
    FPronto = true;
    enviar();
}

void TNotificadorStatus::notificarEstados(const std::vector<TEstadoBanco>& estados)
{
    std::lock_guard trava(FTrava);
    FEstados = formatarStatus(estados);
    enviar();
}

void TNotificadorStatus::notificarPausa(bool pausado)
{
    std::lock_guard trava(FTrava);
    FPausado = pausado;
    enviar();
}

void TNotificadorStatus::enviar()
{
    if (!FPronto) return;
    std::string linha = FPausado ? "Pausado" : FEstados;
    if (FSegredos) linha = FSegredos->ocultar(linha);
    if (linha == FEnviado) return;
    FEnviado = linha;
    notificacaoServico::status(linha);
}
