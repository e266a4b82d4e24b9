#include "untDiretorioPrograma.h"

#include <mutex>

namespace diretorioPrograma {
namespace {

std::mutex gTrava;
std::filesystem::path gDefinido;

}  // namespace

std::filesystem::path obter()
{
    {
        std::lock_guard trava(gTrava);
        if (!gDefinido.empty()) return gDefinido;
    }
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

void definir(const std::filesystem::path& diretorio)
{
    std::lock_guard trava(gTrava);
    gDefinido = diretorio;
}

}  // namespace diretorioPrograma
