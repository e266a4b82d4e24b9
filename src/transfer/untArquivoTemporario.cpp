#include "untArquivoTemporario.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/printf.h>

namespace {

// 100,000 names: a thousand taken names in a row means the directory is full of them.
constexpr int cTentativasDeNome = 1000;

}  // namespace

std::filesystem::path diretorioTemporario()
{
    const char* tmpdir = std::getenv("TMPDIR");
    return (tmpdir && *tmpdir) ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

int sortearNumeroDocumento()
{
    static std::mutex trava;
    static std::mt19937 gerador{std::random_device{}()};
    static std::uniform_int_distribution<int> numeros(0, 99999);
    std::lock_guard guarda(trava);
    return numeros(gerador);
}

std::filesystem::path criarArquivoDocumento(const std::filesystem::path& diretorio,
                                            const std::function<int()>& sortear)
{
    for (int tentativa = 0; tentativa < cTentativasDeNome; ++tentativa) {
        const std::filesystem::path arquivo =
            diretorio / ("logErroTransfer_" + std::to_string(sortear()) + ".xml");
        const int descritor = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descritor >= 0) {
            ::close(descritor);
            return arquivo;
        }
        if (errno != EEXIST)
            throw std::runtime_error(fmt::sprintf("Não foi possível criar o arquivo %s: %s", arquivo.string(),
                                                  std::strerror(errno)));
    }
    throw std::runtime_error(fmt::sprintf("Não foi possível criar um arquivo logErroTransfer_*.xml em %s: "
                                          "todos os nomes sorteados estavam em uso",
                                          diretorio.string()));
}
