#include "fabricaProcessos.h"

#include "untProcessaLogErrorTransfer.h"

TFabricaProcesso criarFabricaProcessos(const TConfiguracaoInstalacao& instalacao)
{
    return [instalacao](std::shared_ptr<ITrivoConfiguracao> configuracao, std::shared_ptr<ITrivoBanco> banco,
                        std::shared_ptr<ILog> log, TAoPerderConexao aoPerder) -> std::unique_ptr<TThread> {
        return std::make_unique<TProcessaLogErrorTransfer>(std::move(configuracao), std::move(banco), instalacao,
                                                           std::move(log), std::move(aoPerder));
    };
}
