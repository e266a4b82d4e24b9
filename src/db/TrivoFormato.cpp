/*
 * Formats numbers and date-times by masks, and holds the separators the numbers use.
 * getFormatSettings returns the copy fixed by setFormatSettings, guarded by one mutex, or
 * otherwise reads the C locale on each call. formatarFloat turns the mask into prefix, suffix and
 * digit counts, rounds the scaled absolute value into a digit string, then splits, trims, pads and
 * groups that string. formatarDataHora walks its mask in runs of one letter, ignoring case, and
 * writes each part of the decoded value.
 */
#include "TrivoFormato.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

namespace {

std::mutex gTravaFormatos;
std::optional<TFormatSettings> gFormatosFixos;

TFormatSettings formatosDoLocale()
{
    const std::lconv* lc = std::localeconv();
    TFormatSettings formatos;
    formatos.CurrencyString = lc->currency_symbol ? lc->currency_symbol : "";
    // The monetary decimal point wins over the numeric one; when both are empty the separator is
    // '.'.
    const char* decimal = lc->mon_decimal_point && *lc->mon_decimal_point ? lc->mon_decimal_point : lc->decimal_point;
    formatos.DecimalSeparator = decimal && *decimal ? *decimal : '.';
    const char* milhar = lc->mon_thousands_sep && *lc->mon_thousands_sep ? lc->mon_thousands_sep : lc->thousands_sep;
    // With no thousands separator in either category, the character not used as the decimal one is
    // taken. In the plain C locale this gives '.' for decimals and ',' for thousands.
    formatos.ThousandSeparator = milhar && *milhar ? *milhar : (formatos.DecimalSeparator == ',' ? '.' : ',');
    return formatos;
}

// For "R$ #,##0.00", lerMascara gives prefix "R$ ", milhares true, inteirosMinimos 1, and
// decimaisMinimos and decimaisMaximos both 2. A '#' before the point counts nothing, and a ','
// after it is ignored.
struct TMascaraNumero {
    std::string prefixo;
    std::string sufixo;
    int inteirosMinimos = 0;
    int decimaisMinimos = 0;
    int decimaisMaximos = 0;
    bool milhares = false;
};

// Text in quotes is literal; the number part is the first run of "#0,.".
TMascaraNumero lerMascara(const std::string& mascara)
{
    TMascaraNumero m;
    std::size_t i = 0;
    std::string* literal = &m.prefixo;
    bool numeroLido = false;
    while (i < mascara.size()) {
        const char c = mascara[i];
        if (c == '"' || c == '\'') {
            // An unclosed quote takes the rest of the mask as literal text.
            const std::size_t fim = mascara.find(c, i + 1);
            literal->append(mascara, i + 1, (fim == std::string::npos ? mascara.size() : fim) - i - 1);
            i = fim == std::string::npos ? mascara.size() : fim + 1;
            continue;
        }
        // Only the first run is read as the number. Any later '#', '0', ',' or '.' is copied into
        // the suffix as text.
        if (!numeroLido && (c == '#' || c == '0' || c == ',' || c == '.')) {
            bool depoisDoPonto = false;
            for (; i < mascara.size() && std::string("#0,.").find(mascara[i]) != std::string::npos; ++i) {
                const char d = mascara[i];
                if (d == '.') depoisDoPonto = true;
                else if (d == ',' && !depoisDoPonto) m.milhares = true;
                else if (d == '0' && !depoisDoPonto) ++m.inteirosMinimos;
                else if (d == '0') { ++m.decimaisMinimos; ++m.decimaisMaximos; }
                else if (d == '#' && depoisDoPonto) ++m.decimaisMaximos;
            }
            numeroLido = true;
            literal = &m.sufixo;
            continue;
        }
        literal->push_back(c);
        ++i;
    }
    return m;
}

// A separator goes before each digit whose count of remaining digits is a multiple of 3, so
// "1234567" with '.' becomes "1.234.567".
std::string agruparMilhares(const std::string& digitos, char separador)
{
    std::string resultado;
    const std::size_t n = digitos.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) resultado.push_back(separador);
        resultado.push_back(digitos[i]);
    }
    return resultado;
}

}  // namespace

TFormatSettings getFormatSettings()
{
    std::lock_guard trava(gTravaFormatos);
    return gFormatosFixos ? *gFormatosFixos : formatosDoLocale();
}

void setFormatSettings(const TFormatSettings& valor)
{
    std::lock_guard trava(gTravaFormatos);
    gFormatosFixos = valor;
}

void limparFormatSettings()
{
    std::lock_guard trava(gTravaFormatos);
    gFormatosFixos.reset();
}

