#include "untControleServico.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "untExcecao.h"

namespace {

sigset_t sinaisControle()
{
    sigset_t sinais;
    sigemptyset(&sinais);
    for (const int sinal : {SIGTERM, SIGINT, SIGTSTP, SIGCONT, SIGHUP}) sigaddset(&sinais, sinal);
    return sinais;
}

bool traduzir(int sinal, TPedidoControle& pedido)
{
    switch (sinal) {
    case SIGTERM:
    case SIGINT: pedido = TPedidoControle::parar; return true;
    case SIGTSTP: pedido = TPedidoControle::pausar; return true;
    case SIGCONT: pedido = TPedidoControle::continuar; return true;
    case SIGHUP: pedido = TPedidoControle::recarregar; return true;
    default: return false;
    }
}

}  // namespace

namespace controleServico {

void ignorarSinais()
{
    struct sigaction ignorar {};
    ignorar.sa_handler = SIG_IGN;
    sigemptyset(&ignorar.sa_mask);
    // SIGXFSZ too: a file-size limit must fail the write with its error, not end the process.
    for (const int sinal : {SIGPIPE, SIGUSR1, SIGUSR2, SIGXFSZ}) sigaction(sinal, &ignorar, nullptr);
}

void bloquearSinais()
{
    const sigset_t sinais = sinaisControle();
    const int erro = pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
    if (erro != 0) throw std::runtime_error(std::string("Falha ao bloquear os sinais de controle: ") + std::strerror(erro));
}

}  // namespace controleServico

TDespachanteControle::TDespachanteControle(TAoPedir aAoPedir) : FAoPedir(std::move(aAoPedir))
{
    const sigset_t sinais = sinaisControle();
    FSinais = ::signalfd(-1, &sinais, SFD_CLOEXEC | SFD_NONBLOCK);
    if (FSinais < 0) throw std::runtime_error(std::string("Falha ao criar signalfd: ") + std::strerror(errno));
}

TDespachanteControle::~TDespachanteControle()
{
    terminate();
    waitFor();
    ::close(FSinais);
}

void TDespachanteControle::interromperEspera() noexcept { FAcordador.acordar(); }

// A request that fails is reported and the next signal is still taken: a dispatcher that
// ended here would leave the process deaf to its stop signal.
void TDespachanteControle::pedir(TPedidoControle pedido) noexcept
{
    try {
        FAoPedir(pedido);
    } catch (...) {
        std::fprintf(stderr, "Falha ao tratar o sinal de controle: %s\n", textoDaExcecao());
    }
}

// Sleeps until a control signal or a stop request arrives: no timeout, nothing to poll for.
void TDespachanteControle::Execute()
{
    pollfd descritores[] = {{FSinais, POLLIN, 0}, {FAcordador.getDescritor(), POLLIN, 0}};
    while (!getTerminated()) {
        if (::poll(descritores, 2, -1) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("Falha ao esperar sinais: ") + std::strerror(errno));
        signalfd_siginfo info{};
        while (::read(FSinais, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            TPedidoControle pedido;
            if (traduzir(static_cast<int>(info.ssi_signo), pedido)) pedir(pedido);
        }
    }
}
