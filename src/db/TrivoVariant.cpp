/*
 * Converts a tagged value between integer, 64-bit integer, double, date-time, boolean, string and
 * array by fixed rules. The tag is the index of FValor's current alternative. Empty converts to
 * zero, empty text or false; Null fails everywhere, and only an array converts to an array.
 * Strings are parsed, taking comma decimals and two date forms. Booleans become -1 or 0. Each
 * failure throws std::runtime_error naming the source type and the target through falhaConversao
 * or estouro. asInteger and asInt64 share inteiro, which rounds half to even and checks the range.
 */
#include "TrivoVariant.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace {

[[noreturn]] void falhaConversao(TTipoVariant de, const char* para)
{
    throw std::runtime_error(std::string("Não foi possível converter variante do tipo (") +
                             TVariant::nomeTipo(de) + ") para o tipo (" + para + ")");
}

[[noreturn]] void estouro(TTipoVariant de, const char* para)
{
    throw std::runtime_error(std::string("Estouro na conversão de variante do tipo (") + TVariant::nomeTipo(de) +
                             ") para o tipo (" + para + ")");
}

// Only space, tab, CR and LF are trimmed; all-blank text gives an empty string.
std::string aparar(const std::string& texto)
{
    const auto inicio = texto.find_first_not_of(" \t\r\n");
    if (inicio == std::string::npos) return {};
    const auto fim = texto.find_last_not_of(" \t\r\n");
    return texto.substr(inicio, fim - inicio + 1);
}

bool lerInteiro(const std::string& texto, std::int64_t& valor)
{
    const std::string limpo = aparar(texto);
    const char* inicio = limpo.data();
    // from_chars takes no '+', so it is skipped here. The whole trimmed text must be consumed, so
    // "1.5" or "12abc" fails, and so does a value beyond 64 bits. inteiro then tries lerReal on
    // those texts.
    if (!limpo.empty() && *inicio == '+') ++inicio;
    const char* fim = limpo.data() + limpo.size();
    const auto [resto, erro] = std::from_chars(inicio, fim, valor);
    return !limpo.empty() && erro == std::errc() && resto == fim;
}

// The suite writes decimals with a comma; a dot is taken too.
bool lerReal(const std::string& texto, double& valor)
{
    std::string limpo = aparar(texto);
    // After this "1,5" and "1.5" both read 1.5, but "1.234,5" becomes "1.234.5"; strtod stops
    // early on it and it fails.
    std::replace(limpo.begin(), limpo.end(), ',', '.');
    // The character whitelist keeps out hex, "inf" and "nan", which strtod would otherwise accept.
    // The errno and isfinite checks reject overflow.
    if (limpo.empty() || limpo.find_first_not_of("+-0123456789.eE") != std::string::npos) return false;
    char* fim = nullptr;
    errno = 0;
    valor = std::strtod(limpo.c_str(), &fim);
    return errno == 0 && fim == limpo.c_str() + limpo.size() && std::isfinite(valor);
}

bool lerNumeros(const std::string& texto, const char* separadores, std::vector<int>& numeros)
{
    numeros.clear();
    std::size_t pos = 0;
    // Every part must be a whole int. An empty text, a doubled separator or a trailing separator
    // yields an empty part and fails.
    while (pos <= texto.size()) {
        const std::size_t fim = texto.find_first_of(separadores, pos);
        const std::string parte = texto.substr(pos, fim == std::string::npos ? std::string::npos : fim - pos);
        int numero = 0;
        const auto [resto, erro] = std::from_chars(parte.data(), parte.data() + parte.size(), numero);
        if (parte.empty() || erro != std::errc() || resto != parte.data() + parte.size()) return false;
        numeros.push_back(numero);
        if (fim == std::string::npos) break;
        pos = fim + 1;
    }
    return true;
}

bool montarDataHora(int ano, int mes, int dia, const std::vector<int>& hora, TDateTime& valor)
{
    if (!dataHora::dataValida(ano, mes, dia)) return false;
    const int h = hora.size() > 0 ? hora[0] : 0;
    const int m = hora.size() > 1 ? hora[1] : 0;
    const int s = hora.size() > 2 ? hora[2] : 0;
    // Up to three time parts are read (hour, minute, second), and missing ones are 0. A fourth
    // part fails.
    if (hora.size() > 3 || !dataHora::horaValida(h, m, s)) return false;
    const TDateTime data = dataHora::encodeDate(ano, mes, dia);
    const TDateTime tempo = dataHora::encodeTime(h, m, s);
    // A date before day zero carries its time away from zero: day -1 with 06:00 (0.25) becomes
    // -1.25.
    valor = data < 0 ? data - tempo : data + tempo;
    return true;
}

