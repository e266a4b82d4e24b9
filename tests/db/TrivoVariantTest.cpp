/*
 * Pins down TVariant's conversion rules: integer conversion from each type, including rounding and
 * text parsing. It also covers the error messages naming source and target types, the text form of
 * each type, two accepted date text forms, and equality that compares type as well as value.
 */
#include "TrivoVariant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

struct TCasoInteiro {
    const char* nome;
    TVariant valor;
    std::int32_t esperado;
};

// Reals round half to even, so 2.5 gives 2 and 3.5 gives 4. Text is trimmed and may use ',' as its
// decimal mark, so "1,6" gives 2. True converts to -1.
const TCasoInteiro cCasosInteiro[] = {
    {"vazio", TVariant(), 0},
    {"inteiro", TVariant(-7), -7},
    {"int64 no limite", TVariant(std::int64_t{2147483647}), 2147483647},
    {"real arredonda para par acima", TVariant(2.5), 2},
    {"real arredonda para par abaixo", TVariant(3.5), 4},
    {"texto com brancos", TVariant(" 42 "), 42},
    {"texto real com virgula", TVariant("1,6"), 2},
    {"verdadeiro", TVariant(true), -1},
};

TEST(TVariantTest, converteParaInteiroPelasRegrasDoVariant)
{
    for (const TCasoInteiro& caso : cCasosInteiro) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(caso.valor.asInteger(), caso.esperado);
    }
}

struct TCasoErro {
    const char* nome;
    std::function<void()> conversao;
    const char* mensagem;
};

TEST(TVariantTest, conversoesImpossiveisLevantamErroComOsTipos)
{
    // Each case wraps its conversion in a std::function so one table can drive ThrowsMessage. An
    // Int64 just past 2147483647 reports an overflow rather than a failed conversion.
    const TCasoErro casos[] = {
        {"nulo para inteiro", [] { (void)TVariant::Null().asInteger(); },
         "Não foi possível converter variante do tipo (Null) para o tipo (Integer)"},
        {"texto não numérico", [] { (void)TVariant("abc").asInteger(); },
         "Não foi possível converter variante do tipo (String) para o tipo (Integer)"},
        {"int64 fora do inteiro", [] { (void)TVariant(std::int64_t{2147483648}).asInteger(); },
         "Estouro na conversão de variante do tipo (Int64) para o tipo (Integer)"},
        {"nulo para texto", [] { (void)TVariant::Null().asString(); },
         "Não foi possível converter variante do tipo (Null) para o tipo (String)"},
        {"vetor para texto", [] { (void)TVariant::array(2).asString(); },
         "Não foi possível converter variante do tipo (Array) para o tipo (String)"},
        {"data inválida", [] { (void)TVariant("31/02/2023").asDateTime(); },
         "Não foi possível converter variante do tipo (String) para o tipo (Date)"},
    };
    for (const TCasoErro& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_THAT(caso.conversao, ThrowsMessage<std::runtime_error>(StrEq(caso.mensagem)));
    }
}

TEST(TVariantTest, textoDeCadaTipo)
{
    EXPECT_EQ(TVariant().asString(), "");
    EXPECT_EQ(TVariant(std::int64_t{-9000000000}).asString(), "-9000000000");
    EXPECT_EQ(TVariant(1.25).asString(), "1,25");
    EXPECT_EQ(TVariant(0.1 + 0.2).asString(), "0,3");  // 15 significant digits, as the suite shows them
    EXPECT_EQ(TVariant(false).asString(), "False");
    EXPECT_EQ(TVariant::dataHora(dataHora::encodeDate(2023, 7, 14)).asString(), "14/07/2023");
    EXPECT_EQ(TVariant::dataHora(dataHora::encodeDateTime({2023, 7, 14, 9, 5, 30, 0})).asString(), "14/07/2023 09:05:30");
}

TEST(TVariantTest, datasDeTextoNasDuasFormasDaSuite)
{
    const TDateTime esperado = dataHora::encodeDateTime({2023, 7, 14, 9, 5, 30, 0});
    // The "dd/mm/yyyy hh:nn:ss" text and the ISO text with 'T' give the same moment. A date alone
    // equals encodeDate for that day.
    EXPECT_DOUBLE_EQ(TVariant("14/07/2023 09:05:30").asDateTime(), esperado);
    EXPECT_DOUBLE_EQ(TVariant("2023-07-14T09:05:30").asDateTime(), esperado);
    EXPECT_DOUBLE_EQ(TVariant("2023-07-14").asDateTime(), dataHora::encodeDate(2023, 7, 14));
}

TEST(TVariantTest, igualdadeDistingueTipoNuloEVazio)
{
    EXPECT_EQ(TVariant(1), TVariant(1));
    // Equality compares type too: integer 1 and Int64 1 differ, empty and Null differ, and a
    // date-time 1.0 differs from a real 1.0. Arrays holding equal elements compare equal.
    EXPECT_FALSE(TVariant(1) == TVariant(std::int64_t{1}));
    EXPECT_FALSE(TVariant() == TVariant::Null());
    EXPECT_FALSE(TVariant::dataHora(1.0) == TVariant(1.0));
    EXPECT_EQ(TVariant(std::vector<TVariant>{1, TVariant::Null()}), TVariant(std::vector<TVariant>{1, TVariant::Null()}));
    EXPECT_TRUE(TVariant::Null().isNullOrEmpty());
    EXPECT_TRUE(TVariant().isNullOrEmpty());
}

}  // namespace
