#include "untSondaTcp.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <signal.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace sondaTcp {

namespace {

using TRelogio = std::chrono::steady_clock;

// Short enough that a stop request is seen at once, long enough to cost nothing.
constexpr std::chrono::milliseconds cFatia{50};

struct TLiberaEnderecos {
    void operator()(addrinfo* p) const noexcept { freeaddrinfo(p); }
};
struct TLiberaInterfaces {
    void operator()(ifaddrs* p) const noexcept { freeifaddrs(p); }
};

class TSocket {
public:
    explicit TSocket(int aDescritor) : FDescritor(aDescritor) {}
    ~TSocket()
    {
        if (FDescritor >= 0) ::close(FDescritor);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    int get() const noexcept { return FDescritor; }

private:
    int FDescritor;
};

// Completions of the C library's asynchronous resolver. glibc's gai_suspend with a time limit
// is unsafe: a request that completes just as the wait times out is then notified through the
// waiter's stack after it has returned (SIGSEGV in __gai_notify with a few hundred databases
// attaching at once). So no request has a waiter of the library's: each completion notifies
// this one condition, on a thread the library starts for it, and every waiter looks at its own
// request. Nothing here points at a request, so one given up on may complete at any time.
std::mutex GTravaResolvidas;
std::condition_variable GResolvidas;

void avisarResolvida(sigval) noexcept
{
    { std::lock_guard trava(GTravaResolvidas); }
    GResolvidas.notify_all();
}

// One request of the C library's asynchronous resolver. Its texts and hints must stay where
// they are until the resolver has finished with it, even after the caller gave up.
struct TResolucao {
    std::string host;
    std::string porta;
    addrinfo pedido{};
    gaicb controle{};

