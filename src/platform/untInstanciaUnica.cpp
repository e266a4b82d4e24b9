#include "untInstanciaUnica.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The directory itself is locked: it is what two instances would share (configuration, rows),
// and a lock on it needs no file that a read-only sandbox could not create.
TInstanciaUnica::TInstanciaUnica(const std::filesystem::path& diretorio)
    : FDescritor(::open(diretorio.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (FDescritor < 0)
        throw std::runtime_error("Falha ao abrir " + diretorio.string() + ": " + std::strerror(errno));
    if (::flock(FDescritor, LOCK_EX | LOCK_NB) == 0) return;
    const int erro = errno;
    ::close(FDescritor);
    if (erro == EWOULDBLOCK)
        throw std::runtime_error("Outra instância do serviço já está em execução em " + diretorio.string());
    throw std::runtime_error("Falha ao travar " + diretorio.string() + ": " + std::strerror(erro));
}

TInstanciaUnica::~TInstanciaUnica() { ::close(FDescritor); }
