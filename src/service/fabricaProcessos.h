#pragma once

#include "configuracaoInstalacao.h"
#include "untLogErrorTransfer.h"

// The factory of the real per-database worker, for the executable; every worker gets a copy
// of instalacao.
TFabricaProcesso criarFabricaProcessos(const TConfiguracaoInstalacao& instalacao);
