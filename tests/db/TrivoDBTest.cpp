/*
 * Tests the Firebird access layer in two groups. The first needs no server: it covers turning
 * named markers into positional ones, merging repeated parameter names, and the default
 * transaction words. The second runs against a server through the TFirebirdSuite fixture: its
 * SetUp opens a connection, binds FTransacao to it and empties EMPRESA, and its TearDown rolls
 * back whatever is still running. Those tests cover transaction behavior, database file
 * information, error texts, connection parameters, data set options and fields, parameter round
 * trips, reuse of prepared statements, character set conversion (including NONE columns and
 * concurrent connections), and what closing a connection ends.
 */
#include "TrivoDB.h"

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TrivoFormato.h"
#include "arquivoBanco.h"
#include "testFirebird.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

// ---------------------------------------------------------------- markers, no server

struct TCasoMarcadores {
    const char* sql;
    const char* esperado;
    // Marker names in the order they appear in the text; a plain ? is listed as an empty name.
    std::vector<std::string> marcadores;
};

TEST(TraduzirParametrosTest, marcadoresViramPosicoesForaDeLiteraisEComentarios)
{
    // A marker inside a quoted literal, a double-quoted identifier or a comment is left as it is,
    // and a doubled quote does not end a literal. In EXECUTE BLOCK, only the input list before AS
    // is translated, because :P in the body is a local variable. A CREATE PROCEDURE body is not
    // translated at all.
    const TCasoMarcadores casos[] = {
        {"UPDATE LOGERROR SET IMPORTADO = 'S' WHERE ID = :ID", "UPDATE LOGERROR SET IMPORTADO = 'S' WHERE ID = ?", {"ID"}},
        {"SELECT ':X', \"A:B\" FROM T WHERE A = :A AND B = ?", "SELECT ':X', \"A:B\" FROM T WHERE A = ? AND B = ?", {"A", ""}},
        {"SELECT 'it''s :no' FROM T WHERE C = :c_1", "SELECT 'it''s :no' FROM T WHERE C = ?", {"c_1"}},
        {"SELECT 1 -- :comentario\nFROM T /* :outro */ WHERE X = :X", "SELECT 1 -- :comentario\nFROM T /* :outro */ WHERE X = ?", {"X"}},
        {"SELECT * FROM T WHERE A = :A OR B = :A", "SELECT * FROM T WHERE A = ? OR B = ?", {"A", "A"}},
        {"EXECUTE BLOCK (P INTEGER = :P) AS DECLARE X INTEGER; BEGIN X = :P; END",
         "EXECUTE BLOCK (P INTEGER = ?) AS DECLARE X INTEGER; BEGIN X = :P; END", {"P"}},
        {"CREATE PROCEDURE P (A INTEGER) AS BEGIN INSERT INTO T VALUES (:A); END",
         "CREATE PROCEDURE P (A INTEGER) AS BEGIN INSERT INTO T VALUES (:A); END", {}},
    };
    for (const TCasoMarcadores& caso : casos) {
        SCOPED_TRACE(caso.sql);
        const TSqlPosicional traduzido = traduzirParametros(caso.sql);
        EXPECT_EQ(traduzido.sql, caso.esperado);
        EXPECT_EQ(traduzido.marcadores, caso.marcadores);
    }
}

TEST(TParamsTest, nomeRepetidoEhUmParametroSo)
{
    TParams params;
    // Each marker maps to a parameter index. A and a share index 0 because names are matched
    // without regard to case, each empty name gets its own new slot, and so there are 3
    // parameters.
    EXPECT_THAT(params.definir({"A", "", "a", "B"}), ElementsAre(0, 1, 0, 2));
    EXPECT_EQ(params.getCount(), 3);
    EXPECT_EQ(&params.ParamByName("a"), &params.getItem(0));
    // Index 3 is one past the end; the message gives both the index and the count.
    EXPECT_THAT([&] { params.getItem(3); },
                ThrowsMessage<std::runtime_error>(StrEq("Índice de parâmetro fora dos limites: 3 (o comando tem 3 parâmetros)")));
}

TEST(TTrivoTransactionTest, nasceComAsQuatroPalavras)
{
    TTrivoTransaction transacao;
    // A new transaction starts with these words, which the server test below checks as read-write,
    // nowait, read committed with record versions.
    EXPECT_THAT(transacao.getTRParams(), ElementsAre("write", "nowait", "rec_version", "read_committed"));
}

// ---------------------------------------------------------------- against the server

class TTrivoDBTest : public testFirebird::TFirebirdSuite {
protected:
    void SetUp() override
    {
        FBanco = banco().conectar();
        FTransacao.setDefaultDatabase(FBanco.get());
        // The table is emptied through banco() and not through FTransacao, so FTransacao is still
        // inactive when each test begins.
        banco().executar("DELETE FROM EMPRESA");
    }
    void TearDown() override
    {
        // Only an active transaction is rolled back, so tests that committed, or never started,
        // need no cleanup.
        if (FTransacao.getActive()) FTransacao.Rollback();
    }

    // The data set is opened at once and returned as a unique_ptr, so it stays open after the
    // transaction ends. The default options include poStartTransaction, so opening it can start
    // FTransacao.
    std::unique_ptr<TTrivoDataSet> abrir(const std::string& sql)
    {
        auto ds = std::make_unique<TTrivoDataSet>();
        ds->setDatabase(FBanco.get());
        ds->setTransaction(&FTransacao);
        ds->setSelectSQL(sql);
        ds->Open();
        return ds;
    }

    // Builds the statement with testFirebird::montarComando and runs it once. Errors reach the
    // caller as std::runtime_error, which the tests match by message.
    void executar(TTrivoTransaction& transacao, const std::string& sql, const std::vector<TVariant>& valores = {})
    {
        TTrivoQuery query;
        testFirebird::montarComando(query, transacao, sql, valores);
        query.ExecQuery();
    }

