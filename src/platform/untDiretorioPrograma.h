#pragma once

#include <filesystem>

namespace diretorioPrograma {

// The directory of the running executable (from /proc/self/exe).
std::filesystem::path obter();

}  // namespace diretorioPrograma
