#include "trivoBancoImpl.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ambienteConfigTeste.h"
#include "bancoImpl.h"

namespace {

class TBancoTest : public TAmbienteConfigTeste {
protected:
    void esperarValoresIniciais(const IBanco& banco)
    {
        EXPECT_EQ(banco.getHostName(), "localhost");
        EXPECT_EQ(banco.getDataBase(), "");
        EXPECT_EQ(banco.getUserName(), cUsuarioPadrao);
        EXPECT_EQ(banco.getPassword(), cSenhaPadrao);
        EXPECT_EQ(banco.getCharset(), "WIN1252");
        EXPECT_EQ(banco.getRole(), cPapelPadrao);
        EXPECT_EQ(banco.getPort(), 3050);
        EXPECT_EQ(banco.getcaminho(), "");
        EXPECT_EQ(banco.getUrl(), "localhost/3050:");
    }

    // Every value different from the initial ones, so that a value not copied shows.
    static void preencher(IBanco& banco, const std::string& sufixo)
    {
        banco.setHostName("srv" + sufixo);
        banco.setDataBase("/dados/" + sufixo + ".fdb");
        banco.setUserName("usuario" + sufixo);
        banco.setPassword("senha" + sufixo);
        banco.setCharset("UTF8");
        banco.setRole("papel" + sufixo);
        banco.setPort(3051);
        banco.setcaminho("/caminho/" + sufixo);
    }

    static void esperarIguais(const IBanco& a, const IBanco& b)
    {
        esperarConexaoIgualSemSenha(a, b);
        EXPECT_EQ(a.getPassword(), b.getPassword());
    }
};

TEST_F(TBancoTest, entradasNovasTemOsValoresIniciaisEAsConfiguracoesDaInstalacao)
{
    esperarValoresIniciais(TBanco(padroes()));
    const TTrivoBanco trivoBanco(padroes());
    esperarValoresIniciais(trivoBanco);
    EXPECT_EQ(trivoBanco.getDescricao(), "");
    EXPECT_FALSE(trivoBanco.getPadrao());
    EXPECT_FALSE(trivoBanco.getUsaLog());
    ASSERT_NE(trivoBanco.getLog(), nullptr);
    esperarValoresIniciais(*trivoBanco.getLog());
}

struct TCasoBranco {
    const char* valor;
    bool usaPadrao;
};

const TCasoBranco cCasosBranco[] = {
    {"", true}, {"   ", true}, {"\t", true}, {"\r\n", true}, {" joao ", false}, {"x", false},
};

// A blank name or password falls back to the installation's; a real one is kept untrimmed.
TEST_F(TBancoTest, regraDoBrancoEmUsuarioESenhaMasNaoNoPapel)
{
    for (const auto& caso : cCasosBranco) {
        SCOPED_TRACE(std::string("[") + caso.valor + "]");
        TBanco banco(padroes());
        banco.setUserName("outro");
        banco.setPassword("outra");
        banco.setRole("outro");
        banco.setUserName(caso.valor);
        banco.setPassword(caso.valor);
        banco.setRole(caso.valor);
        EXPECT_EQ(banco.getUserName(), caso.usaPadrao ? cUsuarioPadrao : caso.valor);
        EXPECT_EQ(banco.getPassword(), caso.usaPadrao ? cSenhaPadrao : caso.valor);
        EXPECT_EQ(banco.getRole(), caso.valor);
    }
}

struct TCasoUrlBanco {
    const char* host;
    int porta;
    const char* base;
    const char* url;
};

const TCasoUrlBanco cCasosUrlBanco[] = {
    {"srv01", 3051, R"(C:\Dados\BASE.FDB)", R"(srv01/3051:C:\Dados\BASE.FDB)"},
    {"srv01", 0, R"(C:\Dados\BASE.FDB)", R"(srv01:C:\Dados\BASE.FDB)"},
    {"srv01", -1, "/dados/base.fdb", "srv01:/dados/base.fdb"},
    {"", 0, "base", ":base"},
    {"10.0.0.1", 7, "", "10.0.0.1/7:"},
};

TEST_F(TBancoTest, urlComPortaSoQuandoPositiva)
{
    for (const auto& caso : cCasosUrlBanco) {
        SCOPED_TRACE(caso.url);
        TBanco banco;
        banco.setHostName(caso.host);
        banco.setPort(caso.porta);
        banco.setDataBase(caso.base);
        EXPECT_EQ(banco.getUrl(), caso.url);
        EXPECT_EQ(banco.getPort(), caso.porta);
    }
}

TEST_F(TBancoTest, cloneDeBancoEIndependente)
{
    TBanco origem;
    preencher(origem, "A");
    const std::shared_ptr<IBanco> copia = origem.clone();
    esperarIguais(*copia, origem);
    copia->setHostName("outro");
    EXPECT_EQ(origem.getHostName(), "srvA");
}

TEST_F(TBancoTest, cloneDeTrivoBancoCopiaTudoEOLogEmProfundidade)
{
    auto origem = std::make_shared<TTrivoBanco>(padroes());
    preencher(*origem, "A");
    origem->setDescricao("Empresa matriz");
    origem->setPadrao(true);
    origem->setUsaLog(true);
    preencher(*origem->getLog(), "L");

    const std::shared_ptr<ITrivoBanco> copia = origem->clone();
    esperarIguais(*copia, *origem);
    EXPECT_EQ(copia->getDescricao(), "Empresa matriz");
    EXPECT_TRUE(copia->getPadrao());
    EXPECT_TRUE(copia->getUsaLog());
    ASSERT_NE(copia->getLog(), origem->getLog());
    esperarIguais(*copia->getLog(), *origem->getLog());

    copia->getLog()->setDataBase("/outro.fdb");
    copia->setDescricao("Filial");
    EXPECT_EQ(origem->getLog()->getDataBase(), "/dados/L.fdb");
    EXPECT_EQ(origem->getDescricao(), "Empresa matriz");

    // A copy blanked later still falls back to the installation's login, not to built-in ones.
    copia->setUserName("");
    copia->getLog()->setPassword("");
    EXPECT_EQ(copia->getUserName(), cUsuarioPadrao);
    EXPECT_EQ(copia->getLog()->getPassword(), cSenhaPadrao);
}

// Cloned as a connection entry only, a configured database gives a plain entry.
TEST_F(TBancoTest, cloneComoIBancoDeTrivoBancoDaUmBancoSimples)
{
    auto origem = std::make_shared<TTrivoBanco>(padroes());
    preencher(*origem, "A");
    origem->setDescricao("Empresa matriz");
    const std::shared_ptr<IBanco> comoBanco = origem;
    const std::shared_ptr<IBanco> copia = comoBanco->clone();
    EXPECT_EQ(std::dynamic_pointer_cast<ITrivoBanco>(copia), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<TBanco>(copia), nullptr);
    esperarIguais(*copia, *origem);
}

TEST_F(TBancoTest, setLogCompartilhaAEntradaDada)
{
    TTrivoBanco trivoBanco;
    auto log = std::make_shared<TBanco>();
    trivoBanco.setLog(log);
    log->setDataBase("/log.fdb");
    EXPECT_EQ(trivoBanco.getLog()->getDataBase(), "/log.fdb");
}

}  // namespace