    TResolucao(std::string aHost, std::string aPorta) : host(std::move(aHost)), porta(std::move(aPorta))
    {
        pedido.ai_family = AF_UNSPEC;
        pedido.ai_socktype = SOCK_STREAM;
        controle.ar_name = host.c_str();
        controle.ar_service = porta.c_str();
        controle.ar_request = &pedido;
    }
    TResolucao(const TResolucao&) = delete;
    TResolucao& operator=(const TResolucao&) = delete;
    ~TResolucao()
    {
        if (controle.ar_result) freeaddrinfo(controle.ar_result);
    }
    bool emAndamento() { return gai_error(&controle) == EAI_INPROGRESS; }
};

// Requests given up on while the resolver still worked on them; freed by a later call.
std::mutex GTravaAbandonadas;
std::vector<std::unique_ptr<TResolucao>> GAbandonadas;

void abandonar(std::unique_ptr<TResolucao> resolucao)
{
    std::lock_guard trava(GTravaAbandonadas);
    std::erase_if(GAbandonadas, [](const std::unique_ptr<TResolucao>& r) { return !r->emAndamento(); });
    if (gai_cancel(&resolucao->controle) != EAI_NOTCANCELED) return;  // done or cancelled: freed here
    GAbandonadas.push_back(std::move(resolucao));
}

std::string destino(const std::string& host, const std::string& porta) { return host + "/" + porta; }

bool esgotou(TRelogio::time_point prazo, const TInterrompido& interrompido)
{
    return TRelogio::now() >= prazo || (interrompido && interrompido());
}

std::chrono::milliseconds proximaFatia(TRelogio::time_point prazo)
{
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - TRelogio::now());
    return std::clamp(resta, std::chrono::milliseconds(0), cFatia);
}

[[noreturn]] void falharPorTempo(const std::string& host, const std::string& porta,
                                 const TInterrompido& interrompido, std::chrono::milliseconds limite)
{
    if (interrompido && interrompido())
        throw std::runtime_error(fmt::format("Conexão com {} interrompida", destino(host, porta)));
    throw std::runtime_error(fmt::format("O servidor {} não respondeu em {} s", destino(host, porta),
                                         std::chrono::duration_cast<std::chrono::seconds>(limite).count()));
}

// An address written as numbers needs no resolver (and no thread of the C library's): the
// common case of a database configured by its IP. Empty for a name.
std::unique_ptr<addrinfo, TLiberaEnderecos> resolverNumerico(const std::string& host, const std::string& porta)
{
    addrinfo pedido{};
    pedido.ai_family = AF_UNSPEC;
    pedido.ai_socktype = SOCK_STREAM;
    pedido.ai_flags = AI_NUMERICHOST;
    addrinfo* enderecos = nullptr;
    if (getaddrinfo(host.c_str(), porta.c_str(), &pedido, &enderecos) != 0) return nullptr;
    return std::unique_ptr<addrinfo, TLiberaEnderecos>(enderecos);
}

std::unique_ptr<addrinfo, TLiberaEnderecos> resolver(const std::string& host, const std::string& porta,
                                                     TRelogio::time_point prazo, const TInterrompido& interrompido,
                                                     std::chrono::milliseconds limite)
{
    if (auto numerico = resolverNumerico(host, porta)) return numerico;
    auto resolucao = std::make_unique<TResolucao>(host, porta);
    gaicb* lista[] = {&resolucao->controle};
    sigevent aviso{};
    aviso.sigev_notify = SIGEV_THREAD;
    aviso.sigev_notify_function = avisarResolvida;
    if (const int erro = getaddrinfo_a(GAI_NOWAIT, lista, 1, &aviso); erro != 0)
        throw std::runtime_error(fmt::format("Falha ao resolver {}: {}", host, gai_strerror(erro)));
    for (;;) {
        {
            std::unique_lock trava(GTravaResolvidas);
            if (GResolvidas.wait_for(trava, proximaFatia(prazo), [&] { return !resolucao->emAndamento(); })) break;
        }
        if (esgotou(prazo, interrompido)) {
            abandonar(std::move(resolucao));
            falharPorTempo(host, porta, interrompido, limite);
        }
    }
    if (const int erro = gai_error(&resolucao->controle); erro != 0)
        throw std::runtime_error(fmt::format("Falha ao resolver {}: {}", host, gai_strerror(erro)));
    std::unique_ptr<addrinfo, TLiberaEnderecos> enderecos(resolucao->controle.ar_result);
    resolucao->controle.ar_result = nullptr;
    return enderecos;
}

// 0 when connected; the errno of a refusal or an unreachable address; ETIMEDOUT when the
// address stayed silent until the limit or the interruption.
int conectar(const addrinfo& endereco, TRelogio::time_point prazo, const TInterrompido& interrompido)
{
    const TSocket socket(::socket(endereco.ai_family, endereco.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                  endereco.ai_protocol));
    if (socket.get() < 0) return errno;
    if (::connect(socket.get(), endereco.ai_addr, endereco.ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    for (;;) {
        if (esgotou(prazo, interrompido)) return ETIMEDOUT;
        pollfd espera{socket.get(), POLLOUT, 0};
        const int prontos = ::poll(&espera, 1, static_cast<int>(proximaFatia(prazo).count()));
        if (prontos < 0 && errno != EINTR) return errno;
        if (prontos <= 0) continue;
        int erro = 0;
        socklen_t tamanho = sizeof erro;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &erro, &tamanho) != 0) return errno;
        return erro;  // closed with a plain FIN below: the server takes it as a client that left
    }
}

std::string textoEndereco(const sockaddr* endereco)
{
    char texto[INET6_ADDRSTRLEN] = {};
    if (endereco->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(endereco)->sin_addr, texto, sizeof texto);
    else if (endereco->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(endereco)->sin6_addr, texto, sizeof texto);
    return texto;
}

bool loopback(const sockaddr* endereco)
{
    if (endereco->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(endereco)->sin_addr.s_addr) >> 24) == 127;
    if (endereco->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(endereco)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

// Read at every call: interfaces come and go.
std::set<std::string> enderecosDestaMaquina()
{
    ifaddrs* lista = nullptr;
    if (::getifaddrs(&lista) != 0) return {};
    const std::unique_ptr<ifaddrs, TLiberaInterfaces> dono(lista);
    std::set<std::string> enderecos;
    for (const ifaddrs* item = lista; item; item = item->ifa_next)
        if (item->ifa_addr) enderecos.insert(textoEndereco(item->ifa_addr));
    enderecos.erase("");
    return enderecos;
}

std::set<std::string> enderecosResolvidos(const addrinfo* lista)
{
    const std::set<std::string> locais = enderecosDestaMaquina();
    std::set<std::string> enderecos;
    for (const addrinfo* item = lista; item; item = item->ai_next) {
        const std::string texto = textoEndereco(item->ai_addr);
        enderecos.insert(loopback(item->ai_addr) || locais.count(texto) ? std::string(cEstaMaquina) : texto);
    }
    return enderecos;
}

}  // namespace

std::set<std::string> sondar(const std::string& host, const std::string& porta, std::chrono::milliseconds limite,
                             const TInterrompido& interrompido)
{
    const TRelogio::time_point prazo = TRelogio::now() + limite;
    const auto enderecos = resolver(host, porta, prazo, interrompido, limite);
    int ultimoErro = EHOSTUNREACH;
    for (const addrinfo* endereco = enderecos.get(); endereco; endereco = endereco->ai_next) {
        ultimoErro = conectar(*endereco, prazo, interrompido);
        if (ultimoErro == 0) return enderecosResolvidos(enderecos.get());
        if (ultimoErro == ETIMEDOUT) falharPorTempo(host, porta, interrompido, limite);
    }
    throw std::runtime_error(
        fmt::format("Falha ao conectar a {}: {}", destino(host, porta), std::strerror(ultimoErro)));
}

}  // namespace sondaTcp
