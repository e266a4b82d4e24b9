#pragma once

#include <chrono>
#include <filesystem>
#include <string>

// Date-times keep the suite's value form: days since 30 December 1899 as a double,
// the fraction being the time of day (0 = 1899-12-30 00:00:00, 0.5 = 12:00:00).
// Every value is local time; conversions from the system clock use the offset in force
// for that instant.
using TDateTime = double;

struct TDataHoraPartes {
    int ano = 1899;
    int mes = 12;
    int dia = 30;
    int hora = 0;
    int minuto = 0;
    int segundo = 0;
    int milissegundo = 0;
};

namespace dataHora {

// Throw std::runtime_error (a conversion error) for an impossible date or time.
TDateTime encodeDate(int ano, int mes, int dia);
TDateTime encodeTime(int hora, int minuto, int segundo, int milissegundo = 0);
TDateTime encodeDateTime(const TDataHoraPartes& partes);
bool dataValida(int ano, int mes, int dia) noexcept;
bool horaValida(int hora, int minuto, int segundo, int milissegundo = 0) noexcept;

// Rounds the time of day to 1/10000 s (what a double holds exactly across the calendar,
// and Firebird's own unit) and cuts it to the millisecond: never rounds into the next second.
TDataHoraPartes decode(TDateTime valor) noexcept;

TDateTime fromTimePoint(std::chrono::system_clock::time_point instante);
// A file time (last write) in local time, by way of the system clock.
TDateTime fromFileTime(std::filesystem::file_time_type instante);
TDateTime agora();

// Fixed text forms, independent of the locale.
std::string formatarHora(TDateTime valor);           // hh:nn:ss
std::string formatarDataHoraIso(TDateTime valor);    // yyyy-mm-ddThh:nn:ss when the time is > 0
std::string formatarDataHoraLog(TDateTime valor);    // dd/mm/yyyy hh:nn:ss
std::string formatarSufixoDia(TDateTime valor);      // _yyyy_mm_dd

}  // namespace dataHora
