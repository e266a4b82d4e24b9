#include "untLinha.h"

std::string juntarLinhas(const std::string& texto)
{
    std::string linha;
    bool quebra = false;
    for (const char c : texto) {
        if (c == '\r' || c == '\n') {
            quebra = !linha.empty();
            continue;
        }
        if (quebra) linha += " - ";
        quebra = false;
        linha += c;
    }
    return linha;
}
