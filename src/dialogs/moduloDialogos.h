#pragma once

// The suite's dialogs as a module that the service loads with dlopen only where a window can be
// shown: a server without a display never maps Qt. Plain C entries, so that the loader needs
// neither Qt nor the dialogs' headers. The module file lies beside the executable.

namespace moduloDialogos {

constexpr const char* cArquivo = "libtrivoDialogos.so";

// The entries' names in the module and their types. criar builds the Qt application and the
// hidden e-mail list dialog on the calling (main) thread (see TAplicacaoDialogos) and returns
// nullptr after writing why into erro (at most tamanhoErro bytes, terminated); executar runs
// the event loop until encerrar (any thread); destruir ends both.
constexpr const char* cCriar = "trivoDialogosCriar";
constexpr const char* cExecutar = "trivoDialogosExecutar";
constexpr const char* cEncerrar = "trivoDialogosEncerrar";
constexpr const char* cDestruir = "trivoDialogosDestruir";
using TCriar = void* (*)(char* erro, unsigned tamanhoErro);
using TAcao = void (*)(void* aplicacao);

}  // namespace moduloDialogos
