#include "untLogErrorTransfer.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include <fmt/printf.h>

#include "fileChangeNotify.h"
#include "trivoBanco.h"
#include "trivoConfiguracao.h"
#include "trivoConfiguracaoDao.h"
#include "untLog.h"
#include "untSincronizar.h"

namespace {
constexpr std::chrono::milliseconds cIntervaloOcioso{100};
}

TLogErrorTransfer::TLogErrorTransfer(std::shared_ptr<ILog> aLog, ISincronizar& aSincronizar, TFabricaProcesso aFabrica)
    : FLog(std::move(aLog)), FSincronizar(aSincronizar), FFabrica(std::move(aFabrica))
{
    FFileChangeNotify = std::make_unique<TFileChangNotify>(
        TTrivoConfiguracaoDao::getFileName(), [this](TFileChangNotify&) { carregarConfiguracaoComTrava(); });
}

TLogErrorTransfer::~TLogErrorTransfer()
{
    terminate();
    waitFor();
    try {
        pararFinal();  // nothing left to do when the thread ran to its end
    } catch (...) {
        // The log failed while a worker was stopped: the list's destructor still ends them.
    }
}

void TLogErrorTransfer::recarregar() noexcept { FFileChangeNotify->solicitarNotificacao(); }

void TLogErrorTransfer::Execute()
{
    FFileChangeNotify->start();
    try {
        carregarConfiguracaoComTrava();
    } catch (...) {
        // Only the log itself failing gets here. A first load that fails is not retried; the
        // watcher's next reload may still start workers, so the thread stays to stop them.
    }
    while (!getTerminated()) {
        dormir(cIntervaloOcioso);
        if (!getTerminated()) FSincronizar.sincronizar();
    }
    pararFinal();
}

void TLogErrorTransfer::pararFinal()
{
    {
        std::lock_guard trava(FTravaCarga);
        FParando = true;  // a reload waiting for the lock now starts nothing
        pararProcessos();
    }
    // Waits for a reload in progress on the watcher thread, which then finds FParando set.
    FFileChangeNotify->terminate();
    FFileChangeNotify->waitFor();
}

void TLogErrorTransfer::carregarConfiguracaoComTrava()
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
    // Read before anything is stopped: a file that cannot be read leaves the workers running.
    FTrivoConfiguracao = TTrivoConfiguracaoDao::buscar();
    iniciarProcessos();
}

void TLogErrorTransfer::iniciarProcessos()
{
    if (!FProcessos.empty()) pararProcessos();
    std::vector<TEstadoBanco> estados;
    if (FTrivoConfiguracao)  // no configuration file: no workers
        for (const auto& banco : FTrivoConfiguracao->getBancos()) {
            estados.push_back({banco->getDescricao(), true, {}});
            try {
                iniciarProcesso(banco);
            } catch (const std::exception& e) {  // this database fails, the next starts
                estados.back() = {banco->getDescricao(), false, e.what()};
                FLog->error(fmt::sprintf("Falha ao ativar processo no banco %s: %s", banco->getDescricao(), e.what()));
            }
        }
    if (FAoMudarEstados) FAoMudarEstados(estados);
}

void TLogErrorTransfer::iniciarProcesso(const std::shared_ptr<ITrivoBanco>& banco)
{
    std::unique_ptr<TThread> processo = FFabrica(FTrivoConfiguracao, banco, FLog);
    if (!processo) throw std::runtime_error("Processo não criado");
    FProcessos.push_back(std::move(processo));
    FProcessos.back()->start();
}

void TLogErrorTransfer::pararProcessos()
{
    // Taken out of the list first: should the log fail below, the local list's destructor
    // still stops and waits for every worker that is left.
    std::vector<std::unique_ptr<TThread>> processos = std::move(FProcessos);
    FProcessos.clear();
    for (auto& processo : processos) {
        try {
            processo->terminate();
            processo->waitFor();
            processo.reset();
        } catch (const std::exception& e) {
            FLog->error(e.what());
        }
    }
}
