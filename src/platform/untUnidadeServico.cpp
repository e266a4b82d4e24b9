/*
 * Writes, enables and removes a systemd unit for the service, and makes the directories the
 * service is given. gerarUnidade checks the definition and formats the whole unit text; instalar
 * writes it atomically through gravarArquivo and then runs systemctl. desinstalar stops, disables
 * and deletes the unit, then reloads systemd. systemctl runs only when systemd is found and the
 * unit directory is not overridden by the environment variable, so tests only write or delete the
 * file. criarDiretorioDoServico makes missing directories one component at a time, each handed to
 * the account named by $USER.
 */
#include "untUnidadeServico.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn, so systemctl inherits this process's whole environment.
extern char** environ;

namespace fs = std::filesystem;

namespace unidadeServico {
namespace {

constexpr const char* cDiretorioPadrao = "/etc/systemd/system";

// An empty value counts as unset, both here and in diretorioUnidades.
bool diretorioSobrescrito()
{
    const char* valor = std::getenv(cVariavelDiretorio);
    return valor != nullptr && *valor != '\0';
}

// Any error while checking /run/systemd/system counts as systemd not running, and an override of
// the unit directory counts the same way.
bool systemdAtivo()
{
    std::error_code ignorado;
    return !diretorioSobrescrito() && fs::is_directory("/run/systemd/system", ignorado);
}

constexpr const char* cCaracteresRecusados = "\"\\'";

// Paths go into the unit quoted: a quote, a backslash or a control character would change
// what systemd reads, so such a path is refused rather than escaped.
void validarCaminho(const std::string& caminho)
{
    for (const char c : caminho) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || std::strchr(cCaracteresRecusados, c) != nullptr)
            throw std::runtime_error(
                fmt::format("Caminho inválido para a unidade systemd (aspas, barra invertida ou caractere de "
                            "controle): {}", caminho));
    }
}

// systemd expands % specifiers in these settings: doubled, the path is taken literally.
// A '$' is literal in the program path of ExecStart and in paths, so it stays as it is.
std::string citarCaminho(const fs::path& caminho)
{
    // For example /opt/a%b/x becomes "/opt/a%%b/x" with the surrounding double quotes.
    const std::string texto = caminho.string();
    validarCaminho(texto);
    std::string citado = "\"";
    for (const char c : texto) {
        if (c == '%') citado += c;
        citado += c;
    }
    return citado + '"';
}

// The path is normalized first and the prefix ends in a slash: /opt/../tmp/x counts as inside
// /tmp, but /tmpx does not.
bool dentroDe(const fs::path& caminho, const char* raiz)
{
    const std::string texto = caminho.lexically_normal().string();
    const std::string prefixo = std::string(raiz) + "/";
    return texto == raiz || texto.starts_with(prefixo);
}

// What the sandbox below hides from the service: a private /tmp and /var/tmp are empty,
// ProtectHome makes the homes unreachable, and the kernel's and devices' trees are its own.
// A unit whose program lies there would be written and enabled and then never start.
constexpr const char* cRaizesEscondidas[] = {"/tmp", "/var/tmp", "/home", "/root", "/run/user", "/dev", "/proc", "/sys"};

void recusarCaminhoEscondido(const fs::path& caminho)
{
    for (const char* raiz : cRaizesEscondidas)
        if (dentroDe(caminho, raiz))
            throw std::runtime_error(fmt::format(
                "{} está em {}, que a unidade systemd esconde do serviço: instale o programa em outro "
                "diretório (por exemplo /opt)",
                caminho.string(), raiz));
}

// An empty value gives no line at all, so systemd's default applies: an empty usuario leaves out
// both User= and Group=.
std::string linhaSeHouver(const char* chave, const std::string& valor)
{
    return valor.empty() ? std::string() : fmt::format("{}={}\n", chave, valor);
}

