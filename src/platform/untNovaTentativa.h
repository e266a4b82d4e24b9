#pragma once

#include <algorithm>
#include <chrono>

// The wait before the next attempt after consecutive failures: inicial after the first,
// doubled after each further one up to maximo; a success starts again from inicial.
// inicial 0 means no new attempt at all. Used by one thread at a time.
class TNovaTentativa {
public:
    TNovaTentativa(std::chrono::seconds aInicial, std::chrono::seconds aMaximo)
        : FInicial(aInicial), FMaximo(std::max(aInicial, aMaximo)), FProxima(aInicial)
    {
    }

    bool getAtiva() const noexcept { return FInicial.count() > 0; }
    int getFalhas() const noexcept { return FFalhas; }
    std::chrono::seconds getMaximo() const noexcept { return FMaximo; }
    // Counts a failure and returns the wait before the attempt that follows it.
    std::chrono::seconds falhou() noexcept
    {
        ++FFalhas;
        const std::chrono::seconds espera = FProxima;
        FProxima = std::min(FMaximo, FProxima * 2);
        return espera;
    }
    void reiniciar() noexcept
    {
        FFalhas = 0;
        FProxima = FInicial;
    }

private:
    const std::chrono::seconds FInicial;
    const std::chrono::seconds FMaximo;
    std::chrono::seconds FProxima;
    int FFalhas = 0;
};