    // Members are destroyed in reverse order, so FTransacao is destroyed before the connection it
    // points to.
    std::unique_ptr<TTrivoDataBase> FBanco;
    TTrivoTransaction FTransacao;
};

// The server's own view of the transaction: read-write, no lock wait, read committed with
// record versions (MON$ISOLATION_MODE 2).
TEST_F(TTrivoDBTest, transacaoNoServidorTemOsParametrosDaSuite)
{
    FTransacao.StartTransaction();
    auto ds = abrir("SELECT MON$ISOLATION_MODE, MON$LOCK_TIMEOUT, MON$READ_ONLY FROM MON$TRANSACTIONS "
                    "WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION");
    ASSERT_EQ(ds->RecordCount(), 1);
    // 2 is read committed with record versions, a lock timeout of 0 means nowait, and
    // MON$READ_ONLY 0 means read-write.
    EXPECT_EQ(ds->getField(0).getAsInteger(), 2);
    EXPECT_EQ(ds->getField(1).getAsInteger(), 0);
    EXPECT_EQ(ds->getField(2).getAsInteger(), 0);
}

// The file and the creation date come from one information call, outside any transaction,
// and are what the server's monitoring tables show: the path as the server names it and the
// date as a TIMESTAMP cast to text, to the ten-thousandth of a second.
TEST_F(TTrivoDBTest, arquivoDoBancoEhOQueOMonitoramentoMostra)
{
    const TArquivoBanco arquivo = lerArquivoBanco(*FBanco);
    // lerArquivoBanco must not start FTransacao; only the later abrir does that.
    EXPECT_FALSE(FTransacao.getActive());
    auto ds = abrir("SELECT MON$DATABASE_NAME, CAST(MON$CREATION_DATE AS VARCHAR(32)) FROM MON$DATABASE");
    EXPECT_EQ(arquivo.nome, ds->getField(0).getAsString());
    EXPECT_EQ(arquivo.criacao, ds->getField(1).getAsString());
    EXPECT_THAT(arquivo.criacao,
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{4}"));
    FBanco->Close();
    // Once the connection is closed, the information call throws instead of returning stale data.
    EXPECT_THAT([&] { lerArquivoBanco(*FBanco); }, ::testing::Throws<std::runtime_error>());
}

// nowait: a row locked by another transaction fails at once; read committed: a committed
// change of another transaction is seen by the running one.
TEST_F(TTrivoDBTest, conflitoFalhaSemEsperaECommitAlheioEhVisto)
{
    // The row is committed on a separate path, so both transactions can see it from the start.
    banco().executar("INSERT INTO EMPRESA (CODIGO, NOME) VALUES (1, 'A')");
    TTrivoTransaction outra;
    outra.setDefaultDatabase(FBanco.get());
    FTransacao.StartTransaction();
    outra.StartTransaction();
    executar(FTransacao, "UPDATE EMPRESA SET NOME = 'B' WHERE CODIGO = 1");
    // FTransacao holds an uncommitted update on the row, so outra's update must fail at once with
    // a conflict instead of waiting.
    EXPECT_THAT([&] { executar(outra, "UPDATE EMPRESA SET NOME = 'C' WHERE CODIGO = 1"); },
                ThrowsMessage<std::runtime_error>(HasSubstr("update conflicts with concurrent update")));
    FTransacao.Commit();
    auto ds = std::make_unique<TTrivoDataSet>();
    ds->setTransaction(&outra);
    ds->setSelectSQL("SELECT NOME FROM EMPRESA WHERE CODIGO = 1");
    ds->Open();
    // outra was already running when FTransacao committed, and it still reads B; that is the
    // read-committed behavior.
    EXPECT_EQ(ds->FieldByName("NOME").getAsString(), "B");
    outra.Rollback();
}

TEST_F(TTrivoDBTest, palavraDeTransacaoDesconhecidaFalhaAoIniciar)
{
    // getTRParams returns the stored list, so pushing onto it changes the next start. The unknown
    // word is reported by name, and the transaction stays inactive.
    FTransacao.getTRParams().push_back("snapshot_magico");
    EXPECT_THAT([this] { FTransacao.StartTransaction(); },
                ThrowsMessage<std::runtime_error>(StrEq("Parâmetro de transação desconhecido: snapshot_magico")));
    EXPECT_FALSE(FTransacao.getActive());
}

TEST_F(TTrivoDBTest, falhasDeConexaoTrazemOTextoDoCliente)
{
    struct TCaso {
        const char* nome;
        std::string url;
        std::string senha;
        std::string biblioteca;
        const char* trecho;
    };
    const std::string senha = testFirebird::senhaSysdba();
    // Each case breaks one thing: the password, the port, the database file, or the client
    // library. Each must fail in Open with the client's own text, or for a missing library, a
    // message naming it.
    const TCaso casos[] = {
        {"senha errada", banco().getUrl(), "senha-errada-123", "libfbclient.so.2", "Your user name and password are not defined"},
        {"porta sem servidor", "127.0.0.1/3059:" + banco().getArquivo(), senha, "libfbclient.so.2", "Unable to complete network request"},
        {"arquivo inexistente", banco().getUrl() + ".nada", senha, "libfbclient.so.2", "I/O error"},
        {"biblioteca ausente", banco().getUrl(), senha, "libnadaclient.so.9", "Não foi possível carregar a biblioteca do cliente Firebird libnadaclient.so.9"},
    };
    for (const TCaso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        TTrivoDataBase conexao;
        conexao.setLibraryName(caso.biblioteca);
        conexao.setDatabaseName(caso.url);
        conexao.setDBParamValue("user_name", "SYSDBA");
        conexao.setDBParamValue("password", caso.senha);
        try {
            conexao.Open();
            ADD_FAILURE() << "conectou";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr(caso.trecho));
            // The error text must never contain the password that was tried.
            EXPECT_THAT(e.what(), Not(HasSubstr(caso.senha)));
        }
        EXPECT_FALSE(conexao.getConnected());
    }
}

