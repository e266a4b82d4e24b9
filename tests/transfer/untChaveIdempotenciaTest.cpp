#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bancoImpl.h"
#include "untChaveIdempotencia.h"

namespace {

struct TBloco {
    const char* nome;
    std::string chaveEmpresa = "CHAVE-1";
    std::string host = "127.0.0.1";
    int porta = 3050;
    std::string caminho = "/dados/T.FDB";
    std::vector<std::int32_t> ids = {1, 2, 30};
};

std::string chave(const TBloco& bloco)
{
    TBanco banco;
    banco.setHostName(bloco.host);
    banco.setPort(bloco.porta);
    banco.setDataBase(bloco.caminho);
    banco.setUserName("outro usuário");  // not part of the database's identity
    return chaveIdempotencia(bloco.chaveEmpresa, banco, bloco.ids);
}

// The documented derivation, by sha256sum of
// "trivo-logerror-bloco-1\n7:CHAVE-1,9:127.0.0.1,4:3050,12:/dados/T.FDB,1,2,30,": an endpoint
// or another implementation that recomputes the key gets the same.
TEST(TChaveIdempotenciaTeste, valorDocumentado)
{
    EXPECT_EQ(chave({"referencia"}), "0e145452f362fd5b074cc04851fd93a9719cda03ded4133917258bf9b1792d45");
}

// Any other company, database or set of rows gives another key, including inputs whose plain
// concatenation would be the same.
TEST(TChaveIdempotenciaTeste, cadaDiferencaDaOutraChave)
{
    std::vector<TBloco> blocos(11);
    blocos[0] = {"referencia"};
    blocos[1] = {"outraEmpresa"};
    blocos[1].chaveEmpresa = "CHAVE-2";
    blocos[2] = {"outroHost"};
    blocos[2].host = "10.0.0.1";
    blocos[3] = {"outraPorta"};
    blocos[3].porta = 3051;
    blocos[4] = {"outroCaminho"};
    blocos[4].caminho = "/dados/U.FDB";
    blocos[5] = {"outraOrdem"};
    blocos[5].ids = {2, 1, 30};
    blocos[6] = {"idsJuntados"};
    blocos[6].ids = {1, 23, 0};
    blocos[7] = {"umIdAMais"};
    blocos[7].ids = {1, 2, 30, 31};
    blocos[8] = {"fronteiraEmpresaHost"};
    blocos[8].chaveEmpresa = "CHAVE-11";
    blocos[8].host = "27.0.0.1";
    blocos[9] = {"semIds"};
    blocos[9].ids = {};
    blocos[10] = {"idNegativo"};
    blocos[10].ids = {-1, 2, 30};
    for (std::size_t i = 0; i < blocos.size(); ++i)
        for (std::size_t j = i + 1; j < blocos.size(); ++j)
            EXPECT_NE(chave(blocos[i]), chave(blocos[j])) << blocos[i].nome << " x " << blocos[j].nome;
    EXPECT_EQ(chave(blocos[5]), chave(blocos[5]));
}

}  // namespace
