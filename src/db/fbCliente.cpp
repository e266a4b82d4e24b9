/*
 * Wraps the Firebird 3 OO client API: it loads the client library once per path, turns error
 * statuses into std::runtime_error, converts text between server character sets and UTF-8 through
 * iconv, maps dates to a day-count TDateTime, and runs statements. A TComando prepares SQL on a
 * TConexao and builds an input message from TVariant values in montarEntrada, writing blob
 * parameters to the server first. It then either opens a cursor (abrir, then buscar per row) or
 * executes once. Each row lands in FBufferSaida, which valorSaida decodes using the column layout
 * cached by lerColunas. The prepare, open, fetch, execute and blob segment calls report to
 * TConexao::respondeu.
 */
#include "fbCliente.h"

#include <dlfcn.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "untUtf8.h"

namespace trivoFb {

using namespace Firebird;

namespace {

constexpr ISC_DATE cDiasAte1899 = 15018;  // 1858-11-17 to 1899-12-30
// Firebird times count 1/10000 s, so a day holds 86400 * 10000 of them; a TIME of 432000000 is
// half a day.
constexpr double cUnidadesPorDia = 864000000.0;
// Largest piece sent or read per blob segment call; also the size of the read buffer in lerBlob.
constexpr unsigned cTamanhoSegmento = 32768;

// Maps the server's charset id to its Firebird name, its iconv name and its widest character in
// bytes. A null iconv name means TConversor::doCharset gives no converter, so the bytes pass
// through as they are. The id is not the index: lookups scan the table.
const TCharset cCharsets[] = {
    {0, "NONE", nullptr, 1},
    {1, "OCTETS", nullptr, 1},
    {2, "ASCII", nullptr, 1},
    {3, "UNICODE_FSS", nullptr, 3},
    {4, "UTF8", nullptr, 4},
    {5, "SJIS_0208", "SJIS", 2},
    {6, "EUCJ_0208", "EUC-JP", 2},
    {9, "DOS737", "CP737", 1},
    {10, "DOS437", "CP437", 1},
    {11, "DOS850", "CP850", 1},
    {12, "DOS865", "CP865", 1},
    {13, "DOS860", "CP860", 1},
    {14, "DOS863", "CP863", 1},
    {15, "DOS775", "CP775", 1},
    {16, "DOS858", "CP858", 1},
    {17, "DOS862", "CP862", 1},
    {18, "DOS864", "CP864", 1},
    {21, "ISO8859_1", "ISO-8859-1", 1},
    {22, "ISO8859_2", "ISO-8859-2", 1},
    {23, "ISO8859_3", "ISO-8859-3", 1},
    {34, "ISO8859_4", "ISO-8859-4", 1},
    {35, "ISO8859_5", "ISO-8859-5", 1},
    {36, "ISO8859_6", "ISO-8859-6", 1},
    {37, "ISO8859_7", "ISO-8859-7", 1},
    {38, "ISO8859_8", "ISO-8859-8", 1},
    {39, "ISO8859_9", "ISO-8859-9", 1},
    {40, "ISO8859_13", "ISO-8859-13", 1},
    {44, "KSC_5601", "EUC-KR", 2},
    {45, "DOS852", "CP852", 1},
    {46, "DOS857", "CP857", 1},
    {47, "DOS861", "CP861", 1},
    {48, "DOS866", "CP866", 1},
    {49, "DOS869", "CP869", 1},
    {51, "WIN1250", "WINDOWS-1250", 1},
    {52, "WIN1251", "WINDOWS-1251", 1},
    {53, "WIN1252", "WINDOWS-1252", 1},
    {54, "WIN1253", "WINDOWS-1253", 1},
    {55, "WIN1254", "WINDOWS-1254", 1},
    {56, "BIG_5", "BIG5", 2},
    {57, "GB_2312", "EUC-CN", 2},
    {58, "WIN1255", "WINDOWS-1255", 1},
    {59, "WIN1256", "WINDOWS-1256", 1},
    {60, "WIN1257", "WINDOWS-1257", 1},
    {63, "KOI8R", "KOI8-R", 1},
    {64, "KOI8U", "KOI8-U", 1},
    {65, "WIN1258", "WINDOWS-1258", 1},
    {66, "TIS620", "TIS-620", 1},
    {67, "GBK", "GBK", 2},
    {68, "CP943C", "IBM943", 2},
    {69, "GB18030", "GB18030", 4},
};

// The low bit of a Firebird type code flags a nullable column; clearing it gives one code for both
// forms, so the switches below need only the even code.
unsigned tipoBase(unsigned tipo) noexcept
{
    return tipo & ~1u;
}

bool ehTexto(unsigned tipo) noexcept
{
    return tipo == SQL_TEXT || tipo == SQL_VARYING;
}

// memcpy rather than a cast: message offsets carry no alignment promise and the buffer is raw
// bytes.
template <class T> T lerBinario(const unsigned char* origem) noexcept
{
    T valor;
    std::memcpy(&valor, origem, sizeof valor);
    return valor;
}

template <class T> void gravarBinario(unsigned char* destino, T valor) noexcept
{
    std::memcpy(destino, &valor, sizeof valor);
}

// Cuts a CHAR value of a multi-byte set, which the server pads to its byte length, to its
// declared number of characters.
void limitarCaracteres(std::string& texto, std::size_t caracteres)
{
    // Counts UTF-8 lead bytes, those not of the form 10xxxxxx. On reaching the lead byte of
    // character number caracteres+1, it cuts before it. With caracteres 2 and the bytes of "aé  "
    // (a, C3 A9, space, space), leads sit at 0, 1 and 3, so the text is cut at byte 3 to "aé". A
    // text with no more characters than that is left unchanged.
    std::size_t contados = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80 && contados++ == caracteres) {
            texto.resize(i);
            return;
        }
    }
}

