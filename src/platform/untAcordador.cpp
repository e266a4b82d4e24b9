/*
 * Wraps a non-blocking, close-on-exec eventfd: acordar adds 1 to its counter and limpar reads the
 * counter back to zero, so a poll on it stays readable from the first mark until the next clear.
 */
#include "untAcordador.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/eventfd.h>
#include <unistd.h>

TAcordador::TAcordador() : FDescritor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (FDescritor < 0) throw std::runtime_error(std::string("Falha ao criar eventfd: ") + std::strerror(errno));
}

TAcordador::~TAcordador() { ::close(FDescritor); }

void TAcordador::acordar() noexcept
{
    const std::uint64_t um = 1;
    // Only a counter at its maximum refuses, and that already reads as marked.
    [[maybe_unused]] const ssize_t escritos = ::write(FDescritor, &um, sizeof um);
}

void TAcordador::limpar() noexcept
{
    // With no mark set, the read fails with EAGAIN instead of blocking.
    std::uint64_t valor = 0;
    [[maybe_unused]] const ssize_t lidos = ::read(FDescritor, &valor, sizeof valor);
}