// systemd takes the unit's user and group names as they are: only a plain account name.
void validarUsuario(const std::string& usuario)
{
    // all_of holds on an empty string, so an empty name passes and means the setting is left out.
    // Only a leading '-' is refused.
    const bool valido = std::all_of(usuario.begin(), usuario.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
    if (!valido || (!usuario.empty() && usuario.front() == '-'))
        throw std::runtime_error(fmt::format("Nome de usuário inválido para a unidade systemd: {}", usuario));
}

const char* caminhoSystemctl()
{
    for (const char* candidato : {"/usr/bin/systemctl", "/bin/systemctl"})
        if (::access(candidato, X_OK) == 0) return candidato;
    throw std::runtime_error("systemctl não encontrado em /usr/bin nem em /bin");
}

// No shell and no search of PATH: the arguments are passed as they are.
void executarSystemctl(std::vector<std::string> argumentos)
{
    const char* programa = caminhoSystemctl();
    // argv[0] is the full program path, so argumentos[1] is the subcommand that the error message
    // names.
    argumentos.insert(argumentos.begin(), programa);
    std::vector<char*> argv;
    for (auto& argumento : argumentos) argv.push_back(argumento.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself rather than setting errno.
    const int erro = posix_spawn(&pid, programa, nullptr, nullptr, argv.data(), environ);
    if (erro != 0) throw std::runtime_error(fmt::format("Falha ao executar systemctl: {}", std::strerror(erro)));
    int estado = 0;
    while (waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal and a nonzero exit status both count as failure.
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0)
        throw std::runtime_error(fmt::format("Falha ao executar systemctl {}", argumentos[1]));
}

// Deleter for a unique_ptr that points at a local descriptor, so the descriptor is closed on every
// way out of its scope.
struct TFechaDescritor {
    void operator()(const int* descritor) const noexcept { ::close(*descritor); }
};

void escreverTudo(int descritor, const std::string& conteudo)
{
    // write may take fewer bytes than asked, so the loop resumes from the last byte written.
    for (std::size_t feito = 0; feito < conteudo.size();) {
        const ssize_t escritos = ::write(descritor, conteudo.data() + feito, conteudo.size() - feito);
        if (escritos < 0 && errno == EINTR) continue;
        if (escritos < 0) throw std::system_error(errno, std::generic_category());
        feito += static_cast<std::size_t>(escritos);
    }
}

// A new file of our own (O_EXCL, never through a link), 0644 whatever the umask, then renamed
// over the unit: a reader sees the old unit or the new one, never half of it.
void gravarArquivo(const fs::path& arquivo, const std::string& conteudo)
{
    // Kept in the same directory, for example trivo.service.tmp, so the rename stays on one
    // filesystem and replaces the unit in one step.
    const fs::path temporario = fs::path(arquivo).concat(".tmp");
    ::unlink(temporario.c_str());  // a leftover of an interrupted install; unlink follows no link
    const int descritor = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descritor < 0) throw std::runtime_error(fmt::format("Falha ao gravar {}: {}", arquivo.string(), std::strerror(errno)));
    try {
        // Declared inside the try, so the descriptor is closed before the catch unlinks the file.
        const std::unique_ptr<const int, TFechaDescritor> fechar(&descritor);
        // open's mode is masked by the umask, and fchmod is not, so the mode comes out as 0644
        // either way.
        if (::fchmod(descritor, 0644) != 0) throw std::system_error(errno, std::generic_category());
        escreverTudo(descritor, conteudo);
        // The contents reach the disk before the unit's name can point at them.
        if (::fsync(descritor) != 0) throw std::system_error(errno, std::generic_category());
    } catch (const std::system_error& e) {
        ::unlink(temporario.c_str());
        throw std::runtime_error(fmt::format("Falha ao gravar {}: {}", arquivo.string(), std::strerror(e.code().value())));
    }
    std::error_code erro;
    fs::rename(temporario, arquivo, erro);
    // The temporary file is removed, so no .tmp file is left next to the unit.
    if (erro) {
        fs::remove(temporario, erro);
        throw std::runtime_error(fmt::format("Falha ao gravar {}: {}", arquivo.string(), erro.message()));
    }
}

}  // namespace

fs::path diretorioUnidades()
{
    return diretorioSobrescrito() ? fs::path(std::getenv(cVariavelDiretorio)) : fs::path(cDiretorioPadrao);
}

