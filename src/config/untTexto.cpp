/*
 * Implements texto's helpers on raw UTF-8 bytes, without any locale. A small decoder turns text
 * into code points and then into UTF-16 units, putting U+FFFD in place of each byte that does not
 * start a well-formed sequence; comparar and the password codec both work on those units. The
 * password codec packs each unit into one byte and writes standard base64 by hand. Decoding
 * reverses this and rebuilds UTF-8, which takes at most two bytes per character here.
 */
#include "untTexto.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace texto {
namespace {

constexpr char32_t cSubstituto = 0xFFFD;  // stands for a byte that is not valid UTF-8
constexpr char cAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The space and every control character count as blank; bytes of multi-byte UTF-8 (128 and up)
// never do.
bool branco(char c) { return static_cast<unsigned char>(c) <= 32; }

// Length of the UTF-8 sequence that starts with byte b, 0 when b cannot start one.
int tamanhoSequencia(unsigned char b)
{
    if (b < 0x80) return 1;
    // 0xC0 and 0xC1 are excluded because they could only start overlong forms; leads from 0xF5 up
    // would pass U+10FFFF, and continuation bytes 0x80..0xBF give 0.
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

std::optional<char32_t> lerSequencia(const std::string& valor, std::size_t inicio, int tamanho)
{
    if (tamanho == 0 || inicio + tamanho > valor.size()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(valor[inicio]);
    // Keeps only the lead byte's payload bits: a 3-byte lead masks with 0x7F>>3 = 0x0F, so 0xE2
    // contributes 0x02.
    char32_t codigo = tamanho == 1 ? b0 : b0 & (0x7F >> tamanho);
    for (int i = 1; i < tamanho; ++i) {
        const auto b = static_cast<unsigned char>(valor[inicio + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        codigo = (codigo << 6) | (b & 0x3F);
    }
    static constexpr char32_t minimo[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (E0 80 80 decodes to 0, below the 3-byte minimum 0x800), values past
    // U+10FFFF and UTF-16 surrogate halves.
    if (codigo < minimo[tamanho] || codigo > 0x10FFFF || (codigo >= 0xD800 && codigo <= 0xDFFF)) return std::nullopt;
    return codigo;
}

std::u32string paraCodigos(const std::string& valor)
{
    std::u32string codigos;
    for (std::size_t i = 0; i < valor.size();) {
        const int tamanho = tamanhoSequencia(static_cast<unsigned char>(valor[i]));
        const auto codigo = lerSequencia(valor, i, tamanho);
        codigos.push_back(codigo.value_or(cSubstituto));
        // On failure only one byte is consumed, so the next byte is tried as a new start and each
        // bad byte yields its own U+FFFD.
        i += codigo ? tamanho : 1;
    }
    return codigos;
}

std::u16string paraUtf16(const std::string& valor)
{
    std::u16string unidades;
    for (const char32_t codigo : paraCodigos(valor)) {
        if (codigo < 0x10000) {
            unidades.push_back(static_cast<char16_t>(codigo));
        } else {
            // Surrogate pair: U+1F600 minus 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
            unidades.push_back(static_cast<char16_t>(0xD800 + ((codigo - 0x10000) >> 10)));
            unidades.push_back(static_cast<char16_t>(0xDC00 + ((codigo - 0x10000) & 0x3FF)));
        }
    }
    return unidades;
}

void acrescentarUtf8(std::string& destino, char32_t codigo)
{
    if (codigo < 0x80) {
        destino.push_back(static_cast<char>(codigo));
    } else {  // bytes 128 to 255 of a password: two bytes are enough
        // This two-byte form covers only codes below 0x800; for example, byte 0xE9 becomes C3 A9.
        destino.push_back(static_cast<char>(0xC0 | (codigo >> 6)));
        destino.push_back(static_cast<char>(0x80 | (codigo & 0x3F)));
    }
}

// ASCII-only upper-casing: accented letters such as é stay unchanged.
char16_t maiuscula(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// The bytes of a password: one per UTF-16 code unit, '?' for a unit above 255.
std::vector<std::uint8_t> bytesDaSenha(const std::string& senha)
{
    std::vector<std::uint8_t> bytes;
    for (const char16_t unidade : paraUtf16(senha)) bytes.push_back(unidade <= 255 ? unidade : '?');
    return bytes;
}

int valorBase64(char c)
{
    const char* posicao = std::find(cAlfabeto, cAlfabeto + 64, c);
    return posicao == cAlfabeto + 64 ? -1 : static_cast<int>(posicao - cAlfabeto);
}

std::optional<std::vector<std::uint8_t>> decodificarBase64(const std::string& base64)
{
    std::string limpo;
    std::copy_if(base64.begin(), base64.end(), std::back_inserter(limpo), [](char c) { return !branco(c); });
    // Blanks are stripped first; the rest must come in whole 4-character groups, and an empty text
    // passes with no bytes.
    if (limpo.size() % 4 != 0) return std::nullopt;
    const std::size_t enchimento = limpo.ends_with("==") ? 2 : limpo.ends_with("=") ? 1 : 0;
    std::vector<std::uint8_t> bytes;
    std::uint32_t acumulado = 0;
    for (std::size_t i = 0; i < limpo.size() - enchimento; ++i) {
        const int valor = valorBase64(limpo[i]);
        if (valor < 0) return std::nullopt;  // also a '=' before the end
        acumulado = (acumulado << 6) | static_cast<std::uint32_t>(valor);
        // Every fourth character completes 24 bits: "QUJD" gives 0x414243, the bytes 65, 66 and
        // 67.
        if (i % 4 == 3) {
            bytes.insert(bytes.end(),
                         {std::uint8_t(acumulado >> 16), std::uint8_t(acumulado >> 8), std::uint8_t(acumulado)});
            acumulado = 0;
        }
    }
    // Two pads leave 12 bits, whose top 8 bits are the byte; one pad leaves 18 bits, which hold
    // two bytes.
    if (enchimento == 2) bytes.push_back(std::uint8_t(acumulado >> 4));
    if (enchimento == 1) bytes.insert(bytes.end(), {std::uint8_t(acumulado >> 10), std::uint8_t(acumulado >> 2)});
    return bytes;
}

}  // namespace

std::string aparar(const std::string& valor)
{
    const auto inicio = std::find_if_not(valor.begin(), valor.end(), branco);
    // The backward search stops at the first kept character, so an all-blank text gives an empty
    // result.
    const auto fim = std::find_if_not(valor.rbegin(), std::make_reverse_iterator(inicio), branco).base();
    return std::string(inicio, fim);
}

int comparar(const std::string& a, const std::string& b)
{
    const std::u16string ua = paraUtf16(a);
    const std::u16string ub = paraUtf16(b);
    const std::size_t comum = std::min(ua.size(), ub.size());
    for (std::size_t i = 0; i < comum; ++i) {
        const char16_t ca = maiuscula(ua[i]);
        const char16_t cb = maiuscula(ub[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // Once the shared part is equal, the shorter text comes first: "ab" sorts before "AbC", and
    // "abc" equals "ABC".
    return ua.size() == ub.size() ? 0 : (ua.size() < ub.size() ? -1 : 1);
}

std::string codificarSenha(const std::string& senha)
{
    const std::vector<std::uint8_t> bytes = bytesDaSenha(senha);
    std::string base64;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // resto is 1 to 3; j <= resto emits resto+1 characters and pads the rest, so the single
        // byte 65 gives "QQ==".
        const std::size_t resto = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t bloco = std::uint32_t(bytes[i]) << 16;
        if (resto > 1) bloco |= std::uint32_t(bytes[i + 1]) << 8;
        if (resto > 2) bloco |= bytes[i + 2];
        for (std::size_t j = 0; j < 4; ++j)
            base64.push_back(j <= resto ? cAlfabeto[(bloco >> (18 - 6 * j)) & 0x3F] : '=');
    }
    return base64;
}

std::string decodificarSenha(const std::string& base64)
{
    const auto bytes = decodificarBase64(base64);
    std::string senha;
    if (!bytes) return senha;
    // Each byte becomes the code point of the same value (the Latin-1 mapping), so bytes 128..255
    // turn into two UTF-8 bytes.
    for (const std::uint8_t byte : *bytes) acrescentarUtf8(senha, byte);
    return senha;
}

}  // namespace texto
