#include "ajustes.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ambienteConfigTeste.h"
#include "bancoImpl.h"

namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

class TAjustesTest : public TAmbienteConfigTeste {
protected:
    std::filesystem::path arquivo() const { return FDiretorio / TAjustes::cNomeArquivo; }
};

// Literal values, never a default-constructed TAjustes: a changed default must show.
struct TValoresEsperados {
    const char* userNamePadrao;
    const char* passwordPadrao;
    const char* rolePadrao;
    const char* urlLogError;
    const char* sqlChaveEmpresa;
    int timeoutConexao;
    int timeoutEnvio;
    int tamanhoMaximoTexto;
};

void esperarValores(const TAjustes& c, const TValoresEsperados& esperado)
{
    EXPECT_EQ(c.userNamePadrao, esperado.userNamePadrao);
    EXPECT_EQ(c.passwordPadrao, esperado.passwordPadrao);
    EXPECT_EQ(c.rolePadrao, esperado.rolePadrao);
    EXPECT_EQ(c.urlLogError, esperado.urlLogError);
    EXPECT_EQ(c.sqlChaveEmpresa, esperado.sqlChaveEmpresa);
    EXPECT_EQ(c.timeoutConexao, esperado.timeoutConexao);
    EXPECT_EQ(c.timeoutEnvio, esperado.timeoutEnvio);
    EXPECT_EQ(c.tamanhoMaximoTexto, esperado.tamanhoMaximoTexto);
}

TEST_F(TAjustesTest, semArquivoValemOsPadroesSemSenhaEmbutida)
{
    std::filesystem::remove(arquivo());
    esperarValores(TAjustes::lerArquivo(arquivo()),
                   {.userNamePadrao = "SYSDBA",
                    .passwordPadrao = "",
                    .rolePadrao = "",
                    .urlLogError = "http://127.0.0.1:8080/00000000-0000-0000-0000-000000000000/gravarLogError.php",
                    .sqlChaveEmpresa = "SELECT FIRST 1 CHAVE FROM EMPRESA ORDER BY CODIGO",
                    .timeoutConexao = 30,
                    .timeoutEnvio = 300,
                    .tamanhoMaximoTexto = 1048576});
}

// Comments, blank lines, CRLF line ends, blanks around '=' and unknown keys must not get in
// the way; a '#' or '=' inside a value belongs to the value.
TEST_F(TAjustesTest, leValoresIgnorandoComentariosEChavesDesconhecidas)
{
    gravarTexto(arquivo(),
                "# credenciais\r\n"
                "\r\n"
                "userNamePadrao = TRIVO\r\n"
                "passwordPadrao=s#e=nha\r\n"
                "   # recuado\n"
                "rolePadrao=RDB$ADMIN\n"
                "urlLogError=https://coletor.exemplo/abc/gravarLogError.php\n"
                "sqlChaveEmpresa=SELECT CHAVE FROM EMPRESA WHERE CODIGO = 1\n"
                "chaveDeOutraVersao=qualquer coisa\n"
                "timeoutConexao=5\n"
                "timeoutEnvio= 60\n"
                "tamanhoMaximoTexto=0\n");
    esperarValores(TAjustes::lerArquivo(arquivo()),
                   {.userNamePadrao = "TRIVO",
                    .passwordPadrao = "s#e=nha",
                    .rolePadrao = "RDB$ADMIN",
                    .urlLogError = "https://coletor.exemplo/abc/gravarLogError.php",
                    .sqlChaveEmpresa = "SELECT CHAVE FROM EMPRESA WHERE CODIGO = 1",
                    .timeoutConexao = 5,
                    .timeoutEnvio = 60,
                    .tamanhoMaximoTexto = 0});
}

TEST_F(TAjustesTest, chaveAusenteMantemSeuPadrao)
{
    gravarTexto(arquivo(), "timeoutEnvio=10\n");
    const TAjustes c = TAjustes::lerArquivo(arquivo());
    EXPECT_EQ(c.timeoutEnvio, 10);
    EXPECT_EQ(c.timeoutConexao, 30);
    EXPECT_EQ(c.userNamePadrao, "SYSDBA");
}

struct TCasoLinhaInvalida {
    const char* linha;
    const char* motivo;
};

const TCasoLinhaInvalida cCasosLinhaInvalida[] = {
    {"userNamePadrao SYSDBA", "linha sem \"=\""},
    {"=valor", "linha sem chave"},
    {"timeoutConexao=trinta", "timeoutConexao: valor inteiro esperado, encontrado \"trinta\""},
    {"timeoutEnvio=", "timeoutEnvio: valor inteiro esperado, encontrado \"\""},
    {"timeoutEnvio=0", "timeoutEnvio: valor fora do intervalo de 1 a 2147483647: \"0\""},
    {"timeoutConexao=12s", "timeoutConexao: valor inteiro esperado, encontrado \"12s\""},
    {"timeoutConexao=99999999999", "timeoutConexao: valor fora do intervalo de 1 a 2147483647: \"99999999999\""},
    {"tamanhoMaximoTexto=-1", "tamanhoMaximoTexto: valor fora do intervalo de 0 a 2147483647: \"-1\""},
};

