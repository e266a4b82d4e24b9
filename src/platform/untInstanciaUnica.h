#pragma once

#include <filesystem>

// An exclusive lock held for the life of the object: the second process that asks for the
// same lock is refused at once, told the PID of the one that holds it. The lock goes with
// the process, whatever way it ends.
//
// The lock file lies where only the service's user and root can create it: the directory
// that systemd makes for the unit at each start (RuntimeDirectory=, named by
// $RUNTIME_DIRECTORY), else the program directory, which must then belong to root or to the
// user running the program and be closed to everyone else's writes. A lock that any local
// user could create or hold first would keep the service from starting.
class TInstanciaUnica {
public:
    static constexpr const char* cNomeArquivo = ".TrivoLogErrorTransfer.lock";

    // Throws std::runtime_error when another process holds the lock (naming diretorioPrograma
    // and the holder's PID), or the lock cannot be made safely.
    explicit TInstanciaUnica(const std::filesystem::path& diretorioPrograma);
    ~TInstanciaUnica();
    TInstanciaUnica(const TInstanciaUnica&) = delete;
    TInstanciaUnica& operator=(const TInstanciaUnica&) = delete;

    // Where the lock of diretorioPrograma lies in this process's environment.
    static std::filesystem::path arquivoTrava(const std::filesystem::path& diretorioPrograma);

private:
    int FDescritor = -1;
};
