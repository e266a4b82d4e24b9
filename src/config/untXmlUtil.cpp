/*
 * Implements TXmlUtil on pugixml with its own parsing instead of locale-aware conversions. The
 * readers find a child by name, gather its text recursively and then parse it: integers through
 * std::from_chars, date-times by picking a yyyy-mm-dd fragment and a Thh:nn:ss fragment out of the
 * text with TRegex, and times by splitting on ':'. Every writer ends in novoElemento, which
 * appends the element and sets its text only when that text is non-empty. Formatting dates and
 * times is left to dataHora.
 */
#include "untXmlUtil.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "untRegex.h"
#include "untTexto.h"

namespace {

const TRegex& padraoData()
{
    // Anchored, so the date must open the text; the time pattern below may match anywhere.
    static const TRegex padrao(R"(^[\d]{4}\-[\d]{2}\-[\d]{2})");
    return padrao;
}

const TRegex& padraoHora()
{
    // The leading T is part of the match; readDataHora strips it before parsing.
    static const TRegex padrao(R"(T[\d]{2}\:[\d]{2}\:[\d]{2})");
    return padrao;
}

bool ehTexto(const pugi::xml_node& node)
{
    // CDATA counts as text, so a value written by writeCData reads back through readString.
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The element's text content: every text and CDATA node below it, in document order.
std::string conteudoTexto(const pugi::xml_node& node)
{
    if (ehTexto(node)) return node.value();
    std::string conteudo;
    for (const pugi::xml_node& filho : node.children())
        conteudo += ehTexto(filho) ? std::string(filho.value()) : conteudoTexto(filho);
    return conteudo;
}

// Optional sign and digits only; anything else, or a value outside 32 bits, is no integer.
int lerInteiro(const std::string& texto)
{
    const std::string aparado = texto::aparar(texto);
    const char* inicio = aparado.data();
    const char* fim = aparado.data() + aparado.size();
    // from_chars accepts only '-' as a sign, so a single leading '+' is skipped first.
    if (inicio != fim && *inicio == '+') ++inicio;
    std::int32_t valor = 0;
    const auto [ponteiro, erro] = std::from_chars(inicio, fim, valor);
    // Returns 0 unless the whole trimmed text parsed in range: " 12 " gives 12, while "12a",
    // "99999999999", "" and a lone "+" give 0.
    return erro == std::errc() && ponteiro == fim && inicio != fim ? valor : 0;
}

int numero(const std::string& texto, std::size_t inicio, std::size_t tamanho)
{
    return std::stoi(texto.substr(inicio, tamanho));
}

TDateTime lerData(const std::string& data)  // yyyy-mm-dd, shape already checked
{
    // The offsets follow yyyy-mm-dd: year at 0, month at 5, day at 8.
    return dataHora::encodeDate(numero(data, 0, 4), numero(data, 5, 2), numero(data, 8, 2));
}

std::vector<std::string> separar(const std::string& texto, char separador)
{
    // Starts with one empty part, so "a::b" gives three parts with an empty middle, and a text
    // without the separator gives one.
    std::vector<std::string> partes(1);
    for (const char c : texto) {
        if (c == separador) partes.emplace_back();
        else partes.back().push_back(c);
    }
    return partes;
}

// h:n or h:n:s, one or two digits each.
double lerHoraTexto(const std::string& texto)
{
    const std::vector<std::string> partes = separar(texto, ':');
    const auto parteValida = [](const std::string& parte) {
        return !parte.empty() && parte.size() <= 2 && parte.find_first_not_of("0123456789") == std::string::npos;
    };
    // Rejects "7" (one part), "1:2:3:4" (four) and "12:5a" before stoi sees them; the ranges of
    // values such as 25:00 are not checked here.
    if (partes.size() < 2 || partes.size() > 3 || !std::all_of(partes.begin(), partes.end(), parteValida))
        throw std::runtime_error(fmt::format("'{}' não é uma hora válida", texto));
    // A missing seconds part means 0: "7:05" reads as 7:05:00.
    const int segundo = partes.size() == 3 ? std::stoi(partes[2]) : 0;
    return dataHora::encodeTime(std::stoi(partes[0]), std::stoi(partes[1]), segundo);
}

pugi::xml_node novoElemento(pugi::xml_node raiz, const std::string& nodeName, const std::string& texto)
{
    pugi::xml_node elemento = raiz.append_child(nodeName.c_str());
    // pugixml returns an empty node when raiz cannot take a child, for example a null node; that
    // becomes this exception.
    if (!elemento) throw std::runtime_error(fmt::format("Não foi possível criar o elemento {}", nodeName));
    // An empty value leaves the element without text rather than with an empty text node.
    if (!texto.empty()) elemento.text().set(texto.c_str());
    return elemento;
}

}  // namespace

std::string TXmlUtil::readString(const pugi::xml_node& raiz, const std::string& nodeName)
{
    return readString(raiz.child(nodeName.c_str()));
}

std::string TXmlUtil::readString(const pugi::xml_node& node) { return node ? conteudoTexto(node) : std::string(); }

int TXmlUtil::readInteger(const pugi::xml_node& raiz, const std::string& nodeName)
{
    return readInteger(raiz.child(nodeName.c_str()));
}

int TXmlUtil::readInteger(const pugi::xml_node& node) { return lerInteiro(readString(node)); }

bool TXmlUtil::readBoolean(const pugi::xml_node& raiz, const std::string& nodeName)
{
    return readBoolean(raiz.child(nodeName.c_str()));
}

// " 1 " is true after trimming; "true", "2" and unparsable texts are false.
bool TXmlUtil::readBoolean(const pugi::xml_node& node) { return readInteger(node) == 1; }

TDateTime TXmlUtil::readDataHora(const pugi::xml_node& raiz, const std::string& nodeName)
{
    return readDataHora(raiz.child(nodeName.c_str()));
}

TDateTime TXmlUtil::readDataHora(const pugi::xml_node& node)
{
    const std::string texto = texto::aparar(readString(node));
    // A blank text gives 0.0 without running the patterns.
    if (texto.empty()) return 0.0;
    const std::string data = padraoData().valorPrimeiraOcorrencia(texto);
    const std::string hora = padraoHora().valorPrimeiraOcorrencia(texto);
    // A time-only text gives just the day fraction, and a text with neither fragment gives 0.0
    // rather than an error.
    const TDateTime dias = data.empty() ? 0.0 : lerData(data);
    const double fracao = hora.empty() ? 0.0 : lerHoraTexto(hora.substr(1));
    return dias + fracao;
}

double TXmlUtil::readHora(const pugi::xml_node& raiz, const std::string& nodeName)
{
    return readHora(raiz.child(nodeName.c_str()));
}

double TXmlUtil::readHora(const pugi::xml_node& node)
{
    std::string texto = texto::aparar(readString(node));
    if (texto.empty()) return 0.0;
    // Appends ":00" to any five-character text; for hh:nn this gives the same value as reading it
    // directly.
    if (texto.size() == 5) texto += ":00";
    return lerHoraTexto(texto);
}

pugi::xml_node TXmlUtil::write(pugi::xml_node raiz, const std::string& nodeName, const std::string& value)
{
    return novoElemento(raiz, nodeName, value);
}

pugi::xml_node TXmlUtil::write(pugi::xml_node raiz, const std::string& nodeName, const char* value)
{
    // A null pointer writes an element without text, the same as an empty string.
    return novoElemento(raiz, nodeName, value ? value : "");
}

pugi::xml_node TXmlUtil::write(pugi::xml_node raiz, const std::string& nodeName, int value)
{
    return novoElemento(raiz, nodeName, text(value));
}

pugi::xml_node TXmlUtil::write(pugi::xml_node raiz, const std::string& nodeName, TDateTime value)
{
    return novoElemento(raiz, nodeName, text(value));
}

pugi::xml_node TXmlUtil::write(pugi::xml_node raiz, const std::string& nodeName, THora value)
{
    return novoElemento(raiz, nodeName, dataHora::formatarHora(value.valor));
}

pugi::xml_node TXmlUtil::write(pugi::xml_node raiz, const std::string& nodeName, bool value)
{
    // Written as 1/0 so that readBoolean reads them back.
    return novoElemento(raiz, nodeName, value ? "1" : "0");
}

std::string TXmlUtil::text(int value) { return std::to_string(value); }

std::string TXmlUtil::text(TDateTime value) { return dataHora::formatarDataHoraIso(value); }

pugi::xml_node TXmlUtil::writeCData(pugi::xml_node raiz, const std::string& nodeName, const std::string& value)
{
    // Created without text so the value goes only into the CDATA section; an empty value still
    // gets an empty CDATA node.
    pugi::xml_node elemento = novoElemento(raiz, nodeName, std::string());
    elemento.append_child(pugi::node_cdata).set_value(value.c_str());
    return elemento;
}
