/*
 * Gives the executable's directory from /proc/self/exe; obter returns the build-time directory
 * instead when that macro is defined.
 */
#include "untDiretorioPrograma.h"

namespace diretorioPrograma {

std::filesystem::path doExecutavel() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

#ifdef TRIVO_DIRETORIO_CONFIGURACAO
std::filesystem::path obter() { return TRIVO_DIRETORIO_CONFIGURACAO; }
#else
std::filesystem::path obter() { return doExecutavel(); }
#endif

}  // namespace diretorioPrograma
