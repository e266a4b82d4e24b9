#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "untRodizioServidor.h"

namespace {

using namespace std::chrono_literals;

// The connections of a test to one server, each counting the times it was told to check.
class TConexoes {
public:
    TConexoes(const std::string& servidor, int quantidade)
    {
        for (int i = 0; i < quantidade; ++i) acrescentar(servidor);
    }
    void acrescentar(const std::string& servidor)
    {
        auto contador = std::make_unique<int>(0);
        int* alvo = contador.get();
        FChamadas.push_back(std::move(contador));
        FMembros.push_back(std::make_unique<TRodizioServidor::TMembro>(TRodizioServidor::doServidor(servidor),
                                                                           [alvo] { ++*alvo; }));
    }
    TRodizioServidor::TMembro& operator[](std::size_t i) { return *FMembros[i]; }
    int chamadas(std::size_t i) const { return *FChamadas[i]; }
    void sair(std::size_t i) { FMembros[i].reset(); }

private:
    std::vector<std::unique_ptr<int>> FChamadas;  // before FMembros: outlives the callbacks
    std::vector<std::unique_ptr<TRodizioServidor::TMembro>> FMembros;
};

struct TCasoPeriodo {
    int conexoes;
    std::chrono::milliseconds periodo;
};

// One connection checks every interval as it always did; more share the checks out, and no
// connection goes longer than the cap without its own.
TEST(TRodizioServidorTeste, periodoCresceComAsConexoesAteOLimite)
{
    const TCasoPeriodo casos[] = {{1, 30s}, {2, 60s}, {9, 270s}, {10, 300s}, {1000, 300s}};
    for (const TCasoPeriodo& caso : casos) {
        SCOPED_TRACE(caso.conexoes);
        TConexoes conexoes("periodo-" + std::to_string(caso.conexoes) + ":3050", caso.conexoes);
        EXPECT_EQ(conexoes[0].periodo(30s), caso.periodo);
        const auto primeira = conexoes[0].primeiraEspera(30s);
        EXPECT_GE(primeira, 30s);
        EXPECT_LE(primeira, caso.periodo);
    }
}

// A connection that leaves shortens the turn of the others; another server is another group.
TEST(TRodizioServidorTeste, grupoPorServidorSegueQuemEntraESai)
{
    TConexoes a("grupo-a:3050", 3);
    TConexoes b("grupo-b:3050", 1);
    EXPECT_EQ(a[0].periodo(10s), 30s);
    EXPECT_EQ(b[0].periodo(10s), 10s);
    a.sair(1);
    a.sair(2);
    EXPECT_EQ(a[0].periodo(10s), 10s);
}

// A lost connection makes every other connection to its server check at once: not itself,
// not one that has left, not a connection to another server.
TEST(TRodizioServidorTeste, alertaChegaAsOutrasConexoesDoServidor)
{
    TConexoes conexoes("alerta:3050", 4);
    TConexoes outroServidor("alerta-outro:3050", 1);
    conexoes.sair(3);
    conexoes[0].alertar(1h);
    EXPECT_EQ(conexoes.chamadas(0), 0);
    EXPECT_EQ(conexoes.chamadas(1), 1);
    EXPECT_EQ(conexoes.chamadas(2), 1);
    EXPECT_EQ(conexoes.chamadas(3), 0);
    EXPECT_EQ(outroServidor.chamadas(0), 0);
}

// A server that went down finds every connection lost and each would alert the others again:
// within one interval of an alert, the next ones change nothing.
TEST(TRodizioServidorTeste, alertasSeguidosNaoSeRepetem)
{
    TConexoes conexoes("alertas-seguidos:3050", 3);
    conexoes[0].alertar(1h);
    conexoes[1].alertar(1h);
    conexoes[2].alertar(1h);
    EXPECT_EQ(conexoes.chamadas(0), 0);
    EXPECT_EQ(conexoes.chamadas(1), 1);
    EXPECT_EQ(conexoes.chamadas(2), 1);

    TConexoes semIntervalo("alertas-sem-intervalo:3050", 2);
    semIntervalo[0].alertar(0ms);
    semIntervalo[0].alertar(0ms);  // an interval of nothing has passed: a new outage
    EXPECT_EQ(semIntervalo.chamadas(1), 2);
}

}  // namespace
