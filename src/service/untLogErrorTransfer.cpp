#include "untLogErrorTransfer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

#include <fmt/printf.h>

#include "fileChangeNotify.h"
#include "trivoBanco.h"
#include "trivoConfiguracao.h"
#include "segredosInstalacao.h"
#include "trivoConfiguracaoDao.h"
#include "untLog.h"
#include "untLogTolerante.h"
#include "untSegredos.h"
#include "untSincronizar.h"

TLogErrorTransfer::TLogErrorTransfer(std::shared_ptr<ILog> aLog, ISincronizar& aSincronizar, TFabricaProcesso aFabrica,
                                     TInstalacao aInstalacao, TAoMudarEstados aAoMudarEstados,
                                     std::shared_ptr<TSegredos> aSegredos)
    : FLog(TLogTolerante::envolver(std::move(aLog))),
      FSincronizar(aSincronizar),
      FFabrica(std::move(aFabrica)),
      FInstalacao(std::move(aInstalacao)),
      FAoMudarEstados(std::move(aAoMudarEstados)),
      FSegredos(aSegredos ? std::move(aSegredos) : std::make_shared<TSegredos>())
{
    FFileChangeNotify = std::make_unique<TFileChangNotify>(TTrivoConfiguracaoDao::getFileName(FInstalacao.diretorio),
                                                           [this](TFileChangNotify&) { carregarSeNaoParando(); });
    FFileChangeNotify->setRelatorFalha(relatorFalha());
}

std::function<void(const std::string&)> TLogErrorTransfer::relatorFalha() const
{
    return [log = FLog](const std::string& texto) { log->error(texto); };
}

std::function<void(const std::string&)> TLogErrorTransfer::relatorFalhaBanco(std::uint64_t geracao, std::size_t indice)
{
    return [this, geracao, indice, log = FLog](const std::string& texto) {
        log->error(texto);
        std::lock_guard trava(FTravaEstados);
        if (geracao != FGeracao || indice >= FEstados.size()) return;
        FEstados[indice].situacao = TSituacaoBanco::emFalha;
        FEstados[indice].motivo = texto;
        if (FAoMudarEstados) FAoMudarEstados(FEstados);
    };
}

TLogErrorTransfer::~TLogErrorTransfer()
{
    try {
        parar();
    } catch (...) {
        // The log failed while a worker was stopped: the list's destructor still ends them.
    }
    // The threads a reload left behind use this object's fields to their end: joined here,
    // while every field still exists, however long their stuck call takes.
    FDeixados.clear();
}

void TLogErrorTransfer::recarregar() noexcept { FFileChangeNotify->solicitarNotificacao(); }

// Each database's thread is woken to see the change: a paused worker waits for nothing else.
void TLogErrorTransfer::pausar(bool pausado) noexcept
{
    *FPausa = pausado;
    std::lock_guard trava(FTravaProcessos);
    for (const auto& processo : FProcessos) processo->acordar();
}

void TLogErrorTransfer::iniciar()
{
    FFileChangeNotify->start();
    try {
        carregarSeNaoParando();
    } catch (...) {
        // Only the log itself failing gets here. A first load that fails is not retried; the
        // watcher's next reload may still start workers, which parar stops.
    }
}

void TLogErrorTransfer::parar() { pararTudo(false); }

void TLogErrorTransfer::pararNoFimDoProcesso() { pararTudo(true); }

void TLogErrorTransfer::pararTudo(bool fimDoProcesso)
{
    if (FParado) return;
    FParado = true;
    {
        std::lock_guard trava(FTravaCarga);
        FParando = true;  // a reload waiting for the lock now starts nothing
        pararProcessos(fimDoProcesso);
    }
    // Waits for a reload in progress on the watcher thread, which then finds FParando set.
    FFileChangeNotify->terminate();
    FFileChangeNotify->waitFor();
}

void TLogErrorTransfer::carregarSeNaoParando()
{
    std::lock_guard trava(FTravaCarga);
    if (FParando) return;
    try {
        carregarConfiguracao();
    } catch (const std::exception& e) {
        // The file could not be read: its name and the fault, and the workers stay as they are.
        FLog->error(e.what());
    }
}

void TLogErrorTransfer::carregarConfiguracao()
{
    FLog->info("Carregando configuração");
    if (FCarregada) relerAjustes();  // the first load uses the settings the program read
    FCarregada = true;
    // Read before anything is stopped: a file that cannot be read leaves the workers running.
    FTrivoConfiguracao = TTrivoConfiguracaoDao::buscar(FInstalacao);
    if (FTrivoConfiguracao) FSegredos->registrar(segredosInstalacao::daConfiguracao(*FTrivoConfiguracao));
    iniciarProcessos();
}

// A reload re-reads the settings file too: what changed takes effect for the workers this
// load starts, and one line names it (never the value of a secret). A file with an error
// keeps the settings in force.
void TLogErrorTransfer::relerAjustes()
{
    TAjustes nova;
    try {
        nova = TAjustes::lerArquivo(FInstalacao.diretorio / TAjustes::cNomeArquivo);
    } catch (const std::exception& e) {
        FLog->error(std::string(e.what()) + "; mantidos os ajustes anteriores");
        return;
    }
    FSegredos->registrar(segredosInstalacao::dosAjustes(nova));  // before any line may quote them
    const std::vector<std::string> mudancas = TAjustes::diferencas(FInstalacao.ajustes, nova);
    if (mudancas.empty()) return;
    std::string lista;
    for (const std::string& mudanca : mudancas) lista += (lista.empty() ? "" : ", ") + mudanca;
    FLog->info("Ajustes da instalação alterados: " + lista);
    FInstalacao.ajustes = std::move(nova);
}

