/*
 * Checks the conversion between calendar parts and a double that counts days from 1899-12-30,
 * whose fraction is the time of day. Each table case is encoded and then decoded back, so both
 * directions must agree. Other tests check that impossible dates are refused, the fixed text
 * formats, the ends of the calendar, and the conversion of system and file clock instants to local
 * time.
 */
#include "untDataHora.h"

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// One round-trip case: the parts and the day value they must encode to.
struct TCasoData {
    TDataHoraPartes partes;
    double valor;
};

// Values known from the suite's date arithmetic (day 0 = 1899-12-30).
const TCasoData cCasosData[] = {
    {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
    {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
    {{1900, 3, 1, 0, 0, 0, 0}, 61.0},  // 1900 is not a leap year
    {{2000, 2, 29, 0, 0, 0, 0}, 36585.0},
    {{2023, 7, 14, 12, 0, 0, 0}, 45121.5},
    {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before day 0 the fraction still counts from midnight
};

// 2023-07-14 12:00 gives 45121.5, because noon is half a day. 1899-12-29 06:00 gives -1.25: day -1
// minus a fraction of 0.25.
TEST(DataHoraTest, codificaEDecodificaDiasDesde1899)
{
    for (const auto& caso : cCasosData) {
        SCOPED_TRACE(caso.valor);
        EXPECT_DOUBLE_EQ(dataHora::encodeDateTime(caso.partes), caso.valor);
        const TDataHoraPartes p = dataHora::decode(caso.valor);
        // Only the date and the hour are compared after decoding.
        EXPECT_EQ(p.ano, caso.partes.ano);
        EXPECT_EQ(p.mes, caso.partes.mes);
        EXPECT_EQ(p.dia, caso.partes.dia);
        EXPECT_EQ(p.hora, caso.partes.hora);
    }
}

TEST(DataHoraTest, recusaDatasEHorasImpossiveis)
{
    // Month 13, 31 April and 29 February of a year that is not a leap year must all throw. The
    // line after them shows that 2024-02-29 is accepted.
    EXPECT_THROW(dataHora::encodeDate(2023, 13, 1), std::runtime_error);
    EXPECT_THROW(dataHora::encodeDate(2023, 4, 31), std::runtime_error);
    EXPECT_THROW(dataHora::encodeDate(2023, 2, 29), std::runtime_error);
    EXPECT_THROW(dataHora::encodeTime(24, 0, 0), std::runtime_error);
    EXPECT_THROW(dataHora::encodeTime(0, 60, 0), std::runtime_error);
    EXPECT_NO_THROW(dataHora::encodeDate(2024, 2, 29));
}

TEST(DataHoraTest, formasFixasSemMilissegundos)
{
    // The 750 ms never appear in the text: the expected "09:05:30" shows the seconds are cut off,
    // not rounded up.
    const double valor = dataHora::encodeDateTime({2023, 7, 14, 9, 5, 30, 750});
    EXPECT_EQ(dataHora::formatarDataHoraIso(valor), "2023-07-14T09:05:30");
    // A value with no fraction formats as the date alone, without a "T" part.
    EXPECT_EQ(dataHora::formatarDataHoraIso(dataHora::encodeDate(2023, 7, 14)), "2023-07-14");
    EXPECT_EQ(dataHora::formatarHora(0.5), "12:00:00");
    EXPECT_EQ(dataHora::formatarDataHoraLog(valor), "14/07/2023 09:05:30");
    EXPECT_EQ(dataHora::formatarSufixoDia(dataHora::encodeDate(2024, 3, 7)), "_2024_03_07");
}

struct TCasoExtremo {
    TDataHoraPartes partes;
    // Divided by 10 to give milliseconds, so 9 adds 0.9 ms.
    double decimoMilesimos;  // 1/10000 s beyond the partes, as Firebird stores them
    const char* iso;
};
const TCasoExtremo cCasosExtremos[] = {
    {{1, 1, 1, 0, 0, 0, 0}, 0, "0001-01-01"},
    {{1, 1, 1, 23, 59, 59, 999}, 9, "0001-01-01T23:59:59"},
    {{1899, 12, 29, 6, 0, 0, 0}, 0, "1899-12-29T06:00:00"},
    {{1899, 12, 29, 0, 0, 0, 0}, 0, "1899-12-29"},
    {{1899, 12, 30, 0, 0, 0, 0}, 0, "1899-12-30"},
    {{1899, 12, 30, 0, 0, 1, 0}, 0, "1899-12-30T00:00:01"},
    {{1600, 2, 29, 13, 14, 15, 0}, 0, "1600-02-29T13:14:15"},
    {{2023, 7, 14, 23, 59, 59, 999}, 6, "2023-07-14T23:59:59"},
    {{9999, 12, 31, 0, 0, 0, 0}, 0, "9999-12-31"},
    {{9999, 12, 31, 23, 59, 59, 999}, 9, "9999-12-31T23:59:59"},
};

// The ends of the calendar and times before day 0: a time of day before 1899-12-30 must not
// be dropped, and the last 1/10000 s of a second must not round into the next second (or day,
// or year 10000).
TEST(DataHoraTest, extremosDoCalendarioMantemDiaEHora)
{
    for (const TCasoExtremo& caso : cCasosExtremos) {
        SCOPED_TRACE(caso.iso);
        const double data = dataHora::encodeDate(caso.partes.ano, caso.partes.mes, caso.partes.dia);
        const TDataHoraPartes& p = caso.partes;
        // For 23:59:59.999 plus 0.9 ms this is 86399999.9 / 86400000, which is just below one
        // whole day.
        const double fracao =
            (((p.hora * 60.0 + p.minuto) * 60 + p.segundo) * 1000 + p.milissegundo + caso.decimoMilesimos / 10) /
            86'400'000.0;
        // Below day 0 the time is subtracted, matching -1.25 for 1899-12-29 06:00.
        const double valor = data < 0 ? data - fracao : data + fracao;
        EXPECT_EQ(dataHora::formatarDataHoraIso(valor), caso.iso);
        const TDataHoraPartes lidas = dataHora::decode(valor);
        EXPECT_EQ(lidas.ano, p.ano);
        EXPECT_EQ(lidas.milissegundo, p.milissegundo);
    }
}

TEST(DataHoraTest, doRelogioDoSistemaEDoArquivoEmHoraLocal)
{
    // A fixed zone makes the local-time expectations below the same on every machine.
    setenv("TZ", "America/Sao_Paulo", 1);
    const auto instante = std::chrono::system_clock::from_time_t(1700000000) + std::chrono::milliseconds(123);
    const double valor = dataHora::fromTimePoint(instante);
    // 2023-11-14 22:13:20 UTC is 19:13:20 in Sao Paulo (UTC-3, no daylight saving then)
    EXPECT_EQ(dataHora::formatarDataHoraLog(valor), "14/11/2023 19:13:20");
    EXPECT_EQ(dataHora::decode(valor).milissegundo, 123);
    // The same instant taken from the file clock must give exactly the same value.
    EXPECT_EQ(dataHora::fromFileTime(std::chrono::file_clock::from_sys(instante)), valor);
    unsetenv("TZ");
}

}  // namespace
