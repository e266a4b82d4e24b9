#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "untSegredos.h"

// The state of one configured database as the service manager's status line shows it.
struct TEstadoBanco {
    std::string descricao;
    bool ativo = false;
    std::string motivo;  // why it is not active; empty when it is
};

// One line for systemd's STATUS: "3 bancos: 2 ativos, 1 em falha (Loja B: <motivo>)".
// Reasons are put on one line and cut, and at most three failures are named, so that the
// line stays readable in `systemctl status`.
std::string formatarStatus(const std::vector<TEstadoBanco>& estados);

// Sends STATUS to systemd whenever the line changes: the databases' states, or "Pausado"
// while the service is paused; nothing before READY, so that the manager reads them in that
// order. Any thread may call.
class TNotificadorStatus {
public:
    // aSegredos are masked in every line sent.
    explicit TNotificadorStatus(std::shared_ptr<const TSegredos> aSegredos = {}) : FSegredos(std::move(aSegredos)) {}

    // Sends READY, then the status line.
    void notificarPronto();
    void notificarEstados(const std::vector<TEstadoBanco>& estados);
    void notificarPausa(bool pausado);

private:
    void enviar();  // with FTrava held

    const std::shared_ptr<const TSegredos> FSegredos;
    std::mutex FTrava;
    std::string FEnviado;
    std::string FEstados = "Em execução";  // until the first load has reported
    bool FPausado = false;
    bool FPronto = false;
};
