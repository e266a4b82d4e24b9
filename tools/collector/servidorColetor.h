#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <httplib.h>

// An httplib server whose every connection reads a bounded number of bytes: the request line
// and headers within cLimiteCabecalhos, the body within the limit given plus a little for its
// framing. httplib's own line readers grow without bound on a line that never ends (a header,
// a chunk size, a part header); past the budget a read fails instead, and the connection is
// closed. One request per connection: the budget belongs to it, and the upload client opens
// a connection per document anyway.
//
// Requests run on httplib's pool threads; aoDescartar runs there too, for a connection that
// sent something but got no answer (it never finished its request line).
class TServidorColetor : public httplib::Server {
public:
    static constexpr std::size_t cLimiteCabecalhos = 64u << 10;
    using TAoDescartar = std::function<void(const std::string& endereco)>;

    explicit TServidorColetor(std::size_t aLimiteCorpo);
    void setAoDescartar(TAoDescartar aAoDescartar) { FAoDescartar = std::move(aAoDescartar); }
    std::size_t getLimiteCorpo() const noexcept { return FLimiteCorpo; }
    // The client address of the connection that the calling pool thread serves: a request
    // refused before its headers were read carries none of its own.
    static std::string enderecoAtual();

private:
    bool process_and_close_socket(socket_t sock) override;

    std::size_t FLimiteCorpo;
    TAoDescartar FAoDescartar;
};
