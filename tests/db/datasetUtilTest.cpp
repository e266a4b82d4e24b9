/*
 * Exercises TDatasetUtil and the variant helpers in three groups. The first, with no server,
 * covers the value and display helpers and forEach on an in-memory client dataset. The second
 * covers suspending the controls of a container's datasets. The third runs against a database
 * reset to two EMPRESA rows before each test, covering SQL execution, binding parameters by name
 * or position, single-result queries, reuse of a prepared statement, and rebinding a container to
 * another connection or transaction. Server tests share one fixture transaction, rolled back in
 * TearDown if a test leaves it active, while seeding and checks go through banco().
 */
#include "datasetUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testFirebird.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

// ---------------------------------------------------------------- value helpers, no server

TEST(VariantToTest, nuloDaOPadraoEOResto)
{
    // Null and empty both convert to 0 for integers, and numeric text is parsed.
    EXPECT_EQ(variantToInteger(TVariant::Null()), 0);
    EXPECT_EQ(variantToInteger(TVariant()), 0);
    EXPECT_EQ(variantToInteger(TVariant(std::int64_t{3})), 3);
    EXPECT_EQ(variantToInteger(TVariant("12")), 12);
    EXPECT_THAT([] { variantToInteger(TVariant("doze")); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Não foi possível converter variante do tipo (String) para o tipo (Integer)")));
    // For strings only Null takes the default; empty gives "", so the two are told apart.
    EXPECT_EQ(variantToString(TVariant::Null(), "padrão"), "padrão");
    EXPECT_EQ(variantToString(TVariant(), "padrão"), "");
    EXPECT_EQ(variantToString(TVariant(std::int64_t{2}), ""), "2");
}

struct TCasoBooleano {
    TFieldType tipo;
    TVariant valor;
    const char* esperado;
};

const char* const cMarcado = "\xC3\xBE";  // þ
const char* const cVazio = "\xC2\xA8";    // ¨

TEST(GetDisplayTextBooleanTest, marcaPorTipoDeCampo)
{
    // Numeric field types are marked only for the value 1, including BCD 1.0. Strings are marked
    // only for exactly "S" or "A", so "s", "N", "" and " S" are not. Null is unmarked. With the
    // flag false, the result is the field's plain string.
    const TCasoBooleano casos[] = {
        {TFieldType::ftInteger, TVariant(1), cMarcado}, {TFieldType::ftInteger, TVariant(0), cVazio},
        {TFieldType::ftInteger, TVariant(2), cVazio},   {TFieldType::ftSmallint, TVariant(1), cMarcado},
        {TFieldType::ftBCD, TVariant(1.0), cMarcado},   {TFieldType::ftString, TVariant("S"), cMarcado},
        {TFieldType::ftString, TVariant("A"), cMarcado}, {TFieldType::ftString, TVariant("s"), cVazio},
        {TFieldType::ftString, TVariant("N"), cVazio},  {TFieldType::ftString, TVariant(""), cVazio},
        {TFieldType::ftString, TVariant(" S"), cVazio}, {TFieldType::ftInteger, TVariant::Null(), cVazio},
    };
    for (const TCasoBooleano& caso : casos) {
        // Null has no string form, since asString throws for it, so the trace label is built by
        // hand.
        SCOPED_TRACE(caso.valor.isNull() ? std::string("nulo") : caso.valor.asString());
        // Each case gets a fresh one-field dataset, so each value is posted into its own single
        // record.
        TTrivoClientDataSet ds;
        TField& campo = ds.adicionarCampo("ATIVO", caso.tipo, 1);
        ds.CreateDataSet();
        ds.Append();
        campo.setValue(caso.valor);
        ds.Post();
        EXPECT_EQ(TDatasetUtil::getDisplayTextBoolean(campo, true), caso.esperado);
        EXPECT_EQ(TDatasetUtil::getDisplayTextBoolean(campo, false), campo.getAsString());
    }
}

// ---------------------------------------------------------------- forEach, no server

class TForEachTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDs.adicionarCampo("N", TFieldType::ftInteger);
        FDs.CreateDataSet();
        // Every data-change notice bumps FAvisos, which tests use to count how often the controls
        // were told.
        FDs.setOnDataChange([this](TDataSet&) { ++FAvisos; });
    }
    void preencher(int quantidade)
    {
        for (int n = 1; n <= quantidade; ++n) {
            FDs.Append();
            FDs.FieldByName("N").setAsInteger(n);
            FDs.Post();
        }
    }
    TTrivoClientDataSet FDs;
    int FAvisos = 0;
};

