#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <malloc.h>

#include "ajustes.h"
#include "fabricaProcessos.h"
#include "linhaComando.h"
#include "trivoConfiguracao.h"
#include "trivoConfiguracaoDao.h"
#include "untControleServico.h"
#include "untDiretorioPrograma.h"
#include "untEnvioArquivo.h"
#include "untUnidadeServico.h"
#include "untInstanciaUnica.h"
#include "untModLogErrorTransfer.h"
#include "untNotificacaoServico.h"
#include "verificacaoInstalacao.h"
#ifdef TRIVO_WITH_QT
#include <dlfcn.h>

#include "moduloDialogos.h"
#endif

namespace fs = std::filesystem;

namespace {

constexpr int cCodigoUsoIncorreto = 2;
// Added to the longest upload and connection limits: a stop waits for the upload in progress.
constexpr std::chrono::seconds cFolgaParada{30};
// The directory systemd makes under /run for the unit at each start: the lock lives there.
constexpr const char* cDiretorioExecucao = "TrivoLogErrorTransfer";

fs::path caminhoExecutavel() { return fs::read_symlink("/proc/self/exe"); }

// The log directory as the service will use it.
fs::path diretorioLog(const TInstalacao& instalacao)
{
    const std::shared_ptr<ITrivoConfiguracao> configuracao = TTrivoConfiguracaoDao::buscar(instalacao);
    return configuracao ? fs::path(configuracao->getCaminhoLog()) : instalacao.diretorio / "LOG";
}

// Counted in 64 bits: two large limits must not wrap round to a short or negative stop.
std::chrono::seconds tempoParada(const TAjustes& ajustes)
{
    const auto limite = [](int segundos) { return std::chrono::seconds(std::max(segundos, 0)); };
    return std::min(limite(ajustes.timeoutEnvio) + limite(ajustes.timeoutConexao) + cFolgaParada,
                    unidadeServico::cTempoParadaMaximo);
}

TDefinicaoServico definicaoServico(const TInstalacao& instalacao)
{
    TDefinicaoServico definicao;
    definicao.nome = TTrivoLogErrorTransferService::cNome;
    definicao.descricao = TTrivoLogErrorTransferService::cDescricao;
    definicao.executavel = caminhoExecutavel();
    definicao.diretoriosLidos = {instalacao.diretorio};
    definicao.tempoParada = tempoParada(instalacao.ajustes);
    definicao.diretorioExecucao = cDiretorioExecucao;
    return definicao;
}

int registrarServico(const TLinhaComando& comando)
{
    const bool instalar = comando.acao == TLinhaComando::TAcao::instalar;
    try {
        if (instalar) unidadeServico::instalar(definicaoServico(TInstalacao::ler(diretorioPrograma::obter())));
        else unidadeServico::desinstalar(TTrivoLogErrorTransferService::cNome);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!comando.silencioso)
        std::printf("%s\n", instalar ? "Serviço instalado com sucesso" : "Serviço desinstalado com sucesso");
    return 0;
}

// systemd's privileged step before each start: the service's own user cannot create a log
// directory under a parent that only root may write. A configuration that cannot be read is
// left to the start itself, which reports it and ends with its own status.
int prepararLog()
{
    try {
        unidadeServico::criarDiretorioDoServico(diretorioLog(TInstalacao::ler(diretorioPrograma::obter())));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

int verificar()
{
    try {
        iniciarBibliotecaEnvio();  // for the check's own request: from this thread, before any other
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const bool semErros = verificarInstalacao(diretorioPrograma::obter(), [](const TVerificacao& verificacao) {
        static constexpr const char* cNiveis[] = {"ok   ", "aviso", "erro "};
        std::printf("%s %s\n", cNiveis[static_cast<int>(verificacao.nivel)], verificacao.texto.c_str());
        std::fflush(stdout);  // each line as soon as its check ends: a connection may take long
    });
    return semErros ? 0 : 1;
}

#ifdef TRIVO_WITH_QT
// The suite's dialogs, from their module beside the executable. Loaded only where a window
// could be shown at all: on a server without a display Qt's pages would be the larger part of
// the service's memory, for a dialog nobody can see. The module is never unloaded: Qt leaves
// threads and handlers that live to the end of the process.
class TDialogos {
public:
    // nullptr without a display, or when the module cannot be loaded (said on standard error:
    // the service runs without its dialogs).
    static std::unique_ptr<TDialogos> carregar();
    TDialogos() = default;
    TDialogos(const TDialogos&) = delete;
    TDialogos& operator=(const TDialogos&) = delete;
    ~TDialogos() { FDestruir(FAplicacao); }

    void executar() { FExecutar(FAplicacao); }  // Qt's loop on the main thread, until encerrar
    void encerrar() { FEncerrar(FAplicacao); }  // any thread

private:
    void* FAplicacao = nullptr;
    moduloDialogos::TAcao FExecutar = nullptr, FEncerrar = nullptr, FDestruir = nullptr;
};

bool definida(const char* variavel)
{
    const char* valor = std::getenv(variavel);
    return valor && *valor;
}

// A display is named, or a Qt platform was chosen on purpose.
bool haTela() { return definida("DISPLAY") || definida("WAYLAND_DISPLAY") || definida("QT_QPA_PLATFORM"); }

std::unique_ptr<TDialogos> TDialogos::carregar()
{
    if (!haTela()) return nullptr;
    const std::filesystem::path arquivo = diretorioPrograma::doExecutavel() / moduloDialogos::cArquivo;
    void* modulo = dlopen(arquivo.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto entrada = [modulo](const char* nome) { return modulo ? dlsym(modulo, nome) : nullptr; };
    const auto criar = reinterpret_cast<moduloDialogos::TCriar>(entrada(moduloDialogos::cCriar));
    const auto executar = reinterpret_cast<moduloDialogos::TAcao>(entrada(moduloDialogos::cExecutar));
    const auto encerrar = reinterpret_cast<moduloDialogos::TAcao>(entrada(moduloDialogos::cEncerrar));
    const auto destruir = reinterpret_cast<moduloDialogos::TAcao>(entrada(moduloDialogos::cDestruir));
    if (!criar || !executar || !encerrar || !destruir) {
        const char* motivo = dlerror();
        std::fprintf(stderr, "Diálogos indisponíveis: %s\n", motivo ? motivo : arquivo.c_str());
        return nullptr;
    }
    char erro[512] = {};
    void* aplicacao = criar(erro, sizeof erro);
    if (!aplicacao) {
        std::fprintf(stderr, "Diálogos indisponíveis: %s\n", erro);
        return nullptr;
    }
    auto dialogos = std::make_unique<TDialogos>();
    dialogos->FAplicacao = aplicacao;
    dialogos->FExecutar = executar;
    dialogos->FEncerrar = encerrar;
    dialogos->FDestruir = destruir;
    return dialogos;
}
#endif

// Without a window on screen the main thread's whole share of a run is to wait here until
// the dispatcher ends.
void aguardarFimDoDespachante(TDespachanteControle& despachante) { despachante.waitFor(); }

// A run that cannot read its settings is recorded like any run that fails to start, and
// ends with the status that keeps systemd from restarting it for ever.
class TErroConfiguracao : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

TInstalacao lerInstalacao()
{
    try {
        return TInstalacao::ler(diretorioPrograma::obter());
    } catch (const std::exception& e) {
        notificacaoServico::registrarFalha(TTrivoLogErrorTransferService::cNome, e.what());
        throw TErroConfiguracao(e.what());
    }
}

// The end of a run of the service, whatever its exit code. The service object is not
// destroyed: the workers' database connections, with nothing open on them, are left to the
// end of the process, which drops them all at once (TLogErrorTransfer::pararNoFimDoProcesso),
// and so is the client library, whose teardown at exit would close them one at a time. Every
// log line is written already (the log file is not buffered); standard output and error are
// flushed here.
[[noreturn]] void encerrarProcesso(int codigoSaida)
{
    std::fflush(nullptr);
    std::_Exit(codigoSaida);
}

[[noreturn]] void executarServico(TInstalacao instalacao)
{
#ifdef TRIVO_WITH_QT
    // The main thread owns the Qt application and the hidden e-mail list dialog; created before
    // the dispatcher so that Qt's own threads start with the control signals already blocked.
    const std::unique_ptr<TDialogos> dialogos = TDialogos::carregar();
#endif
    TFabricaProcesso fabrica = criarFabricaProcessos();
    TTrivoLogErrorTransferService servico(std::move(fabrica), std::move(instalacao));
    TDespachanteControle despachante([&servico](TPedidoControle pedido) { servico.controlar(pedido); });
    // The dispatcher returns once the service has stopped, as no other service runs here.
    despachante.start();
#ifdef TRIVO_WITH_QT
    servico.iniciar([&despachante, &dialogos] {
        despachante.terminate();
        if (dialogos) dialogos->encerrar();
    });
    if (dialogos) dialogos->executar();  // the application's message loop, until the service has stopped
#else
    servico.iniciar([&despachante] { despachante.terminate(); });
#endif
    aguardarFimDoDespachante(despachante);
    // A dispatcher that ended by an error (stderr has it) hears no stop signal any more: the
    // service stops now rather than run deaf to systemd.
    if (!despachante.getFalha().empty()) servico.controlar(TPedidoControle::parar);
    servico.aguardar();
    encerrarProcesso(servico.getCodigoSaida());
}

// Every worker allocates and frees a few MiB per block on a thread of its own. glibc would
// give each thread its own arena and keep every arena's peak: with 50 databases that is 50
// peaks held for good. A few arenas serve them (the work waits on round trips, not on
// malloc), and a worker that goes idle hands the free pages back (see the worker's batch).
//
// The workers' malloc_trim is glibc's own even in a build whose sanitizer replaces malloc (and
// ignores mallopt); there nothing has set glibc's allocator up by the time the workers run, and
// its set-up, made by whichever call comes first, is not safe from several threads at once: a
// trim that overtook another thread's set-up walked bins not yet made. One trim here, before
// any thread exists, sets it up (in a normal build the loader's first malloc already has).
void ajustarMemoria()
{
    constexpr int cArenas = 4;
    mallopt(M_ARENA_MAX, cArenas);
    malloc_trim(0);
}

// Runs before any initialiser of the process, the shared libraries' included: a stop that
// systemd sends while the program is still being loaded is then held for the dispatcher, and
// taken as a stop, instead of ending the process by SIGTERM (recorded as a failed run). A
// failure here is reported by main's own call.
void bloquearSinaisNaCarga(int, char**, char**) noexcept
{
    try {
        controleServico::bloquearSinais();
    } catch (...) {
    }
}
[[gnu::section(".preinit_array"), gnu::used]] constexpr auto cBloquearSinaisNaCarga = &bloquearSinaisNaCarga;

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
    case TLinhaComando::TAcao::preparar: return prepararLog();
    case TLinhaComando::TAcao::instalar:
    case TLinhaComando::TAcao::desinstalar: return registrarServico(comando);
    case TLinhaComando::TAcao::executar: break;
    }
    ajustarMemoria();
    try {
        // Held until the process ends: a second instance would upload the same rows again.
        const TInstanciaUnica instancia(diretorioPrograma::obter());
        // While this is the only thread: the workers upload from their first batch on.
        iniciarBibliotecaEnvio();
        executarServico(lerInstalacao());
    } catch (const TErroConfiguracao& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return unidadeServico::cSaidaConfiguracao;
    } catch (const std::exception& e) {  // before the service ran: no log exists yet
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
