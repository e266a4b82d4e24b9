#include "parametrosConexao.h"

#include <chrono>
#include <string>

#include "TrivoDB.h"
#include "ajustes.h"
#include "trivoBanco.h"
#include "trivoConfiguracao.h"

namespace parametrosConexao {

namespace {

// What an entry without a character set means, as the suite's configuration has it.
constexpr const char* cCharsetPadrao = "WIN1252";

}  // namespace

void configurar(TTrivoDataBase& database, const ITrivoBanco& banco, const TAjustes& ajustes)
{
    database.setDatabaseName(banco.getUrl());
    database.setDBParamValue("user_name", banco.getUserName());
    database.setDBParamValue("password", banco.getPassword());
    database.setDBParamValue("sql_role_name", banco.getRole());
    // Always UTF8: the server then converts every text with a declared character set without
    // loss, whatever the database holds. With the entry's set on the connection, one
    // character outside it (an emoji in a UTF8 database under WIN1252) would fail every query
    // of its rows. The entry's set says what the bytes of CHARACTER SET NONE text are.
    database.setDBParamValue("lc_ctype", "UTF8");
    const std::string charset = banco.getCharset();
    database.setCharsetNone(charset.empty() ? cCharsetPadrao : charset);
    // Bounds the attach itself, a server that never answers included: the worker's watchdog
    // needs an attachment to abort.
    database.setDBParamValue("connect_timeout", std::to_string(ajustes.timeoutConexao));
}

TPedidoEnvio pedidoEnvio(const ITrivoConfiguracao& configuracao, const TAjustes& ajustes)
{
    TPedidoEnvio pedido;
    pedido.url = ajustes.urlLogError;
    pedido.timeoutConexao = std::chrono::seconds(ajustes.timeoutConexao);
    pedido.timeoutEnvio = std::chrono::seconds(ajustes.timeoutEnvio);
    const std::shared_ptr<ITrivoProxyConfig> proxy = configuracao.getTrivoProxyConfig();
    if (proxy && proxy->getativo())
        pedido.proxy = TProxyEnvio{proxy->gethostname(), proxy->getport(), proxy->getusername(), proxy->getpassword()};
    return pedido;
}

}  // namespace parametrosConexao
