#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "untSegredos.h"

// The state of one configured database as the service manager's status line shows it.
enum class TSituacaoBanco {
    conectando,       // its first connection is being made
    ativo,            // connected; its last block was accepted, or nothing is pending
    ativoSemEventos,  // delivering by polling: the event channel cannot be set up
    pausado,          // the service is paused and the database holds
    emFalha           // it cannot connect, lost its connection, or its uploads fail
};

struct TEstadoBanco {
    std::string descricao;
    TSituacaoBanco situacao = TSituacaoBanco::conectando;
    std::string motivo;  // why it is failing; empty otherwise
};

// One line for systemd's STATUS: "3 bancos: 1 ativo, 1 conectando (Loja C), 1 em falha
// (Loja B: envio recusado 403)". The active ones are always counted, the other states only
// when some database is in them; at most three databases are named per state and the rest
// counted, and reasons are put on one line and cut, so that the line stays short in
// `systemctl status` with hundreds of databases.
std::string formatarStatus(const std::vector<TEstadoBanco>& estados);

// Sends STATUS to systemd whenever the line changes: the databases' states, after "Pausado - "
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
