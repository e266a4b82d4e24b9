#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "armazemDocumentos.h"

struct pg_conn;

// The shared store: every document in one PostgreSQL table, its Idempotency-Key the primary
// key, with its digest and the time it arrived. The database decides, one transaction per
// document (INSERT ... ON CONFLICT DO NOTHING), so any number of collectors on one database
// store each block once. A document without a key gets a random one of its own.
//
// Connections are made on demand and kept for the next document; one that failed is dropped,
// so the store recovers by itself when the database is back. Shared by the server's worker
// threads, each using a connection of its own at a time.
class TArmazemPostgres final : public IArmazemDocumentos {
public:
    static constexpr const char* cTabela = "documentos_log_error";

    // aUri: a libpq connection URI or key=value string. Throws std::runtime_error when it is
    // malformed; a database that cannot be reached yet is no error here.
    explicit TArmazemPostgres(std::string aUri);
    ~TArmazemPostgres() override;
    TArmazemPostgres(const TArmazemPostgres&) = delete;
    TArmazemPostgres& operator=(const TArmazemPostgres&) = delete;

    TArmazenado armazenar(const std::string& chave, std::string_view conteudo) override;

private:
    struct TFecharConexao {
        void operator()(pg_conn* conexao) const noexcept;
    };
    using TConexao = std::unique_ptr<pg_conn, TFecharConexao>;

    struct TConexaoTomada {
        TConexao conexao;
        bool guardada;  // kept from an earlier document, not made now
    };
    // A kept connection when there is one, else a new one.
    TConexaoTomada tomarConexao();
    TArmazenado armazenarCom(TConexao conexao, const std::string& chave, const std::string& resumo,
                             std::string_view conteudo);
    void devolverConexao(TConexao conexao);
    TConexao conectar() const;

    std::string FUri;
    std::mutex FTrava;
    std::vector<TConexao> FLivres;
};
