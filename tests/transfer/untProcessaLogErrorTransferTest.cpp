#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "testFirebird.h"
#include "threadTrabalho.h"
#include "ajustes.h"
#include "elementosLogError.h"
#include "endpointTeste.h"
#include "logMemoria.h"
#include "redeIsolada.h"
#include "releTcp.h"
#include "tinyproxyTeste.h"
#include "trivoBancoImpl.h"
#include "trivoConfiguracaoImpl.h"
#include "trivoProxyConfigImpl.h"
#include "datasetUtil.h"
#include "untProcessaLogErrorTransfer.h"
#include "untRodizioServidor.h"
#include "xmlEstrito.h"

#include "esperar.h"

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::StrEq;

namespace {

const std::string cDescricao = "Banco Teste";
const std::string cInfoProcessando = "(Info): [Banco Teste] Processando";
const std::string cInfoSucesso = "(Info): [Banco Teste] Processado com sucesso";
const std::string cPrefixoFalha = "(Erro): [Banco Teste] Falha ao processar banco Banco Teste: ";

// One database, one worker, an endpoint the test controls, the documents' temporary directory
// of its own (which must be empty at the end of every test) and the installation settings
// pointing at the endpoint.
class TProcessaTeste : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDiretorio = std::filesystem::temp_directory_path() / ("processa_teste_" + std::to_string(::getpid()));
        std::filesystem::remove_all(FDiretorio);
        std::filesystem::create_directories(FDiretorio / "tmp");
        ::setenv("TMPDIR", (FDiretorio / "tmp").c_str(), 1);
        definirUrl(FEndpoint.url());

        FConfiguracao->setCnpjEmpresa("12345678000199");
        FEntrada->setDescricao(cDescricao);
        FEntrada->setHostName("127.0.0.1");
        FEntrada->setPort(3050);
        FEntrada->setDataBase(FBanco.getArquivo());
        FEntrada->setUserName("SYSDBA");
        FEntrada->setPassword(testFirebird::senhaSysdba());
        FEntrada->setCharset("UTF8");
    }
    void TearDown() override
    {
        parar();
        EXPECT_TRUE(semDocumentos()) << "documento esquecido no diretório temporário";
        ::unsetenv("TMPDIR");
        std::filesystem::remove_all(FDiretorio);
    }

    // The documents' directory of the service (under TMPDIR) holds nothing, or does not exist.
    std::filesystem::path diretorioDocumentos() const
    {
        return FDiretorio / "tmp" / ("TrivoLogErrorTransfer-" + std::to_string(::geteuid()));
    }
    bool semDocumentos() const
    {
        return !std::filesystem::exists(diretorioDocumentos()) || std::filesystem::is_empty(diretorioDocumentos());
    }

    // Without new attempts unless a test asks: the Parts' own behaviour.
    void definirUrl(const std::string& url, int timeoutEnvio = 60, int novaTentativa = 0,
                    const std::string& outras = "timeoutConexao=10\n")
    {
        const auto arquivo = FDiretorio / "TrivoLogErrorTransfer.conf";
        std::ofstream(arquivo) << "urlLogError=" << url << "\ntimeoutEnvio=" << timeoutEnvio
                               << "\nintervaloNovaTentativa=" << novaTentativa << "\nintervaloNovaTentativaMaximo=2\n"
                               << outras;
        FInstalacao = TAjustes::lerArquivo(arquivo);
    }
    void ativarProxy(int porta, const std::string& usuario, const std::string& senha, bool ativo = true)
    {
        auto proxy = std::make_shared<TTrivoProxyConfig>();
        proxy->setativo(ativo);
        proxy->sethostname("127.0.0.1");
        proxy->setport(porta);
        proxy->setusername(usuario);
        proxy->setpassword(senha);
        FConfiguracao->setTrivoProxyConfig(proxy);
    }

    std::unique_ptr<TProcessaLogErrorTransfer> criar()
    {
        return std::make_unique<TProcessaLogErrorTransfer>(FConfiguracao, FEntrada, FInstalacao, FLog);
    }
    void iniciar()
    {
        FProcesso = criar();
        executar();
    }
    // FProcesso on a thread of its own.
    void executar()
    {
        FThread = std::make_unique<TThreadTrabalho>(*FProcesso);
        FThread->start();
    }
    void parar()
    {
        if (FThread) {
            FThread->terminate();
            FThread->waitFor();
            FThread.reset();
        }
        FProcesso.reset();
    }
    // Every row pending again and one run of the worker over a connection in charset, which
    // sends the document-th document: parsed into parseado.
    void reenviarTudoCom(const char* charset, std::size_t documento, pugi::xml_document& parseado)
    {
        FEntrada->setCharset(charset);
        FBanco.executar("UPDATE LOGERROR SET IMPORTADO = 'N'");
        iniciar();
        ASSERT_TRUE(FEndpoint.aguardar(documento));
        ASSERT_TRUE(FLog->aguardar(cInfoSucesso, documento));
        parar();
        const std::string conteudo = FEndpoint.recebidos().back().conteudo;
        ASSERT_TRUE(parseado.load_buffer(conteudo.data(), conteudo.size()));
    }
    // The first batch has ended, well or not.
    bool aguardarPrimeiroLote()
    {
        return esperarAte([&] {
            const auto linhas = FLog->linhas();
            return std::any_of(linhas.begin(), linhas.end(), [](const std::string& linha) {
                return linha == cInfoSucesso || linha.rfind(cPrefixoFalha, 0) == 0;
            });
        }, std::chrono::seconds(60));
    }
    std::vector<std::string> errorCodes(const TEndpointTeste::TRecebido& recebido)
    {
        pugi::xml_document documento;
        EXPECT_TRUE(documento.load_string(recebido.conteudo.c_str()));
        std::vector<std::string> codigos;
        for (auto no : documento.select_nodes("/trivoLogError/logErrors/logError/errorCode"))
            codigos.push_back(no.node().text().get());
        return codigos;
    }
    // The logError elements of a document, in order.
    static std::vector<pugi::xml_node> linhasDe(const pugi::xml_document& documento)
    {
        std::vector<pugi::xml_node> linhas;
        for (auto no : documento.document_element().child("logErrors").children("logError")) linhas.push_back(no);
        return linhas;
    }
    // The one document received, parsed; the logError elements in order.
    std::vector<pugi::xml_node> linhasDoDocumento(pugi::xml_document& documento)
    {
        const auto recebidos = FEndpoint.recebidos();
        EXPECT_EQ(recebidos.size(), 1u);
        if (recebidos.empty()) return {};
        EXPECT_TRUE(documento.load_buffer(recebidos[0].conteudo.data(), recebidos[0].conteudo.size()));
        return linhasDe(documento);
    }
    // Every row sent again over a UTF8 connection, then over a WIN1252 one, whose texts go
    // through the character set conversion: each document carries these errorMessage texts.
    void conferirMensagensNosDoisConjuntos(const std::vector<std::string>& esperadas)
    {
        std::size_t documentos = 0;
        for (const char* charset : {"UTF8", "WIN1252"}) {
            SCOPED_TRACE(charset);
            pugi::xml_document documento;
            ASSERT_NO_FATAL_FAILURE(reenviarTudoCom(charset, ++documentos, documento));
            const auto linhas = linhasDe(documento);
            ASSERT_EQ(linhas.size(), esperadas.size());
            for (std::size_t i = 0; i < linhas.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(std::string(linhas[i].child_value("errorMessage")), esperadas[i]);
            }
        }
    }
    // The ERROR_CODEs of every document answered with 200, in order of arrival.
    std::vector<std::string> codigosAceitos()
    {
        std::vector<std::string> codigos;
        for (const auto& recebido : FEndpoint.recebidos())
            if (recebido.status == 200)
                for (auto& codigo : errorCodes(recebido)) codigos.push_back(std::move(codigo));
        return codigos;
    }
    // Every row is either marked and delivered exactly once with a 200, or pending and never
    // accepted.
    void verificarEntregaUnica()
    {
        const std::vector<std::string> aceitos = codigosAceitos();
        const std::multiset<std::string> vezes(aceitos.begin(), aceitos.end());
        const auto conexao = FBanco.conectar();
        auto& transacao = conexao->criarComponente<TTrivoTransaction>();
        transacao.setDefaultDatabase(conexao.get());
        transacao.StartTransaction();
        const auto ds = TDatasetUtil::openSQL(transacao, "SELECT ERROR_CODE, IMPORTADO FROM LOGERROR");
        for (ds->First(); !ds->Eof(); ds->Next()) {
            const std::string codigo = ds->getField(0).getAsString();
            const bool marcada = ds->getField(1).getAsString() == "S";
            EXPECT_EQ(vezes.count(codigo), marcada ? 1u : 0u) << codigo;
        }
        transacao.Commit();
    }
    std::vector<std::string> codigosEsperados(int de, int ate)
    {
        std::vector<std::string> codigos;
        for (int i = de; i < ate; ++i) codigos.push_back("linha-" + std::to_string(i));
        return codigos;
    }

    std::filesystem::path FDiretorio;
    testFirebird::TBancoTeste FBanco{"CHAVE-EMPRESA-1"};
    TEndpointTeste FEndpoint;
    std::shared_ptr<TTrivoConfiguracao> FConfiguracao = std::make_shared<TTrivoConfiguracao>();
    std::shared_ptr<TTrivoBanco> FEntrada = std::make_shared<TTrivoBanco>();
    TAjustes FInstalacao;  // the built-in settings unless definirUrl writes a file
    std::shared_ptr<TLogMemoria> FLog = std::make_shared<TLogMemoria>();
    std::unique_ptr<TProcessaLogErrorTransfer> FProcesso;
    std::unique_ptr<TThreadTrabalho> FThread;  // runs FProcesso; destroyed before it
};

