#pragma once

#include "untSupervisaoBanco.h"

// The factory of the real per-database worker, for the executable; every worker gets a copy
// of the settings it is handed.
TFabricaProcesso criarFabricaProcessos();