TEST_F(TTrivoDBTest, parametroVazioRemoveALinha)
{
    TTrivoDataBase conexao;
    // A new connection names libfbclient.so.2 as its client library.
    EXPECT_EQ(conexao.getLibraryName(), "libfbclient.so.2");
    conexao.setDBParamValue("user_name", "SYSDBA");
    conexao.setDBParamValue("sql_role_name", "GERENTE");
    // Setting a parameter to an empty value removes its line instead of leaving an empty entry.
    // The remaining lines keep their insertion order as name=value.
    conexao.setDBParamValue("sql_role_name", "");
    conexao.setDBParamValue("lc_ctype", "WIN1252");
    EXPECT_THAT(conexao.getDBParams(), ElementsAre("user_name=SYSDBA", "lc_ctype=WIN1252"));
}

TEST_F(TTrivoDBTest, comandoQueNaoPreparaTrazAMensagemDoServidor)
{
    FTransacao.StartTransaction();
    // Preparation errors carry the server's text for both a query and a data set. The data set
    // reuses the transaction already started here.
    EXPECT_THAT([this] { executar(FTransacao, "SELECT * FROM TABELA_QUE_NAO_EXISTE"); },
                ThrowsMessage<std::runtime_error>(HasSubstr("Table unknown")));
    EXPECT_THAT([this] { abrir("SELEC 1 FROM RDB$DATABASE"); },
                ThrowsMessage<std::runtime_error>(HasSubstr("Token unknown")));
}

TEST_F(TTrivoDBTest, comandoNaoIniciaTransacao)
{
    // A query never starts a transaction by itself; it fails with this exact message and leaves
    // FTransacao inactive.
    EXPECT_THAT([this] { executar(FTransacao, "DELETE FROM EMPRESA"); },
                ThrowsMessage<std::runtime_error>(StrEq("A transação não está ativa")));
    EXPECT_FALSE(FTransacao.getActive());
}

TEST_F(TTrivoDBTest, dataSetAbreATransacaoELeTudoQueSobreviveAoFim)
{
    banco().executar("INSERT INTO EMPRESA (CODIGO, NOME) SELECT 1, 'A' FROM RDB$DATABASE UNION ALL "
                     "SELECT 2, 'B' FROM RDB$DATABASE UNION ALL SELECT 3, 'C' FROM RDB$DATABASE");
    ASSERT_FALSE(FTransacao.getActive());
    auto ds = abrir("SELECT CODIGO, NOME FROM EMPRESA ORDER BY CODIGO");
    // Opening the data set started FTransacao.
    EXPECT_TRUE(FTransacao.getActive());
    FTransacao.Commit();
    // After the commit the data set is still open and all three rows are still readable. This
    // matches the default options, which include poFetchAll and poDontCloseAfterEndTransaction.
    EXPECT_TRUE(ds->getActive());
    EXPECT_EQ(ds->RecordCount(), 3);
    EXPECT_FALSE(ds->IsEmpty());
    std::vector<std::string> nomes;
    for (ds->First(); !ds->Eof(); ds->Next()) nomes.push_back(ds->FieldByName("NOME").getAsString());
    EXPECT_THAT(nomes, ElementsAre("A", "B", "C"));

    // This open starts FTransacao again after the commit, and the rollback does not close the data
    // set either. An empty result reports IsEmpty, a count of 0, and Eof straight away.
    auto vazio = abrir("SELECT CODIGO FROM EMPRESA WHERE CODIGO < 0");
    FTransacao.Rollback();
    EXPECT_TRUE(vazio->IsEmpty());
    EXPECT_EQ(vazio->RecordCount(), 0);
    EXPECT_TRUE(vazio->Eof());
}

TEST_F(TTrivoDBTest, trocarOTextoFechaODataSetAbertoENaoAbreOFechado)
{
    auto ds = abrir("SELECT 1 FROM RDB$DATABASE");
    int anteriores = 0;
    // The new handler wraps the previous one, so the default work of closing the data set still
    // runs and each change is also counted.
    ds->setOnChangingSelectSQL([&anteriores, antigo = ds->getOnChangingSelectSQL()](TTrivoDataSet& sender) {
        antigo(sender);
        ++anteriores;
    });
    ds->setSelectSQL("SELECT 2 FROM RDB$DATABASE");
    EXPECT_FALSE(ds->getActive());
    // The data set is already closed, yet the handler still runs (the count reaches 2), and the
    // new text does not reopen it.
    ds->setSelectSQL("SELECT 3 FROM RDB$DATABASE");
    EXPECT_FALSE(ds->getActive());
    EXPECT_EQ(anteriores, 2);
}

TEST_F(TTrivoDBTest, opcoesDoDataSetCriadoEmExecucaoEDepoisDoLoaded)
{
    TTrivoDataSet ds;
    using O = TDataSetOption;
    // A data set created in code starts with these options.
    EXPECT_EQ(ds.getOptions(), (TDataSetOptions{O::poTrimCharFields, O::poRefreshAfterPost, O::poStartTransaction,
                                                O::poAutoFormatFields, O::poFetchAll, O::poDontCloseAfterEndTransaction}));
    // Loaded drops poTrimCharFields and pfImportDefaultValues and sets the default display formats
    // shown below.
    ds.Loaded();
    EXPECT_FALSE(ds.getOptions().count(O::poTrimCharFields));
    EXPECT_FALSE(ds.getPrepareOptions().count(TPrepareOption::pfImportDefaultValues));
    EXPECT_EQ(ds.getDefaultFormats().DateTimeDisplayFormat, "dd/mm/yyyy");
    EXPECT_EQ(ds.getDefaultFormats().NumericDisplayFormat, "##0.##");
}