// 1,200 rows pending at start: three documents (500, 500, 200) in ascending ID, without any
// event, every row marked, and only the two information lines.
TEST_F(TProcessaTeste, exportaPendentesDoInicioEmBlocosDe500)
{
    FBanco.inserirPendentes(1200);
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 3u);
    EXPECT_EQ(errorCodes(recebidos[0]), codigosEsperados(0, 500));
    EXPECT_EQ(errorCodes(recebidos[1]), codigosEsperados(500, 1000));
    EXPECT_EQ(errorCodes(recebidos[2]), codigosEsperados(1000, 1200));
    for (const auto& recebido : recebidos) {
        EXPECT_EQ(recebido.tipoParte, "text/xml");
        EXPECT_THAT(recebido.nomeParte, AllOf(StartsWith("logErroTransfer_"), Not(HasSubstr("/"))));
    }
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'N'"), 0);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 1200);
    EXPECT_THAT(FLog->linhas(), ElementsAre(cInfoProcessando, cInfoSucesso));
}

TEST_F(TProcessaTeste, semPendentesNaoEnviaNadaEEscreveDuasLinhas)
{
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    EXPECT_EQ(FEndpoint.quantidade(), 0u);
    EXPECT_THAT(FLog->linhas(), ElementsAre(cInfoProcessando, cInfoSucesso));
}

// The document's order, value forms and NULL rules; markup and line breaks escaped and read
// back unchanged; rows not 'N' never exported.
TEST_F(TProcessaTeste, documentoTemOrdemFormasENulos)
{
    FBanco.executar(
        "EXECUTE BLOCK AS BEGIN "
        "INSERT INTO LOGERROR (DATAHORA, CODEMPRESA, EMPRESA, CODOPERADOR, OPERADOR, BANCO_URL, BANCO_VERSAO, "
        "BANCO_IDSCRIPT, BANCO_ATUALIZACAO, MODULO_TITULO, MODULO_EXECUTAVEL, MODULO_VERSAO, FORM_TITULO, FORM_NAME, "
        "FORM_CLASS, ACTIVECONTROL_NAME, ACTIVECONTROL_CLASS, ERROR_CLASS, ERROR_CODE, ERROR_MESSAGE, ERROR_TRADUZIDO) "
        "VALUES (TIMESTAMP '2023-07-14 09:05:30', -3, 'Açúcar & Cia', 42, 'ana', 'srv/3050:/d/T.FDB', '5.1', 'S-7', "
        "TIMESTAMP '2024-01-02 10:20:30', 'Faturamento', 'Fat.exe', '5.1.2', 'Nota', 'frmNota', 'TfrmNota', 'edt', "
        "'TEdit', 'EConvertError', 'E1', 'a < b && c > d' || ASCII_CHAR(10) || 'linha 2', 'traduzido'); "
        "INSERT INTO LOGERROR (DATAHORA, EMPRESA) VALUES (TIMESTAMP '2023-07-14 00:00:00', 'meia-noite'); "
        "INSERT INTO LOGERROR (DATAHORA, EMPRESA, IMPORTADO) VALUES (CURRENT_TIMESTAMP, 'ja enviada', 'S'); "
        "INSERT INTO LOGERROR (DATAHORA, EMPRESA, IMPORTADO) VALUES (CURRENT_TIMESTAMP, 'nula', NULL); "
        "END");
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    pugi::xml_document documento;
    ASSERT_TRUE(documento.load_string(recebidos[0].conteudo.c_str()));
    EXPECT_NE(recebidos[0].conteudo.find("encoding=\"UTF-8\""), std::string::npos);
    const pugi::xml_node raiz = documento.document_element();
    EXPECT_STREQ(raiz.name(), "trivoLogError");
    EXPECT_STREQ(raiz.child("empresa").child_value("chaveEmpresa"), "CHAVE-EMPRESA-1");
    EXPECT_STREQ(raiz.child("empresa").child_value("cnpjEmpresa"), "12345678000199");
    const std::vector<pugi::xml_node> linhas = linhasDe(documento);
    ASSERT_EQ(linhas.size(), 2u);

    std::vector<std::string> nomes;
    for (auto filho : linhas[0].children()) nomes.push_back(filho.name());
    EXPECT_EQ(nomes, std::vector<std::string>(std::begin(cElementosLogError), std::end(cElementosLogError)));

    const auto valor = [](pugi::xml_node linha, const char* nome) { return std::string(linha.child_value(nome)); };
    EXPECT_EQ(valor(linhas[0], "dataHora"), "2023-07-14T09:05:30");
    EXPECT_EQ(valor(linhas[0], "codEmpresa"), "-3");
    EXPECT_EQ(valor(linhas[0], "empresa"), "Açúcar & Cia");
    EXPECT_EQ(valor(linhas[0], "codOperador"), "42");
    EXPECT_EQ(valor(linhas[0], "bancoAtualizacao"), "2024-01-02T10:20:30");
    EXPECT_EQ(valor(linhas[0], "errorMessage"), "a < b && c > d\nlinha 2");
    EXPECT_EQ(valor(linhas[0], "errorTraduzido"), "traduzido");
    EXPECT_EQ(recebidos[0].conteudo.find("<![CDATA["), std::string::npos);

    EXPECT_EQ(valor(linhas[1], "dataHora"), "2023-07-14");            // midnight: the date alone
    EXPECT_EQ(valor(linhas[1], "bancoAtualizacao"), "1899-12-30");    // NULL date-time
    EXPECT_EQ(valor(linhas[1], "codOperador"), "0");                  // NULL integer
    EXPECT_EQ(valor(linhas[1], "errorCode"), "");                     // NULL text
    EXPECT_EQ(valor(linhas[1], "empresa"), "meia-noite");

    EXPECT_EQ(FBanco.contar("IMPORTADO IS NULL"), 1);  // never exported, never marked
}

// The document is written as it goes, without a DOM: it must still be, byte for byte, what
// the XML library writes for the same content (unindented, "<name/>" when empty).
TEST_F(TProcessaTeste, documentoEscritoAosPoucosIgualAoDaBibliotecaXml)
{
    FBanco.executar("INSERT INTO LOGERROR (DATAHORA, EMPRESA, OPERADOR, ERROR_MESSAGE) VALUES (TIMESTAMP "
                    "'2023-07-14 09:05:30', 'A & B <c> \"d\" ''e''', '', 'x' || ASCII_CHAR(10) || 'y')");
    FBanco.inserirPendentes(2);
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    pugi::xml_document documento;
    ASSERT_TRUE(documento.load_buffer(recebidos[0].conteudo.data(), recebidos[0].conteudo.size(),
                                      pugi::parse_default | pugi::parse_declaration));
    std::ostringstream reescrito;
    documento.save(reescrito, "", pugi::format_raw, pugi::encoding_utf8);
    EXPECT_EQ(recebidos[0].conteudo, reescrito.str());
}

