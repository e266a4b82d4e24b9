#include "moduloDialogos.h"

#include <cstdio>
#include <memory>

#include "untAplicacaoDialogos.h"
#include "untExcecao.h"

namespace {

TAplicacaoDialogos& aplicacao(void* ponteiro) { return *static_cast<TAplicacaoDialogos*>(ponteiro); }

// The loader has no log of ours to hand over: standard error (the journal under systemd).
// Called inside a catch block.
void relatar(const char* entrada)
{
    std::fprintf(stderr, "Diálogos: erro em %s: %s\n", entrada, textoDaExcecao());
}

}  // namespace

// Nothing may leave these entries as an exception: the caller is another module's C call.
extern "C" {

__attribute__((visibility("default"))) void* trivoDialogosCriar(char* erro, unsigned tamanhoErro)
{
    try {
        // Owned by the loader from here on; trivoDialogosDestruir takes it back.
        return std::make_unique<TAplicacaoDialogos>().release();
    } catch (...) {
        std::snprintf(erro, tamanhoErro, "%s", textoDaExcecao());
    }
    return nullptr;
}

__attribute__((visibility("default"))) void trivoDialogosExecutar(void* ponteiro)
{
    try {
        aplicacao(ponteiro).executar();
    } catch (...) {  // the loop ended by an error: the service goes on without it
        relatar("executar");
    }
}

__attribute__((visibility("default"))) void trivoDialogosEncerrar(void* ponteiro)
{
    try {
        aplicacao(ponteiro).encerrar();
    } catch (...) {
        relatar("encerrar");
    }
}

__attribute__((visibility("default"))) void trivoDialogosDestruir(void* ponteiro)
{
    std::unique_ptr<TAplicacaoDialogos> fim(&aplicacao(ponteiro));
}

}  // extern "C"
