#pragma once

// A TCP port of the test's own on a loopback (or any) address, in one of three states a
// server can be in: accepting, closed (bound but not listening: a connection is refused), or
// dropping every SYN, as a host behind a firewall that drops packets (a backlog of 0 and one
// connection left in the queue: a client's connect gets no answer at all).

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TPortaTeste {
public:
    enum class TModo { aceita, descartaSyn, fechada };

    explicit TPortaTeste(TModo modo = TModo::aceita, in_addr_t endereco = INADDR_LOOPBACK)
    {
        // Non-blocking, so conectaram() looks at the queue without waiting.
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(endereco);
        socklen_t tamanho = sizeof local;
        if (::bind(FSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&local), &tamanho) != 0)
            throw std::runtime_error("porta do teste");
        FPorta = ntohs(local.sin_port);
        if (modo == TModo::fechada) return;
        if (::listen(FSocket, modo == TModo::descartaSyn ? 0 : 16) != 0) throw std::runtime_error("porta do teste");
        if (modo != TModo::descartaSyn) return;
        FFila = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(FFila, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("fila da porta do teste");
    }
    ~TPortaTeste()
    {
        if (FFila >= 0) ::close(FFila);
        ::close(FSocket);
    }
    TPortaTeste(const TPortaTeste&) = delete;
    TPortaTeste& operator=(const TPortaTeste&) = delete;

    int getPorta() const { return FPorta; }
    // True when a connection was waiting in the queue (it is taken and closed).
    bool conectaram() const
    {
        const int conexao = ::accept(FSocket, nullptr, nullptr);
        if (conexao >= 0) ::close(conexao);
        return conexao >= 0;
    }

private:
    int FSocket = -1;
    int FFila = -1;
    int FPorta = 0;
};
