#include "untIdentidadeBanco.h"

#include <gtest/gtest.h>

#include "bancoImpl.h"

namespace {

struct TCasoIdentidade {
    const char* hostA;
    int portaA;
    const char* arquivoA;
    const char* hostB;
    int portaB;
    const char* arquivoB;
    bool mesmo;
};

const TCasoIdentidade cCasosIdentidade[] = {
    {"127.0.0.1", 3050, "/dados/A.fdb", "localhost", 0, "/dados/./A.fdb", true},
    {"::1", 3050, "/dados/A.fdb", "127.0.0.1", 3050, "/dados/x/../A.fdb", true},
    {"", 0, "/dados/A.fdb", "LOCALHOST", 3050, "/dados//A.fdb", true},
    {"127.0.0.1", 3050, "/dados/A.fdb", "127.0.0.1", 3051, "/dados/A.fdb", false},   // another server
    {"127.0.0.1", 3050, "/dados/A.fdb", "127.0.0.1", 3050, "/dados/B.fdb", false},   // another file
    {"127.0.0.1", 3050, "/dados/A.fdb", "192.0.2.7", 3050, "/dados/A.fdb", false},   // another machine
    {"servidor-que-nao-existe.invalid", 3050, "/dados/A.fdb", "127.0.0.1", 3050, "/dados/A.fdb", false},
};

std::shared_ptr<TBanco> entrada(const char* host, int porta, const char* arquivo)
{
    auto banco = std::make_shared<TBanco>();
    banco->setHostName(host);
    banco->setPort(porta);
    banco->setDataBase(arquivo);
    return banco;
}

// Two workers on one database send every row twice: the ways of writing the same one must
// be seen through, and nothing else taken for it.
TEST(TIdentidadeBancoTest, mesmoBancoPorMaquinaPortaEArquivo)
{
    for (const auto& caso : cCasosIdentidade) {
        SCOPED_TRACE(std::string(caso.hostA) + " " + caso.arquivoA + " / " + caso.hostB + " " + caso.arquivoB);
        const auto a = entrada(caso.hostA, caso.portaA, caso.arquivoA);
        const auto b = entrada(caso.hostB, caso.portaB, caso.arquivoB);
        EXPECT_EQ(mesmoBanco(*a, *b), caso.mesmo);
        EXPECT_EQ(mesmoBanco(*b, *a), caso.mesmo);
    }
}

}  // namespace
