#pragma once

#include <filesystem>
#include <functional>
#include <string>

enum class TNivelVerificacao { ok, aviso, erro };

struct TVerificacao {
    TNivelVerificacao nivel;
    std::string texto;  // what was checked and, for a warning or an error, why
};

using TAoVerificar = std::function<void(const TVerificacao&)>;

// The check of an installation before it runs as a service: reads the settings file and
// TrivoConfiguracao.xml of the program directory diretorio, then for every database entry connects as the worker does and reads
// the catalogue (LOGERROR's columns, REGISTRAR_USUARIO, the (IMPORTADO, ID) index), the
// company key and the number of pending rows; at last asks the upload URL for its headers
// (HEAD), through the proxy when it is active. Runs nothing that changes a database, uploads
// no document and writes no file. Each result goes to aAoVerificar as soon as it is known.
// Returns true when no result is an error.
bool verificarInstalacao(const std::filesystem::path& diretorio, const TAoVerificar& aAoVerificar);
