/*
 * Turns the arguments into one action plus a silent flag, and builds the usage text. Each argument
 * is reduced by chave to a lower-case name and looked up in cAcoes, while "silent" is handled
 * apart. An unknown switch, a second different action, or silent without install or uninstall
 * throws TErroLinhaComando. With no arguments the action stays executar.
 */
#include "linhaComando.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

namespace {

using TAcao = TLinhaComando::TAcao;

std::string minusculas(std::string texto)
{
    // The unsigned char parameter keeps bytes above 127 (accented letters in UTF-8) from reaching
    // std::tolower as negative values, which it does not accept.
    std::transform(texto.begin(), texto.end(), texto.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return texto;
}

// The name of a switch without its "-" or "/", lower case; empty when it is none.
std::string chave(const std::string& argumento)
{
    const std::string texto = minusculas(argumento);
    // Only these two keep both dashes stripped: "--HELP" gives "help". Any other "--x" gives "-x",
    // which matches no entry and is reported as unknown.
    if (texto == "--help" || texto == "--version") return texto.substr(2);
    // A lone "-" or "/" gives an empty name, which no entry matches, so it is reported as unknown
    // too.
    if (texto.size() < 2 || (texto[0] != '-' && texto[0] != '/')) return {};
    return texto.substr(1);
}

// Several names may share one action ("h", "?" and "help"). "silent" is absent because it is a
// flag, not an action.
const std::map<std::string, TAcao> cAcoes = {
    {"install", TAcao::instalar}, {"uninstall", TAcao::desinstalar}, {"verificar", TAcao::verificar},
    {"preparar", TAcao::preparar},
    {"help", TAcao::ajuda},       {"h", TAcao::ajuda},                {"?", TAcao::ajuda},
    {"version", TAcao::versao},
};

}  // namespace

TLinhaComando lerLinhaComando(int argc, const char* const argv[])
{
    TLinhaComando comando;
    bool temAcao = false;
    std::string silencioso;  // the switch as given, for the message
    // Starts at 1: argv[0] is the program's own path.
    for (int i = 1; i < argc; ++i) {
        const std::string argumento = argv[i];
        const std::string nome = chave(argumento);
        // May repeat; the last spelling given is the one the message quotes.
        if (nome == "silent") {
            comando.silencioso = true;
            silencioso = argumento;
            continue;
        }
        const auto acao = cAcoes.find(nome);
        if (acao == cAcoes.end())
            throw TErroLinhaComando(fmt::format("Opção desconhecida: {} (use --help para ver as opções)", argumento));
        // Repeating the same action is accepted ("-install /INSTALL"); a different one is not
        // ("-install -verificar" throws).
        if (temAcao && comando.acao != acao->second)
            throw TErroLinhaComando(fmt::format("Opção incompatível com as anteriores: {}", argumento));
        comando.acao = acao->second;
        temAcao = true;
    }
    // Alone it would start the live service, which nobody who typed it meant.
    if (comando.silencioso && comando.acao != TAcao::instalar && comando.acao != TAcao::desinstalar)
        throw TErroLinhaComando(fmt::format("A opção {} só vale com -INSTALL ou -UNINSTALL", silencioso));
    // The same default acao also covers a run with only switches that set no action.
    return comando;
}

std::string textoAjuda(const std::string& diretorioPrograma)
{
    // The directory is inserted as a format argument, so braces in a path are printed as they are.
    return fmt::format(
        "Uso: TrivoLogErrorTransfer [opção]\n"
        "\n"
        "Sem opção, executa o serviço em primeiro plano, como o systemd o inicia: envia as linhas\n"
        "pendentes de LOGERROR de cada banco configurado ao endpoint de coleta.\n"
        "\n"
        "Opções (com \"-\" ou \"/\", em qualquer caixa):\n"
        "  -INSTALL     grava e habilita a unidade systemd TrivoLogErrorTransferService.service\n"
        "  -UNINSTALL   para, desabilita e remove a unidade\n"
        "  -SILENT      com -INSTALL ou -UNINSTALL: sem a linha de confirmação\n"
        "  -VERIFICAR   verifica a instalação (arquivos, bancos, envio) sem gravar nada nem enviar\n"
        "               documento; uma linha por verificação; sai com 0 sem erros, 1 com algum erro\n"
        "  -PREPARAR    cria o diretório de log que falta para o usuário do serviço (a unidade\n"
        "               systemd o executa como root antes de cada início)\n"
        "  --help, -h, /?  mostra este texto\n"
        "  --version    mostra a versão\n"
        "\n"
        "Arquivos no diretório do executável ({}):\n"
        "  TrivoConfiguracao.xml       bancos, diretório de log e proxy (compartilhado pelo sistema)\n"
        "  TrivoLogErrorTransfer.conf  ajustes da instalação, linhas chave=valor, # comenta:\n"
        "      userNamePadrao    usuário padrão dos bancos (SYSDBA)\n"
        "      passwordPadrao    senha padrão dos bancos (vazia)\n"
        "      rolePadrao        role SQL padrão (vazia)\n"
        "      urlLogError       URL de envio dos documentos\n"
        "      sqlChaveEmpresa   consulta que devolve a chave da empresa\n"
        "      timeoutConexao    segundos para conectar (30)\n"
        "      timeoutEnvio      segundos para um envio inteiro (300)\n"
        "      intervaloNovaTentativa        segundos até a primeira nova tentativa depois de uma\n"
        "                                    falha, dobrando a cada falha; 0 desliga (5)\n"
        "      intervaloNovaTentativaMaximo  limite dessa espera (300)\n"
        "      intervaloVerificacao          segundos entre verificações de uma conexão ociosa (30)\n"
        "      tamanhoMaximoTexto            caracteres mantidos de um texto no documento; 0 = sem\n"
        "                                    limite (1048576)\n"
        "\n"
        "Sinais: SIGTERM ou SIGINT param, SIGHUP recarrega a configuração, SIGTSTP pausa,\n"
        "SIGCONT continua. TRIVO_SYSTEMD_UNIT_DIR troca o diretório da unidade (padrão\n"
        "/etc/systemd/system; com ela o systemctl não é chamado).\n",
        diretorioPrograma);
}