TEST_F(TForEachTest, paraNoTerceiroEVoltaAoRegistroCorrente)
{
    preencher(5);
    // Starting on record 4 lets the test check that forEach restores it. FAvisos is reset so only
    // forEach's notices count.
    FDs.setRecNo(4);
    FAvisos = 0;
    std::vector<int> visitados;
    // Setting done on the third visit stops the loop after records 1, 2 and 3. Position then
    // returns to record 4 with controls re-enabled, giving one notice.
    TDatasetUtil::forEach(FDs, TProcDone([&](bool& done) {
                              visitados.push_back(FDs.FieldByName("N").getAsInteger());
                              done = visitados.size() == 3;
                          }));
    EXPECT_THAT(visitados, ElementsAre(1, 2, 3));
    EXPECT_EQ(FDs.FieldByName("N").getAsInteger(), 4);
    EXPECT_FALSE(FDs.ControlsDisabled());
    EXPECT_EQ(FAvisos, 1);  // the controls hear of it once, when resumed
}

TEST_F(TForEachTest, semParametroVisitaTodosEVazioNaoChamaNada)
{
    int chamadas = 0;
    // The parameterless overload visits every record. On an empty dataset it never calls the
    // procedure and still leaves controls enabled.
    TDatasetUtil::forEach(FDs, [&chamadas] { ++chamadas; });
    EXPECT_EQ(chamadas, 0);
    EXPECT_FALSE(FDs.ControlsDisabled());
    preencher(4);
    TDatasetUtil::forEach(FDs, [&chamadas] { ++chamadas; });
    EXPECT_EQ(chamadas, 4);
}

TEST_F(TForEachTest, erroDoProcedimentoRestauraPosicaoEControles)
{
    preencher(3);
    FDs.setRecNo(2);
    // The exception from record 3 passes out of forEach unchanged, yet position returns to record
    // 2 and controls are enabled again.
    EXPECT_THAT([this] {
        TDatasetUtil::forEach(FDs, [this] {
            if (FDs.FieldByName("N").getAsInteger() == 3) throw std::runtime_error("falhou no 3");
        });
    }, ThrowsMessage<std::runtime_error>(StrEq("falhou no 3")));
    EXPECT_EQ(FDs.FieldByName("N").getAsInteger(), 2);
    EXPECT_FALSE(FDs.ControlsDisabled());
}

TEST(DataSetControlsTest, suspendeEReativaOsDataSetsDoContainer)
{
    TComponent container;
    auto& lista = container.criarComponente<TTrivoClientDataSet>();
    auto& consulta = container.criarComponente<TTrivoDataSet>();
    container.criarComponente<TTrivoTransaction>();
    // Both the client dataset and the query dataset created in the container are switched off and
    // back on. The transaction the container also holds is left out of the checks.
    TDatasetUtil::disableDataSetControls(container);
    EXPECT_TRUE(lista.ControlsDisabled());
    EXPECT_TRUE(consulta.ControlsDisabled());
    TDatasetUtil::enableDataSetControls(container);
    EXPECT_FALSE(lista.ControlsDisabled());
    EXPECT_FALSE(consulta.ControlsDisabled());
}

// ---------------------------------------------------------------- against the server

class TDatasetUtilTest : public testFirebird::TFirebirdSuite {
protected:
    void SetUp() override
    {
        FBanco = banco().conectar();
        FTransacao.setDefaultDatabase(FBanco.get());
        banco().executar("DELETE FROM EMPRESA");
        // Each test starts from the same two rows: code 1 named 'Um' with key 'K1', and code 2
        // with a NULL name and key 'K2'.
        banco().executar("INSERT INTO EMPRESA (CODIGO, NOME, CHAVE) SELECT 1, 'Um', 'K1' FROM RDB$DATABASE "
                         "UNION ALL SELECT 2, NULL, 'K2' FROM RDB$DATABASE");
    }
    void TearDown() override
    {
        // A test that stops mid-transaction leaves it active; rolling back keeps its changes out
        // of the next test.
        if (FTransacao.getActive()) FTransacao.Rollback();
    }
    std::unique_ptr<TTrivoDataBase> FBanco;
    TTrivoTransaction FTransacao;
};

