#include "servidorColetor.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// After the answer, what the client still sends is read and dropped for a short while before
// the close: a close with unread data resets the connection, and the client could lose the
// answer (a 403 or 413 sent before its body was read).
constexpr std::size_t cDescarteMaximo = 1u << 20;
constexpr auto cDescarteTempo = 1000ms;

int milissegundos(time_t segundos, time_t microssegundos)
{
    return static_cast<int>(segundos * 1000 + microssegundos / 1000);
}

bool esperarSocket(int socket, short evento, int tempoMs)
{
    pollfd pfd{socket, evento, 0};
    int pronto = 0;
    do {
        pronto = ::poll(&pfd, 1, tempoMs);
    } while (pronto < 0 && errno == EINTR);
    return pronto > 0;
}

void endereco(int socket, bool remoto, std::string& ip, int& porta)
{
    sockaddr_storage endereco{};
    socklen_t tamanho = sizeof endereco;
    const int lido = remoto ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&endereco), &tamanho)
                            : ::getsockname(socket, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
    if (lido != 0) return;
    char texto[INET6_ADDRSTRLEN] = {};
    if (endereco.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&endereco);
        ::inet_ntop(AF_INET, &v4->sin_addr, texto, sizeof texto);
        porta = ntohs(v4->sin_port);
    } else if (endereco.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&endereco);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, texto, sizeof texto);
        porta = ntohs(v6->sin6_port);
    }
    ip = texto;
}

// A socket stream like httplib's own, with a budget of bytes that it hands out: a read past it
// fails. Buffered, because httplib reads a line one byte at a time.
class TFluxoLimitado final : public httplib::Stream {
public:
    TFluxoLimitado(int aSocket, int aEsperaLeituraMs, int aEsperaEscritaMs, std::size_t aPermitidos)
        : FSocket(aSocket), FEsperaLeituraMs(aEsperaLeituraMs), FEsperaEscritaMs(aEsperaEscritaMs),
          FPermitidos(aPermitidos)
    {
    }

    bool is_readable() const override { return FInicio < FFim || esperarSocket(FSocket, POLLIN, FEsperaLeituraMs); }
    bool is_writable() const override { return esperarSocket(FSocket, POLLOUT, FEsperaEscritaMs); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (FPermitidos == 0) return -1;
        if (FInicio == FFim) {
            if (!is_readable()) return -1;
            const ssize_t lidos = ::recv(FSocket, FBuffer, sizeof FBuffer, 0);
            if (lidos <= 0) return lidos;
            FInicio = 0;
            FFim = static_cast<std::size_t>(lidos);
        }
        const std::size_t entregues = std::min({size, FFim - FInicio, FPermitidos});
        std::memcpy(ptr, FBuffer + FInicio, entregues);
        FInicio += entregues;
        FPermitidos -= entregues;
        FLidos += entregues;
        return static_cast<ssize_t>(entregues);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable()) return -1;
        const ssize_t escritos = ::send(FSocket, ptr, size, MSG_NOSIGNAL);
        if (escritos > 0) FEscritos += static_cast<std::size_t>(escritos);
        return escritos;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { endereco(FSocket, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { endereco(FSocket, false, ip, port); }
    socket_t socket() const override { return FSocket; }

    void permitirMais(std::size_t bytes) noexcept { FPermitidos += bytes; }
    std::size_t getLidos() const noexcept { return FLidos; }
    std::size_t getEscritos() const noexcept { return FEscritos; }

private:
    int FSocket;
    int FEsperaLeituraMs;
    int FEsperaEscritaMs;
    std::size_t FPermitidos;
    std::size_t FLidos = 0;
    std::size_t FEscritos = 0;
    char FBuffer[4096];
    std::size_t FInicio = 0;
    std::size_t FFim = 0;
};

thread_local std::string tEnderecoAtual;

void descartarRestoEFechar(int socket) noexcept
{
    ::shutdown(socket, SHUT_WR);
    const auto fim = std::chrono::steady_clock::now() + cDescarteTempo;
    char lixo[4096];
    for (std::size_t descartados = 0; descartados < cDescarteMaximo;) {
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
        if (resta.count() <= 0 || !esperarSocket(socket, POLLIN, static_cast<int>(resta.count()))) break;
        const ssize_t lidos = ::recv(socket, lixo, sizeof lixo, 0);
        if (lidos <= 0) break;
        descartados += static_cast<std::size_t>(lidos);
    }
    ::close(socket);
}

}  // namespace

std::string TServidorColetor::enderecoAtual() { return tEnderecoAtual; }

TServidorColetor::TServidorColetor(std::size_t aLimiteCorpo) : FLimiteCorpo(aLimiteCorpo)
{
    set_payload_max_length(FLimiteCorpo);
}

bool TServidorColetor::process_and_close_socket(socket_t sock)
{
    TFluxoLimitado fluxo(sock, milissegundos(read_timeout_sec_, read_timeout_usec_),
                         milissegundos(write_timeout_sec_, write_timeout_usec_), cLimiteCabecalhos);
    // Called once the headers are in: the body's budget, with room for chunk and part framing.
    const auto cabecalhosLidos = [this, &fluxo](httplib::Request&) {
        fluxo.permitirMais(FLimiteCorpo + FLimiteCorpo / 8 + cLimiteCabecalhos);
    };
    int porta = 0;
    tEnderecoAtual.clear();
    fluxo.get_remote_ip_and_port(tEnderecoAtual, porta);
    bool fechada = false;
    bool processado = false;
    try {
        processado = process_request(fluxo, true, fechada, cabecalhosLidos);
    } catch (...) {  // a pool thread must not die of one connection
    }
    if (fluxo.getLidos() > 0 && fluxo.getEscritos() == 0 && FAoDescartar) {
        try {
            FAoDescartar(tEnderecoAtual);
        } catch (...) {
        }
    }
    descartarRestoEFechar(sock);
    return processado;
}
