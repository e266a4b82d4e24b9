// TrivoLogErrorCollector: the reference log-error collection endpoint (see cUso).
// Port 0 (the default) takes a free port; the first line printed says which. Then one line
// per request. SIGTERM or SIGINT stops it.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <httplib.h>

#include "coletorLogError.h"
#include "servidorColetor.h"

namespace {

constexpr const char* cUso =
    "uso: TrivoLogErrorCollector (--token <token> | --token-arquivo <arquivo>) [--porta <n>] [--host <ip>]\n"
    "                            [--dir <pasta> | --banco <uri>] [--limite-kb <n>] [--conexoes-por-endereco <n>]\n"
    "                            [--status <n>] [--atraso-ms <n>]\n"
    "\n"
    "Recebe POST /<token>/gravarLogError.php com o documento na parte \"arquivo\", confere-o (XML 1.0\n"
    "em UTF-8 bem formado) e o grava em --dir como documento_<n>.xml, uma vez por Idempotency-Key: o\n"
    "mesmo bloco reenviado recebe 200 e não é gravado de novo; outro conteúdo com uma chave conhecida\n"
    "recebe 409 e o primeiro fica. As chaves ficam em --dir/chaves-idempotencia.txt e valem após\n"
    "reiniciar. Com --banco, documentos e chaves ficam numa tabela do PostgreSQL que vários coletores\n"
    "podem compartilhar; banco fora do ar: 503, e o coletor volta sozinho.\n"
    "\n"
    "  --token <token>          token esperado no caminho (visível na lista de processos)\n"
    "  --token-arquivo <arq>    lê o token da primeira linha do arquivo\n"
    "  --porta <n>              porta (0 = uma livre, informada na primeira linha; padrão 0)\n"
    "  --host <ip>              endereço de escuta (padrão 127.0.0.1)\n"
    "  --dir <pasta>            onde gravar (pasta 0700, arquivos 0600); sem ela nem --banco os\n"
    "                           documentos são só conferidos\n"
    "  --banco <uri>            grava no PostgreSQL (postgresql://usuario@host/banco) em vez de --dir;\n"
    "                           a senha em ~/.pgpass ou PGPASSWORD, não na URI (visível na lista de\n"
    "                           processos)\n"
    "  --limite-kb <n>          tamanho máximo do corpo de um pedido (padrão 4096)\n"
    "  --conexoes-por-endereco <n>  conexões simultâneas de um mesmo endereço (padrão 16; 0 = sem\n"
    "                           limite, atrás de um proxy que mostra um endereço só)\n"
    "  --status <n>             responde <n> a todo documento válido, sem gravar (testes)\n"
    "  --atraso-ms <n>          espera antes de cada resposta (testes)\n"
    "  --help                   mostra este texto\n";

struct TArgumentos {
    TOpcoesColetor opcoes;
    std::string host = "127.0.0.1";
    int porta = 0;
    std::size_t limiteCorpo = cLimiteCorpoPadrao;
    std::size_t conexoesPorEndereco = TServidorColetor::cConexoesPorEnderecoPadrao;
    bool ajuda = false;
};

int lerInteiro(const std::string& texto, const std::string& opcao)
{
    try {
        std::size_t usados = 0;
        const int valor = std::stoi(texto, &usados);
        if (usados == texto.size() && valor >= 0) return valor;
    } catch (const std::exception&) {
    }
    throw std::runtime_error("valor inválido para " + opcao + ": " + texto);
}

// The first line, without its line end or surrounding blanks.
std::string lerToken(const std::filesystem::path& arquivo)
{
    std::ifstream entrada(arquivo);
    std::string token;
    if (!entrada || !std::getline(entrada, token)) throw std::runtime_error("não foi possível ler " + arquivo.string());
    const auto inicio = token.find_first_not_of(" \t\r");
    const auto fim = token.find_last_not_of(" \t\r");
    token = inicio == std::string::npos ? std::string() : token.substr(inicio, fim - inicio + 1);
    if (token.empty()) throw std::runtime_error("token vazio em " + arquivo.string());
    return token;
}

void lerOpcao(TArgumentos& argumentos, const std::string& opcao, const std::string& valor)
{
    if (opcao == "--token") argumentos.opcoes.token = valor;
    else if (opcao == "--token-arquivo") argumentos.opcoes.token = lerToken(valor);
    else if (opcao == "--porta") argumentos.porta = lerInteiro(valor, opcao);
    else if (opcao == "--host") argumentos.host = valor;
    else if (opcao == "--dir") argumentos.opcoes.diretorio = valor;
    else if (opcao == "--banco") argumentos.opcoes.banco = valor;
    else if (opcao == "--limite-kb") argumentos.limiteCorpo = static_cast<std::size_t>(lerInteiro(valor, opcao)) << 10;
    else if (opcao == "--conexoes-por-endereco") argumentos.conexoesPorEndereco = static_cast<std::size_t>(lerInteiro(valor, opcao));
    else if (opcao == "--status") argumentos.opcoes.statusForcado = lerInteiro(valor, opcao);
    else if (opcao == "--atraso-ms") argumentos.opcoes.atraso = std::chrono::milliseconds(lerInteiro(valor, opcao));
    else throw std::runtime_error("opção desconhecida: " + opcao);
}

TArgumentos lerArgumentos(int argc, char** argv)
{
    TArgumentos argumentos;
    bool temToken = false;
    for (int i = 1; i < argc; ++i) {
        const std::string opcao = argv[i];
        if (opcao == "--help" || opcao == "-h") {
            argumentos.ajuda = true;
            return argumentos;
        }
        if (i + 1 >= argc) throw std::runtime_error("falta o valor de " + opcao);
        if (opcao == "--token" || opcao == "--token-arquivo") {
            if (temToken) throw std::runtime_error("use --token ou --token-arquivo, uma vez");
            temToken = true;
        }
        lerOpcao(argumentos, opcao, argv[++i]);
    }
    if (argumentos.opcoes.token.empty()) throw std::runtime_error("falta --token ou --token-arquivo");
    if (argumentos.limiteCorpo == 0) throw std::runtime_error("--limite-kb deve ser maior que 0");
    if (!argumentos.opcoes.banco.empty() && !argumentos.opcoes.diretorio.empty())
        throw std::runtime_error("use --dir ou --banco, não os dois");
    return argumentos;
}

// Stop signals are taken by a thread of their own, which then stops the server cleanly.
sigset_t sinaisDeParada()
{
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGTERM);
    sigaddset(&sinais, SIGINT);
    return sinais;
}

