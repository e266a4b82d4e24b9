#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "fabricaProcessos.h"
#include "untControleServico.h"
#include "untInstalacaoServico.h"
#include "untModLogErrorTransfer.h"
#ifdef TRIVO_WITH_QT
#include "untAplicacaoDialogos.h"
#endif

namespace {

struct TLinhaComando {
    bool instalar = false;
    bool desinstalar = false;
    bool silencioso = false;
};

// Switches are introduced by "/" or "-" and compared without regard to case.
TLinhaComando lerLinhaComando(int argc, char* argv[])
{
    TLinhaComando comando;
    for (int i = 1; i < argc; ++i) {
        std::string argumento = argv[i];
        if (argumento.size() < 2 || (argumento[0] != '/' && argumento[0] != '-')) continue;
        std::transform(argumento.begin(), argumento.end(), argumento.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::string chave = argumento.substr(1);
        comando.instalar |= chave == "install";
        comando.desinstalar |= chave == "uninstall";
        comando.silencioso |= chave == "silent";
    }
    return comando;
}

int registrarServico(const TLinhaComando& comando)
{
    try {
        if (comando.instalar) {
            const std::filesystem::path executavel = std::filesystem::read_symlink("/proc/self/exe");
            instalacaoServico::instalar(
                {TTrivoLogErrorTransferService::cNome, TTrivoLogErrorTransferService::cDescricao, executavel});
        } else {
            instalacaoServico::desinstalar(TTrivoLogErrorTransferService::cNome);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!comando.silencioso)
        std::printf("%s\n", comando.instalar ? "Serviço instalado com sucesso" : "Serviço desinstalado com sucesso");
    return 0;
}

// Without the suite's dialogs the main thread's whole share of a run is to wait here until
// the dispatcher ends.
void aguardarFimDoDespachante(TDespachanteControle& despachante) { despachante.waitFor(); }

int executarServico()
{
#ifdef TRIVO_WITH_QT
    // The main thread owns the Qt application and the hidden e-mail list dialog; created before
    // the dispatcher so that Qt's own threads start with the control signals already blocked.
    TAplicacaoDialogos dialogos;
#endif
    TTrivoLogErrorTransferService servico(criarFabricaProcessos());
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
    // not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    const TLinhaComando comando = lerLinhaComando(argc, argv);
    if (comando.instalar || comando.desinstalar) return registrarServico(comando);
    return executarServico();
}
