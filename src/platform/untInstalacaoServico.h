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
    // The only directories the service may write (the rest of the system is read-only to it).
    std::vector<std::filesystem::path> diretoriosGravaveis;
    // How long systemd waits for a stop before it kills the service.
    std::chrono::seconds tempoParada{90};
};

// Registration of a service with systemd: a unit file of Type=notify, enabled for
// multi-user.target, restarted on failure and sandboxed. Runs on the main thread of a
// short-lived process.
namespace instalacaoServico {

// Overrides the unit directory (default /etc/systemd/system). When it is set, systemctl is
// left alone: the unit then lies outside systemd's search path (tests, staging trees).
constexpr const char* cVariavelDiretorio = "TRIVO_SYSTEMD_UNIT_DIR";

std::filesystem::path diretorioUnidades();
std::filesystem::path arquivoUnidade(const std::string& nome);
// Throws std::runtime_error when a path holds a character that the unit file cannot carry
// literally (control characters, quotes, backslash).
std::string gerarUnidade(const TDefinicaoServico& servico);

// Writes the unit (mode 0644, replacing one that exists, never through a symbolic link) and,
// when systemd runs, reloads and enables it. Throws std::runtime_error with the reason.
void instalar(const TDefinicaoServico& servico);
// Stops and disables the unit (when systemd runs), then deletes it. Throws
// std::runtime_error when it is not installed or cannot be removed.
void desinstalar(const std::string& nome);

}  // namespace instalacaoServico
