#pragma once

// Databases for the benchmarks: created from the reference schema with isql-fb (credentials
// through ISC_USER/ISC_PASSWORD in its environment, never on a command line), filled and
// read through the project's own db layer, dropped at the end.

#include <cstdint>
#include <memory>
#include <string>

#include "TrivoDB.h"

// The SYSDBA password of the local server, from /etc/firebird/3.0/SYSDBA.password.
std::string senhaSysdba();

class TBancoBench {
public:
    explicit TBancoBench(const std::string& nome);  // creates it
    ~TBancoBench();                                 // drops it
    TBancoBench(const TBancoBench&) = delete;
    TBancoBench& operator=(const TBancoBench&) = delete;

    const std::string& getCaminho() const { return FCaminho; }
    std::string getUrl() const { return "127.0.0.1/3050:" + FCaminho; }

    // A connection of the db layer; each caller uses its own from one thread.
    std::unique_ptr<TTrivoDataBase> conectar() const;
    // Inserts quantidade pending rows in one transaction (one EXECUTE BLOCK).
    void inserirPendentes(int quantidade, const std::string& prefixoCodigo = "bench") const;
    // Rows still 'N'.
    int contarPendentes(TTrivoDataBase& conexao) const;

private:
    std::string FCaminho;
};