double escalar(std::int64_t valor, int escala) noexcept
{
    // A NUMERIC/DECIMAL stored as an integer with a negative scale: 12345 with scale -2 gives
    // 123.45, as a double and so subject to its rounding.
    return static_cast<double>(valor) * std::pow(10.0, escala);
}

// Sets every attribute of input slot i, so no subtype or scale left from the declared parameter
// survives into the rebuilt message.
void definirTipo(IMetadataBuilder* builder, TStatusFirebird& st, unsigned i, unsigned tipo, unsigned tamanho,
                 unsigned charset = 0)
{
    builder->setType(&st, i, tipo);
    builder->setSubType(&st, i, 0);
    builder->setLength(&st, i, tamanho);
    builder->setScale(&st, i, 0);
    builder->setCharSet(&st, i, charset);
}

ISC_QUAD gravarBlob(TConexao& conexao, ITransaction* transacao, const std::string& dados)
{
    // Creates the blob in the caller's transaction and fills it in slices of at most
    // cTamanhoSegmento bytes. For example, 70000 bytes go as 32768, 32768 and 4464. An empty
    // string writes no segment and still yields an id for an empty blob. The returned id is what
    // the input message carries in the parameter's slot.
    TStatusFirebird st(conexao.master);
    ISC_QUAD id{};
    TFbRef<IBlob> blob(conexao.attachment->createBlob(&st, transacao, &id, 0, nullptr));
    for (std::size_t pos = 0; pos < dados.size(); pos += cTamanhoSegmento) {
        const auto tamanho = static_cast<unsigned>(std::min<std::size_t>(cTamanhoSegmento, dados.size() - pos));
        blob->putSegment(&st, tamanho, dados.data() + pos);
        conexao.respondeu();
    }
    blob->close(&st);
    (void)blob.release();  // close frees the interface
    return id;
}

// The blob's length in bytes, from the server; 0 when it does not say.
std::size_t tamanhoBlob(IBlob* blob, TStatusFirebird& st)
{
    // The info reply is the item code, a 2-byte little-endian length, then the value in that many
    // bytes. A length above 8 cannot fit the 64-bit result and is treated as unknown.
    const unsigned char item = isc_info_blob_total_length;
    unsigned char resposta[16] = {};
    blob->getInfo(&st, 1, &item, sizeof resposta, resposta);
    if (resposta[0] != isc_info_blob_total_length) return 0;
    const auto tamanho = static_cast<std::size_t>(inteiroDaInformacao(resposta + 1, 2));
    if (tamanho == 0 || tamanho > 8) return 0;
    return static_cast<std::size_t>(inteiroDaInformacao(resposta + 3, tamanho));
}

std::string lerBlob(TConexao& conexao, ITransaction* transacao, ISC_QUAD id)
{
    // Reads until getSegment returns anything other than OK (a whole segment) or SEGMENT (the
    // buffer filled before the segment ended). The end of the blob thus ends the loop.
    TStatusFirebird st(conexao.master);
    TFbRef<IBlob> blob(conexao.attachment->openBlob(&st, transacao, &id, 0, nullptr));
    std::string dados;
    std::vector<char> segmento(cTamanhoSegmento);
    for (int segmentos = 0;; ++segmentos) {
        unsigned lidos = 0;
        const int resultado = blob->getSegment(&st, cTamanhoSegmento, segmento.data(), &lidos);
        conexao.respondeu();
        if (resultado != IStatus::RESULT_OK && resultado != IStatus::RESULT_SEGMENT) break;
        // A text of one segment costs no round trip for its length; a longer one is reserved
        // whole at its second: growing by doubling would hold up to twice a large text, and
        // copy it.
        if (segmentos == 1) dados.reserve(std::max(tamanhoBlob(blob.get(), st), dados.size() + lidos));
        dados.append(segmento.data(), lidos);
    }
    blob->close(&st);
    (void)blob.release();
    return dados;
}

}  // namespace

// ---------------------------------------------------------------- status and library

TStatusFirebird::TStatusFirebird(IMaster* master) : BaseStatusWrapper(master->getStatus()), FUtil(master->getUtilInterface())
{
}

// Gives the status object back to the client library when the wrapper goes out of scope.
TStatusFirebird::~TStatusFirebird()
{
    dispose();
}

// Throws only when the status was touched and holds errors; warnings alone pass. The formatted
// text is capped at 4095 bytes. The status is cleared before the throw so the same wrapper can be
// reused after the exception is caught.
void TStatusFirebird::checkException(TStatusFirebird* status)
{
    if (!status->dirty || !(status->getState() & IStatus::STATE_ERRORS)) return;
    char texto[4096];
    const unsigned tamanho = status->FUtil->formatStatus(texto, sizeof texto - 1, status);
    status->clearException();
    throw std::runtime_error(std::string(texto, std::min<std::size_t>(tamanho, sizeof texto - 1)));
}

