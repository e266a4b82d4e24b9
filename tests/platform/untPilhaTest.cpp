#include "untPilha.h"

#include <cstdint>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Goes about 256 KB deep, each level writing its own page; the sum proves every level ran.
__attribute__((noinline)) long descer(int niveis)
{
    volatile char pagina[4096];
    for (std::size_t i = 0; i < sizeof pagina; i += 512) pagina[i] = static_cast<char>(niveis);
    const long abaixo = niveis > 1 ? descer(niveis - 1) : 0;
    return abaixo + pagina[0];
}

struct TFaixa {
    std::uintptr_t inicio, fim;
};

// The calling thread's stack from its lowest page up to 64 KB below this frame: what the
// descent touched and what the caller's frames do not need.
__attribute__((noinline)) TFaixa abaixoDoQuadro()
{
    pthread_attr_t atributos;
    pthread_getattr_np(pthread_self(), &atributos);
    void* base = nullptr;
    std::size_t tamanho = 0;
    pthread_attr_getstack(&atributos, &base, &tamanho);
    pthread_attr_destroy(&atributos);
    const auto pagina = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto quadro = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return {(reinterpret_cast<std::uintptr_t>(base) + pagina - 1) & ~(pagina - 1), (quadro - 65536) & ~(pagina - 1)};
}

int paginasResidentes(const TFaixa& faixa)
{
    const auto pagina = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> residentes((faixa.fim - faixa.inicio) / pagina);
    if (::mincore(reinterpret_cast<void*>(faixa.inicio), faixa.fim - faixa.inicio, residentes.data()) != 0) return -1;
    int n = 0;
    for (unsigned char r : residentes) n += r & 1;
    return n;
}

// A thread that once went deep gives back the pages below its frame, and can go deep again.
TEST(TPilhaTest, paginasAbaixoDoQuadroVoltamAoSistemaEAPilhaContinuaUtil)
{
    int antes = 0, depois = 0;
    long primeira = 0, segunda = 0;
    std::thread([&] {
        const TFaixa faixa = abaixoDoQuadro();
        primeira = descer(64);
        antes = paginasResidentes(faixa);
        pilha::devolverNaoUsada();
        depois = paginasResidentes(faixa);
        segunda = descer(64);
    }).join();
    EXPECT_GT(antes, 32);
    EXPECT_EQ(depois, 0);
    EXPECT_EQ(segunda, primeira);
    EXPECT_EQ(primeira, 64L * 65 / 2);
}

}  // namespace