TEST_F(TTrivoDBTest, campoMoedaGanhaOSimboloAoAbrirEOsOutrosNao)
{
    // The currency symbol is R$, the decimal separator is a comma and the thousands separator is a
    // dot.
    setFormatSettings({"R$", ',', '.'});
    TTrivoDataSet ds;
    ds.setTransaction(&FTransacao);
    ds.setSelectSQL("SELECT CAST(1234.5 AS DOUBLE PRECISION) AS MOEDA, CAST(1234.5 AS NUMERIC(15,2)) AS FIXO, "
                    "CAST(1234.5 AS DOUBLE PRECISION) AS FLUTUANTE FROM RDB$DATABASE");
    // The currency flag is set in AfterOpen, after the fields exist. Both a floating and a fixed
    // numeric column must then get the currency formats.
    ds.setAfterOpen([](TDataSet& aberto) {
        aberto.FieldByName("MOEDA").setCurrency(true);
        aberto.FieldByName("FIXO").setCurrency(true);
    });
    ds.Open();
    for (const char* nome : {"MOEDA", "FIXO"}) {
        SCOPED_TRACE(nome);
        EXPECT_EQ(ds.FieldByName(nome).getDisplayFormat(), "R$ #,##0.00");
        EXPECT_EQ(ds.FieldByName(nome).getEditFormat(), "0.00");
    }
    // 1234.5 is shown as "R$ 1.234,50": a dot groups the thousands, a comma marks the decimals,
    // and there are two decimal places.
    EXPECT_EQ(ds.FieldByName("MOEDA").getDisplayText(), "R$ 1.234,50");
    limparFormatSettings();
    // A field that was never flagged as currency keeps the data set's default numeric format, even
    // after the settings are cleared.
    EXPECT_EQ(ds.FieldByName("FLUTUANTE").getDisplayFormat(), ds.getDefaultFormats().NumericDisplayFormat);
}

TEST_F(TTrivoDBTest, classesDeCampoPorTipoDeColuna)
{
    auto ds = abrir("SELECT CAST('a' AS CHAR(3)) AS C, CAST('b' AS VARCHAR(10)) AS V, 1 AS I, "
                    "CAST(1 AS SMALLINT) AS S, CAST(1 AS BIGINT) AS G, CAST(1.5 AS NUMERIC(9,2)) AS N, "
                    "CURRENT_DATE AS D, CURRENT_TIMESTAMP AS T, TRUE AS B FROM RDB$DATABASE");
    // CHAR and VARCHAR columns both become TTrivoStringField, and an integer column does not. The
    // size is the declared length, 10.
    EXPECT_NE(dynamic_cast<TTrivoStringField*>(&ds->FieldByName("C")), nullptr);
    EXPECT_NE(dynamic_cast<TTrivoStringField*>(&ds->FieldByName("V")), nullptr);
    EXPECT_EQ(dynamic_cast<TTrivoStringField*>(&ds->FieldByName("I")), nullptr);
    EXPECT_EQ(ds->FieldByName("V").getSize(), 10);
    // NUMERIC(9,2) maps to ftBCD, CURRENT_TIMESTAMP maps to ftDateTime, and TRUE maps to
    // ftBoolean.
    const std::pair<const char*, TFieldType> tipos[] = {
        {"I", TFieldType::ftInteger}, {"S", TFieldType::ftSmallint}, {"G", TFieldType::ftLargeint},
        {"N", TFieldType::ftBCD},     {"D", TFieldType::ftDate},     {"T", TFieldType::ftDateTime},
        {"B", TFieldType::ftBoolean},
    };
    for (const auto& [nome, tipo] : tipos) {
        SCOPED_TRACE(nome);
        EXPECT_EQ(ds->FieldByName(nome).getDataType(), tipo);
    }
}

// Values round-trip through parameters and back in their own types.
TEST_F(TTrivoDBTest, valoresIdaEVoltaPorParametros)
{
    const TDateTime momento = dataHora::encodeDateTime({2023, 7, 14, 9, 5, 30, 250});
    // 1850 comes before the 1899-12-30 base that a time alone gets, so this value checks dates
    // before the base.
    const TDateTime antigo = dataHora::encodeDateTime({1850, 3, 1, 6, 0, 0, 0});
    FTransacao.StartTransaction();
    TTrivoQuery query;
    testFirebird::montarComando(query, FTransacao,
                                "SELECT CAST(:TS AS TIMESTAMP), CAST(:ANTIGO AS TIMESTAMP), CAST(:N AS NUMERIC(15,2)), "
                                "CAST(:G AS BIGINT), CAST(:TXT AS INTEGER), CAST(:NULO AS VARCHAR(5)), "
                                "CAST(:B AS BOOLEAN) FROM RDB$DATABASE");
    query.ParamByName("TS").setValue(TVariant::dataHora(momento));
    query.ParamByName("ANTIGO").setValue(TVariant::dataHora(antigo));
    query.ParamByName("N").setValue(TVariant(1234.56));
    // 9000000000 is larger than any 32-bit integer, so it must travel as a 64-bit value.
    query.ParamByName("G").setValue(TVariant(std::int64_t{9000000000}));
    query.ParamByName("TXT").setAsString("77");  // the server converts the text
    query.ParamByName("NULO").setValue(TVariant::Null());
    query.ParamByName("B").setValue(TVariant(true));
    query.ExecQuery();
    // 1e-9 of a day is about 86 microseconds, tight enough to show that the 250 ms were kept.
    EXPECT_NEAR(query.getFieldValue(0).asDateTime(), momento, 1e-9);
    EXPECT_NEAR(query.getFieldValue(1).asDateTime(), antigo, 1e-9);
    EXPECT_DOUBLE_EQ(query.getFieldValue(2).asDouble(), 1234.56);
    EXPECT_EQ(query.getFieldValue(3), TVariant(std::int64_t{9000000000}));
    // The text "77" was converted by the server, and the result comes back as an integer, not as
    // text.
    EXPECT_EQ(query.getFieldValue(4), TVariant(77));
    EXPECT_TRUE(query.getFieldValue(5).isNull());
    EXPECT_EQ(query.getFieldValue(6), TVariant(true));
}

