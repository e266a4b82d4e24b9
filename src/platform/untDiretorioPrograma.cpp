#include "untDiretorioPrograma.h"

namespace diretorioPrograma {

std::filesystem::path obter() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

}  // namespace diretorioPrograma
