#pragma once

#include "untEnvioArquivo.h"

class ITrivoBanco;
class ITrivoConfiguracao;
class TTrivoDataBase;
struct TAjustes;

// How the service reaches a database and the endpoint, from the configuration entry and the
// installation settings: shared by the worker and the installation check, so that the check
// tries exactly what the service will do.
namespace parametrosConexao {

// Database name, user, password, role and connect timeout of the entry; an empty value
// leaves its parameter out. The connection's character set is UTF8; the entry's (WIN1252
// when empty) is what the bytes of text declared CHARACTER SET NONE are read as.
void configurar(TTrivoDataBase& database, const ITrivoBanco& banco, const TAjustes& ajustes);

// The upload URL, its time limits and the proxy when the configuration's section is active.
TPedidoEnvio pedidoEnvio(const ITrivoConfiguracao& configuracao, const TAjustes& ajustes);

}  // namespace parametrosConexao