// Lives on the client's event thread, which destroys it as it exits.
class TThreadEventos::TSentinela {
public:
    // Runs as the event thread exits, and wakes anyone in aguardarFim.
    ~TSentinela()
    {
        if (FThread) FThread->terminar();
    }
    std::shared_ptr<TThreadEventos> FThread;
};

// The thread_local sentinel ties this object to the calling thread: the first call on a thread
// stores it, and later calls with the same object return at once without locking.
void TThreadEventos::reconhecer(const std::shared_ptr<TThreadEventos>& thread) noexcept
{
    thread_local TSentinela sentinela;
    if (sentinela.FThread == thread) return;
    // One attachment per event thread: a thread that served another one before cannot be,
    // short of the client reusing threads, which 3.0 does not.
    sentinela.FThread = thread;
    std::lock_guard trava(thread->FTrava);
    thread->FConhecida = true;
}

// The flag is set under the lock, so a waiter's predicate cannot miss it. The notify follows after
// the lock is released.
void TThreadEventos::terminar() noexcept
{
    {
        std::lock_guard trava(FTrava);
        FTerminada = true;
    }
    FMudou.notify_all();
}

bool TThreadEventos::getConhecida()
{
    std::lock_guard trava(FTrava);
    return FConhecida;
}

// Gives false at once if no thread ever called reconhecer, since nothing would ever end the wait.
// Otherwise it waits up to limite for terminar and reports whether it came.
bool TThreadEventos::aguardarFim(std::chrono::milliseconds limite)
{
    std::unique_lock trava(FTrava);
    return FConhecida && FMudou.wait_for(trava, limite, [this] { return FTerminada; });
}

IMaster* carregarCliente(const std::string& biblioteca)
{
    // One master per library path, kept for the life of the process. A loaded module is never
    // closed, so the returned pointer stays valid. Two different path strings for the same file
    // are cached separately.
    static std::mutex trava;
    static std::map<std::string, IMaster*> carregados;
    std::lock_guard guarda(trava);
    if (const auto achado = carregados.find(biblioteca); achado != carregados.end()) return achado->second;
    void* modulo = dlopen(biblioteca.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!modulo) {
        throw std::runtime_error("Não foi possível carregar a biblioteca do cliente Firebird " + biblioteca + ": " +
                                 dlerror());
    }
    using TObterMaster = IMaster* (*)();
    const auto obter = reinterpret_cast<TObterMaster>(dlsym(modulo, "fb_get_master_interface"));
    if (!obter) {
        dlclose(modulo);
        throw std::runtime_error("A biblioteca " + biblioteca + " não é um cliente Firebird 3");
    }
    IMaster* master = obter();
    carregados.emplace(biblioteca, master);
    return master;
}

// ---------------------------------------------------------------- character sets

const TCharset* charsetPorId(unsigned id) noexcept
{
    // Linear scan; an id missing from cCharsets gives nullptr, and callers then treat the text as
    // needing no conversion.
    for (const TCharset& charset : cCharsets) {
        if (charset.id == id) return &charset;
    }
    return nullptr;
}

// Case-insensitive: the name is uppercased before it is compared with the Firebird names, so
// "win1252" finds WIN1252.
const TCharset* charsetPorNome(const std::string& nome) noexcept
{
    std::string maiusculo = nome;
    std::transform(maiusculo.begin(), maiusculo.end(), maiusculo.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const TCharset& charset : cCharsets) {
        if (maiusculo == charset.nomeFirebird) return &charset;
    }
    return nullptr;
}

void TConversor::TFechaIconv::operator()(void* descritor) const noexcept { iconv_close(static_cast<iconv_t>(descritor)); }

namespace {

// iconv_open's failure is (iconv_t)-1, not a null pointer: the handle owns only a real one.
void* abrirIconv(const char* para, const char* de, const TCharset& charset)
{
    const iconv_t descritor = iconv_open(para, de);
    if (descritor == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("Conjunto de caracteres sem conversão disponível: ") +
                                 charset.nomeFirebird);
    return descritor;
}

}  // namespace

// Opens both directions at once, so a charset iconv lacks fails here, in construction, rather than
// at the first value.
TConversor::TConversor(const TCharset& charset)
    : FCharset(charset),
      FParaUtf8(abrirIconv("UTF-8", charset.nomeIconv, charset)),
      FDeUtf8(abrirIconv(charset.nomeIconv, "UTF-8", charset))
{
}

