#include "fabricaProcessos.h"

#include "untProcessaLogErrorTransfer.h"

TFabricaProcesso criarFabricaProcessos()
{
    return [](std::shared_ptr<ITrivoConfiguracao> configuracao, std::shared_ptr<ITrivoBanco> banco,
              std::shared_ptr<ILog> log, TAoPerderConexao aoPerder) -> std::unique_ptr<TThread> {
        return std::make_unique<TProcessaLogErrorTransfer>(std::move(configuracao), std::move(banco), std::move(log),
                                                           std::move(aoPerder));
    };
}
