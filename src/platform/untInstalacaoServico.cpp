/*
 * Writes a systemd unit file through a temporary file and a rename. When systemd is running, it
 * then reloads and enables the unit with systemctl, and uninstall disables it before removal.
 * Setting the directory variable to a non-empty value redirects the unit files there and skips
 * every systemctl call.
 */
#include "untInstalacaoServico.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace instalacaoServico {
namespace {

constexpr const char* cDiretorioPadrao = "/etc/systemd/system";

bool diretorioSobrescrito()
{
    const char* valor = std::getenv(cVariavelDiretorio);
    return valor != nullptr && *valor != '\0';
}

bool systemdAtivo()
{
    std::error_code ignorado;
    // An error while checking the directory counts as systemd being absent.
    return !diretorioSobrescrito() && fs::is_directory("/run/systemd/system", ignorado);
}

// systemd reads ExecStart with its own quoting and expands % specifiers and $ variables:
// the path is quoted and those characters doubled, so any path is taken literally.
std::string citarCaminho(const std::string& caminho)
{
    // For example, /opt/a%b$c"d becomes "/opt/a%%b$$c\"d".
    std::string citado = "\"";
    for (const char c : caminho) {
        if (c == '"' || c == '\\') citado += '\\';
        if (c == '%' || c == '$') citado += c;
        citado += c;
    }
    return citado + '"';
}

// No shell: the arguments are passed as they are.
void executarSystemctl(std::vector<std::string> argumentos)
{
    // After this insert, argumentos[1] is the first real argument, which the failure message
    // names.
    argumentos.insert(argumentos.begin(), "systemctl");
    std::vector<char*> argv;
    for (auto& argumento : argumentos) argv.push_back(argumento.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns its error number instead of setting errno.
    const int erro = posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ);
    if (erro != 0) throw std::runtime_error(fmt::format("Falha ao executar systemctl: {}", std::strerror(erro)));
    int estado = 0;
    // A wait interrupted by a signal is retried; an abnormal or non-zero exit throws.
    while (waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0)
        throw std::runtime_error(fmt::format("Falha ao executar systemctl {}", argumentos[1]));
}

void gravarArquivo(const fs::path& arquivo, const std::string& conteudo)
{
    // The rename replaces the unit in one step, so a reader sees either the old file or the whole
    // new one.
    const fs::path temporario = fs::path(arquivo).concat(".tmp");
    {
        std::ofstream saida(temporario, std::ios::binary | std::ios::trunc);
        saida << conteudo;
        saida.close();
        // Closing flushes the stream first, so this check also catches a failed final write.
        if (!saida) throw std::runtime_error(fmt::format("Falha ao gravar {}: {}", arquivo.string(), std::strerror(errno)));
    }
    std::error_code erro;
    fs::rename(temporario, arquivo, erro);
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

fs::path arquivoUnidade(const std::string& nome) { return diretorioUnidades() / (nome + ".service"); }

std::string gerarUnidade(const TDefinicaoServico& servico)
{
    return fmt::format("[Unit]\n"
                       "Description={}\n"
                       "\n"
                       "[Service]\n"
                       "Type=notify\n"
                       "ExecStart={}\n"
                       "\n"
                       "[Install]\n"
                       "WantedBy=multi-user.target\n",
                       servico.descricao, citarCaminho(servico.executavel.string()));
}

void instalar(const TDefinicaoServico& servico)
{
    // The file must exist before daemon-reload, or enable would not find the unit.
    gravarArquivo(arquivoUnidade(servico.nome), gerarUnidade(servico));
    if (systemdAtivo()) {
        executarSystemctl({"daemon-reload"});
        executarSystemctl({"enable", servico.nome + ".service"});
    }
}

void desinstalar(const std::string& nome)
{
    const fs::path arquivo = arquivoUnidade(nome);
    std::error_code erro;
    // A missing file, or one whose existence cannot be checked, reads as not installed.
    if (!fs::exists(arquivo, erro)) throw std::runtime_error(fmt::format("Serviço não instalado: {}", arquivo.string()));
    // The unit is disabled while its file still exists, so systemctl can still read its [Install]
    // section.
    if (systemdAtivo()) executarSystemctl({"disable", nome + ".service"});
    if (!fs::remove(arquivo, erro) || erro)
        throw std::runtime_error(fmt::format("Falha ao remover {}: {}", arquivo.string(), erro.message()));
    if (systemdAtivo()) executarSystemctl({"daemon-reload"});
}

}  // namespace instalacaoServico
