#include "untModLogErrorTransfer.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "trivoConfiguracao.h"
#include "trivoConfiguracaoDao.h"
#include "untLog.h"
#include "untLogTolerante.h"
#include "untNotificacaoServico.h"

namespace {

constexpr const char* cNomeArquivoLog = "TrivoLogErrorTransfer.log";

std::string nomeArquivoLog(const ITrivoConfiguracao& configuracao)
{
    std::string caminho = configuracao.getCaminhoLog();
    if (!caminho.ends_with('/')) caminho += '/';
    return caminho + cNomeArquivoLog;
}

}  // namespace

class TTrivoLogErrorTransferService::TServiceThread final : public TThread {
public:
    explicit TServiceThread(TTrivoLogErrorTransferService& aServico) : FServico(aServico) {}
    ~TServiceThread() override
    {
        terminate();
        waitFor();
    }

protected:
    void Execute() override { FServico.executarServico(); }

private:
    TTrivoLogErrorTransferService& FServico;
};

TTrivoLogErrorTransferService::TTrivoLogErrorTransferService(TFabricaProcesso aFabrica, TInstalacao aInstalacao)
    : FFabrica(std::move(aFabrica)), FInstalacao(std::move(aInstalacao))
{
}

TTrivoLogErrorTransferService::~TTrivoLogErrorTransferService()
{
    if (FServiceThread) {
        controlar(TPedidoControle::parar);
        FServiceThread->waitFor();
    }
    FSupervisor.reset();
}

void TTrivoLogErrorTransferService::iniciar(std::function<void()> aAoTerminar)
{
    FAoTerminar = std::move(aAoTerminar);
    FServiceThread = std::make_unique<TServiceThread>(*this);
    FServiceThread->start();
}

void TTrivoLogErrorTransferService::controlar(TPedidoControle pedido)
{
    {
        std::lock_guard trava(FTravaPedidos);
        FPedidos.push_back(pedido);
    }
    FNovoPedido.notify_all();  // also releases a paused service thread
}

void TTrivoLogErrorTransferService::aguardar()
{
    if (FServiceThread) FServiceThread->waitFor();
}

void TTrivoLogErrorTransferService::executarServico() noexcept
{
    try {
        ServiceExecute();
    } catch (const std::exception& e) {
        // The service manager's record of a failed run; the log may not exist yet.
        FCodigoSaida = 1;
        notificacaoServico::registrarFalha(cNome, e.what());
        std::fprintf(stderr, "%s\n", e.what());
    }
    if (FAoTerminar) FAoTerminar();
}

void TTrivoLogErrorTransferService::ServiceExecute()
{
    std::shared_ptr<ITrivoConfiguracao> configuracao = TTrivoConfiguracaoDao::buscar(FInstalacao);
    if (!configuracao)
        throw std::runtime_error(fmt::format("Arquivo de configuração não encontrado: {}",
                                             TTrivoConfiguracaoDao::getFileName(FInstalacao.diretorio)));
    // A log that cannot be written (its directory full, read-only, or missing and not
    // creatable) does not keep the service from delivering: each lost line goes to standard
    // error with the reason, and the file gets its lines back once it can be written.
    const std::shared_ptr<ILog> log = TLogTolerante::envolver(std::make_shared<TLogFile>(nomeArquivoLog(*configuracao)));
    configuracao.reset();  // the supervisor loads its own; only the log directory was needed
    log->info("Iniciando serviço");
    FSupervisor = std::make_unique<TLogErrorTransfer>(
        log, *this, FFabrica, FInstalacao, [this](const std::vector<TEstadoBanco>& estados) { FStatus.notificarEstados(estados); });
    FSupervisor->start();
    FStatus.notificarPronto();
    while (!FFinalizado) {
        processarPedidos();
        if (!FFinalizado) aguardarPedido();
    }
    FSupervisor->terminate();
    FSupervisor->waitFor();
    log->info("Serviço finalizado");
}

// Requests are queued with a notification: the service thread sleeps until one arrives.
void TTrivoLogErrorTransferService::aguardarPedido()
{
    std::unique_lock trava(FTravaPedidos);
    FNovoPedido.wait(trava, [this] { return !FPedidos.empty(); });
}

// Takes every waiting request. A pause holds the service thread here, while the supervisor
// and the workers go on, until continue or stop arrives.
void TTrivoLogErrorTransferService::processarPedidos()
{
    std::unique_lock trava(FTravaPedidos);
    bool pausado = false;
    for (;;) {
        if (FPedidos.empty()) {
            if (!pausado) return;
            FNovoPedido.wait(trava, [this] { return !FPedidos.empty(); });
        }
        const TPedidoControle pedido = FPedidos.front();
        FPedidos.pop_front();
        if (pedido == TPedidoControle::parar) {
            FFinalizado = true;
            notificacaoServico::parando();
            return;
        }
        if (pedido == TPedidoControle::recarregar) {
            FSupervisor->recarregar();  // the reload runs on the watcher thread, paused or not
            continue;
        }
        pausado = pedido == TPedidoControle::pausar;
        FStatus.notificarPausa(pausado);
    }
}
