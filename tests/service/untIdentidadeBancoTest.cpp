#include "untIdentidadeBanco.h"

#include <chrono>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bancoImpl.h"
#include "portaTeste.h"

namespace {

const TArquivoBanco cArquivo{"/dados/A.fdb", "2024-03-07 10:00:00.1234"};

struct TCasoIdentidade {
    const char* caso;
    TIdentidadeBanco a;
    TIdentidadeBanco b;
    bool mesmo;
};

const TCasoIdentidade cCasosIdentidade[] = {
    {"o mesmo arquivo nesta máquina", {{sondaTcp::cEstaMaquina}, cArquivo}, {{sondaTcp::cEstaMaquina}, cArquivo}, true},
    {"um endereço em comum", {{"192.0.2.7", "2001:db8::7"}, cArquivo}, {{"2001:db8::7"}, cArquivo}, true},
    {"outra máquina", {{sondaTcp::cEstaMaquina}, cArquivo}, {{"192.0.2.7"}, cArquivo}, false},
    {"outro arquivo", {{"192.0.2.7"}, cArquivo}, {{"192.0.2.7"}, {"/dados/B.fdb", cArquivo.criacao}}, false},
    // A copy of the file, or another database put in its place, is another database.
    {"outra criação", {{"192.0.2.7"}, cArquivo}, {{"192.0.2.7"}, {cArquivo.nome, "2024-03-07 10:00:00.1235"}}, false},
    {"servidor sem endereço", {{}, cArquivo}, {{}, cArquivo}, false},
};

// Two workers on one database send every row twice; two databases taken for one leave one
// without a worker.
TEST(TIdentidadeBancoTest, mesmoBancoPorMaquinaArquivoECriacao)
{
    for (const auto& caso : cCasosIdentidade) {
        SCOPED_TRACE(caso.caso);
        EXPECT_EQ(mesmoBanco(caso.a, caso.b), caso.mesmo);
        EXPECT_EQ(mesmoBanco(caso.b, caso.a), caso.mesmo);
    }
}

// A database is driven by one entry at a time, and is free again once that one releases it.
TEST(TIdentidadeBancoTest, registroDeixaUmaEntradaPorBanco)
{
    TRegistroBancos registro;
    const TIdentidadeBanco local{{sondaTcp::cEstaMaquina}, cArquivo};
    const TIdentidadeBanco outroNome{{sondaTcp::cEstaMaquina, "192.0.2.7"}, cArquivo};
    const TIdentidadeBanco outro{{sondaTcp::cEstaMaquina}, {"/dados/B.fdb", cArquivo.criacao}};
    EXPECT_EQ(registro.ocupar(local, "Loja"), std::nullopt);
    EXPECT_EQ(registro.ocupar(outroNome, "Loja pelo IP"), "Loja");
    EXPECT_EQ(registro.ocupar(outro, "Filial"), std::nullopt);
    EXPECT_TRUE(registro.ocupado(outroNome));
    registro.liberar(local);
    EXPECT_FALSE(registro.ocupado(outroNome));
    EXPECT_TRUE(registro.ocupado(outro));
    EXPECT_EQ(registro.ocupar(outroNome, "Loja pelo IP"), std::nullopt);
}

// The server is tried where the client library would go: the entry's port, else a port
// written after the host, else 3050; an entry without a host is this machine, not tried.
TEST(TIdentidadeBancoTest, sondarServidorOndeOClienteIria)
{
    const TPortaTeste aberta;
    const std::string porta = std::to_string(aberta.getPorta());
    struct TCaso {
        std::string host;
        int porta;
    };
    for (const TCaso& caso : {TCaso{"127.0.0.1", aberta.getPorta()}, TCaso{"127.0.0.1/" + porta, 0},
                              TCaso{"[127.0.0.1]/" + porta, 0}, TCaso{"localhost", aberta.getPorta()}, TCaso{"", 0}}) {
        SCOPED_TRACE(caso.host);
        TBanco banco;
        banco.setHostName(caso.host);
        banco.setPort(caso.porta);
        EXPECT_THAT(sondarServidor(banco, std::chrono::seconds(5), [] { return false; }),
                    ::testing::ElementsAre(sondaTcp::cEstaMaquina));
    }
}

}  // namespace
