#include "verificacaoInstalacao.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "TrivoDB.h"
#include "configuracaoInstalacao.h"
#include "datasetUtil.h"
#include "parametrosConexao.h"
#include "trivoBanco.h"
#include "trivoConfiguracao.h"
#include "trivoConfiguracaoDao.h"
#include "untLinha.h"
#include "untProcessaLogErrorTransfer.h"
#include "untTexto.h"

namespace {

constexpr const char* cTabela = "LOGERROR";
constexpr const char* cProcedimento = "REGISTRAR_USUARIO";
constexpr const char* cSqlColunas =
    "SELECT RDB$FIELD_NAME FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = :TABELA";
constexpr const char* cSqlProcedimento = "SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = :NOME";
// An active ascending index whose first two segments are the pending flag and the order.
constexpr const char* cSqlIndice =
    "SELECT COUNT(*) FROM RDB$INDICES I WHERE I.RDB$RELATION_NAME = :TABELA"
    " AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0 AND COALESCE(I.RDB$INDEX_TYPE, 0) = 0"
    " AND EXISTS (SELECT 1 FROM RDB$INDEX_SEGMENTS S WHERE S.RDB$INDEX_NAME = I.RDB$INDEX_NAME"
    " AND S.RDB$FIELD_NAME = :PRIMEIRA AND S.RDB$FIELD_POSITION = 0)"
    " AND EXISTS (SELECT 1 FROM RDB$INDEX_SEGMENTS S WHERE S.RDB$INDEX_NAME = I.RDB$INDEX_NAME"
    " AND S.RDB$FIELD_NAME = :SEGUNDA AND S.RDB$FIELD_POSITION = 1)";
constexpr const char* cSqlPendentes = "SELECT COUNT(*) FROM LOGERROR WHERE IMPORTADO = 'N'";

// Collects the results and remembers whether one was an error.
class TRelatorio {
public:
    explicit TRelatorio(const TAoVerificar& aAoVerificar) : FAoVerificar(aAoVerificar) {}
    void ok(const std::string& texto) { FAoVerificar({TNivelVerificacao::ok, juntarLinhas(texto)}); }
    void aviso(const std::string& texto) { FAoVerificar({TNivelVerificacao::aviso, juntarLinhas(texto)}); }
    void erro(const std::string& texto)
    {
        FComErro = true;
        FAoVerificar({TNivelVerificacao::erro, juntarLinhas(texto)});  // a Firebird error spans lines
    }
    bool getComErro() const noexcept { return FComErro; }

private:
    const TAoVerificar& FAoVerificar;
    bool FComErro = false;
};

std::int32_t contar(TTrivoTransaction& transacao, const std::string& sql, const std::vector<TParametro>& parametros)
{
    return variantToInteger(TDatasetUtil::getFirstResult(transacao, sql, parametros));
}

std::vector<std::string> colunasAusentes(TTrivoTransaction& transacao)
{
    std::set<std::string> existentes;
    const auto ds = TDatasetUtil::openSQL(transacao, cSqlColunas, TParametro::Create("TABELA", TVariant(cTabela)));
    for (; !ds->Eof(); ds->Next()) existentes.insert(texto::aparar(ds->getField(0).getAsString()));
    std::vector<std::string> ausentes;
    for (const std::string& coluna : TProcessaLogErrorTransfer::colunasLidas())
        if (!existentes.contains(coluna)) ausentes.push_back(coluna);
    return ausentes;
}

std::string juntar(const std::vector<std::string>& itens)
{
    std::string texto;
    for (const std::string& item : itens) texto += (texto.empty() ? "" : ", ") + item;
    return texto;
}

// Reports on the table; true when the pending rows can be counted.
bool verificarTabela(TTrivoTransaction& transacao, const std::string& prefixo, TRelatorio& relatorio)
{
    const std::vector<std::string> ausentes = colunasAusentes(transacao);
    if (ausentes.size() == TProcessaLogErrorTransfer::colunasLidas().size()) {
        relatorio.erro(prefixo + "tabela LOGERROR não encontrada");
        return false;
    }
    if (!ausentes.empty()) {
        relatorio.erro(prefixo + "tabela LOGERROR sem as colunas " + juntar(ausentes));
        return false;
    }
    relatorio.ok(prefixo + "tabela LOGERROR com as colunas que o serviço lê");
    return true;
}

void verificarProcedimento(TTrivoTransaction& transacao, const std::string& prefixo, TRelatorio& relatorio)
{
    if (contar(transacao, cSqlProcedimento, {TParametro::Create("NOME", TVariant(cProcedimento))}) > 0)
        relatorio.ok(prefixo + "procedimento REGISTRAR_USUARIO existe");
    else
        relatorio.erro(prefixo + "procedimento REGISTRAR_USUARIO não encontrado");
}

void verificarChaveEmpresa(TTrivoTransaction& transacao, const std::string& sqlChaveEmpresa, const std::string& prefixo,
                           TRelatorio& relatorio)
{
    const auto ds = TDatasetUtil::openSQL(transacao, sqlChaveEmpresa);
    if (ds->IsEmpty() || ds->getFieldCount() == 0 || ds->getField(0).getIsNull())
        relatorio.erro(prefixo + "chave da empresa não encontrada (consulta sqlChaveEmpresa sem resultado)");
    else
        relatorio.ok(prefixo + "chave da empresa encontrada");
}

void verificarIndice(TTrivoTransaction& transacao, const std::string& prefixo, TRelatorio& relatorio)
{
    const std::vector<TParametro> parametros{TParametro::Create("TABELA", TVariant(cTabela)),
                                             TParametro::Create("PRIMEIRA", TVariant("IMPORTADO")),
                                             TParametro::Create("SEGUNDA", TVariant("ID"))};
    if (contar(transacao, cSqlIndice, parametros) > 0)
        relatorio.ok(prefixo + "índice de LOGERROR (IMPORTADO, ID) existe");
    else
        relatorio.aviso(prefixo + "sem índice ativo de LOGERROR (IMPORTADO, ID): a exportação fica bem mais lenta; "
                                  "crie-o com CREATE INDEX IDX_LOGERROR_IMPORTADO ON LOGERROR (IMPORTADO, ID)");
}

// Each step is reported on its own, so that one failure does not hide the others.
template <class F>
void passo(const std::string& prefixo, TRelatorio& relatorio, F executar)
{
    try {
        executar();
    } catch (const std::exception& e) {
        relatorio.erro(prefixo + texto::aparar(e.what()));
    }
}

void verificarBanco(const ITrivoBanco& banco, const TConfiguracaoInstalacao& instalacao, TRelatorio& relatorio)
{
    const std::string prefixo = "Banco " + banco.getDescricao() + ": ";
    TTrivoDataBase database;
    TTrivoTransaction& transacao = database.criarComponente<TTrivoTransaction>();
    try {
        parametrosConexao::configurar(database, banco, instalacao);
        transacao.setDefaultDatabase(&database);
        database.Open();
    } catch (const std::exception& e) {
        relatorio.erro(prefixo + "falha ao conectar a " + banco.getUrl() + ": " + e.what());
        return;
    }
    relatorio.ok(prefixo + "conectado a " + banco.getUrl());
    bool iniciada = false;
    passo(prefixo, relatorio, [&] {
        transacao.StartTransaction();
        iniciada = true;
    });
    if (!iniciada) return;
    bool tabelaOk = false;
    passo(prefixo, relatorio, [&] { tabelaOk = verificarTabela(transacao, prefixo, relatorio); });
    passo(prefixo, relatorio, [&] { verificarProcedimento(transacao, prefixo, relatorio); });
    passo(prefixo, relatorio, [&] { verificarChaveEmpresa(transacao, instalacao.sqlChaveEmpresa, prefixo, relatorio); });
    passo(prefixo, relatorio, [&] { verificarIndice(transacao, prefixo, relatorio); });
    if (tabelaOk)
        passo(prefixo, relatorio, [&] {
            relatorio.ok(prefixo + fmt::format("{} linhas pendentes de envio", contar(transacao, cSqlPendentes, {})));
        });
    // Only read: nothing to keep.
    passo(prefixo, relatorio, [&] {
        if (transacao.getActive()) transacao.Rollback();
    });
}

// The URL's path may carry the installation's token: only scheme, host and port are shown.
std::string destino(const std::string& url)
{
    const std::size_t inicio = url.find("://");
    const std::size_t fim = url.find('/', inicio == std::string::npos ? 0 : inicio + 3);
    return url.substr(0, fim);
}

void verificarEnvio(const ITrivoConfiguracao& configuracao, const TConfiguracaoInstalacao& instalacao,
                    TRelatorio& relatorio)
{
    const TPedidoEnvio pedido = parametrosConexao::pedidoEnvio(configuracao, instalacao);
    std::string prefixo = "Envio para " + destino(pedido.url);
    if (pedido.proxy) prefixo += fmt::format(" pelo proxy {}:{}", pedido.proxy->host, pedido.proxy->porta);
    prefixo += ": ";
    try {
        relatorio.ok(prefixo + "servidor responde (" + testarEnvio(pedido) + ")");
    } catch (const std::exception& e) {
        relatorio.erro(prefixo + e.what());
    }
}

std::optional<TInstalacao> lerInstalacao(const std::filesystem::path& diretorio, TRelatorio& relatorio)
{
    try {
        TInstalacao instalacao = TInstalacao::ler(diretorio);
        relatorio.ok("Configurações da instalação lidas de " +
                     (diretorio / TConfiguracaoInstalacao::cNomeArquivo).string());
        return instalacao;
    } catch (const std::exception& e) {
        relatorio.erro(e.what());
        return std::nullopt;
    }
}

std::shared_ptr<ITrivoConfiguracao> lerConfiguracao(const TInstalacao& instalacao, TRelatorio& relatorio)
{
    const std::string arquivo = TTrivoConfiguracaoDao::getFileName(instalacao.diretorio);
    std::shared_ptr<ITrivoConfiguracao> configuracao;
    try {
        configuracao = TTrivoConfiguracaoDao::buscar(instalacao);
    } catch (const std::exception& e) {
        relatorio.erro(e.what());
        return nullptr;
    }
    if (!configuracao) {
        relatorio.erro("Arquivo de configuração não encontrado: " + arquivo);
        return nullptr;
    }
    const std::size_t bancos = configuracao->getBancos().size();
    const std::string texto = fmt::format("Arquivo de configuração {} lido: {} banco(s)", arquivo, bancos);
    if (bancos == 0) relatorio.aviso(texto + ", nada a transferir");
    else relatorio.ok(texto);
    return configuracao;
}

}  // namespace

bool verificarInstalacao(const std::filesystem::path& diretorio, const TAoVerificar& aAoVerificar)
{
    TRelatorio relatorio(aAoVerificar);
    const std::optional<TInstalacao> instalacao = lerInstalacao(diretorio, relatorio);
    if (!instalacao) return false;
    const std::shared_ptr<ITrivoConfiguracao> configuracao = lerConfiguracao(*instalacao, relatorio);
    if (!configuracao) return false;
    for (const auto& banco : configuracao->getBancos()) verificarBanco(*banco, instalacao->configuracao, relatorio);
    verificarEnvio(*configuracao, instalacao->configuracao, relatorio);
    return !relatorio.getComErro();
}
