#pragma once

#include <filesystem>

namespace diretorioPrograma {

// The program directory: where TrivoConfiguracao.xml and TrivoLogErrorTransfer.conf are
// read. The running executable's own directory (from /proc/self/exe), unless the build fixed
// another (TRIVO_DIRETORIO_CONFIGURACAO, as the Debian package does: /etc/TrivoLogErrorTransfer).
std::filesystem::path obter();

// The running executable's directory, where its modules lie, whatever obter() says.
std::filesystem::path doExecutavel();

}  // namespace diretorioPrograma
