#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "arquivoBanco.h"
#include "untThread.h"
#include "untSondaTcp.h"

class IBanco;

// One database as the service tells it apart: the machine of its server and the file as
// that server names it once attached. Known only after attaching: two entries written
// differently (a server alias, a symbolic or hard link, another name of the host) are found
// to be one database then, and two that read alike on different machines are not.
struct TIdentidadeBanco {
    std::set<std::string> servidor;  // the server's addresses, sondaTcp::cEstaMaquina for this machine
    TArquivoBanco arquivo;
};

// The same file on the same machine: the server addresses overlap and the servers gave the
// same name and creation time. The port is not compared: a file on one machine is one
// database whichever port reached it.
bool mesmoBanco(const TIdentidadeBanco& a, const TIdentidadeBanco& b);

// The addresses of the entry's server, once a connection to its port (none given: 3050)
// has been accepted within limite (see sondaTcp::sondar): the client library would block
// for minutes on a host that drops SYN packets. An empty host is this machine, reached
// without the network, and is not tried. Throws std::runtime_error when nothing answers or
// interrompido() holds.
std::set<std::string> sondarServidor(const IBanco& banco, std::chrono::milliseconds limite,
                                     const sondaTcp::TInterrompido& interrompido);

// Which entry drives which database: a worker claims its database once attached and before
// it starts, and releases it once stopped, so that one database never has two workers.
// Shared by the supervisor's per-database threads; safe from any thread.
class TRegistroBancos {
public:
    // Nothing when descricao now drives the database; else the description of the entry
    // that already does.
    std::optional<std::string> ocupar(const TIdentidadeBanco& identidade, const std::string& descricao);
    // By the entry that claimed it, after its worker has stopped. Wakes whoever waits in
    // aguardarLivre.
    void liberar(const TIdentidadeBanco& identidade);
    bool ocupado(const TIdentidadeBanco& identidade);
    // Sleeps on execucao (the calling thread) until prazo or a stop, or until the entry
    // descricao itself releases the database; returns at once when it is free. A worker that a
    // reload left behind in a stuck call lets its database go whenever that call ends: the new
    // worker of the same entry takes it then, not at its next look. (Another entry that drives
    // the database is not followed so closely: after an outage it comes back on its own
    // schedule, and the two entries do not take turns.)
    void aguardarLivre(const TIdentidadeBanco& identidade, const std::string& descricao, IExecucao& execucao,
                       std::chrono::steady_clock::time_point prazo);

private:
    struct TEspera {
        IExecucao* execucao;
        const std::string& descricao;
        std::atomic<bool> liberado{false};
    };
    bool ocupadoSemTrava(const TIdentidadeBanco& identidade) const;

    struct TOcupacao {
        TIdentidadeBanco identidade;
        std::string descricao;
    };

    std::mutex FTrava;
    std::vector<TOcupacao> FOcupados;  // under FTrava
    std::vector<TEspera*> FEsperas;    // under FTrava; woken under it, so none is gone meanwhile
};
