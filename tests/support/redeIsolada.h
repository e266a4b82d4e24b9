#pragma once

// A network namespace of the test's own, entered by one thread of the test process. What
// that thread creates (connections, threads, child processes) lives inside, where only the
// ports that the test bridges reach the host: a firewall that lets a few ports pass. Needs
// CAP_SYS_ADMIN (root); disponivel() says why it cannot be made otherwise.

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "releTcp.h"

class TRedeIsolada {
public:
    // Empty when a namespace can be made here; otherwise the reason.
    static std::optional<std::string> indisponivel()
    {
        std::promise<std::optional<std::string>> resultado;
        std::thread([&] {
            if (::unshare(CLONE_NEWNET) != 0)
                resultado.set_value(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
            else resultado.set_value(std::nullopt);
        }).join();
        return resultado.get_future().get();
    }

    // Each port of pontes listens on 127.0.0.1 inside and is relayed to the same port on the
    // host's loopback. Throws when the namespace or a listener cannot be made.
    explicit TRedeIsolada(const std::vector<int>& pontes)
    {
        FThread = std::thread([this] { servir(); });
        try {
            executar([&] {
                if (::unshare(CLONE_NEWNET) != 0) throw std::runtime_error("unshare falhou");
                ligarLoopback();
                for (const int porta : pontes) FEscutas.push_back(escutar(porta));
            });
            // The relays' own threads start here, outside: they reach the host's ports.
            for (std::size_t i = 0; i < pontes.size(); ++i)
                FReles.push_back(std::make_unique<TReleTcp>(TReleTcp::TEscutaPronta{FEscutas[i]}, pontes[i]));
        } catch (...) {
            encerrar();
            throw;
        }
    }
    ~TRedeIsolada() { encerrar(); }
    TRedeIsolada(const TRedeIsolada&) = delete;
    TRedeIsolada& operator=(const TRedeIsolada&) = delete;

    // Runs acao on the thread inside the namespace and waits for it; its exception comes back.
    void executar(std::function<void()> acao)
    {
        std::packaged_task<void()> tarefa(std::move(acao));
        std::future<void> feito = tarefa.get_future();
        {
            std::lock_guard trava(FTrava);
            FTarefas.push(std::move(tarefa));
        }
        FSinal.notify_all();
        feito.get();
    }

private:
    void encerrar()
    {
        FReles.clear();  // each closes its listener
        {
            std::lock_guard trava(FTrava);
            FFim = true;
        }
        FSinal.notify_all();
        if (FThread.joinable()) FThread.join();
    }
    static void ligarLoopback()
    {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq interface{};
        std::strncpy(interface.ifr_name, "lo", IFNAMSIZ - 1);
        const bool ligado = ::ioctl(s, SIOCGIFFLAGS, &interface) == 0 &&
                            (interface.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(s, SIOCSIFFLAGS, &interface) == 0);
        ::close(s);
        if (!ligado) throw std::runtime_error("não foi possível ligar a interface lo do namespace");
    }
    static int escutar(int porta)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        endereco.sin_port = htons(static_cast<uint16_t>(porta));
        if (::bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 || ::listen(s, 64) != 0) {
            ::close(s);
            throw std::runtime_error("porta " + std::to_string(porta) + " indisponível no namespace");
        }
        return s;
    }
    void servir()
    {
        for (;;) {
            std::packaged_task<void()> tarefa;
            {
                std::unique_lock trava(FTrava);
                FSinal.wait(trava, [this] { return FFim || !FTarefas.empty(); });
                if (FTarefas.empty()) return;
                tarefa = std::move(FTarefas.front());
                FTarefas.pop();
            }
            tarefa();
        }
    }

    std::thread FThread;
    std::mutex FTrava;
    std::condition_variable FSinal;
    std::queue<std::packaged_task<void()>> FTarefas;
    bool FFim = false;
    std::vector<int> FEscutas;  // owned by the relays once they exist
    std::vector<std::unique_ptr<TReleTcp>> FReles;
};