TEST_F(TTrivoDBTest, conversaoRecusadaPeloServidor)
{
    FTransacao.StartTransaction();
    // The server refuses to turn "doze" into an integer, and its message, containing the text,
    // reaches the caller.
    EXPECT_THAT([this] { executar(FTransacao, "UPDATE EMPRESA SET CODIGO = :C", {TVariant("doze")}); },
                ThrowsMessage<std::runtime_error>(HasSubstr("conversion error from string \"doze\"")));
}

TEST_F(TTrivoDBTest, comandoPreparadoUmaVezExecutaMuitas)
{
    FTransacao.StartTransaction();
    TTrivoQuery query;
    testFirebird::montarComando(query, FTransacao, "INSERT INTO EMPRESA (CODIGO, NOME) VALUES (:CODIGO, :NOME)");
    // Prepared once; each ExecQuery only rebinds the values, and the statement must stay prepared
    // after every run.
    query.Prepare();
    for (int codigo = 1; codigo <= 50; ++codigo) {
        query.ParamByName("CODIGO").setAsInteger(codigo);
        query.ParamByName("NOME").setAsString("E" + std::to_string(codigo));
        query.ExecQuery();
        ASSERT_TRUE(query.getPrepared());
    }
    FTransacao.Commit();
    // MAX(NOME) compares text, so E9 beats E50; "50/E9" shows that all 50 rows were inserted.
    EXPECT_EQ(banco().consultar("SELECT COUNT(*) || '/' || MAX(NOME) FROM EMPRESA"), TVariant("50/E9"));
}

// A prepared statement keeps one status for its executions: the error of one must neither stay
// behind for the next execution nor hide the next error.
TEST_F(TTrivoDBTest, comandoPreparadoSegueDepoisDeUmaFalha)
{
    FTransacao.StartTransaction();
    TTrivoQuery query;
    testFirebird::montarComando(query, FTransacao, "INSERT INTO EMPRESA (CODIGO, NOME) VALUES (:CODIGO, 'E')");
    // The same prepared query is run with a bad value and then a good one, twice over.
    const auto inserir = [&](const TVariant& codigo) {
        query.ParamByName("CODIGO").setValue(codigo);
        query.ExecQuery();
    };
    for (int vez = 0; vez < 2; ++vez) {
        SCOPED_TRACE(vez);
        // On the second pass, the same error must be raised again and not be hidden by the earlier
        // failure.
        EXPECT_THAT([&] { inserir(TVariant("doze")); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("conversion error from string \"doze\"")));
        EXPECT_NO_THROW(inserir(TVariant(12 + vez)));
    }
    FTransacao.Commit();
    // Only the good runs insert: 12 on the first pass and 13 on the second, giving "12,13".
    EXPECT_EQ(banco().consultar("SELECT LIST(CODIGO) FROM (SELECT CODIGO FROM EMPRESA ORDER BY CODIGO)"), TVariant("12,13"));
}

// A statement prepared once and bound again with values of other types (and texts of other
// lengths) sends each execution in the types of its own values.
TEST_F(TTrivoDBTest, comandoPreparadoAceitaOutrosTiposACadaExecucao)
{
    FTransacao.StartTransaction();
    TTrivoQuery query;
    testFirebird::montarComando(query, FTransacao, "SELECT CAST(:V AS VARCHAR(30)) FROM RDB$DATABASE");
    // The types change between runs, texts grow longer, and a null comes in between. The last case
    // returns to an integer, which shows the statement can go back to an earlier type.
    const std::pair<TVariant, TVariant> casos[] = {
        {TVariant(5), TVariant("5")},
        {TVariant("texto"), TVariant("texto")},
        {TVariant("um texto mais longo"), TVariant("um texto mais longo")},
        {TVariant::Null(), TVariant::Null()},
        {TVariant(std::int64_t{9000000000}), TVariant("9000000000")},
        {TVariant(5), TVariant("5")},
    };
    for (std::size_t i = 0; i < std::size(casos); ++i) {
        SCOPED_TRACE(i);
        query.ParamByName("V").setValue(casos[i].first);
        query.ExecQuery();
        EXPECT_EQ(query.getFieldValue(0), casos[i].second);
    }
}

TEST_F(TTrivoDBTest, consultaComCursorPorNext)
{
    banco().executar("INSERT INTO EMPRESA (CODIGO, NOME) SELECT 1, 'A' FROM RDB$DATABASE UNION ALL SELECT 2, 'B' FROM RDB$DATABASE");
    FTransacao.StartTransaction();
    TTrivoQuery query;
    testFirebird::montarComando(query, FTransacao, "SELECT NOME FROM EMPRESA ORDER BY CODIGO");
    std::vector<std::string> nomes;
    // ExecQuery leaves the query on the first row, and each Next moves one row. FieldByName
    // matches the lowercase "nome".
    for (query.ExecQuery(); !query.Eof(); query.Next()) nomes.push_back(query.FieldByName("nome").asString());
    EXPECT_THAT(nomes, ElementsAre("A", "B"));
}

