#pragma once

#include <filesystem>

namespace diretorioPrograma {

// The directory of the running executable (from /proc/self/exe), unless a test has set
// another with definir. Thread-safe.
std::filesystem::path obter();
// For tests: every later obter() returns diretorio. An empty path restores the default.
void definir(const std::filesystem::path& diretorio);

}  // namespace diretorioPrograma
