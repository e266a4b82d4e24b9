#include "untProcessaLogErrorTransfer.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <chrono>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <malloc.h>

#include <fmt/printf.h>

#include "TrivoDB.h"
#include "TrivoEventos.h"
#include "ajustes.h"
#include "datasetUtil.h"
#include "parametrosConexao.h"
#include "untArquivoTemporario.h"
#include "untDataHora.h"
#include "untChaveIdempotencia.h"
#include "untEnvioArquivo.h"
#include "untEscritorDocumento.h"
#include "untLogTolerante.h"
#include "untPilha.h"
#include "untTextoUtf8.h"
#include "untRodizioServidor.h"
#include "untXmlUtil.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* cEventoInsercao = "EVT_INS_TRIVO_LOG_ERROR";
constexpr const char* cSqlRegistrarUsuario = "EXECUTE PROCEDURE REGISTRAR_USUARIO(1, 1, 'TRIVO')";
// The rows a block reads; which of them and how many follow as a further condition, then
// ORDER BY ID and ROWS.
constexpr const char* cSqlPendentesAntesDasColunas = "SELECT ";
constexpr const char* cSqlPendentesDepoisDasColunas = " FROM LOGERROR WHERE IMPORTADO = 'N'";
constexpr std::size_t cLinhasPorBloco = 500;
// One look for a pending row, through the index on (IMPORTADO, ID).
constexpr const char* cSqlHaPendentes = "SELECT FIRST 1 ID FROM LOGERROR WHERE IMPORTADO = 'N'";
// Refused rows left out of a block by name: the statement's text must stay well under the
// server's limit (64 KB), and a list of one predicate under its 1,500 values.
constexpr std::size_t cMaximoExcluidos = 3000;
constexpr std::size_t cExcluidosPorPredicado = 1000;

// The text blob columns of LOGERROR with their character set, and what the other columns
// take of a row's message (characters; 0 for the rest).
constexpr const char* cSqlColunasLogError =
    "SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, TRIM(CS.RDB$CHARACTER_SET_NAME), "
    "F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS RF "
    "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
    "LEFT JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
    "WHERE RF.RDB$RELATION_NAME = 'LOGERROR'";
constexpr int cTipoChar = 14;
constexpr int cTipoVarchar = 37;
constexpr int cTipoBlob = 261;
constexpr int cSubtipoTexto = 1;

// A text blob is read with its row, as a VARCHAR of its first characters, when it is no
// longer than this; only longer texts cost a blob read (several round trips each). Each row
// of the query is one message of at most 64 KB, and the fewer bytes it declares, the more
// rows the client fetches per round trip: the head is kept to what common error texts need.
constexpr int cInicioTextoMaximo = 4000;
constexpr int cInicioTextoMinimo = 256;
constexpr int cOrcamentoMensagem = 60000;  // bytes, under the 64 KB of a message
constexpr const char* cSufixoInicio = "__INICIO";
// A block's marks travel as one statement: over a link of 20 ms per round trip a statement
// per row costs 10 s per block. Its list holds the IDs of our own query, integers written here,
// never text; the server takes up to 1,500 values in one list.
constexpr std::size_t cMarcasPorComando = 500;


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

// The text of a text column as the dataset holds it: a reference, not a copy, since one
// value may be many megabytes. NULL reads as the empty text.
std::string_view textoDoCampo(const TField& campo, std::string& conversao)
{
    const TVariant& valor = campo.getDataSet().valorCorrente(campo.getIndiceRegistro());
    if (const std::string* texto = valor.getTexto()) return *texto;
    conversao = valor.isNullOrEmpty() ? std::string() : valor.asString();
    return conversao;
}

// A text blob read inline comes as its head (the whole text when it fits) and the blob,
// which the query leaves NULL when the head holds it all.
std::string_view textoDoCampo(const TField& campo, const TField* inicio, std::string& conversao)
{
    if (inicio && campo.getDataSet().valorCorrente(campo.getIndiceRegistro()).isNullOrEmpty())
        return textoDoCampo(*inicio, conversao);
    return textoDoCampo(campo, conversao);
}

// Bytes per character of a text in the rows' messages: the connection's character set, or
// the worst case when the server describes each column in its own (NONE) or we cannot tell.
int bytesPorCaractere(std::string charsetConexao)
{
    std::transform(charsetConexao.begin(), charsetConexao.end(), charsetConexao.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (charsetConexao.empty() || charsetConexao == "NONE" || charsetConexao == "UTF8" ||
        charsetConexao == "UNICODE_FSS")
        return 4;
    return 1;
}

// A text longer than limite characters (0: no limit) is cut there and marked: the endpoint
// would refuse a giant row on every run, and every later row of the database would wait
// behind it. Returns the characters left out, 0 when the text is whole.
std::size_t escreverTexto(TEscritorDocumento& escritor, const char* elemento, std::string_view texto,
                          std::size_t limite)
{
    const std::string_view mantido = limite == 0 ? texto : textoUtf8::prefixo(texto, limite);
    const std::size_t omitidos = textoUtf8::contarCaracteres(texto.substr(mantido.size()));
    escritor.iniciarTexto(elemento);
    escritor.continuarTexto(mantido);
    if (omitidos > 0) escritor.continuarTexto(fmt::format(" [... {} caracteres omitidos]", omitidos));
    escritor.terminarTexto(elemento);
    return omitidos;
}

// NULL reads as 0, 1899-12-30 or the empty text through the field's own conversions.
// Returns the characters of a text left out.
std::size_t escreverValor(TEscritorDocumento& escritor, const TColunaDocumento& coluna, const TField& campo,
                          const TField* inicio, std::size_t limite)
{
    switch (coluna.forma) {
    case TForma::texto: {
        std::string conversao;
        return escreverTexto(escritor, coluna.elemento, textoDoCampo(campo, inicio, conversao), limite);
    }
    case TForma::inteiro:
        escritor.elemento(coluna.elemento, TXmlUtil::text(static_cast<int>(campo.getAsInteger())));
        break;
    case TForma::dataHora:
        escritor.elemento(coluna.elemento, TXmlUtil::text(static_cast<TDateTime>(campo.getAsDateTime())));
        break;
    }
    return 0;
}

std::string horaDaProximaTentativa(std::chrono::seconds espera)
{
    return dataHora::formatarHora(dataHora::agora() + static_cast<double>(espera.count()) / 86400.0);
}

std::string listaDeIds(std::vector<std::int32_t>::const_iterator inicio, std::vector<std::int32_t>::const_iterator fim)
{
    std::string lista;
    for (auto id = inicio; id != fim; ++id) {
        if (!lista.empty()) lista += ", ";
        lista += std::to_string(*id);
    }
    return lista;
}


}  // namespace

