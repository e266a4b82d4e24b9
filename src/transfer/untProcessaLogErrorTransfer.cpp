#include "untProcessaLogErrorTransfer.h"

#include <array>
#include <chrono>
#include <exception>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <malloc.h>

#include <fmt/printf.h>

#include "TrivoDB.h"
#include "TrivoEventos.h"
#include "configuracaoInstalacao.h"
#include "datasetUtil.h"
#include "untArquivoTemporario.h"
#include "untEnvioArquivo.h"
#include "untDataHora.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* cEventoInsercao = "EVT_INS_TRIVO_LOG_ERROR";
constexpr const char* cSqlRegistrarUsuario = "EXECUTE PROCEDURE REGISTRAR_USUARIO(1, 1, 'TRIVO')";
constexpr const char* cSqlPendentes = "SELECT FIRST 500 * FROM LOGERROR WHERE IMPORTADO = 'N' ORDER BY ID";
constexpr const char* cSqlMarcarImportado = "UPDATE LOGERROR SET IMPORTADO = 'S' WHERE ID = :ID";

enum class TForma { texto, inteiro, dataHora };

struct TColunaDocumento {
    const char* elemento;
    const char* coluna;
    TForma forma;
};

// The children of every logError, in document order.
constexpr std::array<TColunaDocumento, 21> cColunasDocumento = {{
    {"dataHora", "DATAHORA", TForma::dataHora},
    {"codEmpresa", "CODEMPRESA", TForma::inteiro},
    {"empresa", "EMPRESA", TForma::texto},
    {"codOperador", "CODOPERADOR", TForma::inteiro},
    {"operador", "OPERADOR", TForma::texto},
    {"bancoUrl", "BANCO_URL", TForma::texto},
    {"bancoVersao", "BANCO_VERSAO", TForma::texto},
    {"bancoIdScript", "BANCO_IDSCRIPT", TForma::texto},
    {"bancoAtualizacao", "BANCO_ATUALIZACAO", TForma::dataHora},
    {"moduloTitulo", "MODULO_TITULO", TForma::texto},
    {"moduloExecutavel", "MODULO_EXECUTAVEL", TForma::texto},
    {"moduloVersao", "MODULO_VERSAO", TForma::texto},
    {"formTitulo", "FORM_TITULO", TForma::texto},
    {"formName", "FORM_NAME", TForma::texto},
    {"formClass", "FORM_CLASS", TForma::texto},
    {"activeControlName", "ACTIVECONTROL_NAME", TForma::texto},
    {"activeControlClass", "ACTIVECONTROL_CLASS", TForma::texto},
    {"errorClass", "ERROR_CLASS", TForma::texto},
    {"errorCode", "ERROR_CODE", TForma::texto},
    {"errorMessage", "ERROR_MESSAGE", TForma::texto},
    {"errorTraduzido", "ERROR_TRADUZIDO", TForma::texto},
}};

// XML character data: the markup characters escaped. XML 1.0 has no form for control characters
// other than tab and line ends, not even as references: an error text carrying one would make
// the endpoint refuse the block, and with it every later row of the database, on every run.
// They are left out.
bool ehEspecial(char c) noexcept
{
    return c == '&' || c == '<' || c == '>' ||
           (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r');
}

void escreverTexto(std::string& documento, std::string_view texto)
{
    std::size_t inicio = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        if (!ehEspecial(texto[i])) continue;
        documento.append(texto, inicio, i - inicio);  // the plain run before it, at once
        inicio = i + 1;
        switch (texto[i]) {
        case '&': documento += "&amp;"; break;
        case '<': documento += "&lt;"; break;
        case '>': documento += "&gt;"; break;
        default: break;  // a control character: left out
        }
    }
    documento.append(texto, inicio, texto.size() - inicio);
}

// An element with its text; an empty value leaves the element without text (<nome/>), as
// TXmlUtil writes it.
void escreverElemento(std::string& documento, const char* nome, std::string_view texto)
{
    documento += '<';
    documento += nome;
    if (texto.empty()) {
        documento += "/>";
        return;
    }
    documento += '>';
    escreverTexto(documento, texto);
    documento += "</";
    documento += nome;
    documento += '>';
}