// A control character in an error text would be written as a reference that XML 1.0 forbids,
// and a strict endpoint would then refuse this block on every run.
TEST_F(TProcessaTeste, caracteresDeControleFicamForaDoDocumento)
{
    FBanco.executar("INSERT INTO LOGERROR (DATAHORA, ERROR_MESSAGE) VALUES (CURRENT_TIMESTAMP, "
                    "'a' || ASCII_CHAR(1) || 'b' || ASCII_CHAR(27) || 'c' || ASCII_CHAR(9) || 'd')");
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    EXPECT_EQ(recebidos[0].conteudo.find("&#"), std::string::npos);
    pugi::xml_document documento;
    ASSERT_TRUE(documento.load_string(recebidos[0].conteudo.c_str()));
    EXPECT_STREQ(documento.select_node("//logError/errorMessage").node().child_value(), "abc\td");
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 1);
}

struct TCasoTexto {
    const char* expressao;  // SQL for ERROR_MESSAGE
    const char* lido;       // what a parser reads back
};
const TCasoTexto cCasosTexto[] = {
    {"'a' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'b'", "a\r\nb"},
    {"'a' || ASCII_CHAR(13) || 'b' || ASCII_CHAR(13)", "a\rb\r"},
    {"'a' || ASCII_CHAR(10) || ASCII_CHAR(10) || 'b'", "a\n\nb"},
    {"ASCII_CHAR(9) || 'a' || ASCII_CHAR(9)", "\ta\t"},
    {"'Emp' || ASCII_CHAR(0) || 'resa'", "Empresa"},
    {"ASCII_CHAR(0) || 'x' || ASCII_CHAR(0) || ASCII_CHAR(13) || ASCII_CHAR(0)", "x\r"},
    {"'<&>' || ASCII_CHAR(13) || ASCII_CHAR(10)", "<&>\r\n"},
};

// A parser turns a raw CR LF or CR into LF, and a NUL cut the text short: every text must
// read back exactly as it was, but for the control characters XML cannot carry at all.
TEST_F(TProcessaTeste, textosVoltamIguaisPorUmParserComCrLfENul)
{
    std::vector<std::string> lidos;
    for (const TCasoTexto& caso : cCasosTexto) {
        FBanco.executar(std::string("INSERT INTO LOGERROR (DATAHORA, ERROR_MESSAGE) VALUES (CURRENT_TIMESTAMP, ") +
                        caso.expressao + ")");
        lidos.push_back(caso.lido);
    }
    conferirMensagensNosDoisConjuntos(lidos);
}

// One text of a database and what the document must carry for it.
struct TTextoBanco {
    std::string sql;       // SQL literal, as isql on a UTF8 connection reads it
    std::string esperado;  // what a strict parser reads back
};

// A database of some default character set, an entry of some character set, a company key
// and rows of texts. The worker always attaches with UTF8, so nothing the database holds can
// fail a block; the entry's set says what the bytes of NONE text are.
struct TCasoConjunto {
    const char* nome;
    const char* charsetBanco;
    const char* charsetEntrada;
    TTextoBanco chave;
    std::vector<TTextoBanco> textos;
};

const std::string cSubstituto = "\uFFFD";

const TCasoConjunto cCasosConjunto[] = {
    {"utf8ComEntradaWin1252Padrao", "UTF8", "WIN1252", {"'CHAVE-Ç'", "CHAVE-Ç"},
     {{"'漢字'", "漢字"},
      {"'feito ✓'", "feito ✓"},
      {"'emoji 😀 fim'", "emoji 😀 fim"},
      {"'Ação – “€”'", "Ação – “€”"},
      {"'a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c'", "a" + cSubstituto + "b" + cSubstituto + "c"}}},
    {"noneComEntradaWin1252", "NONE", "WIN1252", {"x'43484156452DC7'", "CHAVE-Ç"},
     {{"x'4572726FE9'", "Erroé"}, {"x'80203C263E'", "€ <&>"}, {"'simples'", "simples"}}},
    {"noneComEntradaSemConjunto", "NONE", "", {"x'43484156452DC7'", "CHAVE-Ç"},
     {{"x'4572726FE9'", "Erroé"}}},
    {"noneComEntradaNone", "NONE", "NONE", {"'CHAVE-1'", "CHAVE-1"},
     {{"x'4572726FE9'", "Erro" + cSubstituto},
      {"x'61C3A7C3A36F'", "ação"},
      {"x'41EDA08042'", "A" + cSubstituto + "B"},
      {"x'F09F9880'", "😀"}}},
};

void PrintTo(const TCasoConjunto& caso, std::ostream* saida) { *saida << caso.nome; }

class TProcessaConjuntoTeste : public TProcessaTeste, public ::testing::WithParamInterface<TCasoConjunto> {};

// Every row delivered once in a document that a strict parser takes, and marked; the
// company key and the user registration read as before.
TEST_P(TProcessaConjuntoTeste, textoChegaComoCaracteresEmDocumentoBemFormado)
{
    const TCasoConjunto& caso = GetParam();
    testFirebird::TBancoTeste banco("", 8192, caso.charsetBanco);
    std::string script = "INSERT INTO EMPRESA (CODIGO, NOME, CHAVE) VALUES (1, 'Empresa', " + caso.chave.sql + ");\n";
    for (std::size_t i = 0; i < caso.textos.size(); ++i)
        script += "INSERT INTO LOGERROR (DATAHORA, EMPRESA, ERROR_CODE, ERROR_MESSAGE) VALUES (CURRENT_TIMESTAMP, " +
                  caso.textos[i].sql + ", 'linha-" + std::to_string(i) + "', " + caso.textos[i].sql + ");\n";
    banco.executarIsql(script);
    FEntrada->setDataBase(banco.getArquivo());
    FEntrada->setCharset(caso.charsetEntrada);

    iniciar();
    ASSERT_TRUE(aguardarPrimeiroLote());
    parar();
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    std::unique_ptr<TXmlEstrito> documento;
    ASSERT_NO_THROW(documento = std::make_unique<TXmlEstrito>(recebidos[0].conteudo));
    EXPECT_THAT(documento->textos("/trivoLogError/empresa/chaveEmpresa"), ElementsAre(caso.chave.esperado));
    std::vector<std::string> esperados;
    for (const TTextoBanco& texto : caso.textos) esperados.push_back(texto.esperado);
    EXPECT_EQ(documento->textos("//logError/errorMessage"), esperados);
    EXPECT_EQ(documento->textos("//logError/empresa"), esperados);
    EXPECT_EQ(documento->textos("//logError/errorCode"), codigosEsperados(0, static_cast<int>(caso.textos.size())));
    EXPECT_EQ(banco.contar("IMPORTADO = 'S'"), static_cast<int>(caso.textos.size()));
    EXPECT_EQ(banco.valor("SELECT COUNT(*) FROM USUARIO_REGISTRADO WHERE SISTEMA = 'TRIVO'"), "1");
    EXPECT_THAT(FLog->linhas(), ElementsAre(cInfoProcessando, cInfoSucesso));
}

INSTANTIATE_TEST_SUITE_P(Conjuntos, TProcessaConjuntoTeste, ::testing::ValuesIn(cCasosConjunto),
                         [](const auto& info) { return std::string(info.param.nome); });

struct TCasoData {
    const char* timestamp;
    const char* lido;
};
const TCasoData cCasosData[] = {
    {"0001-01-01 00:00:00", "0001-01-01"},
    {"0001-01-01 23:59:59.9999", "0001-01-01T23:59:59"},
    {"1899-12-29 06:00:00", "1899-12-29T06:00:00"},
    {"1899-12-30 00:00:00", "1899-12-30"},
    {"1899-12-30 12:00:00", "1899-12-30T12:00:00"},
    {"2023-07-14 09:05:30.9999", "2023-07-14T09:05:30"},
    {"9999-12-31 00:00:00", "9999-12-31"},
    {"9999-12-31 23:59:59.9999", "9999-12-31T23:59:59"},
};

