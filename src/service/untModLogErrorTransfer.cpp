#include "untModLogErrorTransfer.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "trivoConfiguracao.h"
#include "trivoConfiguracaoDao.h"
#include "segredosInstalacao.h"
#include "untUnidadeServico.h"
#include "untLog.h"
#include "untLogSemSegredos.h"
#include "untLogTolerante.h"
#include "untNotificacaoServico.h"

namespace {

// A start that its configuration file refuses: a restart would fail alike.
class TErroConfiguracaoInicial : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char* cNomeArquivoLog = "TrivoLogErrorTransfer.log";

std::string nomeArquivoLog(const ITrivoConfiguracao& configuracao)
{
    std::string caminho = configuracao.getCaminhoLog();
    if (!caminho.ends_with('/')) caminho += '/';
    return caminho + cNomeArquivoLog;
}

// Only the log directory is needed here; the supervisor loads its own configuration.
std::shared_ptr<ITrivoConfiguracao> lerConfiguracaoInicial(const TInstalacao& instalacao)
{
    std::shared_ptr<ITrivoConfiguracao> configuracao;
    try {
        configuracao = TTrivoConfiguracaoDao::buscar(instalacao);
    } catch (const std::exception& e) {
        throw TErroConfiguracaoInicial(e.what());
    }
    if (!configuracao)
        throw TErroConfiguracaoInicial(fmt::format("Arquivo de configuração não encontrado: {}",
                                                   TTrivoConfiguracaoDao::getFileName(instalacao.diretorio)));
    return configuracao;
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
    FSegredos->registrar(segredosInstalacao::dosAjustes(FInstalacao.ajustes));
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
    } catch (const TErroConfiguracaoInicial& e) {
        falhar(e, unidadeServico::cSaidaConfiguracao);
    } catch (const std::exception& e) {
        falhar(e, 1);
    }
    if (FAoTerminar) FAoTerminar();
}

// The service manager's record of a failed run; the log may not exist yet.
void TTrivoLogErrorTransferService::falhar(const std::exception& erro, int codigoSaida)
{
    FCodigoSaida = codigoSaida;
    notificacaoServico::registrarFalha(cNome, erro.what());
    std::fprintf(stderr, "%s\n", erro.what());
}

void TTrivoLogErrorTransferService::ServiceExecute()
{
    std::shared_ptr<ITrivoConfiguracao> configuracao = lerConfiguracaoInicial(FInstalacao);
    FSegredos->registrar(segredosInstalacao::daConfiguracao(*configuracao));
    const auto arquivo = std::make_shared<TLogFile>(nomeArquivoLog(*configuracao));
    configuracao.reset();  // the supervisor loads its own; only the log directory was needed
    // A log that cannot be written (its directory full, read-only, or missing and not
    // creatable) keeps no thread from its work, the start included: each lost line goes to
    // standard error with the reason, and the file gets its lines back once it can be
    // written. Masked, the journal's copy included.
    const std::shared_ptr<ILog> log = std::make_shared<TLogSemSegredos>(TLogTolerante::envolver(arquivo), FSegredos);
    log->info("Iniciando serviço");
    if (::geteuid() == 0)
        log->info("Aviso: o serviço está sendo executado como root; a instalação pelo pacote usa o usuário "
                  "trivolog, com apenas o acesso de que o serviço precisa");
    FSupervisor = std::make_unique<TLogErrorTransfer>(
        log, *this, FFabrica, FInstalacao,
        [this](const std::vector<TEstadoBanco>& estados) { FStatus.notificarEstados(estados); }, FSegredos);
    FSupervisor->iniciar();
    FStatus.notificarPronto();
    while (!FFinalizado) {
        processarPedidos();
        if (!FFinalizado) aguardarPedido();
    }
    // The connections stay until this object is destroyed: the program ends the process
    // without destroying it.
    FSupervisor->pararNoFimDoProcesso();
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
        FSupervisor->pausar(pausado);
        FStatus.notificarPausa(pausado);
    }
}