// In TXmlUtil's value forms; NULL reads as 0, 1899-12-30 or the empty text through the field's
// own conversions.
void escreverValor(std::string& documento, const TColunaDocumento& coluna, const TField& campo)
{
    switch (coluna.forma) {
    case TForma::texto: escreverElemento(documento, coluna.elemento, campo.getAsString()); break;
    case TForma::inteiro: escreverElemento(documento, coluna.elemento, std::to_string(campo.getAsInteger())); break;
    case TForma::dataHora:
        escreverElemento(documento, coluna.elemento, dataHora::formatarDataHoraIso(campo.getAsDateTime()));
        break;
    }
}

void gravarDocumento(const std::filesystem::path& arquivo, const std::string& documento)
{
    std::ofstream saida(arquivo, std::ios::binary | std::ios::trunc);
    saida.write(documento.data(), static_cast<std::streamsize>(documento.size()));
    saida.close();
    if (!saida) throw std::runtime_error(fmt::sprintf("Não foi possível gravar o arquivo %s", arquivo.string()));
}

// Clears FProcessando on every way out of a batch.
class TFimProcessamento {
public:
    explicit TFimProcessamento(std::atomic<bool>& aFlag) : FFlag(aFlag) {}
    TFimProcessamento(const TFimProcessamento&) = delete;
    TFimProcessamento& operator=(const TFimProcessamento&) = delete;
    ~TFimProcessamento() { FFlag = false; }

private:
    std::atomic<bool>& FFlag;
};

// A batch allocates and frees a few MiB per block (the query result, the document, the
// client's fetch buffers). The allocator keeps the freed pages for the next block; once the
// batch is over they go back to the system, so an idle service holds what idle needs, not
// the peak of its last burst. Trimming takes the allocator's locks briefly: once per batch.
void devolverMemoriaLivre() noexcept
{
    malloc_trim(0);
}

void apagarSemFalhar(const std::filesystem::path& arquivo) noexcept
{
    std::error_code ignorado;
    std::filesystem::remove(arquivo, ignorado);
}

}  // namespace

TProcessaLogErrorTransfer::TProcessaLogErrorTransfer(std::shared_ptr<ITrivoConfiguracao> aConfiguracao,
                                                     std::shared_ptr<ITrivoBanco> aBanco,
                                                     std::shared_ptr<ILog> aLog)
    : FConfiguracao(std::move(aConfiguracao)), FBanco(std::move(aBanco)), FLog(std::move(aLog))
{
    // A throw from here on leaves through the members' destructors: the connection rolls
    // back its active transaction and detaches; the thread was never started.
    conectar();
    carregarChaveEmpresa();
}

TProcessaLogErrorTransfer::~TProcessaLogErrorTransfer()
{
    terminate();
    waitFor();  // Execute uses the connection until it returns
    if (Ftransacao && Ftransacao->getActive()) desfazerTransacao();
    Fdatabase.reset();  // unregisters a listener still registered, then detaches
}

void TProcessaLogErrorTransfer::conectar()
{
    Fdatabase = std::make_unique<TTrivoDataBase>();
    Ftransacao = &Fdatabase->criarComponente<TTrivoTransaction>();
    prepararEventos();
    Fdatabase->setDatabaseName(FBanco->getUrl());
    // An empty value leaves its parameter out: an entry without a role connects without one.
    Fdatabase->setDBParamValue("user_name", FBanco->getUserName());
    Fdatabase->setDBParamValue("password", FBanco->getPassword());
    Fdatabase->setDBParamValue("sql_role_name", FBanco->getRole());
    Fdatabase->setDBParamValue("lc_ctype", FBanco->getCharset());
    // A server that never answers must not hold the supervisor, which connects its workers
    // one after another.
    Fdatabase->setDBParamValue("connect_timeout",
                               std::to_string(TConfiguracaoInstalacao::obter().timeoutConexao));
    Ftransacao->setDefaultDatabase(Fdatabase.get());
    Fdatabase->Open();
    Ftransacao->StartTransaction();
    TDatasetUtil::executeSQL(*Ftransacao, cSqlRegistrarUsuario);
    Ftransacao->Commit();
}

void TProcessaLogErrorTransfer::prepararEventos()
{
    FeventAlert = &Fdatabase->criarComponente<TTrivoEventAlerter>();
    FeventAlert->getEvents().clear();
    FeventAlert->getEvents().push_back(cEventoInsercao);
    FeventAlert->setOnEventAlert([this](TTrivoEventAlerter&, const std::string& eventName, std::int32_t eventCount) {
        tratarEvento(eventName, eventCount);
    });
    FeventAlert->setAutoRegister(false);  // registered by Execute, after the first batch
    FeventAlert->setOnError([this](TTrivoEventAlerter&, const std::string& mensagem) { tratarFalhaEventos(mensagem); });
    FeventAlert->setDatabase(Fdatabase.get());
}

