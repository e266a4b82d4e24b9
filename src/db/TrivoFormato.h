#pragma once

#include <string>

#include "untDataHora.h"

// The number and currency settings that the display formats use. Read from the process's
// C locale (LC_MONETARY, LC_NUMERIC) each time, unless a program fixes them with
// setFormatSettings.
struct TFormatSettings {
    std::string CurrencyString;
    char DecimalSeparator = ',';
    char ThousandSeparator = '.';
};

TFormatSettings getFormatSettings();
// Fixes the settings for the whole process; thread-safe.
void setFormatSettings(const TFormatSettings& valor);
// Back to the process's locale.
void limparFormatSettings();

// A number by a mask of the suite's component library: literal text around a number part of
// '#' (optional digit), '0' (required digit), ',' (thousands separators wanted) and '.' (the
// decimal separator), e.g. "R$ #,##0.00", "##0.##", "0.00". Rounds half away from zero.
std::string formatarFloat(const std::string& mascara, double valor);
std::string formatarFloat(const std::string& mascara, double valor, const TFormatSettings& formatos);

// A date-time by a mask: d dd m mm yy yyyy h hh n nn s ss zzz; "m"/"mm" right after an hour
// are minutes; other characters, and text in quotes, are copied.
std::string formatarDataHora(const std::string& mascara, TDateTime valor);