// Accented letters and the Windows-1252 punctuation: the same text must come back on both
// kinds of connection and read the same across them, proving the bytes were converted.
TEST_F(TTrivoDBTest, textoAcentuadoIdaEVoltaEmWin1252EUtf8)
{
    // The text is 24 characters long and includes the en dash, curly quotes, euro sign and
    // ellipsis from the Windows-1252 punctuation.
    const std::string texto = "Ação – “coração” € ñ ü …";
    int codigo = 0;
    for (const char* charset : {"WIN1252", "UTF8"}) {
        SCOPED_TRACE(charset);
        ++codigo;
        auto conexao = banco().conectar(charset);
        TTrivoTransaction transacao;
        transacao.setDefaultDatabase(conexao.get());
        transacao.StartTransaction();
        executar(transacao, "INSERT INTO EMPRESA (CODIGO, NOME, CHAVE) VALUES (:C, :N, :K)",
                 {TVariant(codigo), TVariant(texto), TVariant("çã")});
        transacao.Commit();
        TTrivoDataSet ds;
        ds.setTransaction(&transacao);
        ds.setSelectSQL("SELECT NOME, CHAVE, CHAR_LENGTH(NOME) FROM EMPRESA WHERE NOME = :N");
        ds.ParamByName("N").setAsString(texto);
        ds.Open();
        // On the second pass the filter also matches the row written by the first connection, so
        // the count equals codigo.
        ASSERT_EQ(ds.RecordCount(), codigo);  // the row written on the other connection matches too
        EXPECT_EQ(ds.getField(0).getAsString(), texto);
        EXPECT_EQ(ds.getField(1).getAsString(), "çã");
        // CHAR_LENGTH counts characters on the server, so 24 shows that no character was split
        // into its bytes.
        EXPECT_EQ(ds.getField(2).getAsInteger(), 24);  // characters, not bytes, on the server
        transacao.Commit();
    }
}

// Texts read in their own 8-bit set on a UTF8 connection (a byte per character in the message)
// come out as the server's own conversion gives them: full-length CHAR and VARCHAR, the
// Windows-1252 punctuation, Latin-1; a column of a multi-byte set named with its set, and a
// name the query does not have, change nothing.
TEST_F(TTrivoDBTest, textoLidoNoConjuntoDaColunaEhOMesmoDaConversaoDoServidor)
{
    // The same kinds of text are stored in WIN1252, ISO8859_1 and UTF8 columns. Row 2 adds short
    // values, an empty string and a NULL.
    banco().executarIsql(
        "RECREATE TABLE TEXTO_PROPRIO (ID INTEGER, W VARCHAR(12) CHARACTER SET WIN1252, "
        "C CHAR(6) CHARACTER SET WIN1252, L VARCHAR(8) CHARACTER SET ISO8859_1, U VARCHAR(6) CHARACTER SET UTF8);\n"
        "COMMIT;\n"
        "INSERT INTO TEXTO_PROPRIO VALUES (1, 'Ação – “€” …', 'çãõéêü', 'ñÿ£ßÀ', 'chá 茶😀');\n"
        "INSERT INTO TEXTO_PROPRIO VALUES (2, 'abc', 'x', '', NULL);\n");
    const std::string sql = "SELECT W, C, L, U, W AS W2 FROM TEXTO_PROPRIO ORDER BY ID";
    auto conexao = banco().conectar("UTF8");
    TTrivoTransaction transacao;
    transacao.setDefaultDatabase(conexao.get());
    const auto ler = [&](std::map<std::string, std::string> charsets) {
        TTrivoDataSet ds;
        ds.setTransaction(&transacao);
        ds.setCharsetColunas(std::move(charsets));
        ds.setSelectSQL(sql);
        ds.Open();
        std::vector<std::string> valores;
        for (; !ds.Eof(); ds.Next()) {
            for (int i = 0; i < ds.getFieldCount(); ++i)
                valores.push_back(ds.getField(i).getAsString() + "/" + std::to_string(ds.getField(i).getSize()));
        }
        return valores;
    };
    const std::vector<std::string> doServidor = ler({});
    // 2 rows times 5 columns gives 10 values, each written as text/size.
    ASSERT_EQ(doServidor.size(), 10u);
    EXPECT_EQ(doServidor[0], "Ação – “€” …/12");
    // The size of U is its declared length of 6 characters, even though its content takes more
    // bytes in UTF-8.
    EXPECT_EQ(doServidor[3], "chá 茶😀/6");
    // Naming each column's set, in any case of letters and also for an alias, must give exactly
    // the server's result, and a name the query does not have is ignored.
    EXPECT_EQ(ler({{"W", "WIN1252"}, {"C", "WIN1252"}, {"L", "ISO8859_1"}, {"U", "UTF8"}, {"W2", "win1252"},
                   {"NAO_HA", "WIN1252"}}),
              doServidor);
    transacao.Commit();
}

// Every connection of the process converts through one converter per character set: texts
// long enough to keep it busy, sent and read back at the same time by connections of two
// 8-bit sets, each come back whole and as they were.
TEST_F(TTrivoDBTest, conexoesConvertendoAoMesmoTempoRecebemCadaUmaOSeuTexto)
{
    // Six connections alternate between WIN1252 and ISO8859_1, so both converters are used from
    // several threads at once.
    constexpr int cConexoes = 6;
    constexpr int cVoltas = 25;
    // Each thread writes only its own slot, so no lock is needed; an empty slot means the thread
    // succeeded.
    std::vector<std::string> falhas(cConexoes);
    std::vector<std::thread> threads;
    for (int i = 0; i < cConexoes; ++i) {
        threads.emplace_back([&, i] {
            try {
                const char* charset = i % 2 == 0 ? "WIN1252" : "ISO8859_1";
                std::string texto;
                while (texto.size() < 6000) texto += "ação " + std::to_string(i) + " ñÿ£ßÀ çãõéêü ";
                auto conexao = banco().conectar(charset);
                TTrivoTransaction transacao;
                transacao.setDefaultDatabase(conexao.get());
                for (int volta = 0; volta < cVoltas; ++volta) {
                    // The round number is appended, so each round sends a different text and a
                    // stale result would not match.
                    const std::string enviado = texto + std::to_string(volta);
                    TTrivoDataSet ds;
                    ds.setTransaction(&transacao);
                    ds.setSelectSQL("SELECT CAST(:T AS VARCHAR(8000)) FROM RDB$DATABASE");
                    ds.ParamByName("T").setAsString(enviado);
                    ds.Open();
                    const std::string lido = ds.getField(0).getAsString();
                    if (lido != enviado) {
                        // Only the first mismatch is kept, with the first 80 bytes of what was
                        // read, and the thread stops there.
                        falhas[static_cast<std::size_t>(i)] = std::string(charset) + ", volta " + std::to_string(volta) +
                                                              ": lido \"" + lido.substr(0, 80) + "...\"";
                        break;
                    }
                }
                transacao.Commit();
            } catch (const std::exception& e) {
                falhas[static_cast<std::size_t>(i)] = e.what();
            }
        });
    }
    // Every thread is joined before the check, so all slots are final.
    for (std::thread& thread : threads) thread.join();
    EXPECT_THAT(falhas, ::testing::Each(StrEq("")));
}

