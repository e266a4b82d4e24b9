#include "segredosInstalacao.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ajustes.h"
#include "trivoBancoImpl.h"
#include "trivoConfiguracaoImpl.h"
#include "trivoProxyConfigImpl.h"
#include "untSegredos.h"

using ::testing::IsSupersetOf;

namespace {

std::string mascarar(const std::vector<std::string>& segredos, const std::string& texto)
{
    TSegredos mascara;
    mascara.registrar(segredos);
    return mascara.ocultar(texto);
}

struct TCasoUrlComSegredo {
    const char* url;
    const char* texto;     // a line that quotes the URL
    const char* esperado;  // the line as a person reads it
};
const TCasoUrlComSegredo cCasosUrlComSegredo[] = {
    {"https://coleta.exemplo/gravar.php?token=s3gr3d0-longo", "falha em https://coleta.exemplo/gravar.php?token=s3gr3d0-longo",
     "falha em https://coleta.exemplo/gravar.php?token=***"},
    {"https://coleta.exemplo/gravar.php?a=valor1&chave=valor2#fim", "a=valor1&chave=valor2", "a=***&chave=***"},
    {"https://usuario:senhaurl@coleta.exemplo/x", "https://usuario:senhaurl@coleta.exemplo/x",
     "https://usuario:***@coleta.exemplo/x"},
    // A path carries no secret of the query's kind: it stays.
    {"http://127.0.0.1:8080/TOKEN/gravarLogError.php", "http://127.0.0.1:8080/TOKEN/gravarLogError.php",
     "http://127.0.0.1:8080/TOKEN/gravarLogError.php"},
};

TEST(SegredosInstalacaoTest, daUrlMascaraConsultaESenha)
{
    for (const TCasoUrlComSegredo& caso : cCasosUrlComSegredo) {
        SCOPED_TRACE(caso.url);
        EXPECT_EQ(mascarar(segredosInstalacao::daUrl(caso.url), caso.texto), caso.esperado);
    }
}

TEST(SegredosInstalacaoTest, senhasDaConfiguracaoEDaInstalacao)
{
    TAjustes ajustes;
    ajustes.passwordPadrao = "senha-padrao";
    ajustes.urlLogError = "https://c.exemplo/g.php?token=tok-123";
    auto configuracao = std::make_shared<TTrivoConfiguracao>();
    auto banco = std::make_shared<TTrivoBanco>();
    banco->setPassword("senha-do-banco");
    configuracao->setBancos({banco});
    auto proxy = std::make_shared<TTrivoProxyConfig>();
    proxy->setpassword("senha-do-proxy");
    configuracao->setTrivoProxyConfig(proxy);
    EXPECT_THAT(segredosInstalacao::dosAjustes(ajustes), IsSupersetOf({"senha-padrao", "tok-123"}));
    EXPECT_THAT(segredosInstalacao::daConfiguracao(*configuracao), IsSupersetOf({"senha-do-banco", "senha-do-proxy"}));
}

// A longer secret that holds a shorter one is masked whole, every occurrence is, and a secret
// too short to mask without wrecking every line is left alone.
TEST(SegredosTest, ocultaCadaOcorrenciaOMaisLongoPrimeiro)
{
    TSegredos segredos;
    segredos.registrar(std::vector<std::string>{"abcd", "abcdefgh", "xy", ""});
    EXPECT_EQ(segredos.ocultar("abcdefgh abcd abcdabcd xy"), "*** *** ****** xy");
}

}  // namespace