// Converted through a small block: a buffer for the worst case (3 bytes per byte) would hold
// three times a large text blob, zero-filled, for as long as the value lives.
std::string TConversor::paraUtf8(const char* dados, std::size_t tamanho)
{
    // The lock serializes use of the shared iconv descriptors. The call with null buffers resets
    // their shift state left from a previous text.
    std::lock_guard trava(FTrava);
    const auto cd = static_cast<iconv_t>(FParaUtf8.get());
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string resultado;
    // For 800 bytes this reserves 904.
    resultado.reserve(tamanho + tamanho / 8 + 4);  // 8-bit texts are mostly ASCII
    char bloco[16384];
    char* entrada = const_cast<char*>(dados);
    std::size_t restante = tamanho;
    while (restante > 0) {
        char* saida = bloco;
        std::size_t livre = sizeof bloco;
        // errno is taken before append, which may allocate and change it. E2BIG only means the
        // block is full: its output is kept and the loop goes round again with the rest.
        const bool concluido = iconv(cd, &entrada, &restante, &saida, &livre) != static_cast<std::size_t>(-1);
        const int erro = errno;
        resultado.append(bloco, static_cast<std::size_t>(saida - bloco));
        if (concluido || erro == E2BIG) continue;
        // EILSEQ (a byte with no mapping) and EINVAL (an incomplete sequence at the end) each skip
        // one input byte and emit U+FFFD, so the conversion never fails. Any other error ends the
        // loop and returns what was converted so far.
        if (erro != EILSEQ && erro != EINVAL) break;
        ++entrada;  // an undefined byte
        --restante;
        resultado.append("\xEF\xBF\xBD");
    }
    return resultado;
}

std::string TConversor::deUtf8(const std::string& texto)
{
    std::lock_guard trava(FTrava);
    const auto cd = static_cast<iconv_t>(FDeUtf8.get());
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Output is sized from the input plus 4 bytes. Any iconv failure, whether a character the set
    // lacks or no room left, throws with the whole text in the message rather than returning a
    // partial result.
    std::string resultado(texto.size() + 4, '\0');
    char* entrada = const_cast<char*>(texto.data());
    std::size_t restante = texto.size();
    char* saida = resultado.data();
    std::size_t livre = resultado.size();
    if (iconv(cd, &entrada, &restante, &saida, &livre) == static_cast<std::size_t>(-1)) {
        throw std::runtime_error(std::string("Não foi possível converter o texto para o conjunto de caracteres ") +
                                 FCharset.nomeFirebird + ": \"" + texto + "\"");
    }
    // livre is what iconv left unwritten, so this trims the string to the bytes produced.
    resultado.resize(resultado.size() - livre);
    return resultado;
}

TConversor* TConversor::doCharset(unsigned charset)
{
    // Ids with no iconv name (NONE, OCTETS, ASCII, UNICODE_FSS, UTF8) and unknown ids get nullptr,
    // which the TConexao helpers read as "pass the bytes through".
    const TCharset* definicao = charsetPorId(charset);
    if (!definicao || !definicao->nomeIconv) return nullptr;
    // Every text value passes here: after the first, a look-up without a lock. A set that
    // iconv lacks throws and is tried again at its next use.
    struct TEntrada {
        std::once_flag feita;
        std::unique_ptr<TConversor> conversor;
    };
    static std::array<TEntrada, std::size(cCharsets)> entradas;
    // The entry is found by the charset's position in cCharsets, so the array and the table stay
    // parallel.
    TEntrada& entrada = entradas[static_cast<std::size_t>(definicao - cCharsets)];
    std::call_once(entrada.feita, [&] { entrada.conversor = std::make_unique<TConversor>(*definicao); });
    return entrada.conversor.get();
}

std::string TConexao::paraUtf8(unsigned charset, std::string dados)
{
    // With no converter, the text is returned as is unless the set is NONE and the bytes are not
    // valid UTF-8. In that case the overload below replaces the invalid sequences.
    if (!TConversor::doCharset(charset) && (charset != cCharsetNone || utf8::valido(dados)))
        return dados;  // no conversion: the text itself, not a copy
    return paraUtf8(charset, dados.data(), dados.size());
}

std::string TConexao::paraUtf8(unsigned charset, const char* dados, std::size_t tamanho)
{
    // A converter's output always comes back as UTF-8. NONE keeps its valid UTF-8 and gets invalid
    // bytes replaced. Any other id without a converter is copied byte for byte.
    if (TConversor* c = TConversor::doCharset(charset)) return c->paraUtf8(dados, tamanho);
    if (charset == cCharsetNone) return utf8::substituirInvalidos(std::string_view(dados, tamanho));
    return std::string(dados, tamanho);
}

// With no converter the UTF-8 text goes out unchanged, which suits a UTF8 or NONE target.
std::string TConexao::deUtf8(unsigned charset, const std::string& texto)
{
    TConversor* c = TConversor::doCharset(charset);
    return c ? c->deUtf8(texto) : texto;
}

// ---------------------------------------------------------------- dates

TDateTime dataHoraDeFirebird(ISC_DATE data, ISC_TIME hora) noexcept
{
    // The result counts days from 1899-12-30, with the time as a fraction of a day. Date 15019 at
    // time 432000000 gives 1.5. Date 15017 at the same time gives -1.5, with the fraction moving
    // away from zero.
    const double dias = static_cast<double>(data - cDiasAte1899);
    const double fracao = hora / cUnidadesPorDia;
    return dias >= 0 ? dias + fracao : dias - fracao;  // before 1899 the fraction counts forward too
}

