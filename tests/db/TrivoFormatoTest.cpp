/*
 * Checks mask-driven formatting of numbers and dates and the process-wide format settings. Number
 * cases run a table against explicit settings, date cases format one fixed moment, and the last
 * test sets and then clears the shared settings.
 */
#include "TrivoFormato.h"

#include <gtest/gtest.h>

namespace {

struct TCasoNumero {
    const char* mascara;
    double valor;
    const char* esperado;
};

// With these settings the decimal separator prints as ',' and the thousands separator as '.', as
// in "R$ 1.234.567,89".
const TFormatSettings cBrasil{"R$", ',', '.'};

TEST(TFormatoTest, numerosPorMascara)
{
    const TCasoNumero casos[] = {
        {"R$ #,##0.00", 1234567.891, "R$ 1.234.567,89"},
        {"R$ #,##0.00", 0.5, "R$ 0,50"},
        {"R$ #,##0.00", -1234.5, "-R$ 1.234,50"},
        {"##0.##", 12.3456, "12,35"},
        {"##0.##", 12.0, "12"},
        {"##0.##", 0.004, "0"},
        {"0.00", 0.125, "0,13"},  // half away from zero
        {"0.00", 1234.5, "1234,50"},
        {"#,##0", 999.5, "1.000"},
        {"000", 7, "007"},
    };
    for (const TCasoNumero& caso : casos) {
        SCOPED_TRACE(caso.mascara);
        EXPECT_EQ(formatarFloat(caso.mascara, caso.valor, cBrasil), caso.esperado);
    }
}

TEST(TFormatoTest, datasPorMascaraComMinutosDepoisDaHora)
{
    const TDateTime valor = dataHora::encodeDateTime({2023, 7, 4, 9, 5, 3, 0});
    EXPECT_EQ(formatarDataHora("dd/mm/yyyy", valor), "04/07/2023");
    // Right after 'hh', 'mm' reads as minutes (05), not the month (07) it gives in the date-only
    // mask.
    EXPECT_EQ(formatarDataHora("hh:mm:ss", valor), "09:05:03");
    EXPECT_EQ(formatarDataHora("dd/mm/yyyy hh:nn:ss", valor), "04/07/2023 09:05:03");
    EXPECT_EQ(formatarDataHora("d/m/yy 'às' h", valor), "4/7/23 às 9");
}

TEST(TFormatoTest, configuracaoFixaValeParaOProcessoAteSerLimpa)
{
    // These settings are shared by the whole process: the formatarFloat call without a settings
    // argument uses them, so the test clears them before other tests run.
    setFormatSettings(cBrasil);
    EXPECT_EQ(getFormatSettings().CurrencyString, "R$");
    EXPECT_EQ(formatarFloat("#,##0.00", 1000), "1.000,00");
    limparFormatSettings();
    EXPECT_EQ(getFormatSettings().CurrencyString, "");  // the C locale of the tests has no symbol
}

}  // namespace
