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

void TLogErrorTransfer::Execute()
{
    FFileChangeNotify->start();
    try {
        carregarConfiguracaoComTrava();
    } catch (...) {
        // A first load that fails is not retried and says nothing more. The watcher's next
        // reload may still start workers, so the thread stays to stop them in order.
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
    carregarConfiguracao();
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
    if (!FTrivoConfiguracao) return;  // no configuration file: no workers
    for (const auto& banco : FTrivoConfiguracao->getBancos()) {
        try {
            iniciarProcesso(banco);
        } catch (const std::exception& e) {  // this database fails, the next starts
            FLog->error(fmt::sprintf("Falha ao ativar processo no banco %s: %s", banco->getDescricao(), e.what()));
        }
    }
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
