/*
 * Checks an installation step by step and reports each finding as ok, aviso or erro through the
 * caller's callback, with known secrets masked. verificarInstalacao reads the settings file and
 * stops when the service would refuse it. It then reads the configuration and checks the ownership
 * and permissions of the files, even when the configuration failed. For each database it opens its
 * own read-only connection to check the table, the procedure, the company key, the index, the
 * pending count and the event channel. Last it tests the upload endpoint. The result is false as
 * soon as any erro was reported; avisos never make it false.
 */
#include "verificacaoInstalacao.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include "TrivoDB.h"
#include "TrivoEventos.h"
#include "ajustes.h"
#include "datasetUtil.h"
#include "parametrosConexao.h"
#include "segredosInstalacao.h"
#include "trivoBanco.h"
#include "trivoConfiguracao.h"
#include "trivoConfiguracaoDao.h"
#include "untLinha.h"
#include "untProcessaLogErrorTransfer.h"
#include "untSegredos.h"
#include "untTexto.h"
#include "untVigia.h"

namespace {

constexpr const char* cTabela = "LOGERROR";
constexpr const char* cProcedimento = "REGISTRAR_USUARIO";
// Catalogue names come back padded to the column's width, which is why each one is trimmed when
// read.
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
constexpr const char* cEventoInsercao = "EVT_INS_TRIVO_LOG_ERROR";

// Collects the results, each on one line with the installation's secrets masked, and
// remembers whether one was an error.
class TRelatorio {
public:
    // Only a reference to the callback is kept, so the callback must outlive the report; in
    // verificarInstalacao both are locals of the same call.
    explicit TRelatorio(const TAoVerificar& aAoVerificar) : FAoVerificar(aAoVerificar) {}
    void ok(const std::string& texto) { relatar(TNivelVerificacao::ok, texto); }
    void aviso(const std::string& texto) { relatar(TNivelVerificacao::aviso, texto); }
    void erro(const std::string& texto)
    {
        // Any erro makes the whole check fail; aviso and ok lines do not.
        FComErro = true;
        relatar(TNivelVerificacao::erro, texto);
    }
    bool getComErro() const noexcept { return FComErro; }
    TSegredos& getSegredos() noexcept { return FSegredos; }

private:
    // A Firebird error spans lines.
    void relatar(TNivelVerificacao nivel, const std::string& texto)
    {
        FAoVerificar({nivel, FSegredos.ocultar(juntarLinhas(texto))});
    }

