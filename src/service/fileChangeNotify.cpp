#include "fileChangeNotify.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What can change the file's time or put another file in its place: writes, a new time set
// alone (utimensat without the access time reads as IN_MODIFY), renames, deletion. IN_CREATE
// is left out: a file just created is still empty, and its IN_CLOSE_WRITE follows.
constexpr std::uint32_t cEventosArquivo = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM;
// A save is several events (truncate, writes, close, a new time): the time is read once they
// have paused this long, so one save gives one reload and a half-written file is not read.
constexpr std::chrono::milliseconds cPausaEscrita{100};
// The directory itself went away or was renamed: the watch is gone with it.
constexpr std::uint32_t cFimVigia = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr int cEsperaSemVigiaMs = 1000;

class TInotify {
public:
    TInotify() : FDescritor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (FDescritor < 0) throw std::runtime_error(std::string("Falha ao criar inotify: ") + std::strerror(errno));
    }
    ~TInotify() { ::close(FDescritor); }
    TInotify(const TInotify&) = delete;
    TInotify& operator=(const TInotify&) = delete;

    int getDescritor() const noexcept { return FDescritor; }
    // False while the directory does not exist (or cannot be watched).
    bool vigiar(const fs::path& diretorio)
    {
        FVigia = ::inotify_add_watch(FDescritor, diretorio.c_str(), cEventosArquivo | cFimVigia | IN_ONLYDIR);
        return FVigia >= 0;
    }
    bool getVigiando() const noexcept { return FVigia >= 0; }
    // Reads every waiting event; the union of the masks of those that concern nome. Drops
    // the watch when the directory has gone.
    std::uint32_t lerEventos(const std::string& nome)
    {
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        std::uint32_t relevante = 0;
        for (ssize_t lidos; (lidos = ::read(FDescritor, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + lidos;) {
                const auto* evento = reinterpret_cast<const inotify_event*>(p);
                if (evento->mask & cFimVigia) FVigia = -1;
                if (evento->len > 0 && nome == evento->name) relevante |= evento->mask;
                p += sizeof(inotify_event) + evento->len;
            }
        }
        return relevante;
    }

private:
    int FDescritor = -1;
    int FVigia = -1;
};

// poll()'s limit: until the file's events have paused, else forever while the directory is
// watched, else one second.
constexpr std::chrono::steady_clock::time_point cSemEscrita = std::chrono::steady_clock::time_point::max();

int espera(std::chrono::steady_clock::time_point fimEscrita, bool vigiando)
{
    if (fimEscrita != cSemEscrita) {
        const auto resta = std::chrono::ceil<std::chrono::milliseconds>(fimEscrita - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(resta.count(), 0));
    }
    return vigiando ? -1 : cEsperaSemVigiaMs;
}

}  // namespace

TFileChangNotify::TFileChangNotify(std::string aFileName, TOnChange aOnChange)
    : FFileName(std::move(aFileName)), FOnChange(std::move(aOnChange))
{
    // The owner reads the file after this and starts the thread when it likes: a save in
    // between is a change, however late the thread begins.
    FLastChange = lerUltimaEscrita();
}

TFileChangNotify::~TFileChangNotify()
{
    terminate();
    waitFor();
}

void TFileChangNotify::interromperEspera() noexcept { FAcordador.acordar(); }

void TFileChangNotify::solicitarNotificacao() noexcept
{
    FNotificacaoSolicitada = true;
    FAcordador.acordar();
}

void TFileChangNotify::Execute()
{
    const fs::path arquivo(FFileName);
    const std::string nome = arquivo.filename().string();
    TInotify inotify;
    inotify.vigiar(arquivo.parent_path());  // before the first reading: no change falls between
    verificarMudanca();  // a save since the construction, before the directory was watched
    pollfd descritores[] = {{inotify.getDescritor(), POLLIN, 0}, {FAcordador.getDescritor(), POLLIN, 0}};
    // Set while the file's events have not paused yet; events of other files in the same
    // directory do not put the reading off.
    std::chrono::steady_clock::time_point fimEscrita = cSemEscrita;
    while (!getTerminated()) {
        const bool vigiando = inotify.getVigiando() || inotify.vigiar(arquivo.parent_path());
        if (::poll(descritores, 2, espera(fimEscrita, vigiando)) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("Falha ao esperar mudanças do arquivo: ") + std::strerror(errno));
        FAcordador.limpar();
        if (getTerminated()) break;
        if (FNotificacaoSolicitada.exchange(false)) notificar();
        const std::uint32_t eventos = inotify.lerEventos(nome);
        const auto agora = std::chrono::steady_clock::now();
        if (eventos != 0) fimEscrita = agora + cPausaEscrita;
        if ((fimEscrita != cSemEscrita && agora >= fimEscrita) || !vigiando) {
            fimEscrita = cSemEscrita;
            verificarMudanca();
        }
    }
}

void TFileChangNotify::verificarMudanca()
{
    const std::optional<TDateTime> ultimaEscrita = lerUltimaEscrita();
    if (!ultimaEscrita) {
        FLastChange.reset();  // the file's return, whatever its time, is a change
        return;
    }
    if (ultimaEscrita == FLastChange) return;
    // Stored first: a change whose handler fails is not signalled again.
    FLastChange = ultimaEscrita;
    notificar();
}

void TFileChangNotify::notificar()
{
    try {
        if (FOnChange) FOnChange(*this);
    } catch (...) {
        // The handler reports its own failures; the next change retries.
    }
}

std::optional<TDateTime> TFileChangNotify::lerUltimaEscrita() const
{
    std::error_code erro;
    const auto instante = fs::last_write_time(FFileName, erro);  // follows a symbolic link
    if (erro) return std::nullopt;
    // Converted with the offset in force now, as the rest of the service reads local times.
    return dataHora::fromFileTime(instante);
}