// dd/mm/yyyy[ hh:nn[:ss]] (the suite's own form) or yyyy-mm-dd[Thh:nn:ss] (the XML form).
bool lerDataHora(const std::string& texto, TDateTime& valor)
{
    const std::string limpo = aparar(texto);
    // The date and the time split at the first space or 'T'. The time is trimmed and split on ':'.
    const auto separador = limpo.find_first_of(" T");
    const std::string data = limpo.substr(0, separador);
    std::vector<int> hora;
    if (separador != std::string::npos && !lerNumeros(aparar(limpo.substr(separador + 1)), ":", hora)) return false;
    std::vector<int> partes;
    // Slashes are tried first, as day/month/year. A dashed date has no '/', so that parse fails,
    // and it is read as year-month-day.
    if (lerNumeros(data, "/", partes) && partes.size() == 3) return montarDataHora(partes[2], partes[1], partes[0], hora, valor);
    if (lerNumeros(data, "-", partes) && partes.size() == 3) return montarDataHora(partes[0], partes[1], partes[2], hora, valor);
    return false;
}

std::string textoReal(double valor)
{
    char buffer[64];
    // Fifteen significant digits, with %g switching to exponent form for very large or small
    // values: 0.1 gives "0,1", 1e20 gives "1e+20".
    std::snprintf(buffer, sizeof buffer, "%.15g", valor);
    std::string texto = buffer;
    std::replace(texto.begin(), texto.end(), '.', ',');
    return texto;
}

std::string textoDataHora(TDateTime valor)
{
    const TDataHoraPartes p = dataHora::decode(valor);
    char buffer[32];
    // Milliseconds are never written and do not count as a time.
    const bool temHora = p.hora != 0 || p.minuto != 0 || p.segundo != 0;
    const bool temData = !(p.ano == 1899 && p.mes == 12 && p.dia == 30);
    // A value with no time prints only the date, and this is checked first, so 0 gives
    // "30/12/1899". Only a nonzero time on that day prints the time alone.
    if (!temHora) {
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", p.dia, p.mes, p.ano);
    } else if (!temData) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", p.hora, p.minuto, p.segundo);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d:%02d", p.dia, p.mes, p.ano, p.hora, p.minuto,
                      p.segundo);
    }
    return buffer;
}

// Round half to even, as the suite's Round does.
std::int64_t arredondar(double valor, TTipoVariant de, const char* para)
{
    // The bounds are ±2^63. Positive 2^63 is excluded because int64 cannot hold it, while -2^63
    // passes. NaN and infinities count as overflow.
    if (!std::isfinite(valor) || valor >= 9.2233720368547758e18 || valor < -9.2233720368547758e18) estouro(de, para);
    // Under the default rounding mode nearbyint rounds half to even: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<std::int64_t>(std::nearbyint(valor));
}

}  // namespace

TVariant TVariant::Null()
{
    return TVariant(TValor(TNulo{}));
}

TVariant TVariant::dataHora(TDateTime valor)
{
    return TVariant(TValor(TData{valor}));
}

TVariant TVariant::array(std::size_t count)
{
    return TVariant(std::vector<TVariant>(count));
}

TTipoVariant TVariant::getTipo() const noexcept
{
    return static_cast<TTipoVariant>(FValor.index());
}

bool TVariant::isNull() const noexcept
{
    return std::holds_alternative<TNulo>(FValor);
}

bool TVariant::isEmpty() const noexcept
{
    return std::holds_alternative<TVazio>(FValor);
}

bool TVariant::isArray() const noexcept
{
    return std::holds_alternative<std::vector<TVariant>>(FValor);
}

std::int64_t TVariant::asInt64() const
{
    return inteiro("Int64");
}

std::int64_t TVariant::inteiro(const char* para) const
{
    const TTipoVariant tipo = getTipo();
    switch (tipo) {
    case TTipoVariant::Empty: return 0;
    case TTipoVariant::Integer: return std::get<std::int32_t>(FValor);
    case TTipoVariant::Int64: return std::get<std::int64_t>(FValor);
    case TTipoVariant::Double: return arredondar(std::get<double>(FValor), tipo, para);
    case TTipoVariant::DateTime: return arredondar(std::get<TData>(FValor).valor, tipo, para);
    // True converts to -1.
    case TTipoVariant::Boolean: return std::get<bool>(FValor) ? -1 : 0;
    case TTipoVariant::String: {
        // Integer text is tried before real text, so integers beyond double precision keep their
        // exact value. "2,5" then reads as 2.5 and rounds to 2.
        std::int64_t inteiro = 0;
        if (lerInteiro(std::get<std::string>(FValor), inteiro)) return inteiro;
        double real = 0;
        if (lerReal(std::get<std::string>(FValor), real)) return arredondar(real, tipo, para);
        break;
    }
    default: break;
    }
    falhaConversao(tipo, para);
}

std::int32_t TVariant::asInteger() const
{
    const std::int64_t valor = inteiro("Integer");
    // The range check runs after the 64-bit conversion, so "3000000000" fails as overflow and not
    // as a bad conversion.
    if (valor < std::numeric_limits<std::int32_t>::min() || valor > std::numeric_limits<std::int32_t>::max()) {
        estouro(getTipo(), "Integer");
    }
    return static_cast<std::int32_t>(valor);
}

