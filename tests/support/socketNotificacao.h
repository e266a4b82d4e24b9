#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "esperar.h"

// The systemd side of sd_notify: a datagram socket whose messages the test reads.
class TSocketNotificacao {
public:
    // bufferRecepcao > 0 makes the socket's queue that small: a manager that falls behind.
    explicit TSocketNotificacao(const std::filesystem::path& caminho, int bufferRecepcao = 0) : FCaminho(caminho)
    {
        FSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (bufferRecepcao > 0)
            ::setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &bufferRecepcao, sizeof bufferRecepcao);
        sockaddr_un endereco{};
        endereco.sun_family = AF_UNIX;
        std::strncpy(endereco.sun_path, caminho.c_str(), sizeof endereco.sun_path - 1);
        if (::bind(FSocket, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0)
            throw std::runtime_error("bind do socket de notificação falhou");
    }
    ~TSocketNotificacao()
    {
        ::close(FSocket);
        std::filesystem::remove(FCaminho);
    }
    // Waits until a message equal to texto arrives; the messages before it are consumed.
    bool esperar(const std::string& texto)
    {
        return esperarAte([&] {
            pollfd p{FSocket, POLLIN, 0};
            while (::poll(&p, 1, 0) > 0) {
                char buffer[512];
                const ssize_t lidos = ::recv(FSocket, buffer, sizeof buffer, 0);
                if (lidos <= 0) continue;
                FHistorico.emplace_back(buffer, static_cast<std::size_t>(lidos));
                if (FHistorico.back() == texto) return true;
            }
            return false;
        });
    }

    // Messages waiting now, without waiting for more.
    std::vector<std::string> pendentes()
    {
        std::vector<std::string> mensagens;
        pollfd p{FSocket, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            char buffer[512];
            const ssize_t lidos = ::recv(FSocket, buffer, sizeof buffer, 0);
            if (lidos > 0) mensagens.emplace_back(buffer, static_cast<std::size_t>(lidos));
        }
        FHistorico.insert(FHistorico.end(), mensagens.begin(), mensagens.end());
        return mensagens;
    }
    // Every message read so far, by any of the calls above.
    const std::vector<std::string>& historico() const { return FHistorico; }
    // Waits for a message that starts with prefixo; returns it, or "" after the limit.
    std::string esperarPrefixo(const std::string& prefixo)
    {
        std::string achada;
        esperarAte([&] {
            for (const std::string& mensagem : pendentes())
                if (mensagem.starts_with(prefixo)) achada = mensagem;
            return !achada.empty();
        });
        return achada;
    }

private:
    std::filesystem::path FCaminho;
    int FSocket = -1;
    std::vector<std::string> FHistorico;
};
