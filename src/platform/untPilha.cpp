#include "untPilha.h"

#include <cstdint>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace pilha {

namespace {

// Below this function's frame: its own locals, madvise's call and the ABI's red zone (128
// bytes), a few hundred bytes in all.
constexpr std::uintptr_t cMargem = 4096;

}  // namespace

// Not inlined: the frame address is then this call's, below the caller's live frames.
__attribute__((noinline)) void devolverNaoUsada() noexcept
{
    pthread_attr_t atributos;
    if (pthread_getattr_np(pthread_self(), &atributos) != 0) return;
    void* base = nullptr;
    std::size_t tamanho = 0;
    const bool conhecida = pthread_attr_getstack(&atributos, &base, &tamanho) == 0;
    pthread_attr_destroy(&atributos);
    if (!conhecida || base == nullptr) return;
    const auto pagina = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto atual = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t inicio = (reinterpret_cast<std::uintptr_t>(base) + pagina - 1) & ~(pagina - 1);
    if (atual < inicio + cMargem) return;
    const std::uintptr_t fim = (atual - cMargem) & ~(pagina - 1);
    if (fim > inicio) ::madvise(reinterpret_cast<void*>(inicio), fim - inicio, MADV_DONTNEED);
}

}  // namespace pilha
