/*
 * Holds an exclusive record lock on one file for the object's lifetime, so a second process for
 * the same program directory fails at once. The constructor picks the path, rejects a directory
 * that others may write, opens the file without following a symbolic link, checks the file through
 * the open descriptor and takes the lock without waiting. On a conflict it asks the kernel for the
 * holder's PID.
 */
#include "untInstanciaUnica.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// systemd lists the unit's runtime directories separated by ':'; the first is ours.
fs::path diretorioExecucao()
{
    const char* valor = std::getenv("RUNTIME_DIRECTORY");
    if (valor == nullptr || *valor == '\0') return {};
    const std::string texto = valor;
    // With "/run/a:/run/b" this gives /run/a; with no ':' find returns npos and substr keeps the
    // whole text.
    return fs::path(texto.substr(0, texto.find(':')));
}

bool donoConfiavel(uid_t dono) { return dono == 0 || dono == ::geteuid(); }

// Only its owner (root or this user) may create a file in the directory.
void exigirDiretorioFechado(const fs::path& diretorio)
{
    struct stat estado {};
    if (::stat(diretorio.c_str(), &estado) != 0)
        throw std::runtime_error(fmt::format("Falha ao abrir {}: {}", diretorio.string(), std::strerror(errno)));
    // A mode of 0775 fails here through S_IWGRP, even when the owner is right.
    if (!donoConfiavel(estado.st_uid) || (estado.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw std::runtime_error(fmt::format(
            "O diretório {} não serve para a trava de instância única: precisa pertencer a root ou ao usuário do "
            "serviço e não ser gravável por outros",
            diretorio.string()));
}

std::string donoDaTrava(int descritor)
{
    struct flock trava {};
    trava.l_type = F_WRLCK;
    trava.l_whence = SEEK_SET;
    // F_GETLK reports the lock that would block a write lock on the whole file; F_UNLCK means the
    // holder let go meanwhile, and the message then carries no PID.
    if (::fcntl(descritor, F_GETLK, &trava) != 0 || trava.l_type == F_UNLCK || trava.l_pid <= 0) return {};
    return fmt::format(" (PID {})", trava.l_pid);
}

}  // namespace

fs::path TInstanciaUnica::arquivoTrava(const fs::path& diretorioPrograma)
{
    const fs::path execucao = diretorioExecucao();
    return (execucao.empty() ? diretorioPrograma : execucao) / cNomeArquivo;
}

TInstanciaUnica::TInstanciaUnica(const fs::path& diretorioPrograma)
{
    const fs::path arquivo = arquivoTrava(diretorioPrograma);
    exigirDiretorioFechado(arquivo.parent_path());
    FDescritor = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FDescritor < 0)
        throw std::runtime_error(fmt::format("Falha ao abrir a trava {}: {}", arquivo.string(), std::strerror(errno)));
    struct stat estado {};
    // Checked on the descriptor, so this is the file actually opened, not whatever the path names
    // afterwards.
    if (::fstat(FDescritor, &estado) != 0 || !S_ISREG(estado.st_mode) || !donoConfiavel(estado.st_uid)) {
        ::close(FDescritor);
        throw std::runtime_error(fmt::format(
            "A trava {} não é um arquivo comum de root ou do usuário do serviço", arquivo.string()));
    }
    // A POSIX record lock: unlike flock, another process can ask who holds it.
    struct flock trava {};
    trava.l_type = F_WRLCK;
    trava.l_whence = SEEK_SET;
    if (::fcntl(FDescritor, F_SETLK, &trava) == 0) return;
    // Saved first, because donoDaTrava and close may overwrite errno.
    const int erro = errno;
    const std::string dono = (erro == EAGAIN || erro == EACCES) ? donoDaTrava(FDescritor) : std::string();
    ::close(FDescritor);
    if (erro == EAGAIN || erro == EACCES)
        throw std::runtime_error(
            fmt::format("Outra instância do serviço já está em execução em {}{}", diretorioPrograma.string(), dono));
    throw std::runtime_error(fmt::format("Falha ao travar {}: {}", arquivo.string(), std::strerror(erro)));
}

// Closing the only descriptor of the file releases the record lock.
TInstanciaUnica::~TInstanciaUnica() { ::close(FDescritor); }