TEST_F(TTrivoDBTest, caractereForaDoWin1252EhErroDeConversao)
{
    FTransacao.StartTransaction();
    // 茶 cannot be written in WIN1252, so the conversion fails, and the whole text and the set's
    // name appear in the message.
    EXPECT_THAT([this] { executar(FTransacao, "UPDATE EMPRESA SET NOME = :N", {TVariant("chá 茶")}); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Não foi possível converter o texto para o conjunto de caracteres WIN1252: \"chá 茶\"")));
}

TEST_F(TTrivoDBTest, charDeTamanhoFixoEmUtf8TemOTamanhoDeclarado)
{
    auto conexao = banco().conectar("UTF8");
    TTrivoTransaction transacao;
    transacao.setDefaultDatabase(conexao.get());
    TTrivoDataSet ds;
    ds.setTransaction(&transacao);
    // Only poStartTransaction is set, so poTrimCharFields is off and the CHAR padding stays.
    ds.setOptions({TDataSetOption::poStartTransaction});
    ds.setSelectSQL("SELECT CAST('çá' AS CHAR(5)) FROM RDB$DATABASE");
    ds.Open();
    // 'çá' fills 2 of the 5 characters and the rest is padded with three blanks. The size is 5
    // characters, not the byte count of the UTF-8 text.
    EXPECT_EQ(ds.getField(0).getAsString(), "çá   ");
    EXPECT_EQ(ds.getField(0).getSize(), 5);
}

TEST_F(TTrivoDBTest, blobDeTextoIdaEVolta)
{
    std::string texto = std::string(70000, 'x') + "\nação";  // more than one segment
    // ... and, converted from an 8-bit set, many more bytes than it had: the conversion runs
    // through a small buffer many times over.
    for (int i = 0; i < 20000; ++i) texto += "ç€";
    FTransacao.StartTransaction();
    TTrivoQuery query;
    testFirebird::montarComando(query, FTransacao, "SELECT CAST(:T AS BLOB SUB_TYPE TEXT) FROM RDB$DATABASE");
    query.ParamByName("T").setAsString(texto);
    query.ExecQuery();
    EXPECT_EQ(query.getFieldValue(0).asString(), texto);
}

// Text declared CHARACTER SET NONE holds whatever bytes its client wrote: the server hands
// them over as they are, and the connection's setCharsetNone says which set they are in.
// Row 1 holds "Erroé €" in WIN1252 bytes, row 2 "ação" in UTF-8 bytes.
struct TCasoNone {
    const char* lcCtype;
    const char* charsetNone;
    const char* linhaWin1252;
    const char* linhaUtf8;
};

// With WIN1252 set for NONE, or with an empty value on a WIN1252 connection, both rows are read as
// WIN1252, so the UTF-8 row shows its bytes as separate letters. With ISO8859_1, the last byte of
// row 1 becomes U+0080 and not the euro sign. An empty value on a UTF8 connection, NONE, or
// lc_ctype NONE all read the bytes as UTF-8.
const TCasoNone cCasosNone[] = {
    {"UTF8", "WIN1252", "Erroé €", "aÃ§Ã£o"},
    {"WIN1252", "", "Erroé €", "aÃ§Ã£o"},  // empty: the connection's set
    {"UTF8", "ISO8859_1", "Erroé \u0080", "aÃ§Ã£o"},
    {"UTF8", "", "Erro\uFFFD \uFFFD", "ação"},  // taken as UTF-8: ill-formed pieces replaced
    {"UTF8", "NONE", "Erro\uFFFD \uFFFD", "ação"},
    {"NONE", "", "Erro\uFFFD \uFFFD", "ação"},
};

std::string semBrancosNoFim(std::string texto)
{
    // This removes the CHAR padding. For an all-blank text, find_last_not_of returns npos, and
    // npos + 1 wraps to 0, so the whole text is erased and the result is "".
    texto.erase(texto.find_last_not_of(' ') + 1);
    return texto;
}

TEST_F(TTrivoDBTest, textoSemConjuntoDeCaracteresLidoNoConjuntoDaConexao)
{
    // The same bytes go into a VARCHAR, a CHAR and a text BLOB, so each case checks that all three
    // kinds of column follow the same rule.
    banco().executarIsql(
        "RECREATE TABLE TEXTO_NONE (ID INTEGER, V VARCHAR(20) CHARACTER SET NONE, C CHAR(12) CHARACTER SET NONE, "
        "B BLOB SUB_TYPE TEXT CHARACTER SET NONE);\nCOMMIT;\n"
        "INSERT INTO TEXTO_NONE VALUES (1, x'4572726FE92080', x'4572726FE92080', x'4572726FE92080');\n"
        "INSERT INTO TEXTO_NONE VALUES (2, x'61C3A7C3A36F', x'61C3A7C3A36F', x'61C3A7C3A36F');\n");
    for (const TCasoNone& caso : cCasosNone) {
        SCOPED_TRACE(std::string(caso.lcCtype) + " / " + caso.charsetNone);
        TTrivoDataBase conexao;
        conexao.setDatabaseName(banco().getUrl());
        conexao.setDBParamValue("user_name", "SYSDBA");
        conexao.setDBParamValue("password", testFirebird::senhaSysdba());
        conexao.setDBParamValue("lc_ctype", caso.lcCtype);
        conexao.setCharsetNone(caso.charsetNone);
        conexao.Open();
        TTrivoTransaction transacao;
        transacao.setDefaultDatabase(&conexao);
        transacao.StartTransaction();
        TTrivoQuery query;
        testFirebird::montarComando(query, transacao, "SELECT V, C, B FROM TEXTO_NONE ORDER BY ID");
        query.ExecQuery();
        for (const char* esperado : {caso.linhaWin1252, caso.linhaUtf8}) {
            ASSERT_FALSE(query.Eof());
            EXPECT_EQ(query.getFieldValue(0).asString(), esperado);
            // CHAR(12) pads the value, so trailing blanks are dropped before it is compared with
            // the expected text.
            EXPECT_EQ(semBrancosNoFim(query.getFieldValue(1).asString()), esperado);
            EXPECT_EQ(query.getFieldValue(2).asString(), esperado);
            query.Next();
        }
        query.Close();
        transacao.Commit();
    }
}