std::string resumirFalha(const std::exception& falha)
{
    if (const auto* envio = dynamic_cast<const TFalhaEnvio*>(&falha)) {
        if (envio->getStatus() != 0) return fmt::format("envio recusado {}", envio->getStatus());
        const std::string prefixo = "Falha ao enviar arquivo: ";
        const std::string texto = envio->what();
        return "envio falhou: " + (texto.starts_with(prefixo) ? texto.substr(prefixo.size()) : texto);
    }
    return falha.what();
}

std::vector<std::string> TProcessaLogErrorTransfer::colunasLidas()
{
    std::vector<std::string> colunas{"ID", "IMPORTADO"};
    for (const TColunaDocumento& coluna : cColunasDocumento) colunas.emplace_back(coluna.coluna);
    return colunas;
}

TProcessaLogErrorTransfer::TProcessaLogErrorTransfer(std::shared_ptr<ITrivoConfiguracao> aConfiguracao,
                                                     std::shared_ptr<ITrivoBanco> aBanco,
                                                     TAjustes aAjustes,
                                                     std::shared_ptr<ILog> aLog,
                                                     TAoPerderConexao aAoPerderConexao, TAoRelatar aAoRelatar,
                                                     TPausa aPausa)
    : FConfiguracao(std::move(aConfiguracao)),
      FBanco(std::move(aBanco)),
      FAjustes(std::move(aAjustes)),
      FLog(TLogTolerante::envolver(std::move(aLog))),
      FAoPerderConexao(std::move(aAoPerderConexao)),
      FAoRelatar(std::move(aAoRelatar)),
      FPausa(std::move(aPausa)),
      FLimiteOperacao(FAjustes.timeoutConexao),
      FIntervaloVerificacao(FAjustes.intervaloVerificacao),
      FAutoReparo(FAoPerderConexao && FAjustes.intervaloNovaTentativa > 0),
      FVigia([this] { Fdatabase->cancelarOperacao(); }),
      FNovaTentativa(std::chrono::seconds(FAjustes.intervaloNovaTentativa),
                     std::chrono::seconds(FAjustes.intervaloNovaTentativaMaximo))
{
    // A throw from here on leaves through the destructor of Fdatabase: it rolls back its
    // active transaction and detaches; the thread was never started.
    try {
        conectar(TChaveEmpresa::ler);
    } catch (...) {
        fecharConexao();
        throw;
    }
    if (FAutoReparo) entrarNoRodizio();
}

// The idle checks are shared with the other connections to the same server (host and port as
// the entry writes them; another spelling of the same server is only a group of its own).
void TProcessaLogErrorTransfer::entrarNoRodizio()
{
    const std::string servidor = FBanco->getHostName() + "/" + std::to_string(FBanco->getPort());
    FRodizio = std::make_unique<TRodizioServidor::TMembro>(
        TRodizioServidor::doServidor(servidor), [this] {
            FPingarJa = true;
            acordar();
        });
}

std::chrono::milliseconds TProcessaLogErrorTransfer::periodoPing() const
{
    if (!FRodizio) return FIntervaloVerificacao;
    return FRodizio->periodo(FIntervaloVerificacao);
}

// executar has returned: the owner stops its thread first.
TProcessaLogErrorTransfer::~TProcessaLogErrorTransfer() { fecharConexao(); }

bool TProcessaLogErrorTransfer::getTerminated() const noexcept
{
    const IExecucao* execucao = FExecucao;
    return execucao && execucao->getTerminated();
}

// The client's event thread calls here too: the thread that runs executar outlives the worker.
void TProcessaLogErrorTransfer::acordar() noexcept
{
    if (IExecucao* execucao = FExecucao) execucao->acordar();
}

// Every network call of the connection passes here: on a link that went silent it fails
// after about timeoutConexao instead of blocking the worker, a reload or the stop. The limit
// counts from the last answer of the server (setAoResponder), so a region of many calls over
// a slow link is never cut off while each of them gets its answer.
template <class TChamada> auto TProcessaLogErrorTransfer::limitado(TChamada chamada)
{
    const TVigia::TLimite limite = FVigia.limitar(FLimiteOperacao);
    try {
        return chamada();
    } catch (const std::exception& e) {
        if (!FVigia.getEsgotado()) throw;
        throw std::runtime_error(
            fmt::sprintf("O banco não respondeu em %d s: %s", static_cast<int>(FLimiteOperacao.count()), e.what()));
    }
}

// Rolls back and detaches within the limit; destroying the closed connection then makes no
// network call, so the watchdog never meets a connection that is going away.
void TProcessaLogErrorTransfer::fecharConexao() noexcept
{
    if (!Fdatabase) return;
    try {
        limitado([this] {
            if (Ftransacao && Ftransacao->getActive()) Ftransacao->Rollback();
            return 0;
        });
    } catch (...) {
    }
    try {
        limitado([this] {
            Fdatabase->Close();  // unregisters a listener still registered, then detaches
            return 0;
        });
    } catch (...) {  // a broken connection: the client side is released below all the same
    }
    Fdatabase.reset();
    Ftransacao = nullptr;
    FeventAlert = nullptr;
}

