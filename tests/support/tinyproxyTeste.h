/*
 * Runs tinyproxy for tests as a child process behind BasicAuth, on a loopback port it picks
 * itself. The constructor finds a port with portaLivre, writes a config file named after the pid
 * and port, starts tinyproxy, and waits until escutando sees the port accept. The destructor stops
 * the child and deletes the config.
 */
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "esperar.h"
#include "processoTeste.h"

// A loopback port that nothing listens on right now (bound and released).
inline int portaLivre()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value-initialization leaves sin_port at 0, so bind lets the kernel choose a port, which
    // getsockname then reads back.
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco);
    socklen_t tamanho = sizeof endereco;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
    ::close(s);
    return ntohs(endereco.sin_port);
}

inline bool escutando(int porta)
{
    // Listening is judged by whether a connect succeeds; the probe socket is closed at once either
    // way.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_port = htons(static_cast<uint16_t>(porta));
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool conectou = ::connect(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0;
    ::close(s);
    return conectou;
}

// tinyproxy with BasicAuth on a free loopback port, run in the foreground as a child and
// killed by its pid. A request that went through it carries "Via: 1.1 ... (tinyproxy/...)".
class TTinyproxyTeste {
public:
    TTinyproxyTeste(const std::string& usuario, const std::string& senha)
        : FPorta(portaLivre()),
          FConfig(std::filesystem::temp_directory_path() / ("tinyproxy_teste_" + std::to_string(::getpid()) +
                                                            "_" + std::to_string(FPorta) + ".conf"))
    {
        {
            // The inner block closes the stream, so the file is complete on disk before tinyproxy
            // reads it.
            std::ofstream config(FConfig);
            config << "Port " << FPorta << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n"
                   << "Allow 127.0.0.1\nLogLevel Critical\nBasicAuth " << usuario << ' ' << senha << '\n';
            // As root, tinyproxy is configured to run as nobody/nogroup.
            if (::getuid() == 0) config << "User nobody\nGroup nogroup\n";
        }
        FProcesso = std::make_unique<TProcessoTeste>(TOpcoesProcesso{.argumentos = {"tinyproxy", "-d", "-c", FConfig.string()}});
        // Gives tinyproxy up to 30 seconds to accept on FPorta, else the constructor throws.
        if (!esperarAte([this] { return escutando(FPorta); }, std::chrono::seconds(30))) throw std::runtime_error("tinyproxy não começou a escutar");
    }
    ~TTinyproxyTeste()
    {
        FProcesso->parar(SIGTERM);
        std::filesystem::remove(FConfig);
    }
    TTinyproxyTeste(const TTinyproxyTeste&) = delete;
    TTinyproxyTeste& operator=(const TTinyproxyTeste&) = delete;

    int getPorta() const { return FPorta; }

private:
    // FPorta must stay declared before FConfig, because FConfig's initializer reads it.
    int FPorta;
    std::filesystem::path FConfig;
    std::unique_ptr<TProcessoTeste> FProcesso;
};