// Written the other way: a parameter into a NONE column takes the bytes of the NONE set.
TEST_F(TTrivoDBTest, textoGravadoEmColunaSemConjuntoTemOsBytesDoConjuntoNone)
{
    banco().executarIsql("RECREATE TABLE TEXTO_NONE_GRAVADO (V VARCHAR(20) CHARACTER SET NONE);\n");
    auto conexao = std::make_unique<TTrivoDataBase>();
    conexao->setDatabaseName(banco().getUrl());
    conexao->setDBParamValue("user_name", "SYSDBA");
    conexao->setDBParamValue("password", testFirebird::senhaSysdba());
    conexao->setDBParamValue("lc_ctype", "UTF8");
    conexao->setCharsetNone("WIN1252");
    // The connection talks UTF8, but NONE columns are written in WIN1252 bytes.
    conexao->Open();
    TTrivoTransaction transacao;
    transacao.setDefaultDatabase(conexao.get());
    transacao.StartTransaction();
    executar(transacao, "INSERT INTO TEXTO_NONE_GRAVADO VALUES (:V)", {TVariant("Ação €")});
    transacao.Commit();
    // Casting to OCTETS returns the stored bytes without conversion, one byte per character here.
    EXPECT_EQ(banco().valor("SELECT CAST(V AS VARCHAR(20) CHARACTER SET OCTETS) FROM TEXTO_NONE_GRAVADO"),
              "A\xE7\xE3o \x80");
}

// Every character set the server defines can be named, but two that iconv lacks; a name it
// does not define is refused when the connection opens.
TEST_F(TTrivoDBTest, todoConjuntoDoServidorServeParaTextoSemConjunto)
{
    FTransacao.StartTransaction();
    // CYRL and NEXT are left out, as the comment above explains.
    const auto conjuntos = abrir("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$CHARACTER_SETS "
                                 "WHERE RDB$CHARACTER_SET_NAME NOT IN ('CYRL', 'NEXT')");
    // A floor of more than 40 sets makes sure the query actually listed the server's sets, so the
    // loop is not trivially empty.
    ASSERT_GT(conjuntos->RecordCount(), 40);
    banco().executarIsql("RECREATE TABLE TEXTO_NONE_ASCII (V VARCHAR(10) CHARACTER SET NONE);\n"
                         "COMMIT;\nINSERT INTO TEXTO_NONE_ASCII VALUES ('Abc 123');\n");
    for (conjuntos->First(); !conjuntos->Eof(); conjuntos->Next()) {
        const std::string nome = conjuntos->getField(0).getAsString();
        SCOPED_TRACE(nome);
        TTrivoDataBase conexao;
        conexao.setDatabaseName(banco().getUrl());
        conexao.setDBParamValue("user_name", "SYSDBA");
        conexao.setDBParamValue("password", testFirebird::senhaSysdba());
        conexao.setDBParamValue("lc_ctype", "UTF8");
        conexao.setCharsetNone(nome);
        // For each set, the connection must open and read plain ASCII text unchanged.
        ASSERT_NO_THROW(conexao.Open());
        TTrivoTransaction transacao;
        transacao.setDefaultDatabase(&conexao);
        transacao.StartTransaction();
        TTrivoQuery query;
        testFirebird::montarComando(query, transacao, "SELECT V FROM TEXTO_NONE_ASCII");
        ASSERT_NO_THROW(query.ExecQuery());
        EXPECT_EQ(query.getFieldValue(0).asString(), "Abc 123");
        query.Close();
        transacao.Commit();
    }
    TTrivoDataBase conexao;
    conexao.setDatabaseName(banco().getUrl());
    // No user name or password is set, yet the reported error is the unknown set.
    conexao.setCharsetNone("KLINGON");
    EXPECT_THAT([&] { conexao.Open(); },
                ThrowsMessage<std::runtime_error>(StrEq("Conjunto de caracteres não suportado: KLINGON")));
}

// Closing the connection ends what hangs on it; destroying it leaves no dangling link.
TEST_F(TTrivoDBTest, fecharConexaoDesfazTransacaoEComando)
{
    auto conexao = banco().conectar();
    TTrivoTransaction transacao;
    transacao.setDefaultDatabase(conexao.get());
    transacao.StartTransaction();
    TTrivoQuery query;
    testFirebird::montarComando(query, transacao, "INSERT INTO EMPRESA (CODIGO) VALUES (99)");
    query.ExecQuery();
    // Closing the connection rolls back the running transaction, so row 99 is never committed, and
    // it also unprepares the query.
    conexao->Close();
    EXPECT_FALSE(transacao.getActive());
    EXPECT_FALSE(query.getPrepared());
    EXPECT_EQ(banco().consultar("SELECT COUNT(*) FROM EMPRESA WHERE CODIGO = 99").asInteger(), 0);
    // Destroying the connection clears the pointer held by the transaction and by the query, so
    // neither is left pointing at freed memory.
    conexao.reset();
    EXPECT_EQ(transacao.getDefaultDatabase(), nullptr);
    EXPECT_EQ(query.getDatabase(), nullptr);
}

}  // namespace