void dataHoraParaFirebird(TDateTime valor, ISC_DATE& data, ISC_TIME& hora) noexcept
{
    // Whole 1/10000 s, Firebird's unit, from the fraction alone: rounding to the millisecond
    // would carry 23:59:59.9999 into the next day (and 9999-12-31 out of range).
    const double parteInteira = std::trunc(valor);
    // trunc goes toward zero, so for -1.5 dias is -1 and the fraction's absolute value, 0.5, gives
    // 432000000 units: date 15017 at noon, the inverse of dataHoraDeFirebird.
    auto dias = static_cast<long long>(parteInteira);
    auto unidades = static_cast<long long>(std::llround(std::fabs(valor - parteInteira) * cUnidadesPorDia));
    // A fraction such as 0.99999999999 rounds to a whole day of units. It is carried into the day
    // count (away from zero for negative values), and the time becomes 0.
    if (unidades >= static_cast<long long>(cUnidadesPorDia)) {
        unidades = 0;
        dias += valor < 0 ? -1 : 1;
    }
    data = static_cast<ISC_DATE>(dias + cDiasAte1899);
    hora = static_cast<ISC_TIME>(unidades);
}

// ---------------------------------------------------------------- statements

TComando::TComando(TConexao& conexao, ITransaction* transacao, const std::string& sql)
    : FConexao(conexao), FStatus(conexao.master)
{
    TStatusFirebird st(conexao.master);
    // The SQL text is sent in the connection's charset, not in UTF-8.
    const std::string texto = conexao.deUtf8(conexao.charsetConexao, sql);
    // The server prepares only inside a transaction: without one, a short read-only one of our
    // own serves, and the statement then runs on any transaction of the connection.
    TFbRef<ITransaction> propria;
    if (!transacao) {
        // A read-only, read-committed, record-version, no-wait transaction: enough for the
        // prepare, and it never waits on locks.
        static const unsigned char cSomenteLeitura[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                                        isc_tpb_rec_version, isc_tpb_nowait};
        propria.reset(conexao.attachment->startTransaction(&st, sizeof cSomenteLeitura, cSomenteLeitura));
    }
    FStatement.reset(conexao.attachment->prepare(&st, transacao ? transacao : propria.get(),
                                                 static_cast<unsigned>(texto.size()), texto.c_str(),
                                                 SQL_DIALECT_CURRENT, IStatement::PREPARE_PREFETCH_METADATA));
    if (propria) {
        // Committed at once, so the prepared statement outlives it. A failure in the prepare
        // leaves propria to its deleter.
        propria->commit(&st);
        (void)propria.release();  // commit frees the interface
    }
    conexao.respondeu();
    // Only SELECT and SELECT ... FOR UPDATE count as queries that return rows through a cursor.
    const unsigned tipo = FStatement->getType(&st);
    FSelect = tipo == isc_info_sql_stmt_select || tipo == isc_info_sql_stmt_select_for_upd;
    FEntrada.reset(FStatement->getInputMetadata(&st));
    FSaida.reset(FStatement->getOutputMetadata(&st));
    FQuantidadeEntradas = FEntrada->getCount(&st);
    FQuantidadeSaidas = FSaida->getCount(&st);
    // The output buffer and the column cache are built from the final metadata, so callers can
    // read values without further metadata calls.
    lerColunas();
}

void TComando::lerColunas()
{
    TStatusFirebird st(FConexao.master);
    // The buffer is zero-filled to the message length, and every cached offset points into it. Any
    // replacement of FSaida must be followed by this call, or valorSaida reads a stale layout.
    FBufferSaida.assign(FSaida->getMessageLength(&st), 0);
    FColunas.clear();
    FColunas.reserve(FQuantidadeSaidas);
    for (unsigned i = 0; i < FQuantidadeSaidas; ++i) {
        // Holds, per column, the base type, subtype, charset, byte length, value offset, null-flag
        // offset and scale: all valorSaida needs to decode a row.
        FColunas.push_back({tipoBase(FSaida->getType(&st, i)), static_cast<unsigned>(FSaida->getSubType(&st, i)),
                            FSaida->getCharSet(&st, i), FSaida->getLength(&st, i), FSaida->getOffset(&st, i),
                            FSaida->getNullOffset(&st, i), FSaida->getScale(&st, i)});
    }
}

// The server converts each value to the charset the message asks for: text that is stored in
// an 8-bit set then travels in it, and iconv here makes the same UTF-8 of it.
void TComando::lerTextosEm(const std::map<unsigned, unsigned>& charsetPorSaida)
{
    TStatusFirebird st(FConexao.master);
    TFbRef<IMetadataBuilder> builder(FSaida->getBuilder(&st));
    bool mudou = false;
    for (const auto& [indice, charset] : charsetPorSaida) {
        const TColuna& c = FColunas.at(indice);
        const TCharset* descrito = charsetPorId(c.charset);
        const TCharset* proprio = charsetPorId(charset);
        // Only text columns are switched, and only from a multi-byte set to a known single-byte
        // set that iconv supports. Any other pair, an unknown charset, or a non-text column keeps
        // the server's description. An index past the columns throws from at().
        if (!ehTexto(c.tipo) || !descrito || descrito->bytesPorCaractere == 1 || !proprio || !proprio->nomeIconv ||
            proprio->bytesPorCaractere != 1)
            continue;
        builder->setCharSet(&st, indice, charset);
        // The byte length becomes the character count: a VARCHAR(10) described in UTF8 has 40
        // bytes and becomes 40 / 4 = 10 bytes in WIN1252.
        builder->setLength(&st, indice, c.tamanho / descrito->bytesPorCaractere);
        mudou = true;
    }
    if (!mudou) return;
    // Rebuilding the column cache reallocates FBufferSaida, so this belongs before a cursor is
    // opened, never while one is fetching.
    FSaida.reset(builder->getMetadata(&st));
    lerColunas();
}

