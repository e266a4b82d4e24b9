#pragma once

#include <cstddef>
#include <string_view>

// Character counts of UTF-8 texts: a character is a sequence that starts with any byte other
// than a continuation byte (10xxxxxx), so that a cut never splits a sequence.
namespace textoUtf8 {

std::size_t contarCaracteres(std::string_view texto) noexcept;

// The bytes of the first `caracteres` characters of texto; the whole text when it has no more.
std::string_view prefixo(std::string_view texto, std::size_t caracteres) noexcept;

}  // namespace textoUtf8
