#include "parametrosConexao.h"

#include <chrono>
#include <string>

#include "TrivoDB.h"
#include "configuracaoInstalacao.h"
#include "trivoBanco.h"
#include "trivoConfiguracao.h"

namespace parametrosConexao {

void configurar(TTrivoDataBase& database, const ITrivoBanco& banco, const TConfiguracaoInstalacao& instalacao)
{
    database.setDatabaseName(banco.getUrl());
    database.setDBParamValue("user_name", banco.getUserName());
    database.setDBParamValue("password", banco.getPassword());
    database.setDBParamValue("sql_role_name", banco.getRole());
    database.setDBParamValue("lc_ctype", banco.getCharset());
    // Bounds the attach itself, a server that never answers included: the worker's watchdog
    // needs an attachment to abort.
    database.setDBParamValue("connect_timeout", std::to_string(instalacao.timeoutConexao));
}

TPedidoEnvio pedidoEnvio(const ITrivoConfiguracao& configuracao, const TConfiguracaoInstalacao& instalacao)
{
    TPedidoEnvio pedido;
    pedido.url = instalacao.urlLogError;
    pedido.timeoutConexao = std::chrono::seconds(instalacao.timeoutConexao);
    pedido.timeoutEnvio = std::chrono::seconds(instalacao.timeoutEnvio);
    const std::shared_ptr<ITrivoProxyConfig> proxy = configuracao.getTrivoProxyConfig();
    if (proxy && proxy->getativo())
        pedido.proxy = TProxyEnvio{proxy->gethostname(), proxy->getport(), proxy->getusername(), proxy->getpassword()};
    return pedido;
}

}  // namespace parametrosConexao
