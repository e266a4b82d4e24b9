// TrivoLogErrorCollector: the reference log-error collection endpoint.
//   TrivoLogErrorCollector --token <token> [--porta <n>] [--host <ip>] [--dir <pasta>]
//                          [--status <n>] [--atraso-ms <n>]
// Port 0 (the default) takes a free port; the first line printed says which. Then one line
// per accepted document. SIGTERM or SIGINT stops it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>

#include "coletorLogError.h"

namespace {

struct TArgumentos {
    TOpcoesColetor opcoes;
    std::string host = "127.0.0.1";
    int porta = 0;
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

TArgumentos lerArgumentos(int argc, char** argv)
{
    TArgumentos argumentos;
    for (int i = 1; i < argc; ++i) {
        const std::string opcao = argv[i];
        if (i + 1 >= argc) throw std::runtime_error("falta o valor de " + opcao);
        const std::string valor = argv[++i];
        if (opcao == "--token") argumentos.opcoes.token = valor;
        else if (opcao == "--porta") argumentos.porta = lerInteiro(valor, opcao);
        else if (opcao == "--host") argumentos.host = valor;
        else if (opcao == "--dir") argumentos.opcoes.diretorio = valor;
        else if (opcao == "--status") argumentos.opcoes.statusForcado = lerInteiro(valor, opcao);
        else if (opcao == "--atraso-ms")
            argumentos.opcoes.atraso = std::chrono::milliseconds(lerInteiro(valor, opcao));
        else throw std::runtime_error("opção desconhecida: " + opcao);
    }
    if (argumentos.opcoes.token.empty()) throw std::runtime_error("falta --token");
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

}  // namespace

int main(int argc, char** argv)
{
    TArgumentos argumentos;
    try {
        argumentos = lerArgumentos(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TrivoLogErrorCollector: %s\n", e.what());
        std::fprintf(stderr, "uso: TrivoLogErrorCollector --token <token> [--porta <n>] [--host <ip>] "
                             "[--dir <pasta>] [--status <n>] [--atraso-ms <n>]\n");
        return 2;
    }
    ajustarMemoriaParaDocumentosGrandes();
    const sigset_t sinais = sinaisDeParada();
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

    std::mutex trava;
    TColetorLogError coletor(argumentos.opcoes, [&trava](const TDocumentoRecebido& recebido) {
        std::lock_guard guarda(trava);
        std::printf("recebido %s como %s: %zu linhas, empresa %s\n", recebido.nomeEnviado.c_str(),
                    recebido.arquivo.empty() ? "-" : recebido.arquivo.filename().c_str(),
                    recebido.linhas, recebido.chaveEmpresa.c_str());
        std::fflush(stdout);
    });
    httplib::Server servidor;
    servidor.set_payload_max_length(64u << 20);
    coletor.registrar(servidor);

    const int porta = argumentos.porta == 0 ? servidor.bind_to_any_port(argumentos.host)
                                            : (servidor.bind_to_port(argumentos.host, argumentos.porta)
                                                   ? argumentos.porta : -1);
    if (porta < 0) {
        std::fprintf(stderr, "TrivoLogErrorCollector: não foi possível escutar em %s:%d\n",
                     argumentos.host.c_str(), argumentos.porta);
        return 1;
    }
    std::printf("escutando em %s:%d\n", argumentos.host.c_str(), porta);
    std::fflush(stdout);

    std::thread sinal([&servidor, sinais] {
        int recebido = 0;
        sigwait(&sinais, &recebido);
        servidor.stop();
    });
    servidor.listen_after_bind();
    // listen returned on its own (a socket error): wake the signal thread so it can end.
    pthread_kill(sinal.native_handle(), SIGTERM);
    sinal.join();
    return 0;
}
