#include "untUtf8.h"

#include <optional>

namespace utf8 {
namespace {

bool entre(unsigned char byte, unsigned char minimo, unsigned char maximo) noexcept
{
    return byte >= minimo && byte <= maximo;
}

bool continuacao(unsigned char byte) noexcept { return entre(byte, 0x80, 0xBF); }

unsigned char byteEm(std::string_view texto, std::size_t posicao) noexcept
{
    return static_cast<unsigned char>(texto[posicao]);
}

}  // namespace

TSequencia ler(std::string_view texto, std::size_t posicao) noexcept
{
    const unsigned char primeiro = byteEm(texto, posicao);
    if (primeiro < 0x80) return {1, primeiro, true};
    std::size_t tamanho = 0;
    char32_t codigo = 0;
    // The second byte's range is narrower after a few lead bytes: that is what rules out
    // overlong forms, surrogates and code points above U+10FFFF.
    unsigned char minimo = 0x80;
    unsigned char maximo = 0xBF;
    if (entre(primeiro, 0xC2, 0xDF)) {
        tamanho = 2;
        codigo = primeiro & 0x1F;
    } else if (entre(primeiro, 0xE0, 0xEF)) {
        tamanho = 3;
        codigo = primeiro & 0x0F;
        if (primeiro == 0xE0) minimo = 0xA0;
        if (primeiro == 0xED) maximo = 0x9F;
    } else if (entre(primeiro, 0xF0, 0xF4)) {
        tamanho = 4;
        codigo = primeiro & 0x07;
        if (primeiro == 0xF0) minimo = 0x90;
        if (primeiro == 0xF4) maximo = 0x8F;
    } else {
        return {1, 0, false};  // a continuation byte alone, C0, C1 or F5 to FF
    }
    // An encoded surrogate was meant as one character: one replacement for its three bytes.
    if (primeiro == 0xED && posicao + 2 < texto.size() && entre(byteEm(texto, posicao + 1), 0xA0, 0xBF) &&
        continuacao(byteEm(texto, posicao + 2)))
        return {3, 0, false};
    for (std::size_t i = 1; i < tamanho; ++i) {
        if (posicao + i >= texto.size()) return {i, 0, false};
        const unsigned char byte = byteEm(texto, posicao + i);
        if (i == 1 ? !entre(byte, minimo, maximo) : !continuacao(byte)) return {i, 0, false};
        codigo = (codigo << 6) | (byte & 0x3F);
    }
    return {tamanho, codigo, true};
}

namespace {

struct TTrecho {
    std::size_t inicio;
    std::size_t tamanho;
};

// The first ill-formed piece at or after posicao; none when the rest is well-formed.
std::optional<TTrecho> proximoInvalido(std::string_view texto, std::size_t posicao) noexcept
{
    while (posicao < texto.size()) {
        if (byteEm(texto, posicao) < 0x80) {
            ++posicao;
            continue;
        }
        const TSequencia sequencia = ler(texto, posicao);
        if (!sequencia.valida) return TTrecho{posicao, sequencia.tamanho};
        posicao += sequencia.tamanho;
    }
    return std::nullopt;
}

}  // namespace

bool valido(std::string_view texto) noexcept { return !proximoInvalido(texto, 0); }

std::string substituirInvalidos(std::string_view texto)
{
    std::string resultado;
    resultado.reserve(texto.size());
    std::size_t inicio = 0;  // the run of well-formed bytes not yet copied
    while (const std::optional<TTrecho> invalido = proximoInvalido(texto, inicio)) {
        resultado.append(texto.substr(inicio, invalido->inicio - inicio));
        resultado.append(cSubstituto);
        inicio = invalido->inicio + invalido->tamanho;
    }
    resultado.append(texto.substr(inicio));
    return resultado;
}

}  // namespace utf8