// For example, nome "trivo" gives /etc/systemd/system/trivo.service when no override is set.
fs::path arquivoUnidade(const std::string& nome) { return diretorioUnidades() / (nome + ".service"); }

// The paths and names are checked before any text is built. diretoriosLidos is only checked
// against the hidden roots and does not appear in the unit. The placeholders are filled in this
// order: descricao, User, Group, the ExecStartPre program and its argument, ExecStart, the exit
// status twice (comment and setting), TimeoutStopSec, the environment variable, then
// RuntimeDirectory and LogsDirectory.
std::string gerarUnidade(const TDefinicaoServico& servico)
{
    recusarCaminhoEscondido(servico.executavel);
    for (const fs::path& diretorio : servico.diretoriosLidos) recusarCaminhoEscondido(diretorio);
    validarUsuario(servico.usuario);
    validarUsuario(servico.diretorioExecucao);
    validarUsuario(servico.diretorioLogs);
    const std::string executavel = citarCaminho(servico.executavel);
    // 0 s becomes 1, 900 s becomes 600, and the default 90 stays 90.
    const auto tempoParada = std::clamp(servico.tempoParada, std::chrono::seconds(1), cTempoParadaMaximo);
    return fmt::format("[Unit]\n"
                       "Description={}\n"
                       "Wants=network-online.target\n"
                       "After=network-online.target\n"
                       "\n"
                       "[Service]\n"
                       "Type=notify\n"
                       "{}{}"
                       "# Runs as root (\"+\"): makes the log directory that the configuration\n"
                       "# names when it is missing, for the service's account. Its failure is\n"
                       "# left to the start (\"-\"), which reports it.\n"
                       "ExecStartPre=-+{} {}\n"
                       "ExecStart={}\n"
                       "ExecReload=/bin/kill -HUP $MAINPID\n"
                       "Restart=on-failure\n"
                       "RestartSec=10\n"
                       "# {}: the configuration or the settings cannot be used; a restart would fail alike.\n"
                       "RestartPreventExitStatus={}\n"
                       "TimeoutStopSec={}\n"
                       "LimitCORE=0\n"
                       "UMask=0077\n"
                       "Environment=\"{}={}\"\n"
                       "{}{}"
                       "\n"
                       "# Sandbox: the service reads its files, writes its log where the configuration\n"
                       "# says (as far as its user may), and speaks TCP to the databases and the\n"
                       "# endpoint, and to systemd over AF_UNIX.\n"
                       "ProtectSystem=full\n"
                       "ProtectHome=yes\n"
                       "PrivateTmp=yes\n"
                       "PrivateDevices=yes\n"
                       "PrivateUsers=yes\n"
                       "NoNewPrivileges=yes\n"
                       "CapabilityBoundingSet=\n"
                       "AmbientCapabilities=\n"
                       "ProtectKernelTunables=yes\n"
                       "ProtectKernelModules=yes\n"
                       "ProtectKernelLogs=yes\n"
                       "ProtectControlGroups=yes\n"
                       "ProtectClock=yes\n"
                       "ProtectHostname=yes\n"
                       "ProtectProc=invisible\n"
                       "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
                       "RestrictNamespaces=yes\n"
                       "RestrictRealtime=yes\n"
                       "RestrictSUIDSGID=yes\n"
                       "LockPersonality=yes\n"
                       "MemoryDenyWriteExecute=yes\n"
                       "RemoveIPC=yes\n"
                       "KeyringMode=private\n"
                       "DevicePolicy=closed\n"
                       "SystemCallArchitectures=native\n"
                       "SystemCallFilter=@system-service\n"
                       "SystemCallFilter=~@privileged @resources\n"
                       "SystemCallErrorNumber=EPERM\n"
                       "\n"
                       "[Install]\n"
                       "WantedBy=multi-user.target\n",
                       servico.descricao, linhaSeHouver("User", servico.usuario), linhaSeHouver("Group", servico.usuario),
                       executavel, cArgumentoPreparar, executavel, cSaidaConfiguracao, cSaidaConfiguracao,
                       tempoParada.count(), cVariavelMalloc, cAjusteMalloc,
                       linhaSeHouver("RuntimeDirectory", servico.diretorioExecucao),
                       linhaSeHouver("LogsDirectory", servico.diretorioLogs));
}