TEST_F(TDatasetUtilTest, executeSQLSemParametrosEComParametroNomeado)
{
    FTransacao.StartTransaction();
    TDatasetUtil::executeSQL(FTransacao, "UPDATE EMPRESA SET NOME = 'Todos'");
    TDatasetUtil::executeSQL(FTransacao, "UPDATE EMPRESA SET NOME = 'Dois' WHERE CODIGO = :ID",
                             TParametro::Create("ID", 2));
    FTransacao.Commit();
    EXPECT_EQ(banco().consultar("SELECT LIST(NOME, ',') FROM (SELECT NOME FROM EMPRESA ORDER BY CODIGO)"),
              TVariant("Todos,Dois"));
}

// An array of an unnamed, a named and an unnamed element: the third binds position 2,
// because positions count the named element too; blanks-only names bind by position.
TEST_F(TDatasetUtilTest, posicaoContaOsElementosNomeados)
{
    FTransacao.StartTransaction();
    const auto linha = TDatasetUtil::getFirstResult(
        FTransacao, "SELECT CAST(:A AS VARCHAR(5)), CAST(:B AS VARCHAR(5)), CAST(:C AS VARCHAR(5)) FROM RDB$DATABASE",
        {TDatasetUtil::createParametro(TVariant("a")), TDatasetUtil::createParametro("B", "b"),
         TDatasetUtil::createParametro("  ", "c")});
    EXPECT_EQ(linha, TVariant(std::vector<TVariant>{"a", "b", "c"}));
}

TEST_F(TDatasetUtilTest, errosDeLigacaoDeParametros)
{
    FTransacao.StartTransaction();
    EXPECT_THAT([this] { TDatasetUtil::executeSQL(FTransacao, "DELETE FROM EMPRESA WHERE CODIGO = :ID",
                                                  TParametro::Create("CODIGO", 1)); },
                ThrowsMessage<std::runtime_error>(StrEq("Parâmetro 'CODIGO' não encontrado")));
    // Index 1 is the second element's position, which counts the named element before it, while
    // the statement has only one parameter.
    EXPECT_THAT([this] { TDatasetUtil::executeSQL(FTransacao, "DELETE FROM EMPRESA WHERE CODIGO = :ID",
                                                  {TDatasetUtil::createParametro("ID", 1), TDatasetUtil::createParametro(TVariant(2))}); },
                ThrowsMessage<std::runtime_error>(StrEq("Índice de parâmetro fora dos limites: 1 (o comando tem 1 parâmetros)")));
    // the name is looked up as written: a blank around it is not trimmed
    EXPECT_THAT([this] { TDatasetUtil::executeSQL(FTransacao, "DELETE FROM EMPRESA WHERE CODIGO = :ID",
                                                  TParametro::Create(" ID", 1)); },
                ThrowsMessage<std::runtime_error>(StrEq("Parâmetro ' ID' não encontrado")));
    // None of the failed deletes ran, so both seeded rows remain.
    EXPECT_EQ(banco().consultar("SELECT COUNT(*) FROM EMPRESA").asInteger(), 2);
}

TEST_F(TDatasetUtilTest, nuloEVazioLigamNull)
{
    FTransacao.StartTransaction();
    // A parameter created with only a name and one holding an empty variant both bind SQL NULL.
    for (const TParametro& parametro : {TParametro::Create("V"), TParametro::Create("V", TVariant())}) {
        EXPECT_EQ(TDatasetUtil::getFirstResult(FTransacao, "SELECT IIF(CAST(:V AS INTEGER) IS NULL, 1, 0) FROM RDB$DATABASE",
                                               parametro),
                  TVariant(1));
    }
    // A name-only parameter sets CHAVE to NULL, so exactly row 1 ends with a NULL key.
    TDatasetUtil::executeSQL(FTransacao, "UPDATE EMPRESA SET CHAVE = :K WHERE CODIGO = 1", TParametro::Create("K"));
    FTransacao.Commit();
    EXPECT_EQ(banco().consultar("SELECT COUNT(*) FROM EMPRESA WHERE CHAVE IS NULL").asInteger(), 1);
}

