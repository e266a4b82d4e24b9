#include "untIdentidadeBanco.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "banco.h"

namespace {

constexpr int cPortaFirebird = 3050;
constexpr const char* cEstaMaquina = "loopback";

struct TLiberaEnderecos {
    void operator()(addrinfo* p) const noexcept { freeaddrinfo(p); }
};

std::string minusculas(std::string texto)
{
    std::transform(texto.begin(), texto.end(), texto.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return texto;
}

std::string textoDoEndereco(const sockaddr* endereco)
{
    char texto[INET6_ADDRSTRLEN] = {};
    if (endereco->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(endereco);
        if ((ntohl(v4->sin_addr.s_addr) >> 24) == 127) return cEstaMaquina;
        inet_ntop(AF_INET, &v4->sin_addr, texto, sizeof texto);
    } else if (endereco->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(endereco);
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return cEstaMaquina;
        inet_ntop(AF_INET6, &v6->sin6_addr, texto, sizeof texto);
    }
    return texto;
}

std::set<std::string> enderecos(const std::string& host)
{
    if (host.empty() || minusculas(host) == "localhost") return {cEstaMaquina};
    addrinfo pedido{};
    pedido.ai_family = AF_UNSPEC;
    pedido.ai_socktype = SOCK_STREAM;
    addrinfo* resposta = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &pedido, &resposta) != 0) return {};
    const std::unique_ptr<addrinfo, TLiberaEnderecos> lista(resposta);
    std::set<std::string> resultado;
    for (const addrinfo* item = resposta; item; item = item->ai_next) resultado.insert(textoDoEndereco(item->ai_addr));
    return resultado;
}

bool mesmaMaquina(const std::string& a, const std::string& b)
{
    if (minusculas(a) == minusculas(b)) return true;
    const std::set<std::string> deA = enderecos(a);
    const std::set<std::string> deB = enderecos(b);
    return std::any_of(deA.begin(), deA.end(), [&](const std::string& e) { return deB.count(e) > 0; });
}

int porta(const IBanco& banco) { return banco.getPort() > 0 ? banco.getPort() : cPortaFirebird; }

std::string arquivo(const IBanco& banco)
{
    return std::filesystem::path(banco.getDataBase()).lexically_normal().string();
}

}  // namespace

// The cheap comparisons first: names are resolved only for entries that could be the same.
bool mesmoBanco(const IBanco& a, const IBanco& b)
{
    return porta(a) == porta(b) && arquivo(a) == arquivo(b) && mesmaMaquina(a.getHostName(), b.getHostName());
}
