#pragma once

// A TCP relay of the test's own in front of the Firebird server, on a fixed loopback port:
// the test cuts it (every connection reset, nothing listens), brings it back on the same
// port, or freezes it (connections stay open, nothing passes: a silently partitioned link).

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class TReleTcp {
public:
    explicit TReleTcp(int aPortaDestino = 3050) : FPortaDestino(aPortaDestino) { ligar(); }
    // A socket that already listens (made elsewhere, in another network namespace, say);
    // the relay owns it from here on.
    struct TEscutaPronta {
        int socket;
    };
    TReleTcp(TEscutaPronta escuta, int aPortaDestino) : FPortaDestino(aPortaDestino), FEscuta(escuta.socket)
    {
        sockaddr_in endereco{};
        socklen_t tamanho = sizeof endereco;
        ::getsockname(FEscuta, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
        FPorta = ntohs(endereco.sin_port);
        FAceitador = std::thread([this] { aceitar(); });
    }
    ~TReleTcp() { cortar(); }
    TReleTcp(const TReleTcp&) = delete;
    TReleTcp& operator=(const TReleTcp&) = delete;

    int getPorta() const { return FPorta; }

    // Resets every connection and stops listening: the port refuses.
    void cortar()
    {
        if (FEscuta < 0) return;
        FParar = true;
        ::shutdown(FEscuta, SHUT_RDWR);
        FAceitador.join();  // no connection is added after this
        for (auto& t : FThreads) t.join();
        FThreads.clear();
        ::close(FEscuta);
        FEscuta = -1;
    }
    // Listens again on the same port.
    void ligar()
    {
        FParar = false;
        FCongelado = false;
        FEscuta = ::socket(AF_INET, SOCK_STREAM, 0);
        const int sim = 1;
        ::setsockopt(FEscuta, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
        sockaddr_in endereco = enderecoLocal(FPorta);
        if (::bind(FEscuta, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 || ::listen(FEscuta, 64) != 0)
            throw std::runtime_error("relé: porta indisponível");
        socklen_t tamanho = sizeof endereco;
        ::getsockname(FEscuta, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
        FPorta = ntohs(endereco.sin_port);
        FAceitador = std::thread([this] { aceitar(); });
    }
    // Nothing passes any more in either direction; the connections stay open.
    void congelar() { FCongelado = true; }

private:
    static sockaddr_in enderecoLocal(int porta)
    {
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        endereco.sin_port = htons(static_cast<uint16_t>(porta));
        return endereco;
    }

    void aceitar()
    {
        for (;;) {
            const int cliente = ::accept(FEscuta, nullptr, nullptr);
            if (cliente < 0) return;
            const int destino = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in endereco = enderecoLocal(FPortaDestino);
            if (::connect(destino, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0) {
                ::close(destino);
                ::close(cliente);
                continue;
            }
            FThreads.emplace_back([this, cliente, destino] { repassar(cliente, destino); });
        }
    }

    // Until either side closes or the relay is cut; then both are reset (SO_LINGER 0).
    void repassar(int a, int b)
    {
        char buffer[65536];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        while (!FParar) {
            if (::poll(fds, 2, 20) <= 0 || FCongelado) continue;
            bool fim = false;
            for (int i = 0; i < 2 && !fim; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                fim = n <= 0 || ::send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
            }
            if (fim) break;
        }
        const linger sem{1, 0};
        ::setsockopt(a, SOL_SOCKET, SO_LINGER, &sem, sizeof sem);
        ::setsockopt(b, SOL_SOCKET, SO_LINGER, &sem, sizeof sem);
        ::close(a);
        ::close(b);
    }

    const int FPortaDestino;
    int FPorta = 0;
    int FEscuta = -1;
    std::atomic<bool> FParar{false};
    std::atomic<bool> FCongelado{false};
    std::thread FAceitador;
    std::vector<std::thread> FThreads;  // the acceptor alone adds; cortar joins them after it
};
