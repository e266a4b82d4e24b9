/*
 * Tests drive TTrivoClientDataSet as an in-memory list of e-mail entries: posting with defaults
 * and before-post handlers, after-scroll timing, the Sum aggregate, deletion, bookmarks, pending
 * inserts during navigation, nested control disabling and error messages. The fixture defines the
 * schema and opens the set in SetUp. Its helpers append entries and read the Email column back by
 * walking the records. The last two tests build their own data sets and check aggregate parsing
 * and string-field behaviour.
 */
#include "TrivoDataSet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

// The e-mail list of the suite's dialog: Email, Verificado with default 0, and the count of
// valid entries as Sum(Verificado).
class TClientDataSetTest : public ::testing::Test {
protected:
    // Fields and the aggregate are declared before CreateDataSet opens the set. FScrolls is
    // cleared afterwards so that any after-scroll fired while opening is not counted.
    void SetUp() override
    {
        FLista.adicionarCampo("Email", TFieldType::ftString, 200);
        FLista.adicionarCampo("Verificado", TFieldType::ftInteger).setDefaultExpression("0");
        FLista.adicionarAgregado("AG_CORRETOS", "Sum(Verificado)");
        FLista.setAggregatesActive(true);
        // Records RecordCount at each scroll, which lets tests tell whether a pending insert was
        // already counted.
        FLista.setAfterScroll([this](TDataSet& ds) { FScrolls.push_back(ds.RecordCount()); });
        FLista.CreateDataSet();
        FScrolls.clear();
    }

    // A negative verificado leaves Verificado unset, so its default "0" or a before-post handler
    // decides the stored value.
    void adicionar(const std::string& email, int verificado)
    {
        FLista.Append();
        FLista.FieldByName("Email").setAsString(email);
        if (verificado >= 0) FLista.FieldByName("Verificado").setAsInteger(verificado);
        FLista.Post();
    }

    std::vector<std::string> emails()
    {
        std::vector<std::string> lista;
        // The walk leaves the cursor at Eof, so callers that then read fields must reposition
        // first.
        for (FLista.First(); !FLista.Eof(); FLista.Next()) lista.push_back(FLista.FieldByName("Email").getAsString());
        return lista;
    }

    TTrivoClientDataSet FLista;
    std::vector<int> FScrolls;  // record count seen by each after-scroll
};

TEST_F(TClientDataSetTest, appendPostaNoFimComValorPadraoEAntesDoPost)
{
    FLista.setBeforePost([](TDataSet& ds) {
        ds.FieldByName("Verificado").setAsInteger(ds.FieldByName("Email").getAsString().find('@') != std::string::npos);
    });
    FLista.Append();
    EXPECT_EQ(FLista.getState(), TDataSetState::dsInsert);
    EXPECT_EQ(FLista.FieldByName("Verificado").getAsInteger(), 0);  // the default expression
    EXPECT_EQ(FLista.RecordCount(), 0);                              // not counted before it is stored
    FLista.FieldByName("Email").setAsString("a@b.com");
    FLista.Post();
    adicionar("sem arroba", -1);
    EXPECT_EQ(FLista.RecordCount(), 2);
    // After Post the cursor stays on the newly appended record, which is the second one.
    EXPECT_EQ(FLista.getRecNo(), 2);
    EXPECT_THAT(emails(), ElementsAre("a@b.com", "sem arroba"));
    FLista.First();
    EXPECT_EQ(FLista.FieldByName("Verificado").getAsInteger(), 1);
    FLista.Next();
    EXPECT_EQ(FLista.FieldByName("Verificado").getAsInteger(), 0);
}

// After-scroll fires on Append and on Delete but not on Post. Each time it sees a count of 0.
TEST_F(TClientDataSetTest, afterScrollNoAppendENoDeleteMasNaoNoPost)
{
    FLista.Append();
    FLista.FieldByName("Email").setAsString("x@y.com");
    FLista.Post();
    FLista.Delete();
    // append (the new entry not yet counted), delete (nothing left); none for the post
    EXPECT_THAT(FScrolls, ElementsAre(0, 0));
}

TEST_F(TClientDataSetTest, somaNulaSemRegistrosEComRegistros)
{
    // With no records the sum is null rather than zero.
    EXPECT_TRUE(FLista.FieldByName("AG_CORRETOS").getValue().isNull());
    adicionar("a@b.com", 1);
    adicionar("errado", 0);
    adicionar("c@d.com", 1);
    // The three entries are 1, 0 and 1, so the sum is 2.
    EXPECT_EQ(FLista.FieldByName("AG_CORRETOS").getValue().asInteger(), 2);
    FLista.setAggregatesActive(false);
    // Turning aggregates off makes the value null even though records remain.
    EXPECT_TRUE(FLista.FieldByName("AG_CORRETOS").getValue().isNull());
}

TEST_F(TClientDataSetTest, deleteDoUltimoVaiParaOAnteriorEEsvaziaComEof)
{
    adicionar("1", 0);
    adicionar("2", 0);
    // Deleting the last record moves the cursor to the previous one ("1"). Deleting that one
    // empties the set, leaves the cursor at Eof with null fields, and a further Delete throws.
    FLista.setRecNo(2);
    FLista.Delete();
    EXPECT_EQ(FLista.FieldByName("Email").getAsString(), "1");
    FLista.Delete();
    EXPECT_TRUE(FLista.IsEmpty());
    EXPECT_TRUE(FLista.Eof());
    EXPECT_TRUE(FLista.FieldByName("Email").getIsNull());
    EXPECT_THAT([this] { FLista.Delete(); }, ThrowsMessage<std::runtime_error>(StrEq("Não há registro para excluir")));
}