// From the database through the value to the document, at the ends of the calendar: a time
// of day before 1899-12-30 was dropped, and the last 1/10000 s of a day rounded into year
// 10000.
TEST_F(TProcessaTeste, datasNosExtremosChegamComoEstavamNoBanco)
{
    for (const TCasoData& caso : cCasosData)
        FBanco.executar(std::string("INSERT INTO LOGERROR (DATAHORA, BANCO_ATUALIZACAO) VALUES (TIMESTAMP '") +
                        caso.timestamp + "', TIMESTAMP '" + caso.timestamp + "')");
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    pugi::xml_document documento;
    const auto linhas = linhasDoDocumento(documento);
    ASSERT_EQ(linhas.size(), std::size(cCasosData));
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        SCOPED_TRACE(cCasosData[i].timestamp);
        EXPECT_EQ(std::string(linhas[i].child_value("dataHora")), cCasosData[i].lido);
        EXPECT_EQ(std::string(linhas[i].child_value("bancoAtualizacao")), cCasosData[i].lido);
    }
}

// Cut in characters, never inside a UTF-8 sequence, with the marker and one info line per
// cut value; 0 keeps everything.
TEST_F(TProcessaTeste, textoAcimaDoLimiteECortadoEMarcado)
{
    definirUrl(FEndpoint.url(), 60, 0, "timeoutConexao=10\ntamanhoMaximoTexto=3\n");
    FBanco.executar("INSERT INTO LOGERROR (DATAHORA, EMPRESA, ERROR_MESSAGE) VALUES (CURRENT_TIMESTAMP, 'abc', "
                    "'ãçé€x')");
    const std::string id = FBanco.valor("SELECT MAX(ID) FROM LOGERROR");
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    pugi::xml_document documento;
    const auto linhas = linhasDoDocumento(documento);
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(std::string(linhas[0].child_value("errorMessage")), "ãçé [... 2 caracteres omitidos]");
    EXPECT_EQ(std::string(linhas[0].child_value("empresa")), "abc");  // at the limit: whole
    EXPECT_THAT(FLog->linhas(),
                ElementsAre(cInfoProcessando,
                            "(Info): [Banco Teste] Texto da coluna ERROR_MESSAGE do registro " + id +
                                " cortado em 3 caracteres (2 caracteres omitidos)",
                            cInfoSucesso));
    parar();

    FEndpoint.setStatus(200);
    definirUrl(FEndpoint.url(), 60, 0, "timeoutConexao=10\ntamanhoMaximoTexto=0\n");
    FBanco.executar("UPDATE LOGERROR SET IMPORTADO = 'N'");
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso, 2));
    ASSERT_TRUE(FEndpoint.aguardar(2));
    pugi::xml_document segundo;
    ASSERT_TRUE(segundo.load_string(FEndpoint.recebidos()[1].conteudo.c_str()));
    EXPECT_STREQ(segundo.select_node("//logError/errorMessage").node().child_value(), "ãçé€x");
}

// A text of 10 MB and one of 70 MB (larger than the endpoint accepts) in a text blob: both
// cut at the default 1,048,576 characters and marked, the block delivered, and the row after
// them not held back.
TEST_F(TProcessaTeste, textosGigantesSaoCortadosSemBloquearAsLinhasSeguintes)
{
    FBanco.executar("ALTER TABLE LOGERROR DROP ERROR_MESSAGE");
    FBanco.executar("ALTER TABLE LOGERROR ADD ERROR_MESSAGE BLOB SUB_TYPE TEXT");
    const std::string unidade = "ação-";  // 5 characters, 7 bytes
    for (const std::size_t megabytes : {10u, 70u}) {
        std::string texto;
        texto.reserve(megabytes << 20);
        while (texto.size() + unidade.size() <= (megabytes << 20)) texto += unidade;
        FBanco.executar("INSERT INTO LOGERROR (DATAHORA, ERROR_CODE, ERROR_MESSAGE) VALUES (CURRENT_TIMESTAMP, '" +
                            std::to_string(megabytes) + "MB', :TEXTO)",
                        {TVariant(texto)});
    }
    FBanco.executar("INSERT INTO LOGERROR (DATAHORA, ERROR_CODE, ERROR_MESSAGE) VALUES (CURRENT_TIMESTAMP, 'depois', "
                    "'pequena')");
    // 80 MB of rows in one block: on a loaded machine its fetch may take longer than the
    // fixture's usual limit of a database call, which would abort it as a silent link.
    definirUrl(FEndpoint.url(), 120, 0, "timeoutConexao=120\n");
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso, 1, std::chrono::seconds(300))) << ::testing::PrintToString(FLog->linhas());
    pugi::xml_document documento;
    const auto linhas = linhasDoDocumento(documento);
    ASSERT_EQ(linhas.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t megabytes = i == 0 ? 10 : 70;
        const std::size_t caracteres = (megabytes << 20) / unidade.size() * 5;
        const std::string valor = linhas[i].child_value("errorMessage");
        std::string esperado;
        for (int n = 0; n < 1048576 / 5; ++n) esperado += unidade;
        esperado += "a [... " + std::to_string(caracteres - 1048576) + " caracteres omitidos]";
        EXPECT_TRUE(valor == esperado) << "coluna de " << megabytes << " MB: " << valor.size() << " bytes";
    }
    EXPECT_STREQ(linhas[2].child_value("errorMessage"), "pequena");
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 3);
    const auto log = FLog->linhas();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("cortado em 1048576 caracteres") != std::string::npos; }),
              2);
}

// Text blobs are read with their row up to a head of 4,000 characters and as blobs beyond:
// texts at either side of that edge, multi-byte ones, empty and NULL (an empty element) come
// out unchanged.
TEST_F(TProcessaTeste, textosEmBlobDosDoisLadosDoInicioLidoComALinhaChegamIguais)
{
    FBanco.executar("ALTER TABLE LOGERROR DROP ERROR_MESSAGE");
    FBanco.executar("ALTER TABLE LOGERROR ADD ERROR_MESSAGE BLOB SUB_TYPE TEXT");
    const std::vector<std::optional<std::string>> textos = {
        std::nullopt, "", "a", std::string(3999, 'x') + "ç", std::string(4000, 'y'), std::string(4001, 'z'),
        [] { std::string t; for (int i = 0; i < 4000; ++i) t += "ã"; return t; }(),
        [] { std::string t; for (int i = 0; i < 4001; ++i) t += "é"; return t; }(),
        "linha 1\r\nlinha 2 <&>"};
    std::vector<std::string> lidos;
    for (std::size_t i = 0; i < textos.size(); ++i) {
        FBanco.executar("INSERT INTO LOGERROR (DATAHORA, ERROR_CODE, ERROR_MESSAGE) VALUES (CURRENT_TIMESTAMP, :C, :T)",
                        {TVariant("t" + std::to_string(i)), textos[i] ? TVariant(*textos[i]) : TVariant::Null()});
        lidos.push_back(textos[i].value_or(""));
    }
    conferirMensagensNosDoisConjuntos(lidos);
}

// A directory under TMPDIR that someone else controls fails the block with a clear reason;
// nothing is written there and the rows stay pending.
TEST_F(TProcessaTeste, diretorioDeDocumentosHostilFalhaOBloco)
{
    std::filesystem::create_directory(FDiretorio / "alheio");
    std::filesystem::create_directory_symlink(FDiretorio / "alheio", diretorioDocumentos());
    FBanco.inserirPendentes(2);
    iniciar();
    ASSERT_TRUE(aguardarPrimeiroLote());
    parar();
    EXPECT_THAT(FLog->linhas().back(),
                StrEq(cPrefixoFalha + "O diretório de documentos " + diretorioDocumentos().string() +
                      " não pode ser usado: é um link simbólico"));
    EXPECT_TRUE(std::filesystem::is_empty(FDiretorio / "alheio"));
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'N'"), 2);
    EXPECT_EQ(FEndpoint.quantidade(), 0u);
    std::filesystem::remove(diretorioDocumentos());
}

// A "moved permanently" in front of the collection endpoint: the rows are marked only
// because the target received the document itself (it records only POSTs with the part).
TEST_F(TProcessaTeste, redirecionamentoPermanenteEntregaAoAlvoEMarca)
{
    FEndpoint.redirecionar("/antigo/gravarLogError.php", "/TOKEN/gravarLogError.php", 301);
    definirUrl(FEndpoint.url("/antigo/gravarLogError.php"));
    FBanco.inserirPendentes(3);
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    EXPECT_EQ(recebidos[0].caminho, "/TOKEN/gravarLogError.php");
    EXPECT_EQ(errorCodes(recebidos[0]), codigosEsperados(0, 3));
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 3);
}

