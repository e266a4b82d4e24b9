#pragma once

#include "untLogErrorTransfer.h"

// The factory of the real per-database worker, for the executable.
TFabricaProcesso criarFabricaProcessos();