TEST_F(TDatasetUtilTest, executeSQLNaoIniciaTransacaoMasOpenSQLSim)
{
    // executeSQL needs an already active transaction and throws without starting one. openSQL
    // starts the transaction itself and leaves the dataset on its first row.
    EXPECT_THAT([this] { TDatasetUtil::executeSQL(FTransacao, "DELETE FROM EMPRESA"); },
                ThrowsMessage<std::runtime_error>(StrEq("A transação não está ativa")));
    EXPECT_FALSE(FTransacao.getActive());
    auto ds = TDatasetUtil::openSQL(FTransacao, "SELECT CODIGO FROM EMPRESA ORDER BY CODIGO");
    EXPECT_TRUE(FTransacao.getActive());
    EXPECT_EQ(ds->FieldByName("CODIGO").getAsInteger(), 1);  // on its first row
    EXPECT_EQ(ds->RecordCount(), 2);
}

TEST_F(TDatasetUtilTest, openSQLMantemBrancosEGetSingleSqlResultApara)
{
    const std::string sql = "SELECT CAST(CHAVE AS CHAR(6)) FROM EMPRESA WHERE CODIGO = :CODIGO";
    auto ds = TDatasetUtil::openSQL(FTransacao, sql, TParametro::Create("CODIGO", 1));
    // openSQL returns the CHAR(6) value padded to six characters, while getSingleSqlResult trims
    // the blanks.
    EXPECT_EQ(ds->getField(0).getAsString(), "K1    ");
    EXPECT_EQ(TDatasetUtil::getSingleSqlResult(FTransacao, sql, {TParametro::Create("CODIGO", 1)}), TVariant("K1"));
}

TEST_F(TDatasetUtilTest, openSQLQueFalhaPropagaOErroDoServidor)
{
    // The server's error text reaches the caller; only its "Column unknown" part is checked.
    EXPECT_THAT([this] { TDatasetUtil::openSQL(FTransacao, "SELECT NADA FROM EMPRESA"); },
                ThrowsMessage<std::runtime_error>(HasSubstr("Column unknown")));
}

TEST_F(TDatasetUtilTest, getFirstResultSemLinhaUmaColunaEVarias)
{
    // No row gives Null, and one column gives a single value. Several columns give an array in
    // select order, with NULL kept as Null.
    EXPECT_TRUE(TDatasetUtil::getFirstResult(FTransacao, "SELECT NOME FROM EMPRESA WHERE CODIGO = :C",
                                             TParametro::Create("C", 9)).isNull());
    EXPECT_EQ(TDatasetUtil::getFirstResult(FTransacao, "SELECT NOME FROM EMPRESA WHERE CODIGO = :C",
                                           TParametro::Create("C", 1)),
              TVariant("Um"));
    EXPECT_EQ(TDatasetUtil::getFirstResult(FTransacao, "SELECT CODIGO, NOME, CHAVE FROM EMPRESA WHERE CODIGO = :C",
                                           TParametro::Create("C", 2)),
              TVariant(std::vector<TVariant>{2, TVariant::Null(), "K2"}));
}

TEST_F(TDatasetUtilTest, getSingleSqlResultSoPorNomeENuloSemLinhas)
{
    // With no rows, getSingleSqlResult still returns one Null per column. Its parameters bind by
    // name only, so an unnamed one is looked up as ''.
    EXPECT_EQ(TDatasetUtil::getSingleSqlResult(FTransacao, "SELECT CODIGO, NOME FROM EMPRESA WHERE CODIGO < 0", {}),
              TVariant(std::vector<TVariant>{TVariant::Null(), TVariant::Null()}));
    EXPECT_THAT([this] { TDatasetUtil::getSingleSqlResult(FTransacao, "SELECT NOME FROM EMPRESA WHERE CODIGO = :C",
                                                          {TDatasetUtil::createParametro(TVariant(1))}); },
                ThrowsMessage<std::runtime_error>(StrEq("Parâmetro '' não encontrado")));
}

TEST_F(TDatasetUtilTest, executeSQLWithReturnsDevolveSaidas)
{
    FTransacao.StartTransaction();
    // A procedure call with no outputs returns an empty vector. RETURNING gives one value per
    // returned column, with Null for CHAVE since the insert left it unset.
    EXPECT_TRUE(TDatasetUtil::executeSQLWithReturns(FTransacao, "EXECUTE PROCEDURE REGISTRAR_USUARIO(1, 1, 'TRIVO')",
                                                    std::vector<TParametro>{})
                    .empty());
    const auto saidas = TDatasetUtil::executeSQLWithReturns(
        FTransacao, "INSERT INTO EMPRESA (CODIGO, NOME) VALUES (:C, :N) RETURNING CODIGO, CHAVE",
        {TParametro::Create("C", 7), TParametro::Create("N", "Sete")});
    EXPECT_THAT(saidas, ElementsAre(TVariant(7), TVariant::Null()));
}

