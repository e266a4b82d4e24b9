/*
 * Counts and cuts UTF-8 text by lead bytes, which are all bytes other than continuation bytes.
 */
#include "untTextoUtf8.h"

namespace textoUtf8 {
namespace {

bool continuacao(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t contarCaracteres(std::string_view texto) noexcept
{
    std::size_t caracteres = 0;
    for (const char c : texto) caracteres += !continuacao(c);
    return caracteres;
}

std::string_view prefixo(std::string_view texto, std::size_t caracteres) noexcept
{
    std::size_t contados = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        // The cut falls before lead byte number caracteres+1: for "aé" and 1, it falls at byte 1
        // and gives "a".
        if (!continuacao(texto[i]) && contados++ == caracteres) return texto.substr(0, i);
    }
    return texto;
}

}  // namespace textoUtf8