// A redirect that would carry the rows in clear to another host fails the block with an error
// line; nothing reaches that host and the rows stay pending.
TEST_F(TProcessaTeste, redirecionamentoParaOutroServidorSemHttpsFalhaOBloco)
{
    TEndpointTeste outroServidor("127.0.0.2");
    FEndpoint.redirecionar("/antigo/gravarLogError.php", outroServidor.url(), 302);
    definirUrl(FEndpoint.url("/antigo/gravarLogError.php"));
    FBanco.inserirPendentes(2);
    iniciar();
    ASSERT_TRUE(aguardarPrimeiroLote());
    EXPECT_THAT(FLog->linhas(),
                ElementsAre(cInfoProcessando, cPrefixoFalha + "Falha ao enviar arquivo: redirecionamento para outro "
                                                              "servidor (127.0.0.2) sem https recusado"));
    EXPECT_EQ(outroServidor.quantidade(), 0u);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'N'"), 2);
}

// After the first batch only the insert event drives the worker.
TEST_F(TProcessaTeste, linhaNovaChegaPeloEvento)
{
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    FBanco.inserirPendentes(3);
    ASSERT_TRUE(FEndpoint.aguardar(1));
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso, 2));
    EXPECT_EQ(errorCodes(FEndpoint.recebidos()[0]), codigosEsperados(0, 3));
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 3);
}

struct TCasoFalhaEnvio {
    const char* nome;
    int status;  // 0: the endpoint drops the connection
    const char* mensagem;  // the text after the batch's failure prefix; "" = any upload failure
};
const TCasoFalhaEnvio cCasosFalhaEnvio[] = {
    {"criado", 201, "Falha ao enviar arquivo: (201) HTTP/1.1 201 Created; resposta: ERRO: o corpo não conta"},
    {"semConteudo", 204, "Falha ao enviar arquivo: (204) HTTP/1.1 204 No Content"},
    {"naoEncontrado", 404, "Falha ao enviar arquivo: (404) HTTP/1.1 404 Not Found; resposta: ERRO: o corpo não conta"},
    {"erroInterno", 500, "Falha ao enviar arquivo: (500) HTTP/1.1 500 Internal Server Error; resposta: ERRO: o corpo não conta"},
    {"conexaoDerrubada", 0, ""},
};

class TProcessaFalhaEnvioTeste : public TProcessaTeste, public ::testing::WithParamInterface<TCasoFalhaEnvio> {};

// Only a 200 lets rows leave the pending set; the failure is one error line and no success line.
TEST_P(TProcessaFalhaEnvioTeste, linhasFicamPendentesEFalhaVaiAoLog)
{
    const TCasoFalhaEnvio& caso = GetParam();
    TServidorQueDerruba derruba;
    if (caso.status == 0) definirUrl(derruba.url());
    else FEndpoint.setStatus(caso.status);
    FBanco.inserirPendentes(3);
    iniciar();
    ASSERT_TRUE(aguardarPrimeiroLote());
    parar();
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'N'"), 3);
    const auto linhas = FLog->linhas();
    ASSERT_EQ(linhas.size(), 2u);
    EXPECT_EQ(linhas[0], cInfoProcessando);
    if (*caso.mensagem) EXPECT_EQ(linhas[1], cPrefixoFalha + caso.mensagem);
    else EXPECT_THAT(linhas[1], StartsWith(cPrefixoFalha + "Falha ao enviar arquivo: "));
}
INSTANTIATE_TEST_SUITE_P(Envio, TProcessaFalhaEnvioTeste, ::testing::ValuesIn(cCasosFalhaEnvio),
                         [](const auto& info) { return std::string(info.param.nome); });

// The first block stays marked, the failed one and the rest stay pending, one error line.
TEST_F(TProcessaTeste, falhaNoSegundoDocumentoMantemOPrimeiroMarcado)
{
    FBanco.inserirPendentes(1200);
    FEndpoint.falharAPartirDe(2, 500);
    iniciar();
    ASSERT_TRUE(aguardarPrimeiroLote());
    parar();
    EXPECT_EQ(FEndpoint.quantidade(), 2u);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 500);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S' AND ERROR_CODE IN ('linha-0', 'linha-499')"), 2);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'N'"), 700);
    EXPECT_THAT(FLog->linhas(),
                ElementsAre(cInfoProcessando,
                            cPrefixoFalha + "Falha ao enviar arquivo: (500) HTTP/1.1 500 Internal Server Error; resposta: ERRO: o corpo não conta"));
}

// A block whose answer failed goes again under the same Idempotency-Key, so an endpoint can
// tell it from new rows; every other block has a key of its own. The document is unchanged.
TEST_F(TProcessaTeste, blocoReenviadoLevaAMesmaChave)
{
    definirUrl(FEndpoint.url(), 60, 1);
    FBanco.inserirPendentes(1200);
    FEndpoint.falharAPartirDe(2, 500);
    iniciar();
    ASSERT_TRUE(aguardarPrimeiroLote());
    FEndpoint.setStatus(200);  // the new attempt follows 1 s later
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_GE(recebidos.size(), 4u);
    EXPECT_THAT(recebidos[0].chaveIdempotencia, ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_EQ(recebidos[2].chaveIdempotencia, recebidos[1].chaveIdempotencia);
    EXPECT_EQ(recebidos[2].conteudo, recebidos[1].conteudo);
    std::set<std::string> chaves;
    for (const auto& recebido : recebidos) chaves.insert(recebido.chaveIdempotencia);
    EXPECT_EQ(chaves.size(), 3u);  // rows 1-500, 501-1000, 1001-1200
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 1200);
}

// A block's marks are one statement in one transaction: a mark refused on any one row (the
// first, one in the middle, the last) leaves all 500 rows pending, none half-marked.
class TProcessaMarcaRecusadaTeste : public TProcessaTeste, public ::testing::WithParamInterface<int> {};

TEST_P(TProcessaMarcaRecusadaTeste, falhaNaMarcacaoDeixaOBlocoInteiroPendente)
{
    FBanco.inserirPendentes(500);
    const std::string idRecusado =
        FBanco.valor("SELECT ID FROM LOGERROR WHERE ERROR_CODE = 'linha-" + std::to_string(GetParam()) + "'");
    FBanco.executar("CREATE EXCEPTION E_TESTE_MARCA 'marca recusada'");
    FBanco.executar("CREATE TRIGGER T_TESTE_MARCA FOR LOGERROR BEFORE UPDATE AS BEGIN IF (NEW.ID = " + idRecusado +
                    ") THEN EXCEPTION E_TESTE_MARCA; END");
    iniciar();
    ASSERT_TRUE(aguardarPrimeiroLote());
    parar();
    EXPECT_EQ(FEndpoint.quantidade(), 1u);  // the endpoint has the document all the same
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'N'"), 500);
    const auto linhas = FLog->linhas();
    ASSERT_EQ(linhas.size(), 2u);
    EXPECT_THAT(linhas[1], AllOf(StartsWith(cPrefixoFalha), HasSubstr("marca recusada")));
}
INSTANTIATE_TEST_SUITE_P(Marcas, TProcessaMarcaRecusadaTeste, ::testing::Values(0, 299, 499),
                         [](const auto& info) { return "linha" + std::to_string(info.param); });

// An endpoint that answers 503 a few times: the batch runs again on the schedule (1 s, then
// 2 s) with no new insert; no row is marked before its document got a 200; each failure and
// its next time are in the log, and the return is one line.
TEST_F(TProcessaTeste, loteRecusadoETentadoDeNovoSemNovaInsercao)
{
    definirUrl(FEndpoint.url(), 60, 1);
    FEndpoint.falharPrimeiros(2, 503);
    FBanco.inserirPendentes(3);
    iniciar();
    ASSERT_TRUE(FLog->aguardar("(Info): [Banco Teste] Exportação restabelecida"));
    EXPECT_EQ(FEndpoint.quantidade(), 3u);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 3);
    verificarEntregaUnica();  // marked by the third document's 200 alone
    const auto linhas = FLog->linhas();
    const std::string falha =
        cPrefixoFalha + "Falha ao enviar arquivo: (503) HTTP/1.1 503 Service Unavailable; resposta: ERRO: o corpo não conta";
    EXPECT_EQ(std::count(linhas.begin(), linhas.end(), falha), 2);
    EXPECT_EQ(std::count_if(linhas.begin(), linhas.end(),
                            [](const std::string& l) {
                                return l.starts_with("(Info): [Banco Teste] Nova tentativa de exportação às ");
                            }),
              2);
    EXPECT_EQ(linhas.back(), "(Info): [Banco Teste] Exportação restabelecida");
}

