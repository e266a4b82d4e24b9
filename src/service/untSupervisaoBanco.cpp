#include "untSupervisaoBanco.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include <fmt/printf.h>

#include "trivoBanco.h"
#include "untDataHora.h"
#include "untExcecao.h"
#include "untLog.h"

namespace {

std::string horaDaqui(std::chrono::seconds espera)
{
    return dataHora::formatarHora(dataHora::agora() + static_cast<double>(espera.count()) / 86400.0);
}

}  // namespace

TSupervisaoBanco::TSupervisaoBanco(std::shared_ptr<ITrivoConfiguracao> aConfiguracao,
                                   std::shared_ptr<ITrivoBanco> aBanco, std::shared_ptr<ILog> aLog,
                                   TFabricaProcesso aFabrica, TAjustes aAjustes,
                                   TRegistroBancos& aRegistro, TVagas& aVagasConexao, TAoMudar aAoMudar,
                                   TPausa aPausa)
    : FConfiguracao(std::move(aConfiguracao)),
      FBanco(std::move(aBanco)),
      FLog(std::move(aLog)),
      FFabrica(std::move(aFabrica)),
      FAoMudar(std::move(aAoMudar)),
      FAjustes(std::move(aAjustes)),
      FPausa(std::move(aPausa)),
      FNovaTentativa(std::chrono::seconds(FAjustes.intervaloNovaTentativa),
                     std::chrono::seconds(FAjustes.intervaloNovaTentativaMaximo)),
      FRegistro(aRegistro),
      FVagasConexao(aVagasConexao)
{
}

TSupervisaoBanco::~TSupervisaoBanco()
{
    terminate();
    waitFor();
    pararProcesso();  // nothing left when the thread ran to its end
}

void TSupervisaoBanco::pararNoFimDoProcesso() noexcept
{
    FFimDoProcesso = true;
    terminate();
}

bool TSupervisaoBanco::deixarTerminarSozinho() noexcept
{
    std::lock_guard trava(FTravaFim);
    if (FCorpoTerminado) return false;
    FDeixado = true;
    return true;
}

std::string TSupervisaoBanco::descricao() const { return FBanco->getDescricao(); }

void TSupervisaoBanco::Execute()
{
    try {
        executarCorpo();
    } catch (...) {
        terminarCorpo();
        throw;
    }
    terminarCorpo();
}

// A database that a reload left behind (stuck in a call to a server that stopped answering)
// says when it has let its database go, so that the operator sees the end of the story.
void TSupervisaoBanco::terminarCorpo() noexcept
{
    bool deixado = false;
    {
        std::lock_guard trava(FTravaFim);
        FCorpoTerminado = true;
        deixado = FDeixado;
    }
    if (!deixado) return;
    try {
        FLog->info(fmt::sprintf("O processo do banco %s, deixado pela recarga, terminou", descricao()));
    } catch (...) {  // the line is all that is lost
    }
}

void TSupervisaoBanco::executarCorpo()
{
    bool recuperando = false;
    while (!getTerminated()) {
        std::string motivo;
        const TAtivacao ativacao = ativar(motivo);
        if (getTerminated()) break;
        if (ativacao == TAtivacao::ativo) {
            if (recuperando) FLog->recuperacao(fmt::sprintf("Processo do banco %s ativo novamente", descricao()));
            FNovaTentativa.reiniciar();
            const TFimProcesso fim = executarProcesso(motivo);
            if (getTerminated()) break;
            pararProcesso();
            if (fim == TFimProcesso::encerrado) break;  // no new attempt: the worker said why
            informar(TSituacaoBanco::emFalha, motivo);
            const std::string causa = fim == TFimProcesso::perdido
                                          ? fmt::sprintf("Conexão com o banco %s perdida: %s", descricao(), motivo)
                                          : fmt::sprintf("Processo do banco %s encerrado por erro: %s", descricao(), motivo);
            if (!FNovaTentativa.getAtiva()) {
                FLog->error(causa);
                break;
            }
            const std::chrono::seconds espera = FNovaTentativa.falhou();
            FLog->error(fmt::sprintf("%s; nova tentativa às %s", causa, horaDaqui(espera)));
            aguardarNovaTentativa(espera);
        } else if (ativacao == TAtivacao::repetido) {
            ignorar(motivo);
            if (!FNovaTentativa.getAtiva()) break;
            aguardarBancoLivre(*FOcupada);
        } else {
            informar(TSituacaoBanco::emFalha, motivo);
            if (!FNovaTentativa.getAtiva()) break;
            const std::chrono::seconds espera = FNovaTentativa.falhou();
            FLog->info(fmt::sprintf("Nova tentativa de ativar o banco %s às %s", descricao(), horaDaqui(espera)));
            aguardarNovaTentativa(espera);
        }
        recuperando = true;
    }
    if (!FFimDoProcesso) pararProcesso();
}