// Attaches and reads what a worker needs of its database in one transaction: at a thousand
// databases starting at once every round trip and every commit waits its turn in a server
// busy opening databases, so the company key (on the first attachment) is read in the same
// transaction and the registration runs as one statement (execute immediate: one round trip
// instead of a prepare and an execute).
void TProcessaLogErrorTransfer::conectar(TChaveEmpresa chave)
{
    Fdatabase = std::make_unique<TTrivoDataBase>();
    Ftransacao = &Fdatabase->criarComponente<TTrivoTransaction>();
    prepararEventos();
    parametrosConexao::configurar(*Fdatabase, *FBanco, FAjustes);
    Fdatabase->setAoResponder([this] { FVigia.progredir(); });
    Ftransacao->setDefaultDatabase(Fdatabase.get());
    Fdatabase->Open();
    limitado([this, chave] {
        Ftransacao->StartTransaction();
        Ftransacao->executarImediato(cSqlRegistrarUsuario);
        FSqlPendentes = montarConsultaPendentes();
        TArquivoBanco arquivo = lerArquivoBanco(*Fdatabase);
        // Other threads read it once the worker exists: a new attachment of the same worker
        // (reconectar) leaves it as the first one found it.
        if (FArquivoBanco.nome.empty()) FArquivoBanco = std::move(arquivo);
        if (chave == TChaveEmpresa::ler) carregarChaveEmpresa();
        Ftransacao->Commit();
        return 0;
    });
}

// The columns the document needs, by name. A text blob comes as IIF(longer than n, the
// blob, NULL) and CAST(SUBSTRING(... FROM 1 FOR n) AS VARCHAR(n)) in its own character set,
// so the server's conversion of that set (NONE included) applies to the head as to the blob.
std::string TProcessaLogErrorTransfer::montarConsultaPendentes()
{
    struct TBlobTexto {
        std::string coluna, charset;
    };
    std::vector<TBlobTexto> blobs;
    FCharsetColunas.clear();
    const int bytesCaractere = bytesPorCaractere(FBanco->getCharset());
    int bytesOutras = 0;
    const std::vector<std::string> lidas = colunasLidas();
    const auto lida = [&](const std::string& nome) { return std::find(lidas.begin(), lidas.end(), nome) != lidas.end(); };
    const std::unique_ptr<TTrivoDataSet> ds = TDatasetUtil::openSQL(*Ftransacao, cSqlColunasLogError);
    for (; !ds->Eof(); ds->Next()) {
        const std::string nome = ds->getField(0).getAsString();
        if (!lida(nome)) continue;
        const int tipo = ds->getField(1).getAsInteger();
        const std::string charset = ds->getField(3).getIsNull() ? "NONE" : ds->getField(3).getAsString();
        const bool blobTexto = tipo == cTipoBlob && ds->getField(2).getAsInteger() == cSubtipoTexto;
        if (blobTexto) blobs.push_back({nome, charset});
        else bytesOutras += 8 + ds->getField(4).getAsInteger() * bytesCaractere;
        if (tipo == cTipoChar || tipo == cTipoVarchar) FCharsetColunas[nome] = charset;
    }
    int inicio = 0;
    if (!blobs.empty()) {
        const int porBlob = (cOrcamentoMensagem - bytesOutras) / static_cast<int>(blobs.size()) - 8;
        inicio = std::min({cInicioTextoMaximo, porBlob / bytesCaractere, 32765 / bytesCaractere});
    }
    std::string colunas;
    for (const std::string& nome : lidas) {
        if (!colunas.empty()) colunas += ", ";
        const auto blob = std::find_if(blobs.begin(), blobs.end(), [&](const TBlobTexto& b) { return b.coluna == nome; });
        if (blob == blobs.end() || inicio < cInicioTextoMinimo) {
            colunas += nome;
            continue;
        }
        const std::string n = std::to_string(inicio);
        FCharsetColunas[nome + cSufixoInicio] = blob->charset;
        colunas += fmt::format("IIF(CHAR_LENGTH({0}) > {1}, {0}, NULL) AS {0}, CAST(SUBSTRING({0} FROM 1 FOR {1}) AS "
                               "VARCHAR({1}) CHARACTER SET {2}) AS {0}{3}",
                               nome, n, blob->charset, cSufixoInicio);
    }
    return cSqlPendentesAntesDasColunas + colunas + cSqlPendentesDepoisDasColunas;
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
    FeventAlert->setLimiteResposta(FLimiteOperacao);
    FeventAlert->setOnError([this](TTrivoEventAlerter&, const std::string& mensagem) { tratarFalhaEventos(mensagem); });
    FeventAlert->setDatabase(Fdatabase.get());
}

// The company key comes from the installation's query (sqlChaveEmpresa), run on the
// connection's transaction: the first column of its first row. No row or a NULL key is an
// error: documents without the key could not be told apart by the endpoint.
void TProcessaLogErrorTransfer::carregarChaveEmpresa()
{
    const std::unique_ptr<TTrivoDataSet> ds = TDatasetUtil::openSQL(*Ftransacao, FAjustes.sqlChaveEmpresa);
    if (ds->IsEmpty() || ds->getFieldCount() == 0 || ds->getField(0).getIsNull())
        throw std::runtime_error(fmt::sprintf("Chave da empresa não encontrada no banco %s", FBanco->getDescricao()));
    FChaveEmpresa = ds->getField(0).getAsString();
}