TComando::~TComando()
{
    // Closes the cursor before the statement, as the client requires. Errors are swallowed because
    // a destructor must not throw.
    fecharCursor();
    if (!FStatement) return;
    try {
        liberar();
    } catch (...) {
        // The connection may be gone: the deleter releases what is left.
    }
}

std::string TComando::nomeSaida(unsigned indice) const
{
    TStatusFirebird st(FConexao.master);
    const char* alias = FSaida->getAlias(&st, indice);
    // The alias when one is set and not empty, else the column's field name. Both arrive in the
    // connection's charset.
    const std::string texto = alias && *alias ? alias : FSaida->getField(&st, indice);
    return FConexao.paraUtf8(FConexao.charsetConexao, texto.data(), texto.size());
}

TFieldType TComando::tipoSaida(unsigned indice) const
{
    TStatusFirebird st(FConexao.master);
    const unsigned tipo = tipoBase(FSaida->getType(&st, indice));
    const int escala = FSaida->getScale(&st, indice);
    switch (tipo) {
    case SQL_TEXT:
    case SQL_VARYING: return TFieldType::ftString;
    // A negative scale marks NUMERIC/DECIMAL stored as an integer, reported as BCD whatever its
    // width.
    case SQL_SHORT: return escala < 0 ? TFieldType::ftBCD : TFieldType::ftSmallint;
    case SQL_LONG: return escala < 0 ? TFieldType::ftBCD : TFieldType::ftInteger;
    case SQL_INT64: return escala < 0 ? TFieldType::ftBCD : TFieldType::ftLargeint;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return TFieldType::ftFloat;
    case SQL_TIMESTAMP: return TFieldType::ftDateTime;
    case SQL_TYPE_DATE: return TFieldType::ftDate;
    case SQL_TYPE_TIME: return TFieldType::ftTime;
    case SQL_BOOLEAN: return TFieldType::ftBoolean;
    // Blob subtype 1 is text, so it maps to a memo; every other subtype stays binary.
    case SQL_BLOB: return FSaida->getSubType(&st, indice) == 1 ? TFieldType::ftMemo : TFieldType::ftBlob;
    default: return TFieldType::ftUnknown;
    }
}

int TComando::tamanhoSaida(unsigned indice) const
{
    TStatusFirebird st(FConexao.master);
    // Character count for text columns only; every other type gives 0.
    if (!ehTexto(tipoBase(FSaida->getType(&st, indice)))) return 0;
    const TCharset* charset = charsetPorId(FSaida->getCharSet(&st, indice));
    // The byte length divided by the charset's widest character: 40 bytes in UTF8 gives 10. An
    // unknown charset divides by 1.
    return static_cast<int>(FSaida->getLength(&st, indice) / (charset ? charset->bytesPorCaractere : 1));
}

// The metadata of the values depends only on their types (and text lengths): a statement
// executed once per row with values of the same types builds it only once.
void TComando::definirMetadadosEntrada(const std::vector<TTipoEntrada>& tipos)
{
    // tipos must hold FQuantidadeEntradas entries. When the list equals the last one, the cached
    // metadata is reused unchanged.
    if (FMetadadosEntrada && tipos == FTiposEntrada) return;
    FMetadadosEntrada.reset();
    TStatusFirebird st(FConexao.master);
    TFbRef<IMetadataBuilder> builder(FEntrada->getBuilder(&st));
    for (unsigned i = 0; i < FQuantidadeEntradas; ++i) {
        const TTipoEntrada& tipo = tipos[i];
        // A slot left at tipo 0 keeps the parameter's declared description. This covers nulls and
        // strings bound for blob parameters.
        if (tipo.tipo != 0) definirTipo(builder.get(), st, i, tipo.tipo, tipo.tamanho, tipo.charset);
    }
    FMetadadosEntrada.reset(builder->getMetadata(&st));
    FTiposEntrada = tipos;
}