// The company key comes from the installation's query (sqlChaveEmpresa): the first column of
// its first row. No row or a NULL key is an error: documents without the key could not be
// told apart by the endpoint.
void TProcessaLogErrorTransfer::carregarChaveEmpresa()
{
    const std::string sql = TConfiguracaoInstalacao::obter().sqlChaveEmpresa;
    std::unique_ptr<TTrivoDataSet> ds = TDatasetUtil::openSQL(*Ftransacao, sql);
    if (ds->IsEmpty() || ds->getFieldCount() == 0 || ds->getField(0).getIsNull())
        throw std::runtime_error(fmt::sprintf("Chave da empresa não encontrada no banco %s", FBanco->getDescricao()));
    FChaveEmpresa = ds->getField(0).getAsString();
    ds.reset();
    if (Ftransacao->getActive()) Ftransacao->Commit();
}

void TProcessaLogErrorTransfer::Execute()
{
    try {
        processar();
        FeventAlert->RegisterEvents();
        while (!getTerminated()) dormir(100ms);
        FeventAlert->UnRegisterEvents();  // waits for a batch running on the delivery thread
        while (FProcessando) std::this_thread::sleep_for(10ms);
    } catch (const std::exception& e) {
        // Only what processar cannot report itself gets here: the transaction cannot be
        // started (a lost connection) or the events cannot be registered. No batch runs for
        // this database until a new worker is created.
        try {
            logErro(fmt::sprintf("Processo do banco %s interrompido: %s", FBanco->getDescricao(), e.what()));
        } catch (...) {  // the log itself failed: nothing is left to tell
        }
    }
}

void TProcessaLogErrorTransfer::tratarEvento(const std::string&, std::int32_t) { processar(); }

// Runs on the delivery thread once delivery has ended for good (a lost connection, or an
// error that left a batch): without a line here the database would go quiet unnoticed.
void TProcessaLogErrorTransfer::tratarFalhaEventos(const std::string& mensagem)
{
    try {
        logErro(fmt::sprintf("Recepção de eventos do banco %s interrompida: %s", FBanco->getDescricao(), mensagem));
    } catch (...) {
    }
}

void TProcessaLogErrorTransfer::processar()
{
    bool livre = false;
    if (!FProcessando.compare_exchange_strong(livre, true)) return;
    const TFimProcessamento fim(FProcessando);
    logInfo("Processando");
    if (Ftransacao->getActive()) Ftransacao->Rollback();
    Ftransacao->StartTransaction();
    try {
        exportarPendentes();
        if (Ftransacao->getActive()) Ftransacao->Commit();
        logInfo("Processado com sucesso");
    } catch (const std::exception& e) {
        desfazerTransacao();
        logErro(fmt::sprintf("Falha ao processar banco %s: %s", FBanco->getDescricao(), e.what()));
    }
    devolverMemoriaLivre();
}

// One block per pass: document, upload, marks. A stop request ends the loop only between
// blocks, so an upload in progress is finished and its rows marked.
void TProcessaLogErrorTransfer::exportarPendentes()
{
    bool haviaLinhas = false;
    do {
        const std::unique_ptr<TTrivoDataSet> ds = TDatasetUtil::openSQL(*Ftransacao, cSqlPendentes);
        haviaLinhas = !ds->IsEmpty();
        if (haviaLinhas) {
            const std::vector<std::int32_t> ids = lerIds(*ds);
            std::future<void> envio = iniciarEnvio(*ds);
            marcarImportados(ids, envio);
        }
    } while (haviaLinhas && !getTerminated());
}

