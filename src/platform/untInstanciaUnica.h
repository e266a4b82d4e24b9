#pragma once

#include <filesystem>

// An exclusive lock (flock) held for the life of the object: the second process that asks
// for the same directory is refused at once. The lock goes with the process, whatever way it
// ends, so nothing is left behind. Needs only read access to the directory.
class TInstanciaUnica {
public:
    // Throws std::runtime_error when another process holds the lock, or the directory cannot
    // be opened.
    explicit TInstanciaUnica(const std::filesystem::path& diretorio);
    ~TInstanciaUnica();
    TInstanciaUnica(const TInstanciaUnica&) = delete;
    TInstanciaUnica& operator=(const TInstanciaUnica&) = delete;

private:
    int FDescritor = -1;
};
