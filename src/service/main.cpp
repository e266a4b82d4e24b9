#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>

#include "configuracaoInstalacao.h"
#include "fabricaProcessos.h"
#include "linhaComando.h"
#include "trivoConfiguracao.h"
#include "trivoConfiguracaoDao.h"
#include "untControleServico.h"
#include "untDiretorioPrograma.h"
#include "untInstalacaoServico.h"
#include "untInstanciaUnica.h"
#include "untModLogErrorTransfer.h"
#include "untNotificacaoServico.h"
#include "verificacaoInstalacao.h"
#ifdef TRIVO_WITH_QT
#include "untAplicacaoDialogos.h"
#endif

namespace fs = std::filesystem;

namespace {

constexpr int cCodigoUsoIncorreto = 2;
// Added to the longest upload and connection limits: a stop waits for the upload in progress.
constexpr std::chrono::seconds cFolgaParada{30};

fs::path caminhoExecutavel() { return fs::read_symlink("/proc/self/exe"); }

// The log directory as the service will use it: the sandbox lets the service write there only.
fs::path diretorioLog(const TInstalacao& instalacao)
{
    const std::shared_ptr<ITrivoConfiguracao> configuracao = TTrivoConfiguracaoDao::buscar(instalacao);
    return configuracao ? fs::path(configuracao->getCaminhoLog()) : instalacao.diretorio / "LOG";
}

TDefinicaoServico definicaoServico(const TInstalacao& instalacao)
{
    const fs::path log = diretorioLog(instalacao);
    // Created now: a sandboxed service cannot create it under a read-only parent.
    fs::create_directories(log);
    const TConfiguracaoInstalacao& configuracao = instalacao.configuracao;
    return {TTrivoLogErrorTransferService::cNome, TTrivoLogErrorTransferService::cDescricao, caminhoExecutavel(),
            {log},
            std::chrono::seconds(configuracao.timeoutEnvio + configuracao.timeoutConexao) + cFolgaParada};
}

int registrarServico(const TLinhaComando& comando)
{
    const bool instalar = comando.acao == TLinhaComando::TAcao::instalar;
    try {
        if (instalar) instalacaoServico::instalar(definicaoServico(TInstalacao::ler(diretorioPrograma::obter())));
        else instalacaoServico::desinstalar(TTrivoLogErrorTransferService::cNome);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!comando.silencioso)
        std::printf("%s\n", instalar ? "Serviço instalado com sucesso" : "Serviço desinstalado com sucesso");
    return 0;
}

int verificar()
{
    const bool semErros = verificarInstalacao(diretorioPrograma::obter(), [](const TVerificacao& verificacao) {
        static constexpr const char* cNiveis[] = {"ok   ", "aviso", "erro "};
        std::printf("%s %s\n", cNiveis[static_cast<int>(verificacao.nivel)], verificacao.texto.c_str());
        std::fflush(stdout);  // each line as soon as its check ends: a connection may take long
    });
    return semErros ? 0 : 1;
}

// Without the suite's dialogs the main thread's whole share of a run is to wait here until
// the dispatcher ends.
void aguardarFimDoDespachante(TDespachanteControle& despachante) { despachante.waitFor(); }

// A run that cannot read its settings is recorded like any run that fails to start.
TInstalacao lerInstalacao()
{
    try {
        return TInstalacao::ler(diretorioPrograma::obter());
    } catch (const std::exception& e) {
        notificacaoServico::registrarFalha(TTrivoLogErrorTransferService::cNome, e.what());
        throw;
    }
}

int executarServico(TInstalacao instalacao)
{
#ifdef TRIVO_WITH_QT
    // The main thread owns the Qt application and the hidden e-mail list dialog; created before
    // the dispatcher so that Qt's own threads start with the control signals already blocked.
    TAplicacaoDialogos dialogos;
#endif
    TFabricaProcesso fabrica = criarFabricaProcessos(instalacao.configuracao);
    TTrivoLogErrorTransferService servico(std::move(fabrica), std::move(instalacao));
    TDespachanteControle despachante([&servico](TPedidoControle pedido) { servico.controlar(pedido); });
    // The dispatcher returns once the service has stopped, as no other service runs here.
    despachante.start();
#ifdef TRIVO_WITH_QT
    servico.iniciar([&despachante, &dialogos] {
        despachante.terminate();
        dialogos.encerrar();
    });
    dialogos.executar();  // the application's message loop, until the service has stopped
#else
    servico.iniciar([&despachante] { despachante.terminate(); });
#endif
    aguardarFimDoDespachante(despachante);
    servico.aguardar();
    return servico.getCodigoSaida();
}

}  // namespace

int main(int argc, char* argv[])
{
    try {
        // Before anything else can start a thread: every thread inherits the blocked mask.
        controleServico::bloquearSinais();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Uploads write to sockets the peer may have closed: a failed write must be an error,
    // not the end of the process; the user signals would end it without its stop lines.
    controleServico::ignorarSinais();
    TLinhaComando comando;
    try {
        comando = lerLinhaComando(argc, argv);
    } catch (const TErroLinhaComando& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return cCodigoUsoIncorreto;
    }
    switch (comando.acao) {
    case TLinhaComando::TAcao::ajuda:
        std::fputs(textoAjuda(diretorioPrograma::obter().string()).c_str(), stdout);
        return 0;
    case TLinhaComando::TAcao::versao: std::printf("TrivoLogErrorTransfer %s\n", TRIVO_VERSAO); return 0;
    case TLinhaComando::TAcao::verificar: return verificar();
    case TLinhaComando::TAcao::instalar:
    case TLinhaComando::TAcao::desinstalar: return registrarServico(comando);
    case TLinhaComando::TAcao::executar: break;
    }
    try {
        // Held until the process ends: a second instance would upload the same rows again.
        const TInstanciaUnica instancia(diretorioPrograma::obter());
        return executarServico(lerInstalacao());
    } catch (const std::exception& e) {  // before the service ran: no log exists yet
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
