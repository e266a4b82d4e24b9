#include "untSondaTcp.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "portaTeste.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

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
    const TPortaTeste porta(TPortaTeste::TModo::aceita, INADDR_ANY);
    EXPECT_THAT(sondaTcp::sondar("127.0.0.1", std::to_string(porta.getPorta()), 5s, cNunca), ElementsAre(sondaTcp::cEstaMaquina));
    EXPECT_THAT(sondaTcp::sondar("localhost", std::to_string(porta.getPorta()), 5s, cNunca), ElementsAre(sondaTcp::cEstaMaquina));
    const std::string interface = enderecoDeInterface();
    if (interface.empty()) GTEST_SKIP() << "nenhuma interface além de loopback";
    EXPECT_THAT(sondaTcp::sondar(interface, std::to_string(porta.getPorta()), 5s, cNunca), ElementsAre(sondaTcp::cEstaMaquina));
}

// A closed port fails at once with the system's reason; a port that drops SYN packets fails
// when the limit passes instead of after the kernel's two minutes of retries.
TEST(TSondaTcpTest, portaFechadaOuMudaFalhaComOMotivo)
{
    const TPortaTeste fechada(TPortaTeste::TModo::fechada);
    EXPECT_THAT([&] { sondaTcp::sondar("127.0.0.1", std::to_string(fechada.getPorta()), 5s, cNunca); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Falha ao conectar a 127.0.0.1/" + std::to_string(fechada.getPorta()) + ": Connection refused")));
    const TPortaTeste muda(TPortaTeste::TModo::descartaSyn);
    EXPECT_THAT([&] { sondaTcp::sondar("127.0.0.1", std::to_string(muda.getPorta()), 1s, cNunca); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("O servidor 127.0.0.1/" + std::to_string(muda.getPorta()) + " não respondeu em 1 s")));
}

// A stop request ends the wait for a silent server: with a limit of an hour, only the
// interruption can end this call.
TEST(TSondaTcpTest, interrupcaoEncerraAEspera)
{
    const TPortaTeste muda(TPortaTeste::TModo::descartaSyn);
    std::atomic<bool> interromper{false};
    auto sonda = std::async(std::launch::async, [&] {
        sondaTcp::sondar("127.0.0.1", std::to_string(muda.getPorta()), 1h, [&] { return interromper.load(); });
    });
    EXPECT_EQ(sonda.wait_for(200ms), std::future_status::timeout);  // still waiting for an answer
    interromper = true;
    EXPECT_THAT([&] { sonda.get(); }, ThrowsMessage<std::runtime_error>(
                                          StrEq("Conexão com 127.0.0.1/" + std::to_string(muda.getPorta()) + " interrompida")));
}

// Hundreds of databases attach at once when the service starts: glibc's gai_suspend with a
// time limit once crashed the process (a resolution that completed as its wait timed out
// was notified through the waiter's stack after it had returned). Many probes of a name at
// once, on short limits and with waits that give up, must all end normally.
TEST(TSondaTcpTest, muitasSondasAoMesmoTempoPorNome)
{
    // A closed port answers every resolved probe at once, whatever the backlog.
    const TPortaTeste fechada(TPortaTeste::TModo::fechada);
    const std::string numero = std::to_string(fechada.getPorta());
    constexpr int cSondas = 400;
    std::atomic<int> recusadas{0};
    std::vector<std::future<void>> sondas;
    for (int i = 0; i < cSondas; ++i)
        sondas.push_back(std::async(std::launch::async, [&, i] {
            // Every other probe has a limit about as long as a resolution: its wait ends as
            // the resolution does, and its request may outlive it.
            try {
                sondaTcp::sondar("localhost", numero, i % 2 == 1 ? std::chrono::milliseconds(1 + i % 3) : 10s, cNunca);
            } catch (const std::runtime_error& e) {
                if (std::string(e.what()).find("Connection refused") != std::string::npos) ++recusadas;
            }
        }));
    for (auto& sonda : sondas) sonda.get();
    EXPECT_GE(recusadas, cSondas / 2);  // every probe with time enough got its answer
}

// A name that cannot be resolved is named in the error, within the limit whatever the
// resolver does with it.
TEST(TSondaTcpTest, nomeQueNaoResolveFalha)
{
    EXPECT_THAT([] { sondaTcp::sondar("servidor-que-nao-existe.invalid", "3050", 5s, cNunca); },
                ThrowsMessage<std::runtime_error>(::testing::HasSubstr("servidor-que-nao-existe.invalid")));
}

}  // namespace
