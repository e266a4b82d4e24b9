#include "untDataHora.h"

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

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

TEST(DataHoraTest, codificaEDecodificaDiasDesde1899)
{
    for (const auto& caso : cCasosData) {
        SCOPED_TRACE(caso.valor);
        EXPECT_DOUBLE_EQ(dataHora::encodeDateTime(caso.partes), caso.valor);
        const TDataHoraPartes p = dataHora::decode(caso.valor);
        EXPECT_EQ(p.ano, caso.partes.ano);
        EXPECT_EQ(p.mes, caso.partes.mes);
        EXPECT_EQ(p.dia, caso.partes.dia);
        EXPECT_EQ(p.hora, caso.partes.hora);
    }
}

TEST(DataHoraTest, recusaDatasEHorasImpossiveis)
{
    EXPECT_THROW(dataHora::encodeDate(2023, 13, 1), std::runtime_error);
    EXPECT_THROW(dataHora::encodeDate(2023, 4, 31), std::runtime_error);
    EXPECT_THROW(dataHora::encodeDate(2023, 2, 29), std::runtime_error);
    EXPECT_THROW(dataHora::encodeTime(24, 0, 0), std::runtime_error);
    EXPECT_THROW(dataHora::encodeTime(0, 60, 0), std::runtime_error);
    EXPECT_NO_THROW(dataHora::encodeDate(2024, 2, 29));
}

TEST(DataHoraTest, formasFixasArredondamAoMilissegundoESemMilissegundos)
{
    const double valor = dataHora::encodeDateTime({2023, 7, 14, 9, 5, 30, 750});
    EXPECT_EQ(dataHora::formatarDataHoraIso(valor), "2023-07-14T09:05:30");
    EXPECT_EQ(dataHora::formatarDataHoraIso(dataHora::encodeDate(2023, 7, 14)), "2023-07-14");
    EXPECT_EQ(dataHora::formatarHora(0.5), "12:00:00");
    EXPECT_EQ(dataHora::formatarDataHoraLog(valor), "14/07/2023 09:05:30");
    EXPECT_EQ(dataHora::formatarSufixoDia(dataHora::encodeDate(2024, 3, 7)), "_2024_03_07");
    // 23:59:59.9996 rounds to the next day's midnight, as the suite's decoding does
    EXPECT_EQ(dataHora::formatarData(45121.0 + 86399.9996 / 86400.0), "2023-07-15");
}

TEST(DataHoraTest, idaEVoltaPeloRelogioDoSistemaEmHoraLocal)
{
    setenv("TZ", "America/Sao_Paulo", 1);
    const auto instante = std::chrono::system_clock::from_time_t(1700000000) + std::chrono::milliseconds(123);
    const double valor = dataHora::fromTimePoint(instante);
    // 2023-11-14 22:13:20 UTC is 19:13:20 in Sao Paulo (UTC-3, no daylight saving then)
    EXPECT_EQ(dataHora::formatarDataHoraLog(valor), "14/11/2023 19:13:20");
    EXPECT_EQ(dataHora::decode(valor).milissegundo, 123);
    EXPECT_EQ(dataHora::toTimePoint(valor), instante);
    EXPECT_EQ(dataHora::fromFileTime(std::chrono::file_clock::from_sys(instante)), valor);
    unsetenv("TZ");
}

}  // namespace