void TComando::montarEntrada(ITransaction* transacao, const std::vector<const TVariant*>& valores)
{
    FBufferEntrada.clear();
    if (FQuantidadeEntradas == 0) return;
    TStatusFirebird& st = FStatus;
    // The first pass settles each slot's type and converts strings, so VARCHAR lengths are known
    // before the metadata is built. The second pass writes values into the buffer that metadata
    // describes.
    std::vector<std::string> textos(FQuantidadeEntradas);
    std::vector<TTipoEntrada> tipos(FQuantidadeEntradas);  // tipo 0: the declared type stays
    // Each value travels in its own type; the server converts it to the parameter's type and
    // reports a value that does not convert with its own message.
    for (unsigned i = 0; i < FQuantidadeEntradas; ++i) {
        const TVariant& valor = *valores[i];
        // A null or empty value keeps its slot at tipo 0 and is written below only as a null flag.
        if (valor.isNullOrEmpty()) continue;
        const unsigned declarado = tipoBase(FEntrada->getType(&st, i));
        switch (valor.getTipo()) {
        case TTipoVariant::Integer: tipos[i] = {SQL_LONG, 4}; break;
        case TTipoVariant::Int64: tipos[i] = {SQL_INT64, 8}; break;
        case TTipoVariant::Double: tipos[i] = {SQL_DOUBLE, 8}; break;
        case TTipoVariant::Boolean: tipos[i] = {SQL_BOOLEAN, 1}; break;
        case TTipoVariant::DateTime: tipos[i] = {SQL_TIMESTAMP, 8}; break;
        case TTipoVariant::String: {
            if (declarado == SQL_BLOB) break;  // written as a blob below
            // A text parameter keeps its own charset. A string sent to a non-text parameter, which
            // the server converts, travels in the connection charset.
            const unsigned charset = ehTexto(declarado) ? FEntrada->getCharSet(&st, i) : FConexao.charsetConexao;
            textos[i] = FConexao.deUtf8(FConexao.charsetDoValor(charset), valor.asString());
            // At least 1 byte, so an empty string still declares a valid VARCHAR length.
            tipos[i] = {SQL_VARYING, std::max<unsigned>(1, static_cast<unsigned>(textos[i].size())), charset};
            break;
        }
        default: throw std::runtime_error(std::string("Valor do tipo ") + TVariant::nomeTipo(valor.getTipo()) +
                                          " não pode ser parâmetro de um comando");
        }
    }
    definirMetadadosEntrada(tipos);
    IMessageMetadata* metadados = FMetadadosEntrada.get();
    FBufferEntrada.assign(metadados->getMessageLength(&st), 0);
    unsigned char* const buffer = FBufferEntrada.data();
    for (unsigned i = 0; i < FQuantidadeEntradas; ++i) {
        const TVariant& valor = *valores[i];
        unsigned char* destino = buffer + metadados->getOffset(&st, i);
        // The null flag is -1 for null and 0 otherwise. It is written for every slot, including
        // those whose value is skipped.
        gravarBinario<ISC_SHORT>(buffer + metadados->getNullOffset(&st, i), valor.isNullOrEmpty() ? -1 : 0);
        if (valor.isNullOrEmpty()) continue;
        switch (tipoBase(metadados->getType(&st, i))) {
        case SQL_LONG: gravarBinario<ISC_LONG>(destino, valor.asInteger()); break;
        case SQL_INT64: gravarBinario<ISC_INT64>(destino, valor.asInt64()); break;
        case SQL_DOUBLE: gravarBinario<double>(destino, valor.asDouble()); break;
        case SQL_BOOLEAN: gravarBinario<FB_BOOLEAN>(destino, valor.asBoolean() ? FB_TRUE : FB_FALSE); break;
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP carimbo{};
            dataHoraParaFirebird(valor.asDateTime(), carimbo.timestamp_date, carimbo.timestamp_time);
            gravarBinario(destino, carimbo);
            break;
        }
        case SQL_VARYING: {
            gravarBinario<ISC_USHORT>(destino, static_cast<ISC_USHORT>(textos[i].size()));
            // The VARYING layout is a 2-byte length followed by the bytes, at the offset the
            // rebuilt metadata gives.
            std::memcpy(destino + sizeof(ISC_USHORT), textos[i].data(), textos[i].size());
            break;
        }
        case SQL_BLOB: {
            std::string dados = valor.asString();
            // Only a text blob (subtype 1) is converted to its charset; binary blobs keep the
            // string's bytes.
            if (metadados->getSubType(&st, i) == 1)
                dados = FConexao.deUtf8(FConexao.charsetDoValor(metadados->getCharSet(&st, i)), dados);
            // The blob is created in the given transaction before the statement runs, and the
            // message carries only its id.
            gravarBinario(destino, gravarBlob(FConexao, transacao, dados));
            break;
        }
        default: break;
        }
    }
}

void TComando::abrir(ITransaction* transacao, const std::vector<const TVariant*>& valores)
{
    // A new cursor replaces any previous one, whose rows are lost. Rows are fetched into
    // FBufferSaida through the output metadata, which may have been changed by lerTextosEm.
    fecharCursor();
    montarEntrada(transacao, valores);
    FCursor.reset(FStatement->openCursor(&FStatus, transacao, FMetadadosEntrada.get(), entradaOuNulo(), FSaida.get(), 0));
    FConexao.respondeu();
}

// Most rows come from the client's cache of the last batch: counted as answers all the same,
// which they are, and cheaper than telling them apart.
bool TComando::buscar()
{
    // Gives false once the cursor reports anything other than a row, as at its end. A failure goes
    // through FStatus.
    const bool linha = FCursor->fetchNext(&FStatus, FBufferSaida.data()) == IStatus::RESULT_OK;
    FConexao.respondeu();
    return linha;
}