// Runs before every wait, on the worker's thread. A batch allocates and frees a few MiB per
// block (the query result, the document, the client's fetch buffers), a look for pending rows
// or a registration of the events a little: the allocator keeps the freed pages for the next
// use; going idle they go back to the system, with what the upload left in the thread's own
// library state, so an idle service holds what idle needs, not the peak of its last burst.
// Trimming takes the allocator's locks briefly, so only after such work, not after a liveness
// check. The thread's stack likewise, after anything: the attach, the document, the upload and
// the client's calls went deep, and the thread now waits with a few frames.
void TProcessaLogErrorTransfer::devolverMemoriaOciosa() noexcept
{
    if (FMemoriaUsada) {
        liberarEstadoEnvioDaThread();
        malloc_trim(0);
    }
    FMemoriaUsada = false;
    pilha::devolverNaoUsada();
}

void TProcessaLogErrorTransfer::executar(IExecucao& execucao)
{
    FExecucao = &execucao;
    FProximaVerificacao = TRelogio::now() + (FRodizio ? FRodizio->primeiraEspera(FIntervaloVerificacao)
                                                      : std::chrono::milliseconds(FIntervaloVerificacao));
    bool entregue = false;
    if (pausado()) FNotificado = true;  // the first batch waits for the continue
    else entregue = executarLote();
    if (!FMotivoPerda) registrarEventos();
    // A row committed after the first batch's last look and before the registration posted its
    // event to nobody: one look now takes it, instead of leaving it for the next insert. After a
    // failed batch the pending rows are the new attempt's (or, without retries, the next insert's).
    if (entregue && !FMotivoPerda && FModoEntrega == TModoEntrega::porEventos) consultarPendentes();
    while (!getTerminated() && !FMotivoPerda) {
        devolverMemoriaOciosa();
        esperarTrabalho();
        if (getTerminated()) break;
        if (FEventosPerdidos.exchange(false)) {
            tratarEventosPerdidos();
            continue;
        }
        if (pausado() || FEmPausa) {
            segurarPausa();
            if (FEmPausa) continue;
        }
        const TRelogio::time_point agora = TRelogio::now();
        // While a new attempt waits, notifications start nothing: the attempt takes their rows.
        const bool emEspera = FProximaTentativa && agora < *FProximaTentativa;
        const bool devido = FProximaTentativa && !emEspera;
        const auto recusado = proximoRecusadoDevido();
        const bool recusadoDevido = !emEspera && recusado && agora >= *recusado;
        const bool porConsulta = FModoEntrega == TModoEntrega::porConsulta;
        if (devido || recusadoDevido || (!emEspera && FNotificado)) {
            FNotificado = false;  // this batch takes the rows of every notification so far
            if (rearmarEventos()) executarLote();
        } else if (porConsulta && agora >= FProximoRegistroEventos) {
            tentarEventosDeNovo();
        } else if (porConsulta && agora >= FProximaConsulta) {
            consultarPendentes();
        } else if (FAutoReparo && !porConsulta && (agora >= FProximaVerificacao || FPingarJa)) {
            verificarConexao();
        }
    }
    encerrarEventos();  // waits for a handler call in progress, which only signals this thread
    if (FMotivoPerda && FAutoReparo) FAoPerderConexao(*FMotivoPerda);
}

// After a notification the listener's wait stays over until it is queued again: that happens
// before every batch, so that rows inserted while the batch runs bring another notification.
// A wait that cannot be queued is a lost event channel: false, and the loop handles it as one.
bool TProcessaLogErrorTransfer::rearmarEventos()
{
    if (FModoEntrega == TModoEntrega::porConsulta || !FeventAlert->getRegistered()) return true;
    try {
        limitado([this] {
            FeventAlert->reenfileirar();
            return 0;
        });
        return true;
    } catch (const std::exception& e) {
        tratarFalhaEventos(e.what());
        return false;
    }
}

// Sleeps until there is something to do: a notification (unless a new attempt waits), a lost
// event channel, a stop, or the time of a new attempt, of a refused row, of a look for
// pending rows, of a registration of the events or of the liveness check.
void TProcessaLogErrorTransfer::esperarTrabalho()
{
    TRelogio::time_point prazo = TRelogio::now() + std::chrono::hours(24);
    if (FProximaTentativa) prazo = std::min(prazo, *FProximaTentativa);
    if (const auto recusado = proximoRecusadoDevido())  // not before a new attempt that waits
        prazo = std::min(prazo, std::max(*recusado, FProximaTentativa.value_or(*recusado)));
    if (FModoEntrega == TModoEntrega::porConsulta) prazo = std::min({prazo, FProximaConsulta, FProximoRegistroEventos});
    else if (FAutoReparo) prazo = std::min(prazo, FProximaVerificacao);
    // Another connection to the server was found lost: this one checks at once, unless it
    // holds a pause or looks for rows instead (which is its check).
    const bool pingarJa = FAutoReparo && FModoEntrega == TModoEntrega::porEventos && !FEmPausa;
    // Holding a pause, nothing that is due may start: only the end of the pause or a lost event
    // channel ends the wait. A change of the pause not yet held or released ends it at once;
    // whoever changes the pause wakes this thread.
    const bool emPausa = FEmPausa;
    if (emPausa) prazo = TRelogio::now() + std::chrono::hours(24);
    const bool emEspera = FProximaTentativa.has_value() || emPausa;
    FExecucao.load()->aguardarAte(prazo, [this, emEspera, emPausa, pingarJa] {
        return (!emEspera && FNotificado.load()) || FEventosPerdidos.load() || pausado() != emPausa ||
               (pingarJa && FPingarJa.load());
    });
}

