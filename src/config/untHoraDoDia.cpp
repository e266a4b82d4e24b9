#include "untHoraDoDia.h"

#include <cmath>
#include <cstdint>

namespace horaDoDia {
namespace {

constexpr double cMsPorDia = 86'400'000.0;

std::int64_t milissegundoDoDia(double valor)
{
    const double fracao = std::fabs(valor - std::trunc(valor));
    return std::llround(fracao * cMsPorDia);
}

}  // namespace

int comparar(double a, double b)
{
    const std::int64_t msA = milissegundoDoDia(a);
    const std::int64_t msB = milissegundoDoDia(b);
    if (msA == msB) return 0;
    return msA < msB ? -1 : 1;  // the rounding keeps the order of the fractions
}

}  // namespace horaDoDia
