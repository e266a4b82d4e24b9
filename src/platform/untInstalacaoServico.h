#pragma once

#include <filesystem>
#include <string>

// What a systemd unit needs to know of the service it starts.
struct TDefinicaoServico {
    std::string nome;                    // unit name without ".service"
    std::string descricao;
    std::filesystem::path executavel;    // absolute
};

// Registration of a service with systemd: a unit file of Type=notify, enabled for
// multi-user.target. Runs on the main thread of a short-lived process.
namespace instalacaoServico {

// Overrides the unit directory (default /etc/systemd/system). When it is set, systemctl is
// left alone: the unit then lies outside systemd's search path (tests, staging trees).
constexpr const char* cVariavelDiretorio = "TRIVO_SYSTEMD_UNIT_DIR";

std::filesystem::path diretorioUnidades();
std::filesystem::path arquivoUnidade(const std::string& nome);
std::string gerarUnidade(const TDefinicaoServico& servico);

// Writes the unit (replacing one that exists) and, when systemd runs, reloads and enables
// it. Throws std::runtime_error with the reason.
void instalar(const TDefinicaoServico& servico);
// Disables (when systemd runs) and deletes the unit. Throws std::runtime_error when it is
// not installed or cannot be removed.
void desinstalar(const std::string& nome);

}  // namespace instalacaoServico
