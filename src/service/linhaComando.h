#pragma once

#include <stdexcept>
#include <string>

// What the command line asks of the executable. Switches are introduced by "-" or "/" and
// compared without regard to case, except the GNU forms --help and --version.
struct TLinhaComando {
    enum class TAcao { executar, instalar, desinstalar, verificar, preparar, ajuda, versao };
    TAcao acao = TAcao::executar;
    bool silencioso = false;
};

// A switch that is not known, or two actions at once; the message names the argument.
class TErroLinhaComando : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws TErroLinhaComando.
TLinhaComando lerLinhaComando(int argc, const char* const argv[]);

// The usage text: every switch, the two files beside the executable, the settings.
std::string textoAjuda(const std::string& diretorioPrograma);
