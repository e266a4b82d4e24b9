// The unit of a packaged installation, on standard output:
//   gerarUnidade <executable> <configuration directory> <user> <stop limit in seconds>
// The package runs the service under its own system user, with a runtime directory for the
// single-instance lock and /var/log/TrivoLogErrorTransfer made by systemd.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "untUnidadeServico.h"

int main(int argc, char* argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "uso: gerarUnidade <executável> <diretório de configuração> <usuário> <segundos para parar>\n");
        return 2;
    }
    try {
        TDefinicaoServico servico;
        servico.nome = "TrivoLogErrorTransferService";
        servico.descricao = "Trivo Log Error Transfer";
        servico.executavel = argv[1];
        servico.diretoriosLidos = {argv[2]};
        servico.usuario = argv[3];
        servico.tempoParada = std::chrono::seconds(std::stoi(argv[4]));
        servico.diretorioExecucao = "TrivoLogErrorTransfer";
        servico.diretorioLogs = "TrivoLogErrorTransfer";
        std::fputs(unidadeServico::gerarUnidade(servico).c_str(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
