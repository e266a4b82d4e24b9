#include "untDataHora.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <stdexcept>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace dataHora {
namespace {

constexpr std::int64_t cMsPorDia = 86'400'000;
constexpr std::int64_t cUnidadesPorDia = 864'000'000;  // 1/10000 s
// Days from 0001-01-01 (day 1) to 1899-12-30, the suite's day 0.
constexpr std::int64_t cDeltaData = 693594;

bool bissexto(int ano) noexcept { return (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0; }

int diasNoMes(int ano, int mes) noexcept
{
    static constexpr int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mes == 2 && bissexto(ano) ? 29 : dias[mes - 1];
}

// Days since 0001-01-01 (which is day 1) for a valid date.
std::int64_t diasDesdeInicio(int ano, int mes, int dia) noexcept
{
    std::int64_t dias = dia;
    for (int m = 1; m < mes; ++m) dias += diasNoMes(ano, m);
    const std::int64_t anos = ano - 1;
    return dias + anos * 365 + anos / 4 - anos / 100 + anos / 400;
}

void decodeData(std::int64_t diasDesdeInicioDoCalendario, TDataHoraPartes& partes) noexcept
{
    // Civil-from-days on a 1970-based count keeps this branch-free and exact.
    const std::int64_t z = diasDesdeInicioDoCalendario - 719163 + 719468;  // to 0000-03-01 epoch
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    partes.dia = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    partes.mes = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    partes.ano = static_cast<int>(yoe + era * 400 + (partes.mes <= 2 ? 1 : 0));
}

std::tm localTm(std::time_t segundos)
{
    std::tm tm{};
    if (localtime_r(&segundos, &tm) == nullptr) throw std::runtime_error("Data e hora local inválida");
    return tm;
}

}  // namespace

bool dataValida(int ano, int mes, int dia) noexcept
{
    return ano >= 1 && ano <= 9999 && mes >= 1 && mes <= 12 && dia >= 1 && dia <= diasNoMes(ano, mes);
}

bool horaValida(int hora, int minuto, int segundo, int milissegundo) noexcept
{
    return hora >= 0 && hora < 24 && minuto >= 0 && minuto < 60 && segundo >= 0 && segundo < 60 &&
           milissegundo >= 0 && milissegundo < 1000;
}

TDateTime encodeDate(int ano, int mes, int dia)
{
    if (!dataValida(ano, mes, dia))
        throw std::runtime_error(fmt::format("Data inválida: {:04}-{:02}-{:02}", ano, mes, dia));
    return static_cast<double>(diasDesdeInicio(ano, mes, dia) - cDeltaData);
}

TDateTime encodeTime(int hora, int minuto, int segundo, int milissegundo)
{
    if (!horaValida(hora, minuto, segundo, milissegundo))
        throw std::runtime_error(fmt::format("Hora inválida: {:02}:{:02}:{:02}", hora, minuto, segundo));
    const std::int64_t ms = ((hora * 60LL + minuto) * 60 + segundo) * 1000 + milissegundo;
    return static_cast<double>(ms) / cMsPorDia;
}

TDateTime encodeDateTime(const TDataHoraPartes& p)
{
    const TDateTime data = encodeDate(p.ano, p.mes, p.dia);
    const TDateTime hora = encodeTime(p.hora, p.minuto, p.segundo, p.milissegundo);
    // Before day 0 the fraction still counts forward from midnight: -1.25 is 29/12/1899 06:00.
    return data < 0 ? data - hora : data + hora;
}

TDataHoraPartes decode(TDateTime valor) noexcept
{
    // The day and the time of day apart: the fraction alone keeps its precision at the ends of
    // the calendar. It is rounded to 1/10000 s, the finest unit of a Firebird time stamp, which
    // undoes the double's error, and then cut to the millisecond: 23:59:59.9999 stays in its
    // second and its day instead of becoming the next one.
    const double parteInteira = std::trunc(valor);  // toward zero, as the suite's time stamps
    std::int64_t dias = static_cast<std::int64_t>(parteInteira);
    std::int64_t unidades = std::llround(std::fabs(valor - parteInteira) * cUnidadesPorDia);
    if (unidades >= cUnidadesPorDia) {
        unidades = 0;
        dias += valor < 0 ? -1 : 1;
    }
    std::int64_t ms = unidades / 10;
    TDataHoraPartes partes;
    decodeData(dias + cDeltaData, partes);
    partes.hora = static_cast<int>(ms / 3'600'000);
    ms %= 3'600'000;
    partes.minuto = static_cast<int>(ms / 60'000);
    ms %= 60'000;
    partes.segundo = static_cast<int>(ms / 1000);
    partes.milissegundo = static_cast<int>(ms % 1000);
    return partes;
}

TDateTime fromTimePoint(std::chrono::system_clock::time_point instante)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(instante.time_since_epoch()).count();
    const std::int64_t segundos = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const std::tm tm = localTm(static_cast<std::time_t>(segundos));
    TDataHoraPartes p{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      // a leap second reads as the last second of its minute
                      tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(ms - segundos * 1000)};
    return encodeDateTime(p);
}

TDateTime fromFileTime(std::filesystem::file_time_type instante)
{
    using namespace std::chrono;
    return fromTimePoint(time_point_cast<system_clock::duration>(file_clock::to_sys(instante)));
}

TDateTime agora() { return fromTimePoint(std::chrono::system_clock::now()); }

std::string formatarHora(TDateTime valor)
{
    const TDataHoraPartes p = decode(valor);
    return fmt::format("{:02}:{:02}:{:02}", p.hora, p.minuto, p.segundo);
}

// One decoding for both halves, and formats compiled ahead: a log-error document writes two of
// these per row.
std::string formatarDataHoraIso(TDateTime valor)
{
    const TDataHoraPartes p = decode(valor);
    // Before 1899-12-30 the value is negative and so is valor - trunc(valor): the time of day
    // is its size.
    if (std::fabs(valor - std::trunc(valor)) > 0)
        return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}"), p.ano, p.mes, p.dia, p.hora, p.minuto,
                           p.segundo);
    return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}"), p.ano, p.mes, p.dia);
}

std::string formatarDataHoraLog(TDateTime valor)
{
    const TDataHoraPartes p = decode(valor);
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", p.dia, p.mes, p.ano, p.hora, p.minuto, p.segundo);
}

std::string formatarSufixoDia(TDateTime valor)
{
    const TDataHoraPartes p = decode(valor);
    return fmt::format("_{:04}_{:02}_{:02}", p.ano, p.mes, p.dia);
}

}  // namespace dataHora