TEST_F(TClientDataSetTest, bookmarkSobreviveAExclusaoDeOutrosRegistros)
{
    adicionar("1", 0);
    adicionar("2", 0);
    adicionar("3", 0);
    FLista.setRecNo(3);
    // The bookmark follows the record, not its position. "3" is at position 3 here and is found at
    // position 2 after the first record is deleted.
    const TBookmark marca = FLista.GetBookmark();
    FLista.First();
    FLista.Delete();  // the bookmarked record moves to position 2
    FLista.GotoBookmark(marca);
    EXPECT_EQ(FLista.FieldByName("Email").getAsString(), "3");
    EXPECT_EQ(FLista.getRecNo(), 2);
    FLista.Delete();
    // Once the bookmarked record itself is deleted, the bookmark is invalid and going to it
    // throws.
    EXPECT_FALSE(FLista.BookmarkValid(marca));
    EXPECT_THAT([&] { FLista.GotoBookmark(marca); }, ThrowsMessage<std::runtime_error>(StrEq("Registro não encontrado")));
}

TEST_F(TClientDataSetTest, navegacaoGravaAInsercaoPendente)
{
    adicionar("1", 0);
    FLista.Append();
    FLista.FieldByName("Email").setAsString("2");
    FLista.First();  // posts, as the component library does
    EXPECT_EQ(FLista.RecordCount(), 2);
    EXPECT_EQ(FLista.getState(), TDataSetState::dsBrowse);
    FLista.Append();
    // Cancel drops the unposted append without changing the count and returns to the record that
    // was current before it.
    FLista.Cancel();
    EXPECT_EQ(FLista.RecordCount(), 2);
    EXPECT_EQ(FLista.FieldByName("Email").getAsString(), "1");  // back where it was
}

TEST_F(TClientDataSetTest, controlesDesabilitadosRecebemUmAvisoAoReabilitar)
{
    int avisos = 0;
    FLista.setOnDataChange([&avisos](TDataSet&) { ++avisos; });
    // Disabling nests, so two calls need two EnableControls. Changes made while disabled send no
    // notices, and only the final enable sends exactly one. Navigation afterwards notifies again.
    FLista.DisableControls();
    FLista.DisableControls();
    adicionar("1", 0);
    adicionar("2", 0);
    FLista.EnableControls();
    EXPECT_EQ(avisos, 0);  // still one level disabled
    FLista.EnableControls();
    EXPECT_EQ(avisos, 1);
    FLista.First();
    EXPECT_GT(avisos, 1);
}

TEST_F(TClientDataSetTest, errosDeEstadoEDeConversao)
{
    adicionar("1", 0);
    // Fields can be written only while inserting. In browse state the write throws.
    EXPECT_THAT([this] { FLista.FieldByName("Email").setAsString("x"); },
                ThrowsMessage<std::runtime_error>(StrEq("O conjunto de dados não está em inserção")));
    FLista.Append();
    EXPECT_THAT([this] { FLista.FieldByName("Verificado").setAsString("abc"); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Não foi possível converter variante do tipo (String) para o tipo (Integer)")));
    EXPECT_THAT([this] { (void)FLista.FieldByName("Nada"); },
                ThrowsMessage<std::runtime_error>(StrEq("Campo 'Nada' não encontrado")));
    EXPECT_THAT([this] { FLista.FieldByName("AG_CORRETOS").setAsInteger(1); },
                ThrowsMessage<std::runtime_error>(StrEq("O campo AG_CORRETOS é calculado e não pode ser alterado")));
    FLista.Cancel();
    FLista.Close();
    EXPECT_THAT([this] { FLista.First(); },
                ThrowsMessage<std::runtime_error>(StrEq("Operação não permitida em um conjunto de dados fechado")));
}

TEST(TAggregateFieldTest, soSomaEhAceita)
{
    TTrivoClientDataSet ds;
    ds.adicionarCampo("Valor", TFieldType::ftFloat);
    // Only Sum is accepted, and it is checked when the aggregate is added. Case and surrounding
    // spaces are tolerated, as " sum ( Valor ) " shows.
    EXPECT_THAT([&] { ds.adicionarAgregado("MAXIMO", "Max(Valor)"); },
                ThrowsMessage<std::runtime_error>(StrEq("Expressão de agregado não suportada: Max(Valor)")));
    ds.adicionarAgregado("TOTAL", " sum ( Valor ) ");
    ds.setAggregatesActive(true);
    ds.CreateDataSet();
    for (const double valor : {1.5, 2.25}) {
        ds.Append();
        ds.FieldByName("Valor").setValue(TVariant(valor));
        ds.Post();
    }
    ds.Append();  // a NULL value does not count
    ds.Post();
    // 1.5 + 2.25 = 3.75. The third record has a null Valor and adds nothing.
    EXPECT_EQ(ds.FieldByName("TOTAL").getValue(), TVariant(3.75));
}

TEST(TTrivoStringFieldTest, transliteracaoNaoDesliga)
{
    TTrivoClientDataSet ds;
    // The cast succeeding shows that a string field is created as TTrivoStringField. Turning
    // transliteration off has no effect, and the getter still reports true.
    auto& campo = dynamic_cast<TTrivoStringField&>(ds.adicionarCampo("Nome", TFieldType::ftString, 10));
    campo.setTransliterate(false);
    EXPECT_TRUE(campo.getTransliterate());
}

}  // namespace
