#pragma once

#include <string>

// Text helpers of the configuration. Texts are UTF-8.
namespace texto {

// Removes leading and trailing characters with a code of 32 or less.
std::string aparar(const std::string& valor);

// The suite's ordering of texts: UTF-16 code units compared one by one after mapping a-z to
// A-Z (nothing else folded, no locale); a prefix comes first. <0, 0 or >0.
int comparar(const std::string& a, const std::string& b);

// The password form of the configuration file: each UTF-16 code unit becomes one byte (codes
// above 255 become '?'), written as standard padded base64.
std::string codificarSenha(const std::string& senha);
// Inverse of codificarSenha: each decoded byte becomes the character of that code. White
// space inside the text is ignored; a text that is not valid base64 reads as empty.
std::string decodificarSenha(const std::string& base64);

}  // namespace texto
