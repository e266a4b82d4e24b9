#pragma once

// A TCP relay of the test's own in front of the Firebird server, on a fixed loopback port:
// the test cuts it (every connection reset, nothing listens), brings it back on the same
// port, or freezes it (connections stay open, nothing passes: a silently partitioned link).
// Given a delay, it holds every byte that long in each direction: a slow but live link, as a
// shop's server behind a VPN or a WAN is (a round trip costs twice the delay).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class TReleTcp {
public:
    explicit TReleTcp(int aPortaDestino = 3050, std::chrono::microseconds aAtraso = {})
        : FPortaDestino(aPortaDestino), FAtraso(aAtraso)
    {
        ligar();
    }
    // A socket that already listens (made elsewhere, in another network namespace, say);
    // the relay owns it from here on.
    struct TEscutaPronta {
        int socket;
    };
    TReleTcp(TEscutaPronta escuta, int aPortaDestino)
        : FPortaDestino(aPortaDestino), FAtraso{}, FEscuta(escuta.socket)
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
    // Freezes as the client begins its n-th round trip (counted as getIdasEVoltas counts them):
    // that request is swallowed, so the client waits for an answer that never comes, in the
    // middle of whatever exchange it was (an attach's login, say).
    void congelarNaIdaEVolta(long n) { FCongelarEm = n; }
    // Round trips so far, over every connection: each time the client speaks after the server
    // did (or first) counts one. What a slow link costs is this times its round trip.
    long getIdasEVoltas() const { return FIdasEVoltas; }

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

    using TRelogio = std::chrono::steady_clock;

    // Bytes read from one side, due on the other at a time.
    struct TTrecho {
        TRelogio::time_point devido;
        std::string dados;
    };

    // Sends what is due; false when the other side is gone.
    static bool enviarDevidos(int destino, std::deque<TTrecho>& fila)
    {
        while (!fila.empty() && fila.front().devido <= TRelogio::now()) {
            const std::string& dados = fila.front().dados;
            if (::send(destino, dados.data(), dados.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(dados.size()))
                return false;
            fila.pop_front();
        }
        return true;
    }

    // Until either side closes or the relay is cut; then both are reset (SO_LINGER 0). Small
    // writes go out at once (TCP_NODELAY): the relay must add its delay and nothing else.
    void repassar(int a, int b)
    {
        const int sim = 1;
        ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &sim, sizeof sim);
        ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &sim, sizeof sim);
        char buffer[65536];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        std::deque<TTrecho> filas[2];  // filas[i]: read from fds[i], due on the other side
        bool clienteFalou = false;
        while (!FParar) {
            if (FCongelado) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::chrono::nanoseconds espera = std::chrono::milliseconds(20);
            for (const auto& fila : filas) {
                if (!fila.empty()) espera = std::clamp(fila.front().devido - TRelogio::now(), std::chrono::nanoseconds(0), espera);
            }
            const timespec prazo{0, static_cast<long>(espera.count())};
            const int prontos = ::ppoll(fds, 2, &prazo, nullptr);
            bool fim = false;
            for (int i = 0; i < 2 && !fim && prontos > 0; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                fim = n <= 0;
                if (!fim && (i == 0) != clienteFalou) {
                    clienteFalou = i == 0;
                    if (clienteFalou && ++FIdasEVoltas == FCongelarEm) FCongelado = true;
                }
                if (!fim) filas[i].push_back({TRelogio::now() + FAtraso, std::string(buffer, static_cast<size_t>(n))});
            }
            if (FCongelado) continue;  // what was just read stays here
            for (int i = 0; i < 2 && !fim; ++i) fim = !enviarDevidos(fds[1 - i].fd, filas[i]);
            if (fim) break;
        }
        // One side closed: what it said before still arrives, as late as the link makes it.
        for (int i = 0; i < 2 && !FParar && !FCongelado; ++i) {
            while (!filas[i].empty() && !FParar) {
                std::this_thread::sleep_until(filas[i].front().devido);
                if (!enviarDevidos(fds[1 - i].fd, filas[i])) break;
            }
        }
        const linger sem{1, 0};
        ::setsockopt(a, SOL_SOCKET, SO_LINGER, &sem, sizeof sem);
        ::setsockopt(b, SOL_SOCKET, SO_LINGER, &sem, sizeof sem);
        ::close(a);
        ::close(b);
    }

    const int FPortaDestino;
    const std::chrono::microseconds FAtraso;
    int FPorta = 0;
    int FEscuta = -1;
    std::atomic<bool> FParar{false};
    std::atomic<bool> FCongelado{false};
    std::atomic<long> FIdasEVoltas{0};
    std::atomic<long> FCongelarEm{0};  // 0: never by itself
    std::thread FAceitador;
    std::vector<std::thread> FThreads;  // the acceptor alone adds; cortar joins them after it
};
