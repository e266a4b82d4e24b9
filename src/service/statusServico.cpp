/*
 * Builds the one-line summary of every database's state and sends it to the service manager.
 * formatarStatus walks the state table in order, counts each state and names a few databases for
 * the states worth a look, with a shortened reason for failures. TNotificadorStatus keeps the last
 * states, the pause flag and whether READY went out, all under one mutex. Each notifier stores its
 * part and calls enviar, which sends nothing before READY and nothing equal to the last line sent.
 */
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

struct TFormaSituacao {
    TSituacaoBanco situacao;
    const char* singular;
    const char* plural;
    bool sempre;      // counted even when no database is in it
    bool comMotivo;   // each name with its reason
};
constexpr TFormaSituacao cFormas[] = {
    {TSituacaoBanco::ativo, "ativo", "ativos", true, false},
    {TSituacaoBanco::ativoSemEventos, "ativo sem eventos", "ativos sem eventos", false, false},
    {TSituacaoBanco::conectando, "conectando", "conectando", false, false},
    {TSituacaoBanco::pausado, "pausado", "pausados", false, false},
    {TSituacaoBanco::emFalha, "em falha", "em falha", false, true},
};

// The first few databases in that state, then how many more; nothing for the active ones
// and the paused ones, which need no look.
std::string nomear(const std::vector<TEstadoBanco>& estados, const TFormaSituacao& forma)
{
    if (forma.situacao == TSituacaoBanco::ativo || forma.situacao == TSituacaoBanco::pausado) return {};
    std::string texto;
    std::size_t nomeadas = 0;
    std::size_t total = 0;
    for (const TEstadoBanco& estado : estados) {
        // total keeps counting past the third match after the names stop: with five failing
        // databases, three are named and the tail below adds "e mais 2".
        if (estado.situacao != forma.situacao || ++total > cFalhasNomeadas) continue;
        texto += (nomeadas++ ? "; " : "") + estado.descricao;
        if (forma.comMotivo) texto += ": " + resumirMotivo(estado.motivo);
    }
    if (total > nomeadas) texto += fmt::format("; e mais {}", total - nomeadas);
    return " (" + texto + ")";
}

}  // namespace

std::string formatarStatus(const std::vector<TEstadoBanco>& estados)
{
    if (estados.empty()) return "Nenhum banco configurado";
    std::string linha = plural(estados.size(), "banco", "bancos") + ":";
    const auto contar = [&](TSituacaoBanco situacao) {
        return static_cast<std::size_t>(
            std::count_if(estados.begin(), estados.end(), [&](const TEstadoBanco& e) { return e.situacao == situacao; }));
    };
    // "0 ativos" says nothing is delivered; during a pause that goes without saying.
    const bool pausa = contar(TSituacaoBanco::pausado) > 0;
    const char* separador = " ";
    for (const TFormaSituacao& forma : cFormas) {
        const std::size_t n = contar(forma.situacao);
        // A state with no database is skipped, except the active count while nothing is paused:
        // two paused databases give "2 bancos: 2 pausados", while with no pause "0 ativos" still
        // shows.
        if (n == 0 && !(forma.sempre && !pausa)) continue;
        linha += separador + plural(n, forma.singular, forma.plural);
        if (n > 0) linha += nomear(estados, forma);
        separador = ", ";
    }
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
    // States reported before READY are only stored; notificarPronto sends them right after READY,
    // under the same lock.
    if (!FPronto) return;
    std::string linha = FPausado ? "Pausado - " + FEstados : FEstados;
    if (FSegredos) linha = FSegredos->ocultar(linha);
    // Compared after masking, so a change that only touched a secret's value does not send the
    // line again.
    if (linha == FEnviado) return;
    FEnviado = linha;
    notificacaoServico::status(linha);
}