// Prepared while the transaction is inactive, the statement serves one commit after another.
TEST_F(TDatasetUtilTest, comandoPreparadoReusaComNovosValoresEmVariosCommits)
{
    // Preparing does not start the transaction. The same prepared query then runs in two separate
    // transactions, with parameters listed in a different order from the SQL, since they bind by
    // name.
    const auto query = TDatasetUtil::prepareSQL(FTransacao, "UPDATE EMPRESA SET NOME = :N WHERE CODIGO = :ID");
    EXPECT_FALSE(FTransacao.getActive());
    for (int id : {1, 2}) {
        FTransacao.StartTransaction();
        TDatasetUtil::executeSQL(*query, {TParametro::Create("ID", id), TParametro::Create("N", "x" + std::to_string(id))});
        FTransacao.Commit();
    }
    // The statement stays prepared across both commits.
    EXPECT_TRUE(query->getPrepared());
    EXPECT_EQ(banco().consultar("SELECT LIST(NOME, ',') FROM (SELECT NOME FROM EMPRESA ORDER BY CODIGO)"), TVariant("x1,x2"));
}

// Rebinding a form's components: transactions the container owns are rolled back, datasets
// closed, and everything points at the new connection or transaction; a stored procedure
// rebound so runs there with its parameters.
TEST_F(TDatasetUtilTest, setDataBaseESetTransactionRedirecionamOContainer)
{
    auto outroBanco = banco().conectar();
    TComponent container;
    auto& transacao = container.criarComponente<TTrivoTransaction>();
    auto& ds = container.criarComponente<TTrivoDataSet>();
    auto& query = container.criarComponente<TTrivoQuery>();
    auto& proc = container.criarComponente<TTrivoStoredProc>();
    // The procedure's SQL names its three parameters, which are filled by name once it points at
    // the fixture transaction.
    proc.setSQL("EXECUTE PROCEDURE REGISTRAR_USUARIO(:CODEMPRESA, :CODOPERADOR, :SISTEMA)");
    transacao.setDefaultDatabase(FBanco.get());
    ds.setTransaction(&transacao);
    ds.setDatabase(FBanco.get());
    ds.setSelectSQL("SELECT 1 FROM RDB$DATABASE");
    // Opening the dataset starts the container's transaction, which setDataBase must then roll
    // back.
    ds.Open();
    query.setTransaction(&transacao);
    query.setDatabase(FBanco.get());
    ASSERT_TRUE(transacao.getActive());

    TDatasetUtil::setDataBase(*outroBanco, container);
    EXPECT_FALSE(transacao.getActive());
    EXPECT_FALSE(ds.getActive());
    EXPECT_EQ(transacao.getDefaultDatabase(), outroBanco.get());
    EXPECT_EQ(ds.getDatabase(), outroBanco.get());
    EXPECT_EQ(query.getDatabase(), outroBanco.get());
    EXPECT_EQ(proc.getDatabase(), outroBanco.get());

    // setTransaction moves the dataset, query and procedure to FTransacao and to its database,
    // FBanco.
    TDatasetUtil::setTransaction(FTransacao, container);
    EXPECT_EQ(ds.getTransaction(), &FTransacao);
    EXPECT_EQ(ds.getDatabase(), FBanco.get());
    EXPECT_EQ(query.getTransaction(), &FTransacao);
    EXPECT_EQ(proc.getTransaction(), &FTransacao);
    EXPECT_EQ(proc.getDatabase(), FBanco.get());
    EXPECT_EQ(transacao.getDefaultDatabase(), outroBanco.get());  // transactions stay as they were
    // Reopening the dataset now starts FTransacao, showing that the new binding is the one in use.
    ds.Open();
    EXPECT_TRUE(FTransacao.getActive());

    proc.ParamByName("CODEMPRESA").setAsInteger(3);
    proc.ParamByName("CODOPERADOR").setAsInteger(4);
    proc.ParamByName("SISTEMA").setAsString("TRIVO");
    proc.ExecQuery();
    FTransacao.Commit();
    // The row written by the procedure carries the three values bound by name.
    EXPECT_EQ(banco().consultar("SELECT CODEMPRESA || '/' || CODOPERADOR || '/' || SISTEMA FROM USUARIO_REGISTRADO "
                                "WHERE CODEMPRESA = 3"),
              TVariant("3/4/TRIVO"));
}

}  // namespace
