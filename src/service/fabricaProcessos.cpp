#include "fabricaProcessos.h"

#include "untProcessaLogErrorTransfer.h"

TFabricaProcesso criarFabricaProcessos()
{
    return [](std::shared_ptr<ITrivoConfiguracao> configuracao, std::shared_ptr<ITrivoBanco> banco,
              const TConfiguracaoInstalacao& instalacao, std::shared_ptr<ILog> log,
              TLigacoesProcesso ligacoes) -> std::unique_ptr<TThread> {
        return std::make_unique<TProcessaLogErrorTransfer>(
            std::move(configuracao), std::move(banco), instalacao, std::move(log), std::move(ligacoes.aoPerderConexao),
            std::move(ligacoes.aoRelatar), std::move(ligacoes.pausa));
    };
}
