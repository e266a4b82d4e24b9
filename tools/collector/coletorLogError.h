#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "armazemDocumentos.h"
#include "armazemPostgres.h"
#include "servidorColetor.h"

// What the collector learnt from one log-error document.
struct TValidacaoDocumento {
    bool valido = false;
    std::string motivo;         // why it was refused; empty when valid
    std::size_t linhas = 0;     // logError elements
    std::string chaveEmpresa;
};

// One document accepted and stored.
struct TDocumentoRecebido {
    std::filesystem::path arquivo;   // where it was stored
    std::string nomeEnviado;         // the part's file name as the client sent it
    std::size_t linhas = 0;
    std::string chaveEmpresa;
    std::string chaveIdempotencia;   // empty when the client sent none
    std::string_view conteudo;  // the document's bytes, valid during the aoReceber call only
    std::chrono::steady_clock::time_point recebidoEm;
};

// Checks that a text is a well-formed log-error document: well-formed XML 1.0 in UTF-8 to a
// strict parser (libxml2, no recovery), root trivoLogError with empresa
// (chaveEmpresa, cnpjEmpresa) and logErrors holding 1 to 500 logError elements, each with
// the 21 value elements in their order, no attributes anywhere. Any depth of nesting is
// walked without recursion.
TValidacaoDocumento validarDocumentoLogError(const std::string& conteudo);

// Whether the bytes are well-formed XML 1.0 in UTF-8 to a strict parser: invalid UTF-8,
// characters XML forbids (U+FFFE, most C0 controls), another declared encoding and any
// well-formedness error refuse them. Empty when they are, else the reason in one line.
std::string conferirXmlEstrito(std::string_view conteudo);

// Keeps the process's large buffers (request bodies of several hundred KiB) on the heap for
// reuse, instead of mapping and faulting in fresh pages for every request.
void ajustarMemoriaParaDocumentosGrandes();

// What a client's text becomes in an output line: control characters (C0, DEL, C1) left out,
// bytes that are not UTF-8 shown as "?", cut after maximo bytes with "...".
std::string textoParaSaida(std::string_view texto, std::size_t maximo = 200);

// The body of one request may not pass this, unless the program is told otherwise.
constexpr std::size_t cLimiteCorpoPadrao = 4u << 20;

// Options of the collection endpoint; the forced status and the delay let tests and
// benchmarks play an endpoint that refuses or answers slowly.
struct TOpcoesColetor {
    std::string token;
    std::filesystem::path diretorio;      // empty: documents are checked but not stored
    int statusForcado = 0;                // 0: 200 for an accepted document
    std::chrono::milliseconds atraso{0};  // wait before answering
    std::string banco;                    // a PostgreSQL URI: the store instead of diretorio
};

// The reference log-error collection endpoint: POST /<token>/gravarLogError.php with the
// multipart part "arquivo". An accepted document is stored once per Idempotency-Key (a block
// sent again with the same content is answered 200 and not stored again, other content under
// a known key 409 and the first copy stays; see IArmazemDocumentos) and reported to aoReceber.
// A store that cannot be reached answers 503: nothing is stored and the client sends again. A wrong token, a malformed key, a body over the server's limit, a missing part or
// a malformed document gets a 4xx with the reason and nothing is stored; token, key and a
// declared length are judged before the body is read. Every answer, and every connection
// dropped without one, is one line to aoRegistrar: local time, client address, status and
// what happened, client text made safe to print. Never the token.
//
// The callbacks run on the server's pool threads, several at once. Shared by the
// TrivoLogErrorCollector program, the tests and the benchmarks.
class TColetorLogError {
public:
    using TAoReceber = std::function<void(const TDocumentoRecebido&)>;
    using TAoRegistrar = std::function<void(const std::string& linha)>;
    // Throws std::runtime_error when the storage directory cannot be prepared or the
    // database's URI is malformed (a database that is down is waited for, not refused).
    TColetorLogError(TOpcoesColetor aOpcoes, TAoReceber aAoReceber, TAoRegistrar aAoRegistrar = nullptr);

    void registrar(TServidorColetor& servidor);
    std::size_t getRepetidos() const noexcept { return FRepetidos; }
    std::size_t getConflitos() const noexcept { return FConflitos; }

private:
    struct TResposta {
        int status;
        std::string texto;
    };
    struct TCorpo {
        bool lido = false;
        bool excedeu = false;
        bool temParte = false;
        std::string nomeEnviado;
        std::string conteudo;
    };
    std::optional<TResposta> decidirAntesDoCorpo(const httplib::Request& req) const;
    TResposta tratar(const httplib::Request& req, const httplib::ContentReader& leitor);
    TCorpo lerCorpo(const httplib::Request& req, const httplib::ContentReader& leitor) const;
    TResposta aceitar(const std::string& chave, const TCorpo& corpo);
    TResposta armazenar(const std::string& chave, const TCorpo& corpo, const TValidacaoDocumento& validacao);
    void registrarLinha(const std::string& endereco, const std::string& status, const std::string& texto) const;

    TOpcoesColetor FOpcoes;
    TAoReceber FAoReceber;
    TAoRegistrar FAoRegistrar;
    std::shared_ptr<IArmazemDocumentos> FArmazem;
    std::size_t FLimiteCorpo = cLimiteCorpoPadrao;
    std::atomic<std::size_t> FRepetidos{0};
    std::atomic<std::size_t> FConflitos{0};
};