// A stop while a new attempt is waiting abandons it at once: nothing more is sent.
TEST_F(TProcessaTeste, paradaAbandonaNovaTentativaEmEspera)
{
    definirUrl(FEndpoint.url(), 60, 1);
    FEndpoint.setStatus(503);
    FBanco.inserirPendentes(1);
    iniciar();
    ASSERT_TRUE(FLog->aguardarInicio("(Info): [Banco Teste] Nova tentativa de exportação às "));
    parar();
    EXPECT_EQ(FEndpoint.quantidade(), 1u);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'N'"), 1);
}

// A stop request while a document is uploading: that upload finishes and its rows are marked;
// the rest waits for the next worker.
TEST_F(TProcessaTeste, paradaDuranteEnvioTerminaEMarcaOBloco)
{
    FBanco.inserirPendentes(700);
    FEndpoint.segurar();
    iniciar();
    ASSERT_TRUE(FEndpoint.aguardar(1));
    FThread->terminate();
    FEndpoint.liberar();
    FThread->waitFor();
    EXPECT_EQ(FEndpoint.quantidade(), 1u);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 500);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'N'"), 200);
    EXPECT_THAT(FLog->linhas(), ElementsAre(cInfoProcessando, cInfoSucesso));
}

TEST_F(TProcessaTeste, proxyAtivoLevaOEnvioComCredenciais)
{
    TTinyproxyTeste proxy("usuario", "s3nh4");
    ativarProxy(proxy.getPorta(), "usuario", "s3nh4");
    FBanco.inserirPendentes(2);
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    EXPECT_THAT(recebidos[0].via, HasSubstr("tinyproxy"));
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 2);
}

// An inactive section means a direct connection: its credentials go nowhere.
TEST_F(TProcessaTeste, proxyInativoEnviaDiretoSemCredenciais)
{
    ativarProxy(portaLivre(), "usuario", "s3nh4", false);
    FBanco.inserirPendentes(2);
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 1u);
    EXPECT_TRUE(recebidos[0].via.empty());
    EXPECT_TRUE(recebidos[0].proxyAuthorization.empty());
}

TEST_F(TProcessaTeste, proxyInalcancavelFalhaOEnvio)
{
    ativarProxy(portaLivre(), "usuario", "s3nh4");
    FBanco.inserirPendentes(2);
    iniciar();
    ASSERT_TRUE(aguardarPrimeiroLote());
    parar();
    EXPECT_EQ(FEndpoint.quantidade(), 0u);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'N'"), 2);
    EXPECT_THAT(FLog->linhas().back(), StartsWith(cPrefixoFalha + "Falha ao enviar arquivo: "));
}

// A connection that the server drops under the worker cannot even start a batch: that must
// show in the log, once, instead of the database going quiet unnoticed; and the worker still
// stops when told.
TEST_F(TProcessaTeste, conexaoPerdidaApareceNoLog)
{
    FProcesso = criar();
    FBanco.executar("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    executar();
    ASSERT_TRUE(FLog->aguardarInicio("(Erro): [Banco Teste] Processo do banco Banco Teste interrompido: "));
    parar();
    const auto linhas = FLog->linhas();
    EXPECT_EQ(std::count_if(linhas.begin(), linhas.end(), [](const std::string& l) { return l.rfind("(Erro): ", 0) == 0; }),
              1);
    EXPECT_THAT(linhas, Not(::testing::Contains(cInfoSucesso)));
}

// What a worker's owner is told when the worker ends on a lost connection.
class TAvisoDePerda {
public:
    std::function<void(const std::string&)> aoPerder()
    {
        return [this](const std::string& motivo) {
            std::lock_guard guarda(FTrava);
            FMotivo = motivo;
            FAvisado.notify_all();
        };
    }
    std::optional<std::string> aguardar(std::chrono::seconds limite)
    {
        std::unique_lock guarda(FTrava);
        FAvisado.wait_for(guarda, limite, [this] { return FMotivo.has_value(); });
        return FMotivo;
    }

private:
    std::mutex FTrava;
    std::condition_variable FAvisado;
    std::optional<std::string> FMotivo;
};

struct TCasoPerda {
    const char* nome;
    std::function<void(TReleTcp&)> falhar;
    const char* motivo;  // the start of the reason the owner is told
};
const TCasoPerda cCasosPerda[] = {
    // Killed while idle: the event channel sees it at once.
    {"enlaceCortado", [](TReleTcp& r) { r.cortar(); }, ""},
    // Packets go nowhere: only the idle check notices, and the watchdog bounds its wait.
    {"enlaceSilencioso", [](TReleTcp& r) { r.congelar(); }, "O banco não respondeu em 2 s: "},
};

class TProcessaPerdaTeste : public TProcessaTeste, public ::testing::WithParamInterface<TCasoPerda> {};

// A worker whose link dies while idle ends and tells its owner why, within about
// timeoutConexao + intervaloVerificacao even when nothing answers any more; it logs no line
// of its own (its owner does) and stops at once afterwards.
TEST_P(TProcessaPerdaTeste, conexaoPerdidaOciosaEncerraEAvisaODono)
{
    definirUrl(FEndpoint.url(), 60, 1, "timeoutConexao=2\nintervaloVerificacao=1\n");
    TReleTcp rele;
    FEntrada->setPort(rele.getPorta());
    TAvisoDePerda aviso;
    FProcesso = std::make_unique<TProcessaLogErrorTransfer>(FConfiguracao, FEntrada, FInstalacao, FLog, aviso.aoPerder());
    executar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    GetParam().falhar(rele);
    const std::optional<std::string> motivo = aviso.aguardar(std::chrono::seconds(60));
    ASSERT_TRUE(motivo.has_value());
    EXPECT_THAT(*motivo, StartsWith(GetParam().motivo));
    parar();
    EXPECT_THAT(FLog->linhas(), ElementsAre(cInfoProcessando, cInfoSucesso));
}
INSTANTIATE_TEST_SUITE_P(Perda, TProcessaPerdaTeste, ::testing::ValuesIn(cCasosPerda),
                         [](const auto& info) { return std::string(info.param.nome); });

// Another connection to the same server found its own lost: an idle worker whose own check is
// an hour away checks at once and finds the silent link, instead of at its turn.
TEST_F(TProcessaTeste, conexaoPerdidaNoMesmoServidorAntecipaAVerificacao)
{
    definirUrl(FEndpoint.url(), 60, 1, "timeoutConexao=2\nintervaloVerificacao=3600\n");
    TReleTcp rele;
    FEntrada->setPort(rele.getPorta());
    TAvisoDePerda aviso;
    FProcesso = std::make_unique<TProcessaLogErrorTransfer>(FConfiguracao, FEntrada, FInstalacao, FLog, aviso.aoPerder());
    executar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    rele.congelar();
    TRodizioServidor::TMembro outraConexao(
        TRodizioServidor::doServidor(FEntrada->getHostName() + "/" + std::to_string(rele.getPorta())), [] {});
    outraConexao.alertar(std::chrono::milliseconds(0));
    const std::optional<std::string> motivo = aviso.aguardar(std::chrono::seconds(60));
    ASSERT_TRUE(motivo.has_value());
    EXPECT_THAT(*motivo, StartsWith("O banco não respondeu em 2 s: "));
    parar();
}

// A slow but live link: every call answers within milliseconds, but the block's many round
// trips (a text blob read per row) take longer in all than timeoutConexao. The limit counts
// per call, so the block is delivered once and marked instead of being cut off and sent again.
TEST_F(TProcessaTeste, blocoMaisLongoQueOLimiteNumEnlaceLentoChegaUmaVezEMarcado)
{
    // A bound of a few seconds leaves room for a busy shared server; the relay's delay makes
    // the block longer than it in all.
    definirUrl(FEndpoint.url(), 60, 0, "timeoutConexao=4\n");
    FBanco.executar("ALTER TABLE LOGERROR DROP ERROR_MESSAGE");
    FBanco.executar("ALTER TABLE LOGERROR ADD ERROR_MESSAGE BLOB SUB_TYPE TEXT");
    FBanco.inserirPendentes(80);
    FBanco.executar("UPDATE LOGERROR SET ERROR_MESSAGE = LPAD('', 20000, 'texto longo ')");
    TReleTcp lento(3050, std::chrono::milliseconds(20));
    FEntrada->setPort(lento.getPorta());
    FProcesso = criar();
    const auto inicio = std::chrono::steady_clock::now();
    executar();
    ASSERT_TRUE(aguardarPrimeiroLote());
    // Not a measure of speed: the relay's delay alone makes the block longer than the limit,
    // which is what this test is about.
    ASSERT_GT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(4));
    EXPECT_THAT(FLog->linhas(), ElementsAre(cInfoProcessando, cInfoSucesso));
    EXPECT_EQ(FEndpoint.quantidade(), 1u);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 80);
}

