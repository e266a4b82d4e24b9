#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// What a systemd unit needs to know of the service it starts.
struct TDefinicaoServico {
    std::string nome;                    // unit name without ".service"
    std::string descricao;
    std::filesystem::path executavel;    // absolute
    // Directories the service reads besides the executable's own (its configuration).
    std::vector<std::filesystem::path> diretoriosLidos;
    // The account the service runs as; empty: root (installed by hand).
    std::string usuario;
    // How long systemd waits for a stop before it kills the service; at most cTempoParadaMaximo.
    std::chrono::seconds tempoParada{90};
    // Name of the directory under /run made for the service at each start (its lock), and of
    // one under /var/log; empty: none.
    std::string diretorioExecucao;
    std::string diretorioLogs;
};

// Registration of a service with systemd: a unit file of Type=notify, enabled for
// multi-user.target, restarted on failure and sandboxed. Runs on the main thread of a
// short-lived process.
namespace unidadeServico {

// A stop that takes longer is not waiting for anything worth keeping the machine's shutdown for.
constexpr std::chrono::seconds cTempoParadaMaximo{600};
// The exit status of a start refused for its configuration (EX_CONFIG of sysexits.h):
// restarting would fail the same way, so systemd does not restart it.
constexpr int cSaidaConfiguracao = 78;
// The argument of the unit's privileged step before each start (ExecStartPre=+), which makes
// what the service cannot make for itself (its log directory).
constexpr const char* cArgumentoPreparar = "-PREPARAR";
// The environment the unit gives the service: glibc's per-thread cache of freed blocks off.
// The service's threads sleep for long stretches between bursts of work, and the blocks each
// cache keeps pin heap pages that malloc_trim cannot give back; without it the service's memory a
// minute after a burst stays close to its idle figure, at no measurable cost in throughput.
constexpr const char* cVariavelMalloc = "GLIBC_TUNABLES";
constexpr const char* cAjusteMalloc = "glibc.malloc.tcache_count=0";

// Overrides the unit directory (default /etc/systemd/system). When it is set, systemctl is
// left alone: the unit then lies outside systemd's search path (tests, staging trees).
constexpr const char* cVariavelDiretorio = "TRIVO_SYSTEMD_UNIT_DIR";

std::filesystem::path diretorioUnidades();
std::filesystem::path arquivoUnidade(const std::string& nome);
// Throws std::runtime_error when a path holds a character that the unit file cannot carry
// literally (control characters, quotes, backslash), or lies where the unit's sandbox hides it
// from the service (/tmp, /var/tmp, /home, /root, /run/user, /dev, /proc, /sys).
std::string gerarUnidade(const TDefinicaoServico& servico);

// Writes the unit (mode 0644, replacing one that exists, never through a symbolic link) and,
// when systemd runs, reloads and enables it. Throws std::runtime_error with the reason.
void instalar(const TDefinicaoServico& servico);
// Creates diretorio and its missing parents, each new one mode 0750 and owned by the unit's
// user ($USER, which systemd sets from User= also for the privileged ExecStartPre=+); root's
// when $USER is unset or root. Directories that exist are left as they are. Throws
// std::runtime_error naming the directory that cannot be made.
void criarDiretorioDoServico(const std::filesystem::path& diretorio);
// Stops and disables the unit (when systemd runs), then deletes it. Throws
// std::runtime_error when it is not installed or cannot be removed.
void desinstalar(const std::string& nome);

}  // namespace unidadeServico