void TComando::executar(ITransaction* transacao, const std::vector<const TVariant*>& valores)
{
    fecharCursor();
    montarEntrada(transacao, valores);
    // A statement with output columns gets its single result row written into FBufferSaida;
    // without any, no output message is passed.
    FStatement->execute(&FStatus, transacao, FMetadadosEntrada.get(), entradaOuNulo(), FQuantidadeSaidas ? FSaida.get() : nullptr,
                        FQuantidadeSaidas ? FBufferSaida.data() : nullptr);
    FConexao.respondeu();
}

void TComando::fecharCursor() noexcept
{
    if (!FCursor) return;
    // On a failed close, reset drops the reference instead, so the cursor is never closed twice.
    try {
        TStatusFirebird st(FConexao.master);
        FCursor->close(&st);
        (void)FCursor.release();  // close frees the interface
    } catch (...) {
        FCursor.reset();
    }
}

void TComando::liberar()
{
    // The cursor goes first. After free, FStatement is empty, so a later destructor call does
    // nothing further.
    fecharCursor();
    if (!FStatement) return;
    TStatusFirebird st(FConexao.master);
    FStatement->free(&st);
    (void)FStatement.release();  // free frees the interface
}

TVariant TComando::valorSaida(ITransaction* transacao, unsigned indice, bool aparar) const
{
    const TColuna& c = FColunas.at(indice);
    const unsigned char* buffer = FBufferSaida.data();
    // Any non-zero null flag gives Null, before the value bytes are looked at.
    if (lerBinario<ISC_SHORT>(buffer + c.offsetNulo) != 0) return TVariant::Null();
    const unsigned char* origem = buffer + c.offset;
    switch (c.tipo) {
    case SQL_TEXT: {
        std::string texto =
            FConexao.paraUtf8(FConexao.charsetDoValor(c.charset), reinterpret_cast<const char*>(origem), c.tamanho);
        const TCharset* definicao = charsetPorId(c.charset);
        // A multi-byte CHAR is cut to its declared count: for CHAR(3) in UTF8 (12 bytes) holding
        // "ab" and spaces, the result is "ab ". With aparar it becomes "ab". A value of only
        // spaces trims to an empty string, since npos + 1 wraps to 0.
        if (definicao && definicao->bytesPorCaractere > 1) limitarCaracteres(texto, c.tamanho / definicao->bytesPorCaractere);
        if (aparar) texto.erase(texto.find_last_not_of(' ') + 1);
        return TVariant(std::move(texto));
    }
    case SQL_VARYING: {
        // A VARCHAR value is its 2-byte length, then that many bytes right after it.
        const auto tamanho = lerBinario<ISC_USHORT>(origem);
        return TVariant(FConexao.paraUtf8(FConexao.charsetDoValor(c.charset),
                                          reinterpret_cast<const char*>(origem + sizeof(ISC_USHORT)), tamanho));
    }
    case SQL_SHORT: {
        const auto valor = lerBinario<ISC_SHORT>(origem);
        return c.escala < 0 ? TVariant(escalar(valor, c.escala)) : TVariant(static_cast<std::int32_t>(valor));
    }
    case SQL_LONG: {
        const auto valor = lerBinario<ISC_LONG>(origem);
        return c.escala < 0 ? TVariant(escalar(valor, c.escala)) : TVariant(static_cast<std::int32_t>(valor));
    }
    case SQL_INT64: {
        const auto valor = lerBinario<ISC_INT64>(origem);
        return c.escala < 0 ? TVariant(escalar(valor, c.escala)) : TVariant(static_cast<std::int64_t>(valor));
    }
    case SQL_FLOAT: return TVariant(static_cast<double>(lerBinario<float>(origem)));
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return TVariant(lerBinario<double>(origem));
    case SQL_TIMESTAMP: {
        const auto carimbo = lerBinario<ISC_TIMESTAMP>(origem);
        return TVariant::dataHora(dataHoraDeFirebird(carimbo.timestamp_date, carimbo.timestamp_time));
    }
    case SQL_TYPE_DATE: return TVariant::dataHora(dataHoraDeFirebird(lerBinario<ISC_DATE>(origem), 0));
    // A TIME has no date part, so the value is only the fraction of a day: 432000000 gives 0.5.
    case SQL_TYPE_TIME: return TVariant::dataHora(lerBinario<ISC_TIME>(origem) / cUnidadesPorDia);
    case SQL_BOOLEAN: return TVariant(lerBinario<FB_BOOLEAN>(origem) != FB_FALSE);
    case SQL_BLOB: {
        // The blob is read whole in the given transaction. A text blob is then converted to UTF-8,
        // and any other subtype is returned as raw bytes.
        std::string dados = lerBlob(FConexao, transacao, lerBinario<ISC_QUAD>(origem));
        if (c.subtipo != 1) return TVariant(std::move(dados));
        return TVariant(FConexao.paraUtf8(FConexao.charsetDoValor(c.charset), std::move(dados)));
    }
    default: return TVariant::Null();
    }
}

std::uint64_t inteiroDaInformacao(const unsigned char* dados, std::size_t tamanho) noexcept
{
    std::uint64_t valor = 0;
    // Little-endian: the bytes are read from the last to the first, so {0x10, 0x27} with tamanho 2
    // gives 0x2710, which is 10000. A tamanho of 0 gives 0.
    for (std::size_t i = tamanho; i-- > 0;) valor = valor << 8 | dados[i];
    return valor;
}

}  // namespace trivoFb