// A row committed between the first batch and the registration of the events posts its event
// before anyone listens. The slow link holds the registration long enough for the insert to land
// in that gap; the row must still go out without another insert or a retry.
TEST_F(TProcessaTeste, linhaEntrePrimeiroLoteERegistroDosEventosNaoEsperaOutraInsercao)
{
    definirUrl(FEndpoint.url(), 60, 0);
    TReleTcp lento(3050, std::chrono::milliseconds(300));
    FEntrada->setPort(lento.getPorta());
    FProcesso = criar();
    executar();
    ASSERT_TRUE(aguardarPrimeiroLote());
    FBanco.inserirPendentes(1);  // straight to the server, while the registration is on its way
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'S'") == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(FEndpoint.quantidade(), 1u);
}

// A server that accepts the connection and never answers: the attach gives up after about
// timeoutConexao with an error instead of holding its thread (and with it a reload or the stop).
TEST_F(TProcessaTeste, servidorMudoFalhaAConexaoNoLimite)
{
    definirUrl(FEndpoint.url(), 60, 0, "timeoutConexao=2\n");
    TReleTcp mudo;
    mudo.congelar();
    FEntrada->setPort(mudo.getPorta());
    EXPECT_THROW(criar(), std::runtime_error);
}

struct TCasoConstrucao {
    const char* nome;
    std::function<void(testFirebird::TBancoTeste&, TTrivoBanco&)> preparar;
    const char* trecho;  // part of the message
};
const TCasoConstrucao cCasosConstrucao[] = {
    {"bancoInalcancavel", [](testFirebird::TBancoTeste&, TTrivoBanco& e) { e.setPort(portaLivre()); }, ""},
    {"senhaErrada", [](testFirebird::TBancoTeste&, TTrivoBanco& e) { e.setPassword("senha-errada-123"); }, ""},
    {"registrarUsuarioFalha",
     [](testFirebird::TBancoTeste& b, TTrivoBanco&) {
         b.executar("CREATE EXCEPTION E_TESTE_REGISTRO 'registro recusado'");
         b.executar("ALTER PROCEDURE REGISTRAR_USUARIO (A INTEGER, B INTEGER, C VARCHAR(50)) AS BEGIN "
                    "EXCEPTION E_TESTE_REGISTRO; END");
     },
     "registro recusado"},
    {"semChaveDaEmpresa", [](testFirebird::TBancoTeste& b, TTrivoBanco&) { b.executar("DELETE FROM EMPRESA"); },
     "Chave da empresa não encontrada no banco Banco Teste"},
};

class TProcessaConstrucaoTeste : public TProcessaTeste, public ::testing::WithParamInterface<TCasoConstrucao> {};

// Construction fails with a message that names the cause and never carries a password.
TEST_P(TProcessaConstrucaoTeste, falhaAoConstruirLancaSemSenha)
{
    GetParam().preparar(FBanco, *FEntrada);
    try {
        criar();
        FAIL() << "a construção deveria falhar";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().trecho));
        EXPECT_THAT(e.what(), Not(HasSubstr(testFirebird::senhaSysdba())));
        EXPECT_THAT(e.what(), Not(HasSubstr("senha-errada-123")));
    }
    EXPECT_EQ(FEndpoint.quantidade(), 0u);
}
INSTANTIATE_TEST_SUITE_P(Construcao, TProcessaConstrucaoTeste, ::testing::ValuesIn(cCasosConstrucao),
                         [](const auto& info) { return std::string(info.param.nome); });

// A suite whose registration returns values (an executable procedure with outputs) starts as
// the usual one: the registration is one statement run at once, its outputs left unread.
TEST_F(TProcessaTeste, registroQueDevolveValoresNaoImpedeOInicio)
{
    FBanco.executar("ALTER PROCEDURE REGISTRAR_USUARIO (A INTEGER, B INTEGER, C VARCHAR(30)) RETURNS (R INTEGER) AS "
                    "BEGIN INSERT INTO USUARIO_REGISTRADO (CONEXAO, CODEMPRESA, CODOPERADOR, SISTEMA) "
                    "VALUES (CURRENT_CONNECTION, :A, :B, :C); R = 1; END");
    FBanco.inserirPendentes(3);
    iniciar();
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 3);
    EXPECT_EQ(FBanco.valor("SELECT COUNT(*) FROM USUARIO_REGISTRADO WHERE SISTEMA = 'TRIVO'"), "1");
}

}  // namespace

namespace {

// A firewall that lets only the server's main port (and the endpoint's) pass: the event
// channel cannot be set up on a connection that works. The worker keeps that connection
// (its owner is never told of a loss), delivers by looking for pending rows every
// intervaloVerificacao, says so in one error line with the remedy, and reports the mode to the
// status line from then on.
TEST_F(TProcessaTeste, semAPortaDosEventosEntregaProcurandoPendentes)
{
    if (const auto motivo = TRedeIsolada::indisponivel()) GTEST_SKIP() << "sem namespace de rede: " << *motivo;
    definirUrl(FEndpoint.url(), 60, 1, "timeoutConexao=10\nintervaloVerificacao=1\n");
    TRedeIsolada rede({3050, FEndpoint.getPorta()});
    std::atomic<int> perdas{0};
    std::mutex travaSituacoes;
    std::vector<TSituacaoProcesso> situacoes;  // what the owner was told, in order
    FBanco.inserirPendentes(2, "antes");
    rede.executar([&] {
        FProcesso = std::make_unique<TProcessaLogErrorTransfer>(
            FConfiguracao, FEntrada, FInstalacao, FLog, [&](const std::string&) { ++perdas; },
            [&](TSituacaoProcesso situacao, const std::string&) {
                std::lock_guard trava(travaSituacoes);
                situacoes.push_back(situacao);
            });
        executar();
    });
    const std::string erroEventos = "(Erro): [Banco Teste] Eventos do banco Banco Teste indisponíveis: ";
    ASSERT_TRUE(FLog->aguardarInicio(erroEventos, std::chrono::seconds(60))) << ::testing::PrintToString(FLog->linhas());
    for (int rodada = 1; rodada <= 2; ++rodada) {
        FBanco.inserirPendentes(3, "rodada" + std::to_string(rodada));
        ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'N'") == 0; }, std::chrono::seconds(30)));
    }
    // Long enough for more looks and one more attempt at the events (every 2 s here).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto linhas = FLog->linhas();
    EXPECT_EQ(std::count_if(linhas.begin(), linhas.end(), [](const std::string& l) { return l.starts_with("(Erro)"); }), 1)
        << ::testing::PrintToString(linhas);
    const auto linhaEventos = std::find_if(linhas.begin(), linhas.end(), [&](const std::string& l) { return l.starts_with(erroEventos); });
    ASSERT_NE(linhaEventos, linhas.end());
    EXPECT_THAT(*linhaEventos, AllOf(HasSubstr("RemoteAuxPort"), HasSubstr("firewall")));
    EXPECT_EQ(perdas, 0);
    EXPECT_FALSE(FThread->getFinished());
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 8);
    std::set<std::string> codigos;
    std::size_t entregues = 0;
    for (const auto& recebido : FEndpoint.recebidos())
        for (const auto& codigo : errorCodes(recebido)) codigos.insert(codigo), ++entregues;
    EXPECT_EQ(entregues, 8u);
    EXPECT_EQ(codigos.size(), 8u);  // each row once
    parar();  // every report is in
    const auto semEventos = std::find(situacoes.begin(), situacoes.end(), TSituacaoProcesso::ativoSemEventos);
    ASSERT_NE(semEventos, situacoes.end()) << "nunca relatou a falta dos eventos";
    EXPECT_TRUE(std::all_of(semEventos, situacoes.end(), [](TSituacaoProcesso s) { return s == TSituacaoProcesso::ativoSemEventos; }))
        << ::testing::PrintToString(situacoes);
}

}  // namespace