std::optional<TProcessaLogErrorTransfer::TRelogio::time_point> TProcessaLogErrorTransfer::proximoRecusadoDevido() const
{
    std::optional<TRelogio::time_point> proximo;
    for (const auto& [id, quando] : FRecusados)
        if (!proximo || quando < *proximo) proximo = quando;
    return proximo;
}

// A pause holds the transfer: no block starts (the one in progress has finished and was
// marked), notifications are counted. Once it is over, the worker says so and what waited.
void TProcessaLogErrorTransfer::segurarPausa()
{
    if (pausado() && !FEmPausa) {
        FEmPausa = true;
        logInfo("Transferência pausada");
        const TSituacaoProcesso anterior = FSituacao;
        const std::string motivo = FMotivoSituacao;
        relatar(TSituacaoProcesso::pausado);
        FSituacao = anterior;  // what the database shows again after the pause
        FMotivoSituacao = motivo;
    } else if (!pausado() && FEmPausa) {
        FEmPausa = false;
        logInfo(fmt::format("Transferência retomada ({} eventos durante a pausa)", FEventosNaPausa.exchange(0)));
        relatar(FSituacao, FMotivoSituacao);
    }
}

void TProcessaLogErrorTransfer::relatar(TSituacaoProcesso situacao, const std::string& motivo)
{
    FSituacao = situacao;
    FMotivoSituacao = motivo;
    if (!FAoRelatar) return;
    try {
        FAoRelatar(situacao, motivo);
    } catch (...) {  // the owner's view is not this database's business
    }
}

// One export and what follows it: the schedule of a new attempt after a failure, or the end
// of the worker when the failure was the connection's.
bool TProcessaLogErrorTransfer::executarLote()
{
    FMemoriaUsada = true;
    FProximaTentativa.reset();
    bool sucesso = false;
    try {
        sucesso = processar();
    } catch (const std::exception& e) {
        // The transaction could not even be started (processar logged nothing): a lost
        // connection, or the log itself.
        perderConexao(e.what());
        return false;
    }
    FProximaVerificacao = TRelogio::now() + periodoPing();
    if (sucesso) {
        // Rows the endpoint keeps refusing are uploads that fail, whatever went out around them.
        if (!FRecusados.empty()) relatar(TSituacaoProcesso::emFalha, fmt::format("envio recusado {}", FStatusRecusa));
        else relatar(FModoEntrega == TModoEntrega::porConsulta ? TSituacaoProcesso::ativoSemEventos : TSituacaoProcesso::ativo);
        if (FNovaTentativa.getFalhas() > 0) FLog->recuperacao("[" + FBanco->getDescricao() + "] Exportação restabelecida");
        FNovaTentativa.reiniciar();
        return true;
    }
    if (FAutoReparo && !conexaoViva()) {
        perderConexao(FFalhaLote);
        return false;
    }
    agendarNovaTentativa();
    return false;
}

void TProcessaLogErrorTransfer::agendarNovaTentativa()
{
    if (!FNovaTentativa.getAtiva()) return;
    const std::chrono::seconds espera = FNovaTentativa.falhou();
    FProximaTentativa = TRelogio::now() + espera;
    logInfo(fmt::sprintf("Nova tentativa de exportação às %s", horaDaProximaTentativa(espera)));
}