int escutar(TServidorColetor& servidor, const TArgumentos& argumentos)
{
    if (argumentos.porta == 0) return servidor.bind_to_any_port(argumentos.host);
    return servidor.bind_to_port(argumentos.host, argumentos.porta) ? argumentos.porta : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    TArgumentos argumentos;
    try {
        argumentos = lerArgumentos(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TrivoLogErrorCollector: %s\n%s", e.what(), cUso);
        return 2;
    }
    if (argumentos.ajuda) {
        std::fputs(cUso, stdout);
        return 0;
    }
    ::umask(077);  // what it stores is the business's own: for this user only
    ajustarMemoriaParaDocumentosGrandes();
    const sigset_t sinais = sinaisDeParada();
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

    std::mutex trava;
    const auto imprimir = [&trava](const std::string& linha) {
        std::lock_guard guarda(trava);
        std::printf("%s\n", linha.c_str());
        std::fflush(stdout);
    };
    std::optional<TColetorLogError> coletor;
    try {
        coletor.emplace(argumentos.opcoes, nullptr, imprimir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TrivoLogErrorCollector: %s\n", e.what());
        return 1;
    }
    TServidorColetor servidor(argumentos.limiteCorpo, argumentos.conexoesPorEndereco);
    coletor->registrar(servidor);

    const int porta = escutar(servidor, argumentos);
    if (porta < 0) {
        std::fprintf(stderr, "TrivoLogErrorCollector: não foi possível escutar em %s:%d\n",
                     argumentos.host.c_str(), argumentos.porta);
        return 1;
    }
    imprimir("escutando em " + argumentos.host + ":" + std::to_string(porta));

    std::atomic<bool> terminou{false};
    std::thread sinal([&servidor, &terminou, sinais] {
        int recebido = 0;
        sigwait(&sinais, &recebido);
        // stop() does nothing before the server runs: a signal that came in between the first
        // line and listen_after_bind would be lost, and the process would never end.
        while (!terminou && !servidor.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!terminou) servidor.stop();
    });
    servidor.listen_after_bind();
    terminou = true;
    // listen returned on its own (a socket error): wake the signal thread so it can end.
    pthread_kill(sinal.native_handle(), SIGTERM);
    sinal.join();
    return 0;
}