    const TAoVerificar& FAoVerificar;
    TSegredos FSegredos;
    bool FComErro = false;
};

std::int32_t contar(TTrivoTransaction& transacao, const std::string& sql, const std::vector<TParametro>& parametros)
{
    // The count is the first column of the first row, converted to an integer.
    return variantToInteger(TDatasetUtil::getFirstResult(transacao, sql, parametros));
}

std::vector<std::string> colunasAusentes(TTrivoTransaction& transacao)
{
    std::set<std::string> existentes;
    // When the table does not exist, the catalogue returns no rows and every column read by the
    // worker counts as missing.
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
    // For {"ID", "IMPORTADO"} this gives "ID, IMPORTADO"; an empty list gives an empty text.
    for (const std::string& item : itens) texto += (texto.empty() ? "" : ", ") + item;
    return texto;
}

// Reports on the table; true when the pending rows can be counted.
bool verificarTabela(TTrivoTransaction& transacao, const std::string& prefixo, TRelatorio& relatorio)
{
    const std::vector<std::string> ausentes = colunasAusentes(transacao);
    // When every column is missing, no catalogue row matched, so the table itself is reported as
    // absent rather than listing all its columns.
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
    // An empty result, a result with no columns and a null first value all count as a missing
    // company key.
    if (ds->IsEmpty() || ds->getFieldCount() == 0 || ds->getField(0).getIsNull())
        relatorio.erro(prefixo + "chave da empresa não encontrada (consulta sqlChaveEmpresa sem resultado)");
    else
        relatorio.ok(prefixo + "chave da empresa encontrada");
}

void verificarIndice(TTrivoTransaction& transacao, const std::string& prefixo, TRelatorio& relatorio)
{
    // The index must have IMPORTADO as segment 0 and ID as segment 1; a missing index is only an
    // aviso, so it does not fail the check.
    const std::vector<TParametro> parametros{TParametro::Create("TABELA", TVariant(cTabela)),
                                             TParametro::Create("PRIMEIRA", TVariant("IMPORTADO")),
                                             TParametro::Create("SEGUNDA", TVariant("ID"))};
    if (contar(transacao, cSqlIndice, parametros) > 0)
        relatorio.ok(prefixo + "índice de LOGERROR (IMPORTADO, ID) existe");
    else
        relatorio.aviso(prefixo + "sem índice ativo de LOGERROR (IMPORTADO, ID): a exportação fica bem mais lenta; "
                                  "crie-o com CREATE INDEX IDX_LOGERROR_IMPORTADO ON LOGERROR (IMPORTADO, ID)");
}

// The worker learns of new rows through the event channel, a connection that the server
// opens on a port of its own (RemoteAuxPort): a firewall may let the main port through and
// stop that one. Registering is what the worker does; bounded by timeoutConexao, as a
// dropped connection would otherwise wait for the system's TCP limit.
void verificarEventos(TTrivoDataBase& database, const TAjustes& ajustes, const std::string& prefixo,
                      TRelatorio& relatorio)
{
    TTrivoEventAlerter& eventos = database.criarComponente<TTrivoEventAlerter>();
    eventos.getEvents().push_back(cEventoInsercao);
    // The watchdog cancels the database's operation in progress once the limit passes.
    TVigia vigia([&database] { database.cancelarOperacao(); });
    try {
        eventos.setDatabase(&database);
        {
            // The limit covers only RegisterEvents, and it ends at the close of this block.
            const TVigia::TLimite limite = vigia.limitar(std::chrono::seconds(ajustes.timeoutConexao));
            eventos.RegisterEvents();
        }
        // Only whether registration succeeds matters here, so the event is unregistered at once.
        eventos.UnRegisterEvents();
        relatorio.ok(prefixo + "canal de eventos registrado (" + cEventoInsercao + ")");
    } catch (const std::exception& e) {
        relatorio.erro(prefixo + "canal de eventos não pôde ser preparado (porta auxiliar do servidor bloqueada por "
                                 "um firewall?): " + texto::aparar(e.what()));
    }
}

// Each step is reported on its own, so that one failure does not hide the others.
template <class F>
void passo(const std::string& prefixo, TRelatorio& relatorio, F executar)
{
    // Only std::exception is caught; its text, trimmed and prefixed with the database, becomes an
    // erro, and the next step runs.
    try {
        executar();
    } catch (const std::exception& e) {
        relatorio.erro(prefixo + texto::aparar(e.what()));
    }
}

void verificarBanco(const ITrivoBanco& banco, const TAjustes& ajustes, TRelatorio& relatorio)
{
    const std::string prefixo = "Banco " + banco.getDescricao() + ": ";
    // Each database gets a connection of its own, created and closed within this call.
    TTrivoDataBase database;
    TTrivoTransaction& transacao = database.criarComponente<TTrivoTransaction>();
    // Read only: the server itself refuses any change the check might make by mistake.
    transacao.getTRParams() = {"read", "nowait", "rec_version", "read_committed"};
    try {
        parametrosConexao::configurar(database, banco, ajustes);
        transacao.setDefaultDatabase(&database);
        database.Open();
    } catch (const std::exception& e) {
        // A failed configuration or open ends the checks of this database only;
        // verificarInstalacao goes on to the next one.
        relatorio.erro(prefixo + "falha ao conectar a " + banco.getUrl() + ": " + e.what());
        return;
    }
    relatorio.ok(prefixo + "conectado a " + banco.getUrl());
    // The flag is set only after StartTransaction succeeds; without a transaction none of the
    // later steps, including the event check, runs for this database.
    bool iniciada = false;
    passo(prefixo, relatorio, [&] {
        transacao.StartTransaction();
        iniciada = true;
    });
    if (!iniciada) return;
    // The flag stays false when verificarTabela throws or finds columns missing, and then the
    // pending count is skipped, since its query reads IMPORTADO from LOGERROR.
    bool tabelaOk = false;
    passo(prefixo, relatorio, [&] { tabelaOk = verificarTabela(transacao, prefixo, relatorio); });
    passo(prefixo, relatorio, [&] { verificarProcedimento(transacao, prefixo, relatorio); });
    passo(prefixo, relatorio, [&] { verificarChaveEmpresa(transacao, ajustes.sqlChaveEmpresa, prefixo, relatorio); });
    passo(prefixo, relatorio, [&] { verificarIndice(transacao, prefixo, relatorio); });
    if (tabelaOk)
        passo(prefixo, relatorio, [&] {
            relatorio.ok(prefixo + fmt::format("{} linhas pendentes de envio", contar(transacao, cSqlPendentes, {})));
        });
    // Only read: nothing to keep.
    passo(prefixo, relatorio, [&] {
        // Rolls back only a transaction that is still active, for example not after the connection
        // has dropped.
        if (transacao.getActive()) transacao.Rollback();
    });
    // The event check runs after the rollback, on the still-open connection.
    verificarEventos(database, ajustes, prefixo, relatorio);
}

// The URL's path may carry the installation's token: only scheme, host and port are shown.
std::string destino(const std::string& url)
{
    const std::size_t inicio = url.find("://");
    // Without "://" the search starts at 0, so "host/x" gives "host"; with no later '/', fim is
    // npos and the whole URL is kept.
    const std::size_t fim = url.find('/', inicio == std::string::npos ? 0 : inicio + 3);
    return url.substr(0, fim);
}

// What an answer to OPTIONS says of the uploads to come. 405 (OPTIONS not allowed) still
// shows a resource there; 404, a refusal of the credentials and a fault of the server would
// refuse every upload.
void relatarResposta(const TRespostaTeste& resposta, bool peloProxy, const std::string& prefixo, TRelatorio& relatorio)
{
    const long status = resposta.status;
    const std::string linha = " (" + resposta.linhaStatus + ")";
    // For example, 204 and 405 are ok, 404 and 403 are errors, 503 through a proxy blames the
    // proxy, and 400 or 301 fall through to an aviso.
    if ((status >= 200 && status < 300) || status == 405) relatorio.ok(prefixo + "servidor responde" + linha);
    else if (status == 404) relatorio.erro(prefixo + "endereço não encontrado no servidor" + linha + ": confira urlLogError");
    else if (status == 401 || status == 403 || status == 407) relatorio.erro(prefixo + "acesso recusado" + linha);
    else if (peloProxy && (status == 502 || status == 503 || status == 504))
        relatorio.erro(prefixo + "o proxy não alcançou o servidor" + linha);
    else if (status >= 500) relatorio.erro(prefixo + "erro no servidor" + linha);
    else relatorio.aviso(prefixo + "resposta inesperada" + linha);
}

void verificarEnvio(const ITrivoConfiguracao& configuracao, const TAjustes& ajustes,
                    TRelatorio& relatorio)
{
    const TPedidoEnvio pedido = parametrosConexao::pedidoEnvio(configuracao, ajustes);
    std::string prefixo = "Envio para " + destino(pedido.url);
    if (pedido.proxy) prefixo += fmt::format(" pelo proxy {}:{}", pedido.proxy->host, pedido.proxy->porta);
    prefixo += ": ";
    try {
        // When testarEnvio throws, for example because no answer came, its message becomes the
        // erro.
        relatarResposta(testarEnvio(pedido), pedido.proxy.has_value(), prefixo, relatorio);
    } catch (const std::exception& e) {
        relatorio.erro(prefixo + e.what());
    }
}

// Every finding of the settings file; none when the service would refuse it.
std::optional<TInstalacao> lerInstalacao(const std::filesystem::path& diretorio, TRelatorio& relatorio)
{
    const std::filesystem::path arquivo = diretorio / TAjustes::cNomeArquivo;
    TInstalacao instalacao{diretorio, {}};
    std::vector<TProblemaAjuste> problemas;
    try {
        // When reading the file throws, the check ends here and verificarInstalacao returns false.
        problemas = TAjustes::analisarArquivo(arquivo, instalacao.ajustes);
    } catch (const std::exception& e) {
        relatorio.erro(e.what());
        return std::nullopt;
    }
    // The secrets are registered before any problem is reported, so the problem texts can be
    // masked with them.
    relatorio.getSegredos().registrar(segredosInstalacao::dosAjustes(instalacao.ajustes));
    std::error_code erro;
    // When the file is missing, the defaults apply and the problems that were collected are not
    // reported.
    if (!std::filesystem::exists(arquivo, erro)) {
        relatorio.aviso("Arquivo de ajustes " + arquivo.string() + " não encontrado: valem os padrões");
        return instalacao;
    }
    bool impeditivo = false;
    for (const TProblemaAjuste& problema : problemas) {
        if (problema.nivel == TProblemaAjuste::TNivel::aviso) relatorio.aviso(problema.texto);
        else relatorio.erro(problema.texto);
        // aviso problems are reported as avisos and every other level as errors, but only
        // impeditivo stops the check.
        impeditivo = impeditivo || problema.nivel == TProblemaAjuste::TNivel::impeditivo;
    }
    if (impeditivo) return std::nullopt;  // the service would not start with it
    const TAjustes& c = instalacao.ajustes;
    // Warns when the first retry interval is greater than the maximum interval.
    if (c.intervaloNovaTentativa > c.intervaloNovaTentativaMaximo)
        relatorio.aviso(fmt::format("Arquivo {}: intervaloNovaTentativa ({}) maior que intervaloNovaTentativaMaximo ({}): "
                                    "as novas tentativas esperam o máximo",
                                    arquivo.string(), c.intervaloNovaTentativa, c.intervaloNovaTentativaMaximo));
    constexpr int cUmDia = 86400;  // accepted, but more likely a slip of the keyboard than meant
    // Each of these settings is in seconds; for example, timeoutConexao 90000 is over 86400 and
    // gets an aviso, but the value is still accepted.
    for (const auto& [chave, valor] : {std::pair{"timeoutConexao", c.timeoutConexao}, {"timeoutEnvio", c.timeoutEnvio},
                                       {"intervaloNovaTentativa", c.intervaloNovaTentativa},
                                       {"intervaloNovaTentativaMaximo", c.intervaloNovaTentativaMaximo},
                                       {"intervaloVerificacao", c.intervaloVerificacao}})
        if (valor > cUmDia)
            relatorio.aviso(fmt::format("Arquivo {}: {} de {} s, mais de um dia", arquivo.string(), chave, valor));
    // The ok line needs the file itself to report no problems; the avisos added above do not
    // remove it.
    if (problemas.empty()) relatorio.ok("Configurações da instalação lidas de " + arquivo.string());
    return instalacao;
}

// A file or directory that another user owns, or that others may write, lets them change what
// the service connects to, where it sends the rows, or its log. Root's files are safe too:
// the package keeps the configuration root's, readable by the service's group only.
void verificarDono(const std::filesystem::path& caminho, const char* oQue, bool temSenha, TRelatorio& relatorio)
{
    struct stat dados {};
    // A failed stat is passed over in silence.
    if (::stat(caminho.c_str(), &dados) != 0) return;  // a missing file is reported elsewhere
    const std::string nome = std::string(oQue) + " " + caminho.string();
    bool comProblema = false;
    // An owner other than the service's effective user is an erro unless that owner is root (uid
    // 0).
    if (dados.st_uid != ::geteuid() && dados.st_uid != 0) {
        relatorio.erro(fmt::format("{} pertence ao usuário {}, não ao do serviço ({})", nome, dados.st_uid, ::geteuid()));
        comProblema = true;
    }
    // A file anyone can write to is an erro; one the group can write to is only an aviso, and it
    // is checked only when others cannot write.
    if (dados.st_mode & S_IWOTH) {
        relatorio.erro(nome + " pode ser alterado por qualquer usuário: tire a permissão (chmod o-w)");
        comProblema = true;
    } else if (dados.st_mode & S_IWGRP) {
        relatorio.aviso(nome + " pode ser alterado pelo grupo: tire a permissão (chmod g-w)");
        comProblema = true;
    }
    // A group counts as the service's own only when it is the effective group and is not root's
    // group 0.
    const bool grupoDoServico = dados.st_gid == ::getegid() && dados.st_gid != 0;
    // For example, with secrets and mode 0640, a group equal to the service's non-zero group
    // passes, while group 0 gets the aviso.
    if (temSenha && ((dados.st_mode & S_IROTH) || ((dados.st_mode & S_IRGRP) && !grupoDoServico))) {
        relatorio.aviso(nome + " guarda senhas e pode ser lido por outros usuários: use chmod 600");
        comProblema = true;
    }
    // The ok line appears only when none of the checks above found a problem.
    if (!comProblema) relatorio.ok(nome + ": dono e permissões corretos");
}

void verificarArquivos(const TInstalacao& instalacao, const ITrivoConfiguracao* configuracao, TRelatorio& relatorio)
{
    const std::filesystem::path& diretorio = instalacao.diretorio;
    verificarDono(diretorio, "Diretório do programa", false, relatorio);
    std::vector<std::string> senhasXml;
    if (configuracao) senhasXml = segredosInstalacao::daConfiguracao(*configuracao);
    // The configuration file counts as holding passwords only when one of its secrets is
    // non-empty; with no configuration read, it counts as not holding any.
    const bool xmlComSenha = std::any_of(senhasXml.begin(), senhasXml.end(), [](const auto& s) { return !s.empty(); });
    verificarDono(TTrivoConfiguracaoDao::getFileName(diretorio), "Arquivo", xmlComSenha, relatorio);
    // The settings file holds a password only when passwordPadrao is set.
    verificarDono(diretorio / TAjustes::cNomeArquivo, "Arquivo",
                  !instalacao.ajustes.passwordPadrao.empty(), relatorio);
    // The log path comes from the configuration, so without a configuration it is not checked.
    if (!configuracao) return;
    const std::filesystem::path log = configuracao->getCaminhoLog();
    std::error_code erro;
    // exists is given an error code, so it does not throw; a failed query reads as not existing
    // and gets the aviso.
    if (std::filesystem::exists(log, erro)) verificarDono(log, "Diretório de log", false, relatorio);
    else relatorio.aviso("Diretório de log " + log.string() + " ainda não existe: o serviço o cria ao iniciar");
}

std::shared_ptr<ITrivoConfiguracao> lerConfiguracao(const TInstalacao& instalacao, TRelatorio& relatorio)
{
    const std::string arquivo = TTrivoConfiguracaoDao::getFileName(instalacao.diretorio);
    std::shared_ptr<ITrivoConfiguracao> configuracao;
    try {
        // A throw and a null result are both errors, and either one makes verificarInstalacao stop
        // after the file checks.
        configuracao = TTrivoConfiguracaoDao::buscar(instalacao);
    } catch (const std::exception& e) {
        relatorio.erro(e.what());
        return nullptr;
    }
    if (!configuracao) {
        relatorio.erro("Arquivo de configuração não encontrado: " + arquivo);
        return nullptr;
    }
    relatorio.getSegredos().registrar(segredosInstalacao::daConfiguracao(*configuracao));
    const std::size_t bancos = configuracao->getBancos().size();
    const std::string texto = fmt::format("Arquivo de configuração {} lido: {} banco(s)", arquivo, bancos);
    // Zero databases is only an aviso: the service has nothing to transfer, but it is not refused.
    if (bancos == 0) relatorio.aviso(texto + ", nada a transferir");
    else relatorio.ok(texto);
    return configuracao;
}

}  // namespace

bool verificarInstalacao(const std::filesystem::path& diretorio, const TAoVerificar& aAoVerificar)
{
    TRelatorio relatorio(aAoVerificar);
    const std::optional<TInstalacao> instalacao = lerInstalacao(diretorio, relatorio);
    // A settings file the service would refuse ends the check before anything else runs.
    if (!instalacao) return false;
    const std::shared_ptr<ITrivoConfiguracao> configuracao = lerConfiguracao(*instalacao, relatorio);
    // The file checks run before the null test so that permission problems are reported even when
    // the configuration could not be read.
    verificarArquivos(*instalacao, configuracao.get(), relatorio);
    if (!configuracao) return false;
    // Each database is checked on its own; a failure in one does not stop the next one or the
    // upload test.
    for (const auto& banco : configuracao->getBancos()) verificarBanco(*banco, instalacao->ajustes, relatorio);
    verificarEnvio(*configuracao, instalacao->ajustes, relatorio);
    // The result is true only when no step reported an erro, whatever avisos came.
    return !relatorio.getComErro();
}