namespace {

// One row that the endpoint's validator refuses (422) holds no other: the blocks that hold it
// are split down to it, every other row goes out once and is marked, the refused row stays
// pending with one error line (its ID, the status, the answer without control characters)
// and stays out of later blocks. Tried again alone every intervaloNovaTentativaMaximo (2 s
// here) without a new line while refused, it is taken once the endpoint takes it.
TEST_F(TProcessaTeste, linhaRecusadaNaoSeguraAsOutras)
{
    definirUrl(FEndpoint.url(), 60, 1);
    FBanco.inserirPendentes(40);
    const std::string id = FBanco.valor("SELECT ID FROM LOGERROR WHERE ERROR_CODE = 'linha-13'");
    FEndpoint.recusarQuandoContiver("<errorCode>linha-13<", 422, "errorCode\r\ninválido");
    iniciar();
    const std::string erro = "(Erro): [Banco Teste] Registro " + id +
                             " recusado pelo endpoint (422): errorCode inválido; fica pendente, nova tentativa às ";
    ASSERT_TRUE(FLog->aguardarInicio(erro));
    ASSERT_TRUE(FLog->aguardar(cInfoSucesso));
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'S'"), 39);
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'N' AND ERROR_CODE = 'linha-13'"), 1);

    FBanco.inserirPendentes(2, "depois");  // a later block leaves the refused row out
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'S'") == 41; }));
    const std::size_t antes = FEndpoint.quantidade();
    ASSERT_TRUE(FEndpoint.aguardar(antes + 1, std::chrono::seconds(30)));  // alone again, refused again
    const auto novaTentativa = FEndpoint.recebidos()[antes];
    EXPECT_EQ(errorCodes(novaTentativa), std::vector<std::string>{"linha-13"});
    EXPECT_EQ(novaTentativa.status, 422);
    FEndpoint.recusarQuandoContiver("");
    ASSERT_TRUE(FLog->aguardar("(Info): [Banco Teste] Registro " + id + ", recusado antes, foi aceito pelo endpoint"));
    EXPECT_EQ(FBanco.contar("IMPORTADO = 'N'"), 0);
    verificarEntregaUnica();
    const auto linhas = FLog->linhas();
    EXPECT_EQ(std::count_if(linhas.begin(), linhas.end(), [](const std::string& l) { return l.starts_with("(Erro)"); }), 1)
        << ::testing::PrintToString(linhas);
    // A refused document's parts each carry their own key.
    std::set<std::string> chaves;
    std::size_t sozinha = 0;  // documents of the refused row alone: one key for all
    for (const auto& recebido : FEndpoint.recebidos()) {
        chaves.insert(recebido.chaveIdempotencia);
        sozinha += errorCodes(recebido) == std::vector<std::string>{"linha-13"};
    }
    EXPECT_GE(sozinha, 3u);  // refused, refused again, accepted
    EXPECT_EQ(chaves.size(), FEndpoint.quantidade() - (sozinha - 1));
}

// A failed block (500) is sent again as it was: same rows, same order, same key, although a
// transaction held open meanwhile committed a row with a lower ID; that row goes in the block
// after it.
TEST_F(TProcessaTeste, blocoRepetidoNaoGanhaIdMenorQueChegouDepois)
{
    definirUrl(FEndpoint.url(), 60, 1);
    const auto conexao = FBanco.conectar();
    auto& segurada = conexao->criarComponente<TTrivoTransaction>();
    segurada.setDefaultDatabase(conexao.get());
    segurada.StartTransaction();
    TDatasetUtil::executeSQL(segurada, "INSERT INTO LOGERROR (DATAHORA, ERROR_CODE) VALUES (CURRENT_TIMESTAMP, 'segurada')");
    FBanco.inserirPendentes(3);
    FEndpoint.falharPrimeiros(1, 500);
    FEndpoint.segurar();
    iniciar();
    ASSERT_TRUE(FEndpoint.aguardar(1));
    segurada.Commit();  // before the first answer, so before the new attempt
    FEndpoint.liberar();
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'N'") == 0; }, std::chrono::seconds(30)));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 3u);
    EXPECT_EQ(recebidos[0].status, 500);
    EXPECT_EQ(recebidos[1].chaveIdempotencia, recebidos[0].chaveIdempotencia);
    EXPECT_EQ(errorCodes(recebidos[1]), codigosEsperados(0, 3));
    EXPECT_EQ(errorCodes(recebidos[2]), std::vector<std::string>{"segurada"});
    EXPECT_NE(recebidos[2].chaveIdempotencia, recebidos[0].chaveIdempotencia);
    EXPECT_LT(std::stoi(FBanco.valor("SELECT ID FROM LOGERROR WHERE ERROR_CODE = 'segurada'")),
              std::stoi(FBanco.valor("SELECT ID FROM LOGERROR WHERE ERROR_CODE = 'linha-0'")));
    verificarEntregaUnica();
}

// A row of the failed block marked by someone else meanwhile: the block is what is left of
// it, under the key of those rows.
TEST_F(TProcessaTeste, blocoRepetidoSemLinhaMarcadaPorOutroGanhaChaveNova)
{
    definirUrl(FEndpoint.url(), 60, 5);  // time enough for the other writer, even on a loaded machine
    FBanco.inserirPendentes(3);
    const auto outro = FBanco.conectar();
    auto& transacao = outro->criarComponente<TTrivoTransaction>();
    transacao.setDefaultDatabase(outro.get());
    FEndpoint.falharPrimeiros(1, 500);
    iniciar();
    ASSERT_TRUE(FLog->aguardarInicio("(Info): [Banco Teste] Nova tentativa de exportação às "));
    transacao.StartTransaction();
    TDatasetUtil::executeSQL(transacao, "UPDATE LOGERROR SET IMPORTADO = 'S' WHERE ERROR_CODE = 'linha-1'");
    transacao.Commit();
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'N'") == 0; }, std::chrono::seconds(30)));
    const auto recebidos = FEndpoint.recebidos();
    ASSERT_EQ(recebidos.size(), 2u);
    EXPECT_EQ(errorCodes(recebidos[1]), (std::vector<std::string>{"linha-0", "linha-2"}));
    EXPECT_NE(recebidos[1].chaveIdempotencia, recebidos[0].chaveIdempotencia);
}

// While the endpoint is down, inserts (events) start no attempt and do not grow the wait:
// it doubles with each failed attempt only (1, 2, 4 s here). Once it answers again, every
// row goes out once, those inserted during the outage included.
TEST_F(TProcessaTeste, insercoesDuranteQuedaNaoAumentamAEspera)
{
    definirUrl(FEndpoint.url(), 60, 1, "timeoutConexao=10\nintervaloNovaTentativaMaximo=8\n");
    FEndpoint.setStatus(503);
    FBanco.inserirPendentes(1, "inicio");
    iniciar();
    int insercoes = 0;
    ASSERT_TRUE(FEndpoint.aguardar(1));
    while (FEndpoint.quantidade() < 4) {  // three new attempts while rows keep arriving
        FBanco.inserirPendentes(1, "durante" + std::to_string(insercoes++));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_LT(insercoes, 400) << "as novas tentativas não vieram";
    }
    FEndpoint.setStatus(200);
    ASSERT_TRUE(FLog->aguardar("(Info): [Banco Teste] Exportação restabelecida"));
    ASSERT_TRUE(esperarAte([&] { return FBanco.contar("IMPORTADO = 'N'") == 0; }, std::chrono::seconds(30)));
    const auto recebidos = FEndpoint.recebidos();
    const double esperas[] = {1.0, 2.0, 4.0};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_GE(std::chrono::duration<double>(recebidos[i + 1].quando - recebidos[i].quando).count(), esperas[i] - 0.05)
            << "tentativa " << i + 2;
    EXPECT_GE(insercoes, 3);  // inserts during every wait
    verificarEntregaUnica();
    EXPECT_EQ(codigosAceitos().size(), static_cast<std::size_t>(insercoes) + 1);
}

}  // namespace
