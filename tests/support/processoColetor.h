#pragma once

// Runs the reference collector program as a child, its token in a file of its own (mode
// 0600) and its output in another, and reads its port, output and memory. Shared by the
// collector's tests and the benchmarks.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "esperar.h"

extern char** environ;

class TProcessoColetor {
public:
    // Starts it and waits for its first line; getPorta() is 0 when it did not come.
    TProcessoColetor(const std::string& programa, const std::string& token, std::vector<std::string> extras = {})
    {
        std::filesystem::create_directories(FDiretorio);
        {
            std::ofstream arquivo(FDiretorio / "token");
            arquivo << token << "\n";
        }
        std::filesystem::permissions(FDiretorio / "token",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::vector<std::string> argumentos{programa, "--token-arquivo", (FDiretorio / "token").string()};
        argumentos.insert(argumentos.end(), extras.begin(), extras.end());
        FPid = iniciar(argumentos, (FDiretorio / "saida.txt").string());
        esperarAte([&] { return saida().find('\n') != std::string::npos || !rodando(); }, std::chrono::seconds(20));
        const std::string primeira = saida().substr(0, saida().find('\n'));
        if (primeira.rfind("escutando em ", 0) == 0) FPorta = std::stoi(primeira.substr(primeira.rfind(':') + 1));
    }
    ~TProcessoColetor()
    {
        parar();
        std::error_code ignorado;
        std::filesystem::remove_all(FDiretorio, ignorado);
    }
    TProcessoColetor(const TProcessoColetor&) = delete;
    TProcessoColetor& operator=(const TProcessoColetor&) = delete;

    int getPorta() const { return FPorta; }
    pid_t getPid() const { return FPid; }

    // SIGTERM and the exit status (-1 when it did not exit by itself).
    int parar()
    {
        if (FPid <= 0) return -1;
        ::kill(FPid, SIGTERM);
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool rodando() const { return FPid > 0 && ::waitpid(FPid, nullptr, WNOHANG) == 0; }

    std::string saida() const
    {
        std::ifstream entrada(FDiretorio / "saida.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(entrada), {});
    }
    bool aguardarNaSaida(const std::string& trecho, std::chrono::seconds limite = std::chrono::seconds(30)) const
    {
        return esperarAte([&] { return saida().find(trecho) != std::string::npos; }, limite);
    }
    // The arguments as the process list shows them, blank-separated.
    std::string linhaDeComando() const
    {
        std::ifstream entrada("/proc/" + std::to_string(FPid) + "/cmdline", std::ios::binary);
        std::string texto(std::istreambuf_iterator<char>(entrada), {});
        for (char& c : texto)
            if (c == '\0') c = ' ';
        return texto;
    }
    // VmRSS or VmHWM (peak) in KiB; 0 when not running.
    long memoriaKb(const std::string& campo) const
    {
        std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
        for (std::string linha; std::getline(status, linha);)
            if (linha.rfind(campo + ":", 0) == 0) return std::stol(linha.substr(campo.size() + 1));
        return 0;
    }

    // Runs the program to its end, output discarded; its exit status.
    static int executar(const std::string& programa, std::vector<std::string> argumentos)
    {
        argumentos.insert(argumentos.begin(), programa);
        const pid_t pid = iniciar(argumentos, "/dev/null");
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static pid_t iniciar(const std::vector<std::string>& argumentos, const std::string& saida)
    {
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&acoes, 1, 2);
        std::vector<char*> argv;
        for (const std::string& argumento : argumentos) argv.push_back(const_cast<char*>(argumento.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int erro = posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&acoes);
        if (erro != 0) throw std::runtime_error("não foi possível iniciar " + argumentos[0]);
        return pid;
    }

    const std::filesystem::path FDiretorio =
        std::filesystem::temp_directory_path() /
        ("coletor_processo_" + std::to_string(::getpid()) + "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    pid_t FPid = -1;
    int FPorta = 0;
};
