#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "ajustes.h"
#include "untControleServico.h"
#include "untLogErrorTransfer.h"
#include "statusServico.h"
#include "untSegredos.h"
#include "untSincronizar.h"

// The service object: runs ServiceExecute on a service thread of its own and takes the
// service manager's control requests from the dispatcher through a queue that the service
// thread sleeps on. Owned by the program entry; it keeps the supervisor alive
// until it is destroyed itself. Its stop is the process's (TLogErrorTransfer::
// pararNoFimDoProcesso): the workers' connections are closed only when it is destroyed, which
// the program skips by ending the process.
class TTrivoLogErrorTransferService final : public ISincronizar {
public:
    static constexpr const char* cNome = "TrivoLogErrorTransferService";
    static constexpr const char* cDescricao = "Trivo Log Error Transfer";

    // aInstalacao: the program directory, whose TrivoConfiguracao.xml is served, and its settings.
    TTrivoLogErrorTransferService(TFabricaProcesso aFabrica, TInstalacao aInstalacao);
    // Asks a running service to stop and waits for it.
    ~TTrivoLogErrorTransferService() override;

    // Starts the service thread once. aAoTerminar runs on it after the service has stopped,
    // normally or by a failure.
    void iniciar(std::function<void()> aAoTerminar);
    // Queues a request for the service thread; any thread may call, at any time.
    void controlar(TPedidoControle pedido);
    // Waits until the service thread has ended.
    void aguardar();
    // 0 after a normal stop; 78 (EX_CONFIG) when ServiceExecute failed for the configuration
    // file (missing or unreadable), 1 for any other failure (recorded in syslog and on stderr).
    int getCodigoSaida() const noexcept { return FCodigoSaida; }

    bool finalizado() const override { return FFinalizado; }

    // The service's run on the service thread: raises what makes the start fail.
    void ServiceExecute();

private:
    class TServiceThread;

    void executarServico() noexcept;
    void falhar(const std::exception& erro, int codigoSaida);
    void processarPedidos();
    void aguardarPedido();

    const TFabricaProcesso FFabrica;
    const TInstalacao FInstalacao;
    std::function<void()> FAoTerminar;
    std::unique_ptr<TLogErrorTransfer> FSupervisor;  // service thread only, until it ends
    std::mutex FTravaPedidos;
    std::condition_variable FNovoPedido;
    std::deque<TPedidoControle> FPedidos;
    std::atomic<bool> FFinalizado{false};
    std::atomic<int> FCodigoSaida{0};
    // Masked in every log line and status line; the supervisor adds those of each load.
    const std::shared_ptr<TSegredos> FSegredos = std::make_shared<TSegredos>();
    TNotificadorStatus FStatus{FSegredos};
    std::unique_ptr<TServiceThread> FServiceThread;
};
