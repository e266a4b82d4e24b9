#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// The proxy of one upload, taken from the configuration's proxy section when it is active.
struct TProxyEnvio {
    std::string host;
    int porta = 0;
    std::string usuario;
    std::string senha;  // sent as basic proxy credentials; never part of a message
};

struct TPedidoEnvio {
    std::string url;
    std::optional<TProxyEnvio> proxy;  // empty: a direct connection, whatever the environment says
    std::chrono::seconds timeoutConexao{30};
    std::chrono::seconds timeoutEnvio{300};  // the whole request, so that a stop is never held forever
    std::string chaveIdempotencia;  // sent as the Idempotency-Key header; empty: no such header
};

class TArquivoDocumento;

// Sets up the HTTP client library and what it uses (the TLS library) for the whole process:
// once, from the main thread at program start, before any other thread exists, as libcurl
// asks (its set-up is not thread-safe and reaches into other libraries). Its memory, a few MB
// of TLS tables, then belongs to the idle process from the start instead of appearing at
// the first upload. A later call does nothing; the uploads call it too, for programs (the
// tests) that never made the first call. Throws std::runtime_error when the library fails.
void iniciarBibliotecaEnvio();
// Drops what the uploads left in the calling thread's own library state (OpenSSL keeps a random
// generator per thread, made by the first multipart boundary); the next upload makes it again.
void liberarEstadoEnvioDaThread() noexcept;

// An upload that did not end in 200. getStatus: the final answer's HTTP status; 0 when none
// came (curl's own error, a redirect refused, the document unreadable).
class TFalhaEnvio : public std::runtime_error {
public:
    TFalhaEnvio(const std::string& mensagem, long aStatus, std::string aResposta = {})
        : std::runtime_error(mensagem), FStatus(aStatus), FResposta(std::move(aResposta))
    {
    }
    long getStatus() const noexcept { return FStatus; }
    // The final answer's body as the message quotes it (empty without one).
    const std::string& getResposta() const noexcept { return FResposta; }
    // The endpoint refuses this document for what it holds, and would refuse it again: a 4xx,
    // but neither a timeout nor a rate limit (408, 429), which pass, nor an answer about the
    // request's address, token or credentials (401, 403, 404, 405, 407, 410), which no
    // document would pass either. Anything else is an outage: the same document may pass later.
    bool getRecusaDefinitiva() const noexcept;

private:
    long FStatus;
    std::string FResposta;
};

// Posts the log-error document as the multipart part "arquivo" (its file name, "text/xml"),
// its bytes read through the document's own descriptor, with the block's Idempotency-Key
// header when the request has one (on every hop). A redirect (301, 302, 303, 307, 308;
// at most 10) repeats the same POST to its target; one to another protocol than http/https,
// or from https to http, fails the upload. Returns only when the final response's status is
// 200; otherwise throws TFalhaEnvio: "Falha ao enviar arquivo: (<status>) <status line>;
// resposta: <body>" for a completed request (the line without control characters, the
// body's first 200 characters with its control characters and blanks run into one blank,
// each at most 200 characters; no "; resposta" for an empty body), "Falha ao enviar arquivo:
// <curl's reason>" when none completed. The document is closed
// and removed on every path, after the request's resources are released. Any thread may call
// it; every call has its own client.
void enviarArquivoLogError(std::unique_ptr<TArquivoDocumento> arquivo, const TPedidoEnvio& pedido);

// The final answer of testarEnvio.
struct TRespostaTeste {
    long status;
    std::string linhaStatus;  // without control characters, at most 200 characters
};

// Asks the upload URL with OPTIONS, by the same way as an upload (proxy, the same redirects
// and the same refusals of a redirect, connect timeout), so that nothing is uploaded. Returns
// the final answer, whatever its status; throws std::runtime_error "Falha ao conectar:
// <reason>" when none came (curl's own error text: refused, TLS, timeout).
TRespostaTeste testarEnvio(TPedidoEnvio pedido);
