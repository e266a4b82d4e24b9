#include "fabricaProcessos.h"

#include <stdexcept>

TFabricaProcesso criarFabricaProcessos()
{
    return [](std::shared_ptr<ITrivoConfiguracao>, std::shared_ptr<ITrivoBanco>,
              std::shared_ptr<ILog>) -> std::unique_ptr<TThread> {
        throw std::runtime_error("Processo de transferência indisponível");
    };
}