double TVariant::asDouble() const
{
    const TTipoVariant tipo = getTipo();
    switch (tipo) {
    case TTipoVariant::Empty: return 0;
    case TTipoVariant::Integer: return std::get<std::int32_t>(FValor);
    // Above 2^53 this can lose precision.
    case TTipoVariant::Int64: return static_cast<double>(std::get<std::int64_t>(FValor));
    case TTipoVariant::Double: return std::get<double>(FValor);
    case TTipoVariant::DateTime: return std::get<TData>(FValor).valor;
    case TTipoVariant::Boolean: return std::get<bool>(FValor) ? -1 : 0;
    case TTipoVariant::String: {
        double real = 0;
        if (lerReal(std::get<std::string>(FValor), real)) return real;
        break;
    }
    default: break;
    }
    falhaConversao(tipo, "Double");
}

std::string TVariant::asString() const
{
    const TTipoVariant tipo = getTipo();
    switch (tipo) {
    case TTipoVariant::Empty: return {};
    case TTipoVariant::Integer: return std::to_string(std::get<std::int32_t>(FValor));
    case TTipoVariant::Int64: return std::to_string(std::get<std::int64_t>(FValor));
    case TTipoVariant::Double: return textoReal(std::get<double>(FValor));
    case TTipoVariant::DateTime: return textoDataHora(std::get<TData>(FValor).valor);
    case TTipoVariant::Boolean: return std::get<bool>(FValor) ? "True" : "False";
    case TTipoVariant::String: return std::get<std::string>(FValor);
    default: break;
    }
    falhaConversao(tipo, "String");
}

TDateTime TVariant::asDateTime() const
{
    const TTipoVariant tipo = getTipo();
    switch (tipo) {
    case TTipoVariant::Empty: return 0;
    // Numbers are taken as a day count through asDouble. Boolean is not listed, so it fails here.
    case TTipoVariant::Integer:
    case TTipoVariant::Int64:
    case TTipoVariant::Double: return asDouble();
    case TTipoVariant::DateTime: return std::get<TData>(FValor).valor;
    case TTipoVariant::String: {
        TDateTime valor = 0;
        if (lerDataHora(std::get<std::string>(FValor), valor)) return valor;
        break;
    }
    default: break;
    }
    falhaConversao(tipo, "Date");
}

bool TVariant::asBoolean() const
{
    const TTipoVariant tipo = getTipo();
    switch (tipo) {
    case TTipoVariant::Empty: return false;
    case TTipoVariant::Boolean: return std::get<bool>(FValor);
    case TTipoVariant::Integer:
    case TTipoVariant::Int64:
    case TTipoVariant::Double:
    case TTipoVariant::DateTime: return asDouble() != 0;
    case TTipoVariant::String: {
        // "true" and "false" match in any case after trimming. Other text must be a number,
        // nonzero meaning true, so "yes" fails.
        std::string texto = aparar(std::get<std::string>(FValor));
        std::transform(texto.begin(), texto.end(), texto.begin(), [](unsigned char c) { return std::tolower(c); });
        if (texto == "true") return true;
        if (texto == "false") return false;
        double real = 0;
        if (lerReal(texto, real)) return real != 0;
        break;
    }
    default: break;
    }
    falhaConversao(tipo, "Boolean");
}

const std::vector<TVariant>& TVariant::asArray() const
{
    if (!isArray()) falhaConversao(getTipo(), "Array");
    return std::get<std::vector<TVariant>>(FValor);
}

std::vector<TVariant>& TVariant::asArray()
{
    if (!isArray()) falhaConversao(getTipo(), "Array");
    return std::get<std::vector<TVariant>>(FValor);
}

bool TVariant::operator==(const TVariant& outro) const
{
    // Comparison goes through std::variant, so the alternative must match first: Integer 1 and
    // Int64 1 differ.
    return FValor == outro.FValor;
}

const char* TVariant::nomeTipo(TTipoVariant tipo) noexcept
{
    switch (tipo) {
    case TTipoVariant::Empty: return "Empty";
    case TTipoVariant::Null: return "Null";
    case TTipoVariant::Integer: return "Integer";
    case TTipoVariant::Int64: return "Int64";
    case TTipoVariant::Double: return "Double";
    case TTipoVariant::String: return "String";
    case TTipoVariant::DateTime: return "Date";
    case TTipoVariant::Boolean: return "Boolean";
    case TTipoVariant::Array: return "Array";
    }
    // This is reached only by a tipo outside the enumerators.
    return "?";
}

std::ostream& operator<<(std::ostream& saida, const TVariant& valor)
{
    const TTipoVariant tipo = valor.getTipo();
    // Null and Empty print just their names. An array prints its elements recursively, as
    // "Array[Integer(1), String(a)]", and any other value prints as its name followed by its text
    // in parentheses, e.g. "Double(1,5)".
    if (tipo == TTipoVariant::Null || tipo == TTipoVariant::Empty) return saida << TVariant::nomeTipo(tipo);
    if (tipo == TTipoVariant::Array) {
        saida << "Array[";
        const char* separador = "";
        for (const TVariant& elemento : valor.asArray()) {
            saida << separador << elemento;
            separador = ", ";
        }
        return saida << "]";
    }
    return saida << TVariant::nomeTipo(tipo) << "(" << valor.asString() << ")";
}