void TLogErrorTransfer::iniciarProcessos()
{
    if (!FProcessos.empty()) pararProcessos(false);
    if (FTrivoConfiguracao)  // no configuration file: no workers
        for (const auto& banco : FTrivoConfiguracao->getBancos()) {
            try {
                iniciarProcesso(banco);
            } catch (const std::exception& e) {  // this database fails, the next starts
                FLog->error(fmt::sprintf("Falha ao ativar processo no banco %s: %s", banco->getDescricao(), e.what()));
            }
        }
    // Also after a load that left no database (none configured, or no file).
    std::lock_guard trava(FTravaEstados);
    if (FAoMudarEstados) FAoMudarEstados(FEstados);
}

// Connecting is the database's own thread's work: this returns at once. Whether the entry
// names a database that another entry already drives is known only once it has connected.
void TLogErrorTransfer::iniciarProcesso(const std::shared_ptr<ITrivoBanco>& banco)
{
    const std::size_t indice = FProcessos.size();
    std::uint64_t geracao = 0;
    {
        std::lock_guard trava(FTravaEstados);
        FEstados.push_back(TEstadoBanco{banco->getDescricao(), TSituacaoBanco::conectando, ""});
        geracao = FGeracao;
    }
    auto processo = std::make_unique<TSupervisaoBanco>(
        FTrivoConfiguracao, banco, FLog, FFabrica, FInstalacao.ajustes, FRegistro, FVagasConexao,
        [this, geracao, indice](const TEstadoBanco& estado) { informarEstado(geracao, indice, estado); }, FPausa);
    processo->setRelatorFalha(relatorFalhaBanco(geracao, indice));
    processo->start();
    std::lock_guard trava(FTravaProcessos);
    FProcessos.push_back(std::move(processo));
}

// Every database is told to stop before any is waited for, so that they stop together;
// they are waited for and destroyed in list order (kept, at the end of the process).
void TLogErrorTransfer::pararProcessos(bool fimDoProcesso)
{
    recolherDeixados();
    // Taken out of the list first: should the log fail below, the local list's destructor
    // still stops and waits for every worker that is left.
    std::vector<std::unique_ptr<TSupervisaoBanco>> processos;
    {
        std::lock_guard trava(FTravaProcessos);
        processos = std::move(FProcessos);
        FProcessos.clear();
    }
    for (auto& processo : processos) {
        if (fimDoProcesso) processo->pararNoFimDoProcesso();
        else processo->terminate();
    }
    {
        // From here on the old workers' reports change nothing the host sees.
        std::lock_guard trava(FTravaEstados);
        FEstados.clear();
        ++FGeracao;
    }
    if (fimDoProcesso) {
        // Those an earlier reload left behind get the same last chance as the others.
        for (auto& deixado : FDeixados) {
            deixado->pararNoFimDoProcesso();
            processos.push_back(std::move(deixado));
        }
        FDeixados.clear();
        aguardarNoFimDoProcesso(processos);
    } else {
        aguardarNaRecarga(processos);
    }
}

// A database's run ends within about its timeoutConexao once told to stop, unless an upload is
// in progress (finished and marked first) or a call is stuck where no watchdog reaches. Either
// way it ends on its own; the reload does not make every other database wait for it.
void TLogErrorTransfer::aguardarNaRecarga(std::vector<std::unique_ptr<TSupervisaoBanco>>& processos)
{
    std::chrono::seconds limite{0};
    for (const auto& processo : processos) limite = std::max(limite, processo->getLimiteChamada());
    const auto prazo = std::chrono::steady_clock::now() + limite;
    for (auto& processo : processos) {
        if (!processo->aguardarFimDoCorpo(prazo) && processo->deixarTerminarSozinho()) {
            FLog->error(fmt::sprintf("O processo do banco %s não terminou em %d s; a recarga segue sem esperar por ele",
                                     processo->descricao(), static_cast<int>(limite.count())));
            FDeixados.push_back(std::move(processo));
            continue;
        }
        encerrar(processo);
    }
}

// Joins and destroys a database whose run has ended.
void TLogErrorTransfer::encerrar(std::unique_ptr<TSupervisaoBanco>& processo)
{
    try {
        processo->waitFor();
        processo.reset();
    } catch (const std::exception& e) {
        FLog->error(e.what());
    }
}

// Those a reload left behind whose run has ended since.
void TLogErrorTransfer::recolherDeixados()
{
    for (auto& deixado : FDeixados)
        if (deixado->getFinished()) encerrar(deixado);
    std::erase_if(FDeixados, [](const auto& deixado) { return !deixado; });
}

// The threads are not joined: the end of the process takes them. A run still going past the
// limit is stuck in a call that the watchdog cannot break (the client library waiting without
// a limit for the server's event connection); the process ends without it.
void TLogErrorTransfer::aguardarNoFimDoProcesso(std::vector<std::unique_ptr<TSupervisaoBanco>>& processos)
{
    const long long limite = std::max(FInstalacao.ajustes.timeoutEnvio, 0) + std::max(FInstalacao.ajustes.timeoutConexao, 0);
    const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(limite);
    for (auto& processo : processos) {
        if (!processo->aguardarFimDoCorpo(prazo))
            FLog->error(fmt::sprintf("O processo do banco %s não terminou em %d s; o serviço termina sem esperar por ele",
                                     processo->descricao(), limite));
        FEncerrados.push_back(std::move(processo));
    }
}

void TLogErrorTransfer::informarEstado(std::uint64_t geracao, std::size_t indice, const TEstadoBanco& estado)
{
    std::lock_guard trava(FTravaEstados);
    if (geracao != FGeracao || indice >= FEstados.size()) return;
    FEstados[indice] = estado;
    if (FAoMudarEstados) FAoMudarEstados(FEstados);
}