bool TProcessaLogErrorTransfer::conexaoViva()
{
    try {
        limitado([this] {
            Fdatabase->Ping();
            return 0;
        });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The wait of what is tried only now and then: a refused row, the event channel.
std::chrono::seconds TProcessaLogErrorTransfer::intervaloMaximo() const
{
    return std::max(FNovaTentativa.getMaximo(), std::chrono::seconds(1));
}

// The idle check: no statement, one round trip.
void TProcessaLogErrorTransfer::verificarConexao()
{
    FPingarJa = false;
    try {
        limitado([this] {
            Fdatabase->Ping();
            return 0;
        });
        FProximaVerificacao = TRelogio::now() + periodoPing();
    } catch (const std::exception& e) {
        perderConexao(e.what());
    }
}

// With an owner that replaces lost workers, the thread ends and the owner is told (and
// logs it); otherwise the old behaviour: one line, and the thread ends.
void TProcessaLogErrorTransfer::perderConexao(const std::string& motivo)
{
    FMotivoPerda = motivo;
    alertarServidor();
    if (!FAutoReparo)
        logErro(fmt::sprintf("Processo do banco %s interrompido: %s", FBanco->getDescricao(), motivo));
}

// A lost connection may be a lost link: the other connections to the server check theirs now
// rather than at their turn.
void TProcessaLogErrorTransfer::alertarServidor()
{
    if (FRodizio) FRodizio->alertar(FIntervaloVerificacao);
}

void TProcessaLogErrorTransfer::encerrarEventos() noexcept
{
    try {
        limitado([this] {
            FeventAlert->UnRegisterEvents();
            return 0;
        });
    } catch (...) {  // a broken connection: closing the worker releases the rest
    }
}

// The events are registered after the first batch. A registration that fails while the
// database can still be attached is the server's auxiliary port out of reach (a firewall
// that lets only the main port pass): the worker then looks for pending rows itself.
void TProcessaLogErrorTransfer::registrarEventos()
{
    FMemoriaUsada = true;
    try {
        limitado([this] {
            FeventAlert->RegisterEvents();
            return 0;
        });
    } catch (const std::exception& e) {
        if (conexaoViva() || reconectar()) passarAConsultar(e.what());
        else perderConexao(e.what());
    }
}

// The client gives up the whole attachment when the event channel's own connection fails
// ("Failed to establish a secondary connection for event processing"): only a new
// attachment tells that from a lost connection. The company key stays as it was loaded.
bool TProcessaLogErrorTransfer::reconectar()
{
    fecharConexao();
    try {
        conectar(TChaveEmpresa::manter);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Event delivery has ended. With the connection alive, the event channel alone failed.
void TProcessaLogErrorTransfer::tratarEventosPerdidos()
{
    std::string motivo;
    {
        std::lock_guard trava(FTravaMotivo);
        motivo = FMotivoEventos;
    }
    encerrarEventos();  // delivery has ended; release its wait
    if (conexaoViva()) {
        passarAConsultar(motivo);
    } else if (FAutoReparo) {
        FMotivoPerda = motivo;
        alertarServidor();
    } else {
        logErro(fmt::sprintf("Recepção de eventos do banco %s interrompida: %s", FBanco->getDescricao(), motivo));
    }
}

void TProcessaLogErrorTransfer::passarAConsultar(const std::string& motivo)
{
    const TRelogio::time_point agora = TRelogio::now();
    FProximoRegistroEventos = agora + intervaloMaximo();
    if (FModoEntrega == TModoEntrega::porConsulta) return;  // said once, when it began
    FModoEntrega = TModoEntrega::porConsulta;
    FProximaConsulta = agora + FIntervaloVerificacao;
    logErro(fmt::sprintf("Eventos do banco %s indisponíveis: as linhas pendentes serão procuradas a cada %d s. "
                         "Para receber eventos, fixe RemoteAuxPort no firebird.conf do servidor e libere essa porta "
                         "no firewall. Causa: %s",
                         FBanco->getDescricao(), static_cast<int>(FIntervaloVerificacao.count()), motivo));
    FNotificado = true;  // rows inserted since the last batch
    if (FSituacao == TSituacaoProcesso::ativo) relatar(TSituacaoProcesso::ativoSemEventos);
}

void TProcessaLogErrorTransfer::tentarEventosDeNovo()
{
    FMemoriaUsada = true;
    FProximoRegistroEventos = TRelogio::now() + intervaloMaximo();
    try {
        limitado([this] {
            FeventAlert->RegisterEvents();
            return 0;
        });
    } catch (const std::exception& e) {
        if (!conexaoViva() && !reconectar()) perderConexao(e.what());
        return;
    }
    FModoEntrega = TModoEntrega::porEventos;
    FProximaVerificacao = TRelogio::now() + periodoPing();
    // The end of an outage: the journal hears of it too.
    FLog->recuperacao(fmt::sprintf("[%s] Eventos do banco %s restabelecidos", FBanco->getDescricao(), FBanco->getDescricao()));
    FNotificado = true;  // rows inserted since the last look
    if (FSituacao == TSituacaoProcesso::ativoSemEventos) relatar(TSituacaoProcesso::ativo);
}

// One indexed query: a pending row that is not a refused one starts a batch.
void TProcessaLogErrorTransfer::consultarPendentes()
{
    FMemoriaUsada = true;
    FProximaConsulta = TRelogio::now() + FIntervaloVerificacao;
    try {
        const bool haPendentes = limitado([this] {
            if (!Ftransacao->getActive()) Ftransacao->StartTransaction();
            const bool ha = !TDatasetUtil::openSQL(*Ftransacao, cSqlHaPendentes + condicaoForaDosRecusados())->IsEmpty();
            Ftransacao->Commit();
            return ha;
        });
        if (haPendentes) FNotificado = true;
    } catch (const std::exception& e) {
        desfazerTransacao();
        if (conexaoViva()) logErro(fmt::sprintf("Falha ao procurar linhas pendentes no banco %s: %s", FBanco->getDescricao(), e.what()));
        else perderConexao(e.what());
    }
}

// Runs on the client's event thread: it only signals; the batch runs on the worker's thread.
void TProcessaLogErrorTransfer::tratarEvento(const std::string&, std::int32_t eventCount)
{
    if (pausado()) FEventosNaPausa += eventCount;
    FNotificado = true;
    acordar();
}

// Runs on the client's event thread (or on the worker's, when a wait cannot be queued again)
// once delivery has ended for good (a lost connection); it only signals. An owner that
// replaces the worker hears of it through the worker's end; otherwise, without a line here,
// the database would go quiet unnoticed.
void TProcessaLogErrorTransfer::tratarFalhaEventos(const std::string& mensagem)
{
    {
        std::lock_guard trava(FTravaMotivo);
        FMotivoEventos = mensagem;
    }
    FEventosPerdidos = true;
    acordar();
}

// True when every pending row went out but the refused ones. A failure is logged here and
// leaves its block pending; only a failure to begin (the first line, the transaction) leaves
// by an exception.
bool TProcessaLogErrorTransfer::processar()
{
    logInfo("Processando");
    limitado([this] {
        if (Ftransacao->getActive()) Ftransacao->Rollback();
        Ftransacao->StartTransaction();
        return 0;
    });
    try {
        reenviarBlocoPendente();
        reenviarRecusados();
        exportarPendentes();
        limitado([this] {
            if (Ftransacao->getActive()) Ftransacao->Commit();
            return 0;
        });
        logInfo("Processado com sucesso");
        return true;
    } catch (const std::exception& e) {
        desfazerTransacao();
        relatar(TSituacaoProcesso::emFalha, resumirFalha(e));
        FFalhaLote = e.what();
        logErro(fmt::sprintf("Falha ao processar banco %s: %s", FBanco->getDescricao(), FFalhaLote));
        return false;
    }
}

// A block's rows, each text read in the character set it is stored in.
std::unique_ptr<TTrivoDataSet> TProcessaLogErrorTransfer::abrirBloco(const std::string& sql)
{
    auto ds = std::make_unique<TTrivoDataSet>();
    TDataSetOptions opcoes = ds->getOptions();
    opcoes.erase(TDataSetOption::poTrimCharFields);
    ds->setOptions(std::move(opcoes));
    ds->setTransaction(Ftransacao);
    ds->setDatabase(Fdatabase.get());
    ds->setCharsetColunas(FCharsetColunas);
    ds->setSelectSQL(sql);
    ds->Open();
    return ds;
}

// The pending rows that also meet condicao (" AND ..."), at most linhas of them, by ID.
std::string TProcessaLogErrorTransfer::sqlBloco(const std::string& condicao, std::size_t linhas) const
{
    return fmt::format("{}{} ORDER BY ID ROWS {}", FSqlPendentes, condicao, linhas);
}

// The block of the failed attempt, again: its rows still pending, in ID order. The same rows
// give the same key; when some were marked or deleted meanwhile, what is left is a new block.
// Rows that committed meanwhile, lower IDs included, wait for the blocks after it.
void TProcessaLogErrorTransfer::reenviarBlocoPendente()
{
    if (!FBlocoPendente) return;
    const std::string sql =
        sqlBloco(" AND ID IN (" + listaDeIds(FBlocoPendente->begin(), FBlocoPendente->end()) + ")", cLinhasPorBloco);
    const std::unique_ptr<TTrivoDataSet> ds = limitado([&] { return abrirBloco(sql); });
    FBlocoPendente.reset();
    if (ds->IsEmpty()) return;
    const std::vector<std::int32_t> ids = lerIds(*ds);
    (void)entregar(*ds, ids, 0, ids.size());
}

// Each refused row whose time has come goes alone; one no longer pending is forgotten.
void TProcessaLogErrorTransfer::reenviarRecusados()
{
    const TRelogio::time_point agora = TRelogio::now();
    std::vector<std::int32_t> devidos;
    for (const auto& [id, quando] : FRecusados)
        if (quando <= agora) devidos.push_back(id);
    for (const std::int32_t id : devidos) {
        if (getTerminated()) return;
        const std::string sql = sqlBloco(" AND ID = " + std::to_string(id), 1);
        const std::unique_ptr<TTrivoDataSet> ds = limitado([&] { return abrirBloco(sql); });
        if (ds->IsEmpty()) {
            FRecusados.erase(id);
            continue;
        }
        if (entregar(*ds, {id}, 0, 1)) {
            FRecusados.erase(id);
            // The end of a refusal: the journal hears of it too.
            FLog->recuperacao(fmt::sprintf("[%s] Registro %d, recusado antes, foi aceito pelo endpoint",
                                           FBanco->getDescricao(), id));
        }
    }
}

// One block per pass: document, upload, marks. A stop request ends the loop only between
// blocks, so an upload in progress is finished and its rows marked.
void TProcessaLogErrorTransfer::exportarPendentes()
{
    bool haviaLinhas = false;
    do {
        const std::string sql = sqlBloco(condicaoForaDosRecusados(), cLinhasPorBloco);
        const std::unique_ptr<TTrivoDataSet> ds = limitado([&] { return abrirBloco(sql); });
        haviaLinhas = !ds->IsEmpty();
        if (haviaLinhas) {
            const std::vector<std::int32_t> ids = lerIds(*ds);
            (void)entregar(*ds, ids, 0, ids.size());
        }
    } while (haviaLinhas && !getTerminated() && !pausado());
    if (haviaLinhas && pausado()) FNotificado = true;  // the rest goes out after the pause
}

// The refused rows, left out by ID. Past cMaximoExcluidos the lowest are named (blocks
// begin with the lowest pending ID); a higher refused row may then reach a block again, is
// refused again and is split off once more, without a new line.
std::string TProcessaLogErrorTransfer::condicaoForaDosRecusados() const
{
    std::vector<std::int32_t> ids;
    for (const auto& [id, quando] : FRecusados) {
        if (ids.size() == cMaximoExcluidos) break;
        ids.push_back(id);
    }
    std::string condicao;
    for (std::size_t i = 0; i < ids.size(); i += cExcluidosPorPredicado) {
        const auto fim = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + cExcluidosPorPredicado));
        condicao += " AND ID NOT IN (" + listaDeIds(ids.begin() + static_cast<std::ptrdiff_t>(i), fim) + ")";
    }
    return condicao;
}

// The rows [inicio, fim) of ds as one document, marked once it got its 200. The endpoint
// refusing it for good splits it in halves, each its own document under its own key, down to
// the refused rows alone; any other failure leaves the block to be sent again as it is.
// False when some row was refused.
bool TProcessaLogErrorTransfer::entregar(TDataSet& ds, const std::vector<std::int32_t>& ids, std::size_t inicio,
                                         std::size_t fim)
{
    const std::vector<std::int32_t> bloco(ids.begin() + static_cast<std::ptrdiff_t>(inicio),
                                          ids.begin() + static_cast<std::ptrdiff_t>(fim));
    FBlocoPendente = bloco;
    try {
        enviarBloco(ds, inicio, bloco);
        marcarImportados(bloco);
        FBlocoPendente.reset();
        return true;
    } catch (const TFalhaEnvio& falha) {
        if (!falha.getRecusaDefinitiva()) throw;
        FBlocoPendente.reset();
        if (bloco.size() == 1) {
            registrarRecusa(bloco.front(), falha);
            return false;
        }
    }
    if (getTerminated()) return false;  // the parts not sent stay pending for the next worker
    const std::size_t meio = inicio + (fim - inicio) / 2;
    const bool primeira = entregar(ds, ids, inicio, meio);
    return entregar(ds, ids, meio, fim) && primeira;
}

// A row refused alone stays pending: one line when it is first refused, then a new attempt
// alone every intervaloNovaTentativaMaximo, without a further line while it is refused.
void TProcessaLogErrorTransfer::registrarRecusa(std::int32_t id, const TFalhaEnvio& recusa)
{
    const std::chrono::seconds espera = intervaloMaximo();
    const bool nova = FRecusados.find(id) == FRecusados.end();
    FRecusados[id] = TRelogio::now() + espera;
    FStatusRecusa = recusa.getStatus();
    if (!nova) return;
    const std::string resposta = recusa.getResposta().empty() ? recusa.what() : recusa.getResposta();
    logErro(fmt::sprintf("Registro %d recusado pelo endpoint (%d): %s; fica pendente, nova tentativa às %s", id,
                         static_cast<int>(recusa.getStatus()), resposta, horaDaProximaTentativa(espera)));
}

// Streamed into the file row by row rather than built in memory first: the document never
// costs more memory than the block's rows already do. The name is taken exclusively first,
// so no other worker's document is ever replaced.
std::unique_ptr<TArquivoDocumento> TProcessaLogErrorTransfer::gerarXml(TDataSet& ds, std::size_t inicio,
                                                                       std::size_t fim)
{
    std::vector<TCampoDocumento> campos;
    campos.reserve(cColunasDocumento.size());
    for (const TColunaDocumento& coluna : cColunasDocumento)
        campos.push_back({&ds.FieldByName(coluna.coluna), ds.FindField(std::string(coluna.coluna) + cSufixoInicio)});
    const TField& id = ds.FieldByName("ID");

    std::unique_ptr<TArquivoDocumento> arquivo = criarArquivoDocumento(prepararDiretorioDocumentos());
    TEscritorDocumento escritor(*arquivo);
    escritor.declaracao();
    escritor.abrir("trivoLogError");
    escreverEmpresa(escritor);
    escritor.abrir("logErrors");
    const auto limite = static_cast<std::size_t>(FAjustes.tamanhoMaximoTexto);
    ds.setRecNo(static_cast<int>(inicio) + 1);
    for (std::size_t linha = inicio; linha < fim && !ds.Eof(); ++linha, ds.Next())
        escreverLinha(escritor, campos, id, limite);
    escritor.fechar("logErrors");
    escritor.fechar("trivoLogError");
    escritor.concluir();
    return arquivo;
}

void TProcessaLogErrorTransfer::escreverEmpresa(TEscritorDocumento& escritor)
{
    escritor.abrir("empresa");
    escritor.elemento("chaveEmpresa", FChaveEmpresa);
    escritor.elemento("cnpjEmpresa", FConfiguracao->getCnpjEmpresa());
    escritor.fechar("empresa");
}

// One logError; a text cut at the limit gets an info line naming the row and the column.
void TProcessaLogErrorTransfer::escreverLinha(TEscritorDocumento& escritor, const std::vector<TCampoDocumento>& campos,
                                              const TField& id, std::size_t limite)
{
    escritor.abrir("logError");
    for (std::size_t i = 0; i < cColunasDocumento.size(); ++i) {
        const std::size_t omitidos =
            escreverValor(escritor, cColunasDocumento[i], *campos[i].campo, campos[i].inicio, limite);
        if (omitidos > 0)
            logInfo(fmt::format("Texto da coluna {} do registro {} cortado em {} caracteres ({} caracteres omitidos)",
                                cColunasDocumento[i].coluna, id.getAsInteger(), limite, omitidos));
    }
    escritor.fechar("logError");
}

void TProcessaLogErrorTransfer::enviarArquivo(std::unique_ptr<TArquivoDocumento> arquivo,
                                              const std::string& chaveIdempotencia)
{
    TPedidoEnvio pedido = parametrosConexao::pedidoEnvio(*FConfiguracao, FAjustes);
    pedido.chaveIdempotencia = chaveIdempotencia;
    enviarArquivoLogError(std::move(arquivo), pedido);  // removes the document on every path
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

// The block's document, written and uploaded on this thread; the upload deletes it on every
// path. The block's key comes from its IDs, so a block sent again after a lost answer, by this
// worker or the next process, carries the same.
void TProcessaLogErrorTransfer::enviarBloco(TDataSet& ds, std::size_t inicio, const std::vector<std::int32_t>& ids)
{
    enviarArquivo(gerarXml(ds, inicio, inicio + ids.size()), chaveIdempotencia(FChaveEmpresa, *FBanco, ids));
}

// Runs only after the upload returned normally (status 200): a row leaves the pending set only
// once the endpoint has its document. One statement per cMarcasPorComando rows and one commit
// for the block: either every row of the block is marked or none is.
void TProcessaLogErrorTransfer::marcarImportados(const std::vector<std::int32_t>& ids)
{
    try {
        limitado([&] {
            if (!Ftransacao->getActive()) Ftransacao->StartTransaction();  // a refused part rolled back
            executarMarcas(ids);
            Ftransacao->Commit();
            return 0;
        });
    } catch (...) {
        desfazerTransacao();
        throw;
    }
}

// One statement per cMarcasPorComando rows, each run at once (one round trip, nothing kept on
// the client: a statement of 500 parameters prepared per connection held its descriptions in
// the client library's memory, which it never gives back). A statement that fails changes no
// row (Firebird undoes a failed statement as a whole) and the caller rolls back the block's
// transaction, so either every row of the block is marked or none is.
void TProcessaLogErrorTransfer::executarMarcas(const std::vector<std::int32_t>& ids)
{
    for (std::size_t inicio = 0; inicio < ids.size(); inicio += cMarcasPorComando) {
        const auto primeiro = ids.begin() + static_cast<std::ptrdiff_t>(inicio);
        const auto fim = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), inicio + cMarcasPorComando));
        Ftransacao->executarImediato("UPDATE LOGERROR SET IMPORTADO = 'S' WHERE ID IN (" + listaDeIds(primeiro, fim) + ")");
    }
}

// A rollback that fails (the connection is gone) must not hide the error that led here.
void TProcessaLogErrorTransfer::desfazerTransacao() noexcept
{
    try {
        limitado([this] {
            if (Ftransacao->getActive()) Ftransacao->Rollback();
            return 0;
        });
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
