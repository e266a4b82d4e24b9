#include "untSondaTcp.h"

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

// A loopback (or any-address) TCP port. Listening with a backlog of 0 and one connection
// left in the queue, it drops every further SYN, as a firewall that drops packets does: a
// client's connect gets no answer at all.
class TPorta {
public:
    enum class TModo { aceita, descartaSyn, fechada };

    explicit TPorta(TModo modo, in_addr_t endereco = INADDR_LOOPBACK)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(endereco);
        socklen_t tamanho = sizeof local;
        if (::bind(FSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&local), &tamanho) != 0)
            throw std::runtime_error("porta do teste");
        FPorta = ntohs(local.sin_port);
        if (modo == TModo::fechada) return;  // bound, not listening: a connection is refused
        ::listen(FSocket, modo == TModo::descartaSyn ? 0 : 16);
        if (modo != TModo::descartaSyn) return;
        FFila = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(FFila, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("fila do teste");
    }
    ~TPorta()
    {
        if (FFila >= 0) ::close(FFila);
        ::close(FSocket);
    }
    std::string getPorta() const { return std::to_string(FPorta); }

private:
    int FSocket = -1;
    int FFila = -1;
    int FPorta = 0;
};

const sondaTcp::TInterrompido cNunca = [] { return false; };

// An IPv4 address of this machine's own interfaces other than loopback; empty without one.
std::string enderecoDeInterface()
{
    ifaddrs* lista = nullptr;
    if (::getifaddrs(&lista) != 0) return {};
    std::string achado;
    for (const ifaddrs* item = lista; item && achado.empty(); item = item->ifa_next) {
        if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
        const in_addr endereco = reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr;
        if ((ntohl(endereco.s_addr) >> 24) == 127) continue;
        char texto[INET_ADDRSTRLEN] = {};
        achado = inet_ntop(AF_INET, &endereco, texto, sizeof texto);
    }
    ::freeifaddrs(lista);
    return achado;
}

// Every name of this machine is one server: loopback in either family and the addresses of
// its interfaces. "localhost" also shows that an address that refuses (::1, where nothing
// listens) passes on to the next one, as the client does.
TEST(TSondaTcpTest, servidorQueAceitaEstaMaquinaPorQualquerNome)
{
    const TPorta porta(TPorta::TModo::aceita, INADDR_ANY);
    EXPECT_THAT(sondaTcp::sondar("127.0.0.1", porta.getPorta(), 5s, cNunca), ElementsAre(sondaTcp::cEstaMaquina));
    EXPECT_THAT(sondaTcp::sondar("localhost", porta.getPorta(), 5s, cNunca), ElementsAre(sondaTcp::cEstaMaquina));
    const std::string interface = enderecoDeInterface();
    if (interface.empty()) GTEST_SKIP() << "nenhuma interface além de loopback";
    EXPECT_THAT(sondaTcp::sondar(interface, porta.getPorta(), 5s, cNunca), ElementsAre(sondaTcp::cEstaMaquina));
}

// A closed port fails at once with the system's reason; a port that drops SYN packets fails
// when the limit passes instead of after the kernel's two minutes of retries.
TEST(TSondaTcpTest, portaFechadaOuMudaFalhaComOMotivo)
{
    const TPorta fechada(TPorta::TModo::fechada);
    EXPECT_THAT([&] { sondaTcp::sondar("127.0.0.1", fechada.getPorta(), 5s, cNunca); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Falha ao conectar a 127.0.0.1/" + fechada.getPorta() + ": Connection refused")));
    const TPorta muda(TPorta::TModo::descartaSyn);
    EXPECT_THAT([&] { sondaTcp::sondar("127.0.0.1", muda.getPorta(), 1s, cNunca); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("O servidor 127.0.0.1/" + muda.getPorta() + " não respondeu em 1 s")));
}

// A stop request ends the wait for a silent server: with a limit of an hour, only the
// interruption can end this call.
TEST(TSondaTcpTest, interrupcaoEncerraAEspera)
{
    const TPorta muda(TPorta::TModo::descartaSyn);
    std::atomic<bool> interromper{false};
    auto sonda = std::async(std::launch::async, [&] {
        sondaTcp::sondar("127.0.0.1", muda.getPorta(), 1h, [&] { return interromper.load(); });
    });
    EXPECT_EQ(sonda.wait_for(200ms), std::future_status::timeout);  // still waiting for an answer
    interromper = true;
    EXPECT_THAT([&] { sonda.get(); }, ThrowsMessage<std::runtime_error>(
                                          StrEq("Conexão com 127.0.0.1/" + muda.getPorta() + " interrompida")));
}

// A name that cannot be resolved is named in the error, within the limit whatever the
// resolver does with it.
TEST(TSondaTcpTest, nomeQueNaoResolveFalha)
{
    EXPECT_THAT([] { sondaTcp::sondar("servidor-que-nao-existe.invalid", "3050", 5s, cNunca); },
                ThrowsMessage<std::runtime_error>(::testing::HasSubstr("servidor-que-nao-existe.invalid")));
}

}  // namespace
