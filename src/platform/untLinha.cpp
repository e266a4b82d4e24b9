#include "untLinha.h"

std::string juntarLinhas(const std::string& texto)
{
    std::string linha;
    bool quebra = false;
    bool inicioDeLinha = true;
    for (const char c : texto) {
        if (c == '\r' || c == '\n') {
            quebra = quebra || !linha.empty();
            inicioDeLinha = true;
            continue;
        }
        // Firebird marks each further line of a status with a '-': the separator says it.
        if (inicioDeLinha && quebra && c == '-') {
            inicioDeLinha = false;
            continue;
        }
        if (quebra) linha += " - ";
        quebra = false;
        inicioDeLinha = false;
        linha += c;
    }
    return linha;
}