std::string formatarFloat(const std::string& mascara, double valor)
{
    return formatarFloat(mascara, valor, getFormatSettings());
}

std::string formatarFloat(const std::string& mascara, double valor, const TFormatSettings& formatos)
{
    const TMascaraNumero m = lerMascara(mascara);
    const double escala = std::pow(10.0, m.decimaisMaximos);
    const double arredondado = std::round(std::fabs(valor) * escala);  // half away from zero
    // %.0f of the largest double has 309 digits, so 400 bytes hold any finite value.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", arredondado);
    std::string digitos = buffer;
    // This pads so at least one integer digit is left: 0.05 with two decimals rounds to "5" and
    // becomes "005".
    if (static_cast<int>(digitos.size()) <= m.decimaisMaximos) {
        digitos.insert(0, static_cast<std::size_t>(m.decimaisMaximos) + 1 - digitos.size(), '0');
    }
    // For -1234.567 with "#,##0.00", digitos is "123457", which splits into inteiros "1234" and
    // decimais "57". Grouping then gives "-R$ 1.234,57", with the sign ahead of the prefix.
    std::string inteiros = digitos.substr(0, digitos.size() - static_cast<std::size_t>(m.decimaisMaximos));
    std::string decimais = digitos.substr(inteiros.size());
    while (static_cast<int>(decimais.size()) > m.decimaisMinimos && decimais.back() == '0') decimais.pop_back();
    // Leading zeros go first and the padding comes after. With no '0' before the point, a value
    // under 1 shows no integer digit: 0.5 with "#.##" gives ",5" under a comma separator.
    inteiros.erase(0, std::min(inteiros.find_first_not_of('0'), inteiros.size()));
    if (static_cast<int>(inteiros.size()) < m.inteirosMinimos) {
        inteiros.insert(0, static_cast<std::size_t>(m.inteirosMinimos) - inteiros.size(), '0');
    }
    if (m.milhares) inteiros = agruparMilhares(inteiros, formatos.ThousandSeparator);
    std::string numero = inteiros;
    if (!decimais.empty()) numero += formatos.DecimalSeparator + decimais;
    // The check is on the rounded value, so -0.001 with "0.00" prints "0,00" and not "-0,00".
    const bool negativo = valor < 0 && arredondado != 0;
    return (negativo ? "-" : "") + m.prefixo + numero + m.sufixo;
}

std::string formatarDataHora(const std::string& mascara, TDateTime valor)
{
    const TDataHoraPartes p = dataHora::decode(valor);
    std::string resultado;
    bool depoisDaHora = false;
    std::size_t i = 0;
    const auto numero = [&resultado](int valorParte, int largura) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%0*d", largura, valorParte);
        resultado += buffer;
    };
    while (i < mascara.size()) {
        const char c = mascara[i];
        const char minuscula = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '"' || c == '\'') {
            const std::size_t fim = mascara.find(c, i + 1);
            resultado.append(mascara, i + 1, (fim == std::string::npos ? mascara.size() : fim) - i - 1);
            i = fim == std::string::npos ? mascara.size() : fim + 1;
            continue;
        }
        // n is the length of the run of the same letter in either case. The whole run is used up,
        // so "ddd" writes the day once, with two digits.
        std::size_t n = 1;
        while (i + n < mascara.size() && std::tolower(static_cast<unsigned char>(mascara[i + n])) == minuscula) ++n;
        switch (minuscula) {
        case 'd': numero(p.dia, n >= 2 ? 2 : 1); break;
        // "y", "yy" and "yyy" give the year modulo 100 in two digits; four or more letters give
        // four digits.
        case 'y': n >= 4 ? numero(p.ano, 4) : numero(p.ano % 100, 2); break;
        case 'h': numero(p.hora, n >= 2 ? 2 : 1); break;
        case 'n': numero(p.minuto, n >= 2 ? 2 : 1); break;
        case 's': numero(p.segundo, n >= 2 ? 2 : 1); break;
        // "z" and "zz" give unpadded milliseconds; "zzz" pads to three digits.
        case 'z': numero(p.milissegundo, n >= 3 ? 3 : 1); break;
        case 'm': numero(depoisDaHora ? p.minuto : p.mes, n >= 2 ? 2 : 1); break;
        default: resultado.append(n, c); break;
        }
        // Only a date or time letter clears the flag. Text such as ':' leaves it set, so in
        // "hh:mm" the "mm" are minutes.
        if (std::string("dymnsz").find(minuscula) != std::string::npos) depoisDaHora = false;
        if (minuscula == 'h') depoisDaHora = true;
        i += n;
    }
    return resultado;
}
