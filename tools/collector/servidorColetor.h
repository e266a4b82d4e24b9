#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <httplib.h>

// An httplib server that slow or hostile clients cannot starve or confuse.
//
// httplib accepts, then hands every connection to a fixed pool whose threads read the request
// line and headers a byte at a time with a per-read timeout: twenty clients sending one byte
// every two seconds hold the whole pool. Here the accepting thread hands each connection to a
// reception thread instead, which reads the request line and headers of every waiting client
// at once (epoll), within their deadlines, and passes a connection to the worker pool only
// once its head is complete and its framing sound. A worker then reads the body at a minimum
// rate, bounded by the limit given plus a little for its framing, and answers. Connections per
// client address and in all are capped: one more is answered 429 or 503 at once.
//
// Refused without a worker: a request line or headers over their limits (414, 431), a head
// not complete in time (408), Content-Length with Transfer-Encoding, several differing
// Content-Length, a Transfer-Encoding other than chunked, a folded or malformed header name
// (400). One request per connection: whatever follows it is read and dropped, never taken for
// a second request, so nothing can be smuggled behind a body.
//
// Requests and the aoRecusar callback run on the pool's or the reception's threads, several
// at once. The threads run from listen_after_bind until stop() has made it return.
class TServidorColetor : public httplib::Server {
public:
    static constexpr std::size_t cLimiteLinhaPedido = 8u << 10;
    static constexpr std::size_t cLimiteCabecalhos = 16u << 10;  // request line and headers
    static constexpr std::chrono::seconds cPrazoLinhaPedido{5};
    static constexpr std::chrono::seconds cPrazoCabecalhos{10};
    // The body may take this long plus one second per cTaxaMinimaCorpo bytes received.
    static constexpr std::chrono::seconds cFolgaCorpo{5};
    static constexpr std::size_t cTaxaMinimaCorpo = 8u << 10;
    // One address can hold at most a quarter of the workers with slow bodies.
    static constexpr std::size_t cConexoesPorEnderecoPadrao = 16;
    static constexpr std::size_t cConexoesTotais = 1024;
    static constexpr std::size_t cTrabalhadores = 64;

    // status 0: the connection was dropped without an answer (it sent part of a request line).
    using TAoRecusar = std::function<void(const std::string& endereco, int status, const std::string& motivo)>;

    // aConexoesPorEndereco 0: no cap per address (behind a proxy every client has its address).
    explicit TServidorColetor(std::size_t aLimiteCorpo, std::size_t aConexoesPorEndereco = cConexoesPorEnderecoPadrao);
    ~TServidorColetor() override;
    TServidorColetor(const TServidorColetor&) = delete;
    TServidorColetor& operator=(const TServidorColetor&) = delete;

    void setAoRecusar(TAoRecusar aAoRecusar) { FAoRecusar = std::move(aAoRecusar); }
    std::size_t getLimiteCorpo() const noexcept { return FLimiteCorpo; }
    // The client address of the connection that the calling worker serves: a request refused
    // before its headers were parsed carries none of its own.
    static std::string enderecoAtual();
    // Whether the calling worker's client let its body fall under the minimum rate.
    static bool prazoCorpoEsgotado();

    class TRecepcao;
    struct TConexaoPronta;

private:
    bool process_and_close_socket(socket_t sock) override;
    void atender(TConexaoPronta& conexao);
    void recusar(const std::string& endereco, int status, const std::string& motivo) const;

    std::size_t FLimiteCorpo;
    std::size_t FConexoesPorEndereco;
    TAoRecusar FAoRecusar;
    std::unique_ptr<TRecepcao> FRecepcao;  // from listen_after_bind until it returns
};
