#include "untControleServico.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

#include <pthread.h>

namespace {

// How long one wait for a signal lasts before the stop flag is checked again.
constexpr long cEsperaSinalNs = 100'000'000;

sigset_t sinaisControle()
{
    sigset_t sinais;
    sigemptyset(&sinais);
    for (const int sinal : {SIGTERM, SIGINT, SIGTSTP, SIGCONT}) sigaddset(&sinais, sinal);
    return sinais;
}

bool traduzir(int sinal, TPedidoControle& pedido)
{
    switch (sinal) {
    case SIGTERM:
    case SIGINT: pedido = TPedidoControle::parar; return true;
    case SIGTSTP: pedido = TPedidoControle::pausar; return true;
    case SIGCONT: pedido = TPedidoControle::continuar; return true;
    default: return false;
    }
}

}  // namespace

namespace controleServico {

void bloquearSinais()
{
    const sigset_t sinais = sinaisControle();
    const int erro = pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
    if (erro != 0) throw std::runtime_error(std::string("Falha ao bloquear os sinais de controle: ") + std::strerror(erro));
}

}  // namespace controleServico

TDespachanteControle::TDespachanteControle(TAoPedir aAoPedir) : FAoPedir(std::move(aAoPedir)) {}

TDespachanteControle::~TDespachanteControle()
{
    terminate();
    waitFor();
}

void TDespachanteControle::Execute()
{
    const sigset_t sinais = sinaisControle();
    const timespec espera{0, cEsperaSinalNs};
    // A timed wait, so that a stop request is seen without a signal of our own.
    while (!getTerminated()) {
        const int sinal = sigtimedwait(&sinais, nullptr, &espera);
        TPedidoControle pedido;
        if (sinal > 0 && traduzir(sinal, pedido)) FAoPedir(pedido);
    }
}
