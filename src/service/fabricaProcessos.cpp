#include "fabricaProcessos.h"

#include <chrono>
#include <set>
#include <string>

#include "untIdentidadeBanco.h"
#include "untProcessaLogErrorTransfer.h"

TFabricaProcesso criarFabricaProcessos()
{
    return [](std::shared_ptr<ITrivoConfiguracao> configuracao, std::shared_ptr<ITrivoBanco> banco,
              const TAjustes& ajustes, std::shared_ptr<ILog> log, TLigacoesProcesso ligacoes,
              sondaTcp::TInterrompido interrompido) -> TProcessoConectado {
        // The client library's attach cannot be cut short and waits minutes for a host that
        // drops SYN packets: the server must have answered, within the limit and the stop,
        // before it starts. Past that, connect_timeout bounds the attach.
        std::set<std::string> servidor =
            sondarServidor(*banco, std::chrono::seconds(ajustes.timeoutConexao), interrompido);
        auto processo = std::make_unique<TProcessaLogErrorTransfer>(
            std::move(configuracao), std::move(banco), ajustes, std::move(log), std::move(ligacoes.aoPerderConexao),
            std::move(ligacoes.aoRelatar), std::move(ligacoes.pausa));
        TIdentidadeBanco identidade{std::move(servidor), processo->getArquivoBanco()};
        return {std::move(processo), std::move(identidade)};
    };
}