void instalar(const TDefinicaoServico& servico)
{
    const std::string unidade = gerarUnidade(servico);  // refuses a bad path before anything is written
    // The file is written first, and daemon-reload runs before enable so that systemd knows the
    // new unit when it is enabled.
    gravarArquivo(arquivoUnidade(servico.nome), unidade);
    if (systemdAtivo()) {
        executarSystemctl({"daemon-reload"});
        executarSystemctl({"enable", servico.nome + ".service"});
    }
}

namespace {

struct TDono {
    uid_t uid = 0;
    gid_t gid = 0;
};

// When $USER is unset or empty, uid and gid stay 0, which is root. A name with no account throws.
TDono donoDoServico()
{
    const char* usuario = std::getenv("USER");
    if (usuario == nullptr || *usuario == '\0') return {};
    const passwd* conta = ::getpwnam(usuario);
    if (conta == nullptr) throw std::runtime_error(fmt::format("Usuário do serviço não encontrado: {}", usuario));
    return {conta->pw_uid, conta->pw_gid};
}

// Made and handed over through a descriptor of its own: a link put in its place between the
// two steps is not followed.
void criarDiretorio(const fs::path& diretorio, const TDono& dono)
{
    // The 0750 mode is still masked by the umask. A directory that already exists, even one made
    // by someone else in the meantime, is returned early and never changes owner.
    if (::mkdir(diretorio.c_str(), 0750) != 0) {
        if (errno == EEXIST) return;
        throw std::runtime_error(fmt::format("Falha ao criar o diretório {}: {}", diretorio.string(), std::strerror(errno)));
    }
    const int descritor = ::open(diretorio.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved before close, which could overwrite it.
    const bool entregue = descritor >= 0 && ::fchown(descritor, dono.uid, dono.gid) == 0;
    const int erro = errno;
    if (descritor >= 0) ::close(descritor);
    if (!entregue)
        throw std::runtime_error(fmt::format("Falha ao entregar o diretório {} ao usuário do serviço: {}",
                                             diretorio.string(), std::strerror(erro)));
}

}  // namespace

void criarDiretorioDoServico(const fs::path& diretorio)
{
    const TDono dono = donoDoServico();
    fs::path caminho;
    // Builds the path one component at a time: /var/log/x gives /, /var, /var/log and /var/log/x,
    // and each missing one is made.
    for (const fs::path& parte : diretorio.lexically_normal()) {
        // A trailing slash leaves an empty last component after lexically_normal, and it is
        // skipped.
        if (parte.empty()) continue;
        caminho /= parte;
        std::error_code erro;
        // A component whose existence cannot be checked (erro set) is skipped without being
        // created.
        if (!fs::exists(caminho, erro) && !erro) criarDiretorio(caminho, dono);
    }
}

void desinstalar(const std::string& nome)
{
    const fs::path arquivo = arquivoUnidade(nome);
    std::error_code erro;
    // fs::exists also returns false when the check itself fails, so such a failure is reported as
    // "not installed".
    if (!fs::exists(arquivo, erro)) throw std::runtime_error(fmt::format("Serviço não instalado: {}", arquivo.string()));
    if (systemdAtivo()) {
        // Disabling alone would leave the removed unit's process running.
        executarSystemctl({"stop", nome + ".service"});
        executarSystemctl({"disable", nome + ".service"});
    }
    // remove returns false when nothing was deleted, which is also treated as a failure.
    if (!fs::remove(arquivo, erro) || erro)
        throw std::runtime_error(fmt::format("Falha ao remover {}: {}", arquivo.string(), erro.message()));
    // Run after the file is gone, so systemd drops the unit from its loaded set.
    if (systemdAtivo()) executarSystemctl({"daemon-reload"});
}

}  // namespace unidadeServico