// Creates the worker, claims its database and starts it. A failure is the line the service
// always wrote, unless a stop cut the connection short; repetido leaves the description of
// the entry that drives the database in motivo.
TSupervisaoBanco::TAtivacao TSupervisaoBanco::ativar(std::string& motivo)
{
    FMotivoPerda.reset();
    try {
        TLigacoesProcesso ligacoes;
        // On this thread, as the worker's run ends.
        ligacoes.aoPerderConexao = [this](const std::string& perda) { FMotivoPerda = perda; };
        ligacoes.aoRelatar = [this](TSituacaoProcesso situacao, const std::string& motivo) { relatar(situacao, motivo); };
        ligacoes.pausa = FPausa;
        TProcessoConectado conectado = conectar(std::move(ligacoes));
        if (getTerminated()) return TAtivacao::falhou;  // a stop while waiting for a turn
        if (!conectado.processo) throw std::runtime_error("Processo não criado");
        if (std::optional<std::string> dono = FRegistro.ocupar(conectado.identidade, descricao())) {
            FOcupada = std::move(conectado.identidade);
            motivo = std::move(*dono);
            return TAtivacao::repetido;  // the worker, never run, detaches as it goes
        }
        FIdentidade = std::move(conectado.identidade);
        FProcesso = std::move(conectado.processo);
        // Connected: active until the worker reports otherwise.
        informar(TSituacaoBanco::ativo);
        return TAtivacao::ativo;
    } catch (const std::exception& e) {
        motivo = e.what();
        if (!getTerminated())
            FLog->error(fmt::sprintf("Falha ao ativar processo no banco %s: %s", descricao(), motivo));
        return TAtivacao::falhou;
    }
}

// The worker, connected in this database's turn; nothing after a stop while it waited for one.
// The turn lasts what a stop or a reload allows a database call (timeoutConexao and the
// watchdog's margin): past it the attach is stuck where no watchdog reaches (a login whose
// answer a dead link swallowed) and the next database goes in its place.
TProcessoConectado TSupervisaoBanco::conectar(TLigacoesProcesso ligacoes)
{
    const std::chrono::seconds limite = getLimiteChamada();
    const TVaga vaga(FVagasConexao, *this, limite, [log = FLog, banco = descricao(), limite]() noexcept {
        try {
            log->error(fmt::sprintf("A conexão ao banco %s não respondeu em %d s; a vaga passa ao próximo banco",
                                    banco, static_cast<int>(limite.count())));
        } catch (...) {  // a failing log: the place passes on all the same
        }
    });
    if (!vaga.getOcupada()) return {};
    return FFabrica(FConfiguracao, FBanco, FAjustes, FLog, std::move(ligacoes), [this] { return getTerminated(); });
}

// One line for the whole life of this object: the database is driven, nothing is wrong.
void TSupervisaoBanco::ignorar(const std::string& dono)
{
    informar(TSituacaoBanco::emFalha, "mesmo banco de " + dono);
    if (FIgnorado) return;
    FIgnorado = true;
    FLog->error(fmt::sprintf("Banco %s ignorado: é o mesmo banco de %s", descricao(), dono));
}

// At the longest retry interval: after an outage the entry that drives the database comes
// back sooner on its own schedule, so that the two entries do not take turns. This entry's
// own worker of an earlier load, left behind by a reload, is followed at once.
void TSupervisaoBanco::aguardarBancoLivre(const TIdentidadeBanco& identidade)
{
    const std::string entrada = descricao();
    while (!getTerminated() && FRegistro.ocupado(identidade))
        FRegistro.aguardarLivre(identidade, entrada, *this, std::chrono::steady_clock::now() + FNovaTentativa.getMaximo());
}

// Runs the worker on this thread until a stop, a lost connection or an error that ends it. An
// error is the worker's end, not this thread's: it goes to standard error and the log like
// any thread's, and the database is tried again like a lost one.
TSupervisaoBanco::TFimProcesso TSupervisaoBanco::executarProcesso(std::string& motivo)
{
    try {
        FProcesso->executar(*this);
        if (!FMotivoPerda) return TFimProcesso::encerrado;
        motivo = *FMotivoPerda;
        return TFimProcesso::perdido;
    } catch (...) {
        motivo = textoDaExcecao();
    }
    std::fprintf(stderr, "Processo do banco %s encerrado por erro: %s\n", descricao().c_str(), motivo.c_str());
    return TFimProcesso::erro;
}

// Abandoned at once by a stop.
void TSupervisaoBanco::aguardarNovaTentativa(std::chrono::seconds espera)
{
    dormirAte(std::chrono::steady_clock::now() + espera, [] { return false; });
}

// The worker's run has ended (an upload in progress was finished and its rows marked): only
// now is its database free for another entry.
void TSupervisaoBanco::pararProcesso()
{
    FProcesso.reset();
    if (FIdentidade) FRegistro.liberar(*FIdentidade);
    FIdentidade.reset();
}

void TSupervisaoBanco::relatar(TSituacaoProcesso situacao, const std::string& motivo)
{
    switch (situacao) {
    case TSituacaoProcesso::ativo: return informar(TSituacaoBanco::ativo);
    case TSituacaoProcesso::ativoSemEventos: return informar(TSituacaoBanco::ativoSemEventos);
    case TSituacaoProcesso::pausado: return informar(TSituacaoBanco::pausado);
    case TSituacaoProcesso::emFalha: return informar(TSituacaoBanco::emFalha, motivo);
    }
}

void TSupervisaoBanco::informar(TSituacaoBanco situacao, const std::string& motivo)
{
    if (!FAoMudar) return;
    try {
        FAoMudar(TEstadoBanco{descricao(), situacao, motivo});
    } catch (...) {  // the host's view is not this database's business
    }
}
