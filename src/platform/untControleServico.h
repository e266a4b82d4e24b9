#pragma once

#include <functional>

#include "untAcordador.h"
#include "untThread.h"

// Control requests of the service manager. Under systemd (or by hand) they arrive as
// signals: SIGTERM and SIGINT stop, SIGTSTP pauses, SIGCONT continues, SIGHUP reloads the
// configuration.
enum class TPedidoControle { parar, pausar, continuar, recarregar };

namespace controleServico {

// Blocks the control signals in the calling thread, and so in every thread created from
// it afterwards. Must run first thing in main, before any thread exists (libraries start
// threads too): a control signal delivered to another thread would stop or kill the process
// instead of reaching the dispatcher. Throws std::runtime_error when the mask cannot be set.
void bloquearSinais();
// SIGPIPE, SIGUSR1, SIGUSR2 and SIGXFSZ would end the process without its stop lines: they are
// ignored, for every thread.
void ignorarSinais();

}  // namespace controleServico

// The control dispatcher: a thread that takes the blocked control signals and hands each
// one, as a request, to FAoPedir on this thread. Owned by the program entry, started after
// the service object exists, told to stop when the service has stopped.
class TDespachanteControle final : public TThread {
public:
    using TAoPedir = std::function<void(TPedidoControle)>;

    // Throws std::runtime_error when the signal descriptor cannot be created; call after
    // bloquearSinais().
    explicit TDespachanteControle(TAoPedir aAoPedir);
    ~TDespachanteControle() override;

protected:
    void Execute() override;
    void interromperEspera() noexcept override;

private:
    void pedir(TPedidoControle pedido) noexcept;

    const TAoPedir FAoPedir;
    int FSinais = -1;  // signalfd of the control signals
    TAcordador FAcordador;
};