// The line number counts comments and blank lines too: it is the line a person opens.
TEST_F(TAjustesTest, linhaMalformadaNomeiaArquivoELinha)
{
    for (const auto& caso : cCasosLinhaInvalida) {
        SCOPED_TRACE(caso.linha);
        gravarTexto(arquivo(), std::string("# cabeçalho\n\n") + caso.linha + "\nuserNamePadrao=X\n");
        const std::string esperado = "Erro no arquivo " + arquivo().string() + ", linha 3: " + caso.motivo;
        EXPECT_THAT([&] { TAjustes::lerArquivo(arquivo()); },
                    ThrowsMessage<std::runtime_error>(StrEq(esperado)));
    }
}

// The program directory's file, its login defaults reaching a new entry; a malformed file
// fails the read instead of leaving the built-in defaults in place of the file's values.
TEST_F(TAjustesTest, lerDoDiretorioDaAsEntradasOsPadroesDoArquivo)
{
    gravarTexto(arquivo(), "userNamePadrao\n");
    EXPECT_THROW(TInstalacao::ler(FDiretorio), std::runtime_error);

    gravarTexto(arquivo(), "userNamePadrao=PRIMEIRO\npasswordPadrao=p1\nrolePadrao=R1\n");
    const TInstalacao instalacao = TInstalacao::ler(FDiretorio);
    EXPECT_EQ(instalacao.diretorio, FDiretorio);
    const TBanco banco(instalacao.ajustes.padroesBanco());
    EXPECT_EQ(banco.getUserName(), "PRIMEIRO");
    EXPECT_EQ(banco.getPassword(), "p1");
    EXPECT_EQ(banco.getRole(), "R1");
}

// The retry and liveness intervals: their defaults, 0 turning retries off, and no 0 where
// it would mean a check or a wait without end.
TEST_F(TAjustesTest, intervalosDeNovaTentativaEVerificacao)
{
    gravarTexto(arquivo(), "# sem intervalos\n");
    const TAjustes padrao = TAjustes::lerArquivo(arquivo());
    EXPECT_EQ(padrao.intervaloNovaTentativa, 5);
    EXPECT_EQ(padrao.intervaloNovaTentativaMaximo, 300);
    EXPECT_EQ(padrao.intervaloVerificacao, 30);

    gravarTexto(arquivo(), "intervaloNovaTentativa=0\nintervaloNovaTentativaMaximo=60\nintervaloVerificacao=2\n");
    const TAjustes lido = TAjustes::lerArquivo(arquivo());
    EXPECT_EQ(lido.intervaloNovaTentativa, 0);
    EXPECT_EQ(lido.intervaloNovaTentativaMaximo, 60);
    EXPECT_EQ(lido.intervaloVerificacao, 2);

    for (const char* linha : {"intervaloNovaTentativa=-1: valor fora do intervalo de 0 a 2147483647: \"-1\"",
                              "intervaloNovaTentativaMaximo=0: valor fora do intervalo de 1 a 2147483647: \"0\"",
                              "intervaloVerificacao=0: valor fora do intervalo de 1 a 2147483647: \"0\""}) {
        SCOPED_TRACE(linha);
        const std::string caso = linha;
        const std::string atribuicao = caso.substr(0, caso.find(':'));
        const std::string chave = atribuicao.substr(0, atribuicao.find('='));
        gravarTexto(arquivo(), atribuicao + "\n");
        EXPECT_THAT([&] { TAjustes::lerArquivo(arquivo()); },
                    ThrowsMessage<std::runtime_error>(StrEq("Erro no arquivo " + arquivo().string() + ", linha 1: " +
                                                            chave + caso.substr(atribuicao.size()))));
    }
}

// What the check reports of a file the service would still run with: a mistyped key (named
// with the key it was surely meant to be), a key of a newer version, a key given twice; and
// what a reload names of a change, the secrets without their values.
TEST_F(TAjustesTest, analiseNomeiaChavesDesconhecidasERepetidas)
{
    gravarTexto(arquivo(), "urlLogErro=http://x/\nchaveDoFuturo=1\ntimeoutEnvio=10\ntimeoutEnvio=20\n");
    TAjustes lida;
    const auto problemas = TAjustes::analisarArquivo(arquivo(), lida);
    const std::string local = "Erro no arquivo " + arquivo().string() + ", linha ";
    using TNivel = TProblemaAjuste::TNivel;
    ASSERT_EQ(problemas.size(), 3u);
    EXPECT_EQ(problemas[0].nivel, TNivel::erro);
    EXPECT_EQ(problemas[0].texto, local + "1: chave desconhecida urlLogErro, ignorada (seria urlLogError?)");
    EXPECT_EQ(problemas[1].nivel, TNivel::aviso);
    EXPECT_THAT(problemas[1].texto, ::testing::StartsWith(local + "2: chave desconhecida chaveDoFuturo, ignorada"));
    EXPECT_EQ(problemas[2].nivel, TNivel::aviso);
    EXPECT_EQ(problemas[2].texto, local + "4: chave timeoutEnvio repetida (já na linha 3): vale a última");
    EXPECT_EQ(lida.timeoutEnvio, 20);
    EXPECT_EQ(TAjustes::lerArquivo(arquivo()).timeoutEnvio, 20);  // the service runs with it

    TAjustes depois = lida;
    depois.passwordPadrao = "nova-senha";
    depois.timeoutConexao = 7;
    EXPECT_THAT(TAjustes::diferencas(lida, depois),
                ::testing::ElementsAre("passwordPadrao", "timeoutConexao (30 -> 7)"));
}

}  // namespace
