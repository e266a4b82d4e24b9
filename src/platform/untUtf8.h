#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reading UTF-8 strictly, as Unicode defines its well-formed sequences: no overlong forms,
// no surrogates (U+D800 to U+DFFF, which CESU-8 and Java write as three bytes each), nothing
// above U+10FFFF. An ill-formed piece is replaced by U+FFFD and the text around it is kept.
namespace utf8 {

// U+FFFD REPLACEMENT CHARACTER.
inline constexpr std::string_view cSubstituto = "\xEF\xBF\xBD";

// What starts at one position of a text.
struct TSequencia {
    std::size_t tamanho;  // bytes: of the character, or of the ill-formed piece (at least 1)
    char32_t codigo;      // the character; 0 when ill-formed
    bool valida;
};

// The sequence at texto[posicao] (posicao < texto.size()). An ill-formed piece is as long as
// the bytes that could still have begun a character (Unicode's "maximal subpart"), so that a
// cut or damaged character costs one U+FFFD, not one per byte; an encoded surrogate is one
// piece of three bytes.
TSequencia ler(std::string_view texto, std::size_t posicao) noexcept;

bool valido(std::string_view texto) noexcept;

// The text with each ill-formed piece replaced by U+FFFD.
std::string substituirInvalidos(std::string_view texto);

}  // namespace utf8
