#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "arquivoBanco.h"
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
    // By the entry that claimed it, after its worker has stopped.
    void liberar(const TIdentidadeBanco& identidade);
    bool ocupado(const TIdentidadeBanco& identidade);

private:
    struct TOcupacao {
        TIdentidadeBanco identidade;
        std::string descricao;
    };

    std::mutex FTrava;
    std::vector<TOcupacao> FOcupados;  // under FTrava
};
