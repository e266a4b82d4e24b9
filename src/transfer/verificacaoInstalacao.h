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

// The check of an installation before it runs as a service, in the program directory
// diretorio: the settings file (missing: a warning, the defaults apply; unknown keys with the
// nearest known one, keys given twice, values out of range), TrivoConfiguracao.xml, the owner
// and the permissions of both files, the program and the log directory; then for every
// database entry it connects as the worker does and, in a read-only transaction, reads the
// catalogue (LOGERROR's columns, REGISTRAR_USUARIO, the (IMPORTADO, ID) index), the company
// key and the number of pending rows, and registers the insert event as the worker does; at
// last it asks the upload URL with OPTIONS, through the proxy when it is active, following the
// same redirects as an upload (404, 401/403/407, 5xx, no answer or TLS failure: errors; any
// other status but 2xx and 405: a warning). Runs nothing that changes a database, uploads no
// document and writes no file. Each result goes to aAoVerificar as soon as it is known, the
// installation's secrets masked. Returns true when no result is an error.
bool verificarInstalacao(const std::filesystem::path& diretorio, const TAoVerificar& aAoVerificar);