// The document is written as text in one pass over the block, unindented (it is for a machine,
// and every byte is uploaded): a DOM of 500 rows cost more than every other step of the block
// on this side of the connection.
std::filesystem::path TProcessaLogErrorTransfer::gerarXml(TDataSet& ds)
{
    std::vector<const TField*> campos;
    campos.reserve(cColunasDocumento.size());
    for (const TColunaDocumento& coluna : cColunasDocumento) campos.push_back(&ds.FieldByName(coluna.coluna));

    constexpr std::size_t cBytesPorLinha = 2048;
    std::string documento;
    documento.reserve(static_cast<std::size_t>(ds.RecordCount()) * cBytesPorLinha);
    documento += "<?xml version=\"1.0\" encoding=\"UTF-8\"?><trivoLogError><empresa>";
    escreverElemento(documento, "chaveEmpresa", FChaveEmpresa);
    escreverElemento(documento, "cnpjEmpresa", FConfiguracao->getCnpjEmpresa());
    documento += "</empresa><logErrors>";
    for (; !ds.Eof(); ds.Next()) {
        documento += "<logError>";
        for (std::size_t i = 0; i < cColunasDocumento.size(); ++i) escreverValor(documento, cColunasDocumento[i], *campos[i]);
        documento += "</logError>";
    }
    documento += "</logErrors></trivoLogError>";

    // The name is taken exclusively first, so no other worker's document is ever replaced.
    const std::filesystem::path arquivo = criarArquivoDocumento(diretorioTemporario());
    try {
        gravarDocumento(arquivo, documento);
    } catch (...) {
        apagarSemFalhar(arquivo);
        throw;
    }
    return arquivo;
}

void TProcessaLogErrorTransfer::enviarArquivo(const std::filesystem::path& arquivo)
{
    TPedidoEnvio pedido;
    try {
        const TConfiguracaoInstalacao& instalacao = TConfiguracaoInstalacao::obter();
        pedido.url = instalacao.urlLogError;
        pedido.timeoutConexao = std::chrono::seconds(instalacao.timeoutConexao);
        pedido.timeoutEnvio = std::chrono::seconds(instalacao.timeoutEnvio);
        const std::shared_ptr<ITrivoProxyConfig> proxy = FConfiguracao->getTrivoProxyConfig();
        if (proxy && proxy->getativo())
            pedido.proxy = TProxyEnvio{proxy->gethostname(), proxy->getport(), proxy->getusername(),
                                       proxy->getpassword()};
    } catch (...) {
        apagarSemFalhar(arquivo);
        throw;
    }
    enviarArquivoLogError(arquivo, pedido);  // deletes the file on every path
}

std::vector<std::int32_t> TProcessaLogErrorTransfer::lerIds(TDataSet& ds)
{
    std::vector<std::int32_t> ids;
    ids.reserve(static_cast<std::size_t>(ds.RecordCount()));
    const TField& id = ds.FieldByName("ID");
    for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(static_cast<std::int32_t>(id.getAsInteger()));
    ds.First();
    return ids;
}

// The document is written and uploaded on a thread of its own while the block's marks are
// executed: both mostly wait on round trips. That thread alone reads ds until the future is
// done; the upload deletes the document on every path.
std::future<void> TProcessaLogErrorTransfer::iniciarEnvio(TDataSet& ds)
{
    return std::async(std::launch::async, [this, &ds] { enviarArquivo(gerarXml(ds)); });
}

// One execution of the prepared UPDATE per row and one commit for the block: either every
// row of the block is marked or none is. The marks stay uncommitted until the upload has
// returned normally (status 200), so a row leaves the pending set only once the endpoint has
// its document; a failed document or upload rolls them back, and its error is the one
// reported.
void TProcessaLogErrorTransfer::marcarImportados(const std::vector<std::int32_t>& ids, std::future<void>& envio)
{
    std::exception_ptr falhaMarcas;
    try {
        executarMarcas(ids);
    } catch (...) {
        falhaMarcas = std::current_exception();
    }
    try {
        envio.get();
        if (falhaMarcas) std::rethrow_exception(falhaMarcas);
        if (Ftransacao->getActive()) Ftransacao->Commit();
    } catch (...) {
        desfazerTransacao();
        throw;
    }
}

void TProcessaLogErrorTransfer::executarMarcas(const std::vector<std::int32_t>& ids)
{
    const std::unique_ptr<TTrivoQuery> marcar = TDatasetUtil::prepareSQL(*Ftransacao, cSqlMarcarImportado);
    TParam& parametroId = marcar->ParamByName("ID");  // looked up once, not once per row
    for (const std::int32_t id : ids) {
        parametroId.setAsInteger(id);
        marcar->ExecQuery();
    }
}

// A rollback that fails (the connection is gone) must not hide the error that led here.
void TProcessaLogErrorTransfer::desfazerTransacao() noexcept
{
    try {
        if (Ftransacao->getActive()) Ftransacao->Rollback();
    } catch (...) {
    }
}

void TProcessaLogErrorTransfer::logInfo(const std::string& msg)
{
    FLog->info("[" + FBanco->getDescricao() + "] " + msg);
}

void TProcessaLogErrorTransfer::logErro(const std::string& msg)
{
    FLog->error("[" + FBanco->getDescricao() + "] " + msg);
}
