/*
 * Wraps the Firebird OO client API in component-style classes. TTrivoDataBase owns the attachment
 * and tracks the transactions, queries and event alerters linked to it. TTrivoTransaction starts
 * and ends one ITransaction; TTrivoQuery runs one statement with a cursor; TTrivoDataSet fetches a
 * whole result into memory. SQL with :name markers is first rewritten to positional '?' markers,
 * and TParams maps each marker to a named parameter, so a name used twice shares one value.
 * Closing a database ends its dependents first, and the dependents' destructors unlink themselves,
 * so either side may go first.
 */
#include "TrivoDB.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "TrivoEventos.h"
#include "TrivoFormato.h"
#include "fbCliente.h"

using namespace Firebird;
using trivoFb::TComando;
using trivoFb::TConexao;
using trivoFb::TFbDispose;
using trivoFb::TFbRef;
using trivoFb::TStatusFirebird;

namespace {

// Default client library; setLibraryName can replace it only while disconnected.
constexpr const char* cBibliotecaCliente = "libfbclient.so.2";
// How long a closing connection waits for the server to end its event connection: a few
// milliseconds when the server is there.
constexpr std::chrono::seconds cEsperaFimThreadEventos{2};

std::string maiusculas(std::string texto)
{
    // Byte-wise std::toupper; the unsigned char parameter keeps bytes above 127 out of negative
    // values.
    std::transform(texto.begin(), texto.end(), texto.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return texto;
}

std::string minusculas(std::string texto)
{
    std::transform(texto.begin(), texto.end(), texto.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return texto;
}

std::string aparar(const std::string& texto)
{
    // Only space, tab, CR and LF count as blank here, unlike texto::aparar.
    const auto inicio = texto.find_first_not_of(" \t\r\n");
    if (inicio == std::string::npos) return {};
    return texto.substr(inicio, texto.find_last_not_of(" \t\r\n") - inicio + 1);
}

// The id of the set whose bytes NONE text holds; 0 (taken as UTF-8) for the sets that are
// UTF-8, a part of it, or no set at all.
unsigned charsetDosTextosNone(const std::string& nome)
{
    if (aparar(nome).empty()) return trivoFb::cCharsetNone;
    const trivoFb::TCharset* charset = trivoFb::charsetPorNome(aparar(nome));
    // A set the table does not know is an error, raised in Open before the attach.
    if (!charset) throw std::runtime_error("Conjunto de caracteres não suportado: " + nome);
    return charset->nomeIconv ? charset->id : trivoFb::cCharsetNone;
}

bool caractereDeNome(char c)
{
    // Identifier characters, used to delimit :name markers and the AS keyword.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

template <class T> void remover(std::vector<T*>& lista, T* item) noexcept
{
    // Erase-remove drops every occurrence, so a doubled link is undone in one call.
    lista.erase(std::remove(lista.begin(), lista.end(), item), lista.end());
}

// PSQL bodies use :name for their own variables: statements that create or change
// procedures and triggers keep their text as it is.
bool ehDefinicaoPsql(const std::string& sql)
{
    // Only the start of the trimmed text is checked, so any CREATE, ALTER or RECREATE statement,
    // not only PSQL ones, keeps its text and gets no markers.
    const std::string inicio = maiusculas(aparar(sql).substr(0, 20));
    for (const char* prefixo : {"CREATE", "ALTER", "RECREATE"}) {
        if (inicio.rfind(prefixo, 0) == 0) return true;
    }
    return false;
}

// In EXECUTE BLOCK only the declaration before AS takes parameters.
std::size_t fimDosParametros(const std::string& sql)
{
    const std::string texto = maiusculas(sql);
    const std::string limpo = aparar(texto);
    // Recognises EXECUTE BLOCK with blanks between the words; for any other statement npos lets
    // markers be translated throughout.
    if (limpo.rfind("EXECUTE", 0) != 0 || aparar(limpo.substr(7)).rfind("BLOCK", 0) != 0) return std::string::npos;
    // Takes the first standalone AS, so in "EXECUTE BLOCK (X INT = :X) AS ..." the parameter part
    // ends there, while ALIAS or HAS_X are skipped because a name character touches them.
    for (std::size_t pos = texto.find("AS"); pos != std::string::npos; pos = texto.find("AS", pos + 2)) {
        const bool antes = pos == 0 || !caractereDeNome(texto[pos - 1]);
        const bool depois = pos + 2 >= texto.size() || !caractereDeNome(texto[pos + 2]);
        if (antes && depois) return pos;
    }
    return std::string::npos;
}

unsigned char tagTransacao(const std::string& palavra)
{
    std::string nome = minusculas(aparar(palavra));
    // Accepts "nowait" as well as "isc_tpb_nowait", in any case.
    if (nome.rfind("isc_tpb_", 0) == 0) nome = nome.substr(8);
    static const std::pair<const char*, unsigned char> cPalavras[] = {
        {"write", isc_tpb_write},           {"read", isc_tpb_read},
        {"nowait", isc_tpb_nowait},         {"wait", isc_tpb_wait},
        {"rec_version", isc_tpb_rec_version}, {"no_rec_version", isc_tpb_no_rec_version},
        {"read_committed", isc_tpb_read_committed}, {"concurrency", isc_tpb_concurrency},
        {"consistency", isc_tpb_consistency},
    };
    for (const auto& [texto, tag] : cPalavras) {
        if (nome == texto) return tag;
    }
    // An unknown word makes StartTransaction fail before anything is started.
    throw std::runtime_error("Parâmetro de transação desconhecido: " + palavra);
}

// The outputs named in charsetPorColuna with the id of their set; names and sets Firebird
// does not know are left out.
std::map<unsigned, unsigned> charsetsDasSaidas(const TComando& comando,
                                               const std::map<std::string, std::string>& charsetPorColuna)
{
    std::map<unsigned, unsigned> charsets;
    for (unsigned i = 0; i < comando.quantidadeSaidas(); ++i) {
        // Output names are upper-cased before lookup, so only upper-case keys in charsetPorColuna
        // can match.
        const auto coluna = charsetPorColuna.find(maiusculas(comando.nomeSaida(i)));
        if (coluna == charsetPorColuna.end()) continue;
        if (const trivoFb::TCharset* charset = trivoFb::charsetPorNome(aparar(coluna->second))) charsets[i] = charset->id;
    }
    return charsets;
}

std::string nomeUnico(const TDataSet& dataSet, const std::string& nome)
{
    if (!dataSet.FindField(nome)) return nome;
    // Duplicate output names get a suffix: a second ID becomes ID_1, a third ID_2, taking the
    // first free one.
    for (int n = 1;; ++n) {
        const std::string candidato = nome + "_" + std::to_string(n);
        if (!dataSet.FindField(candidato)) return candidato;
    }
}

}  // namespace

// ---------------------------------------------------------------- positional markers

TSqlPosicional traduzirParametros(const std::string& sql)
{
    TSqlPosicional resultado;
    // PSQL definitions pass through without markers, so their :variables stay PSQL's own.
    if (ehDefinicaoPsql(sql)) {
        resultado.sql = sql;
        return resultado;
    }
    const std::size_t limite = fimDosParametros(sql);
    std::string& saida = resultado.sql;
    saida.reserve(sql.size());
    std::size_t i = 0;
    // Appends sql from i up to fim and moves i there; the clamp covers unterminated literals and
    // comments.
    const auto copiarAte = [&](std::size_t fim) {
        const std::size_t ate = std::min(fim, sql.size());
        saida.append(sql, i, ate - i);
        i = ate;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        // Past the AS of an EXECUTE BLOCK the rest is copied untouched, since its :names are local
        // variables.
        if (i >= limite) {
            copiarAte(sql.size());
        } else if (c == '\'' || c == '"') {  // literal or quoted identifier; doubled quotes stay inside
            std::size_t fim = i + 1;
            // Stops at a quote not followed by another: in 'it''s' the doubled quote is skipped
            // two characters at a time, and an unclosed literal runs to the end.
            while (fim < sql.size() && !(sql[fim] == c && (fim + 1 >= sql.size() || sql[fim + 1] != c))) {
                fim += sql[fim] == c ? 2 : 1;
            }
            copiarAte(fim + 1);
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const std::size_t fim = sql.find('\n', i);
            copiarAte(fim == std::string::npos ? sql.size() : fim + 1);
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t fim = sql.find("*/", i + 2);
            copiarAte(fim == std::string::npos ? sql.size() : fim + 2);
        } else if (c == ':' && i + 1 < sql.size() && caractereDeNome(sql[i + 1])) {
            std::size_t fim = i + 1;
            while (fim < sql.size() && caractereDeNome(sql[fim])) ++fim;
            resultado.marcadores.push_back(sql.substr(i + 1, fim - i - 1));
            saida.push_back('?');
            i = fim;
        } else {
            // A bare '?' keeps its place with an unnamed marker; FindParam never matches an empty
            // name, so each one gets its own parameter.
            if (c == '?') resultado.marcadores.emplace_back();
            saida.push_back(c);
            ++i;
        }
    }
    return resultado;
}

// ---------------------------------------------------------------- TParams

TParam& TParams::getItem(int indice)
{
    if (indice < 0 || indice >= getCount()) {
        throw std::runtime_error("Índice de parâmetro fora dos limites: " + std::to_string(indice) + " (o comando tem " +
                                 std::to_string(getCount()) + " parâmetros)");
    }
    return FItens[static_cast<std::size_t>(indice)];
}

TParam& TParams::ParamByName(const std::string& nome)
{
    TParam* parametro = FindParam(nome);
    if (!parametro) throw std::runtime_error("Parâmetro '" + nome + "' não encontrado");
    return *parametro;
}

// Case-insensitive, and the first match wins; an empty name never matches, which keeps unnamed
// markers apart.
TParam* TParams::FindParam(const std::string& nome) noexcept
{
    if (nome.empty()) return nullptr;
    const std::string procurado = maiusculas(nome);
    for (TParam& parametro : FItens) {
        if (maiusculas(parametro.getName()) == procurado) return &parametro;
    }
    return nullptr;
}

std::vector<int> TParams::definir(const std::vector<std::string>& marcadores)
{
    // Rebuilt from scratch, so values set before a new SQL text are lost.
    FItens.clear();
    std::vector<int> indices;
    indices.reserve(marcadores.size());
    for (const std::string& nome : marcadores) {
        TParam* existente = FindParam(nome);
        if (existente) {
            // A repeated name reuses the first parameter's index: markers A, B, A give indices 0,
            // 1, 0 over two parameters.
            indices.push_back(static_cast<int>(existente - FItens.data()));
        } else {
            FItens.emplace_back(nome);
            indices.push_back(getCount() - 1);
        }
    }
    return indices;
}

std::vector<const TVariant*> TParams::valoresDosMarcadores(const std::vector<int>& indices)
{
    std::vector<const TVariant*> valores;
    valores.reserve(indices.size());
    // Pointers into FItens stay valid only until the list changes; the callers pass them straight
    // to the command.
    for (const int indice : indices) valores.push_back(&getItem(indice).getValue());
    return valores;
}

// ---------------------------------------------------------------- TTrivoDataBase

TTrivoDataBase::TTrivoDataBase() : FLibraryName(cBibliotecaCliente) {}

TTrivoDataBase::~TTrivoDataBase()
{
    try {
        Close();
    } catch (...) {
        // The attachment was released by its owner on the way out.
    }
    // Each linked dependent is told to forget this database, since it may outlive it.
    for (TTrivoTransaction* transacao : FTransacoes) transacao->esquecerDatabase();
    for (TTrivoQuery* query : FQueries) query->esquecerDatabase();
    for (TTrivoEventAlerter* alerta : FAlertas) alerta->esquecerDatabase();
    // Owned components are destroyed here, while this object's members still exist, instead of in
    // ~TComponent after them.
    destruirComponentes();
}

void TTrivoDataBase::setLibraryName(std::string valor)
{
    // The open connection keeps the library it was opened with, so the name can change only while
    // disconnected.
    if (getConnected()) throw std::runtime_error("Não é possível trocar a biblioteca com o banco conectado");
    FLibraryName = std::move(valor);
}

void TTrivoDataBase::setDatabaseName(std::string valor)
{
    if (getConnected()) throw std::runtime_error("Não é possível trocar o banco com o banco conectado");
    FDatabaseName = std::move(valor);
}

std::string TTrivoDataBase::getDBParamValue(const std::string& nome) const
{
    for (const std::string& linha : FDBParams) {
        const auto igual = linha.find('=');
        // Keys are compared trimmed and case-insensitively, but the value is returned as stored:
        // "lc_ctype = UTF8" gives " UTF8".
        if (igual != std::string::npos && minusculas(aparar(linha.substr(0, igual))) == minusculas(nome)) {
            return linha.substr(igual + 1);
        }
    }
    return {};
}

void TTrivoDataBase::setDBParamValue(const std::string& nome, const std::string& valor)
{
    const auto mesmo = [&nome](const std::string& linha) {
        const auto igual = linha.find('=');
        return igual != std::string::npos && minusculas(aparar(linha.substr(0, igual))) == minusculas(nome);
    };
    const auto linha = std::find_if(FDBParams.begin(), FDBParams.end(), mesmo);
    // An empty value removes the first matching line; otherwise the first match is rewritten with
    // the caller's spelling of the name.
    if (valor.empty()) {
        if (linha != FDBParams.end()) FDBParams.erase(linha);
    } else if (linha != FDBParams.end()) {
        *linha = nome + "=" + valor;
    } else {
        FDBParams.push_back(nome + "=" + valor);
    }
}

void TTrivoDataBase::Open()
{
    // Opening an open database does nothing.
    if (getConnected()) return;
    if (FDatabaseName.empty()) throw std::runtime_error("Nome do banco de dados não informado");
    auto conexao = std::make_unique<TConexao>();
    conexao->master = trivoFb::carregarCliente(FLibraryName);
    conexao->util = conexao->master->getUtilInterface();
    TStatusFirebird st(conexao->master);
    // Held by unique_ptr, so its deleter runs on every way out of Open.
    std::unique_ptr<IXpbBuilder, TFbDispose> dpb(conexao->util->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
    for (const std::string& linha : FDBParams) {
        const auto igual = linha.find('=');
        // Names are case-insensitive; a line without '=' gets an empty value, and blank names are
        // skipped.
        const std::string nome = minusculas(aparar(linha.substr(0, igual)));
        const std::string valor = igual == std::string::npos ? std::string() : linha.substr(igual + 1);
        if (nome.empty()) continue;
        if (nome == "user_name") dpb->insertString(&st, isc_dpb_user_name, valor.c_str());
        else if (nome == "password") dpb->insertString(&st, isc_dpb_password, valor.c_str());
        else if (nome == "sql_role_name") dpb->insertString(&st, isc_dpb_sql_role_name, valor.c_str());
        else if (nome == "connect_timeout") dpb->insertInt(&st, isc_dpb_connect_timeout, std::stoi(valor));
        else if (nome == "lc_ctype") {
            const trivoFb::TCharset* charset = trivoFb::charsetPorNome(aparar(valor));
            if (!charset) throw std::runtime_error("Conjunto de caracteres não suportado: " + valor);
            // Recorded so that later SQL texts are converted to this set (see executarImediato).
            conexao->charsetConexao = charset->id;
            dpb->insertString(&st, isc_dpb_lc_ctype, charset->nomeFirebird);
        } else {
            // Any other name is an error, so a misspelt parameter stops Open rather than being
            // ignored.
            throw std::runtime_error("Parâmetro de conexão desconhecido: " + nome);
        }
    }
    conexao->aoResponder = FAoResponder;
    // CharsetNone, when set, takes precedence over lc_ctype; the untrimmed lc_ctype value is
    // acceptable because charsetDosTextosNone trims it.
    conexao->charsetNone = charsetDosTextosNone(FCharsetNone.empty() ? getDBParamValue("lc_ctype") : FCharsetNone);
    TFbRef<IProvider> provider(conexao->master->getDispatcher());
    // FConexao stays null until this succeeds, so a failed attach leaves the database closed.
    conexao->attachment.reset(provider->attachDatabase(&st, FDatabaseName.c_str(), dpb->getBufferLength(&st),
                                                       dpb->getBuffer(&st)));
    FConexao = std::move(conexao);
    {
        std::lock_guard trava(FTravaCancelar);
        // Published under the lock so that cancelarOperacao, on another thread, sees the
        // attachment only while it is valid.
        FAnexoCancelavel = FConexao->attachment.get();
    }
    // Iterates a copy, so changes to FAlertas made during registration cannot invalidate the loop;
    // a throwing RegisterEvents leaves the database open.
    for (TTrivoEventAlerter* alerta : std::vector(FAlertas)) {
        if (alerta->getAutoRegister()) alerta->RegisterEvents();
    }
}

void TTrivoDataBase::Close()
{
    if (!getConnected()) return;
    // The dependents end while the attachment is still usable: alerters, then queries, then
    // transactions, which are rolled back.
    encerrarDependentes();
    // Moved out first, so getConnected is already false during the close and the connection is
    // freed on every way out.
    std::unique_ptr<TConexao> conexao = std::move(FConexao);
    // Runs before conexao releases the attachment, on every way out.
    const auto esquecerAnexo = [this](void*) {
        std::lock_guard trava(FTravaCancelar);
        FAnexoCancelavel = nullptr;
    };
    // A unique_ptr kept only for its deleter; its pointer is never freed.
    const std::unique_ptr<void, decltype(esquecerAnexo)> guarda(this, esquecerAnexo);
    if (conexao->threadEventos && conexao->threadEventos->getConhecida()) {
        encerrarThreadEventos(*conexao);
        return;
    }
    TStatusFirebird st(conexao->master);
    conexao->attachment->detach(&st);  // throws; the attachment is then released by its owner
    (void)conexao->attachment.release();  // detach frees the interface
}

// A connection that has had events ends the client's event thread before the detach (see
// TThreadEventos): it breaks its own connection as the watchdog does, the server ends the
// auxiliary one in turn, and the thread runs its cleanup while the attachment is whole. The
// detach then only frees the client's side; the server has let the attachment go with its
// connection (what was not committed is rolled back, as by any lost connection). Without an
// answer from the server the thread stays blocked in its read, and the detach tells it to
// forget the attachment before it wakes it. (A thread that never called back, when the first
// answer of a registration never came, cannot be waited for: that connection detaches as any.)
void TTrivoDataBase::encerrarThreadEventos(TConexao& conexao) noexcept
{
    try {
        TStatusFirebird st(conexao.master);
        conexao.attachment->cancelOperation(&st, fb_cancel_abort);
    } catch (...) {  // broken already: the server has ended the auxiliary connection or will
    }
    (void)conexao.threadEventos->aguardarFim(cEsperaFimThreadEventos);
    try {
        TStatusFirebird st(conexao.master);
        conexao.attachment->detach(&st);
        (void)conexao.attachment.release();  // detach frees the interface
    } catch (...) {  // the release by its owner frees the client's side all the same
    }
}

void TTrivoDataBase::Ping()
{
    // Throws through conexao() when not connected.
    TConexao& atual = conexao();
    TStatusFirebird st(atual.master);
    atual.attachment->ping(&st);
    // Reached only when the ping returned without throwing.
    atual.respondeu();
}

void TTrivoDataBase::setAoResponder(std::function<void()> aoResponder)
{
    // Open copies the callback into the connection, so a change while connected would not reach
    // it.
    if (getConnected()) throw std::runtime_error("Não é possível trocar o aviso de resposta com o banco conectado");
    FAoResponder = std::move(aoResponder);
}

void TTrivoDataBase::cancelarOperacao() noexcept
{
    // Close clears the pointer under this same lock before the attachment is released, so it
    // cannot vanish between the check and the cancel.
    std::lock_guard trava(FTravaCancelar);
    if (!FAnexoCancelavel) return;
    try {
        // The master comes from carregarCliente, so only FAnexoCancelavel is read here, under the
        // lock.
        TStatusFirebird st(trivoFb::carregarCliente(FLibraryName));
        FAnexoCancelavel->cancelOperation(&st, fb_cancel_abort);
    } catch (...) {
        // Nothing in progress, or the connection is already broken: either way it is closed.
    }
}

bool TTrivoDataBase::getConnected() const noexcept
{
    return FConexao != nullptr;
}

trivoFb::TConexao& TTrivoDataBase::conexao() const
{
    if (!FConexao) throw std::runtime_error("O banco de dados não está conectado");
    return *FConexao;
}

void TTrivoDataBase::encerrarDependentes() noexcept
{
    // Copies are iterated, so a dependent that unlinks itself meanwhile cannot invalidate the
    // loop.
    for (TTrivoEventAlerter* alerta : std::vector(FAlertas)) alerta->encerrarPorFechamento();
    for (TTrivoQuery* query : std::vector(FQueries)) query->encerrarPorFechamento();
    for (TTrivoTransaction* transacao : std::vector(FTransacoes)) transacao->encerrarPorFechamento();
}

// Plain pointer lists without a duplicate check; the dependents' setters and destructors keep them
// in step.
void TTrivoDataBase::vincular(TTrivoTransaction& transacao) { FTransacoes.push_back(&transacao); }
void TTrivoDataBase::desvincular(TTrivoTransaction& transacao) noexcept { remover(FTransacoes, &transacao); }
void TTrivoDataBase::vincular(TTrivoQuery& query) { FQueries.push_back(&query); }
void TTrivoDataBase::desvincular(TTrivoQuery& query) noexcept { remover(FQueries, &query); }
void TTrivoDataBase::vincular(TTrivoEventAlerter& alerta) { FAlertas.push_back(&alerta); }
void TTrivoDataBase::desvincular(TTrivoEventAlerter& alerta) noexcept { remover(FAlertas, &alerta); }

// ---------------------------------------------------------------- TTrivoTransaction

struct TTrivoTransaction::TImpl {
    // Points into the database's connection; set on start and used by Commit, Rollback and
    // executarImediato.
    TConexao* conexao = nullptr;
    TFbRef<ITransaction> transacao;
};

// Defaults: read-write, no-wait, read-committed with record versions.
TTrivoTransaction::TTrivoTransaction() : FTRParams{"write", "nowait", "rec_version", "read_committed"}, FImpl(std::make_unique<TImpl>())
{
}

TTrivoTransaction::~TTrivoTransaction()
{
    // An active transaction is rolled back on destruction, never committed.
    encerrarPorFechamento();
    if (FDefaultDatabase) FDefaultDatabase->desvincular(*this);
}

void TTrivoTransaction::setDefaultDatabase(TTrivoDataBase* valor)
{
    // Setting the same database is a no-op, even while the transaction is active.
    if (valor == FDefaultDatabase) return;
    if (getActive()) throw std::runtime_error("Não é possível trocar o banco de uma transação ativa");
    if (FDefaultDatabase) FDefaultDatabase->desvincular(*this);
    FDefaultDatabase = valor;
    if (FDefaultDatabase) FDefaultDatabase->vincular(*this);
}

void TTrivoTransaction::StartTransaction()
{
    if (getActive()) throw std::runtime_error("A transação já está ativa");
    if (!FDefaultDatabase) throw std::runtime_error("A transação não tem banco de dados");
    TConexao& conexao = FDefaultDatabase->conexao();
    TStatusFirebird st(conexao.master);
    std::unique_ptr<IXpbBuilder, TFbDispose> tpb(conexao.util->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0));
    for (const std::string& palavra : FTRParams) {
        // Blank words are skipped; an unknown word throws before the transaction starts.
        if (!aparar(palavra).empty()) tpb->insertTag(&st, tagTransacao(palavra));
    }
    FImpl->transacao.reset(conexao.attachment->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st)));
    FImpl->conexao = &conexao;
    conexao.respondeu();
}

void TTrivoTransaction::Commit()
{
    if (!getActive()) throw std::runtime_error("A transação não está ativa");
    TStatusFirebird st(FImpl->conexao->master);
    FImpl->transacao->commit(&st);  // throws; FImpl->transacao still owns the interface
    // The Firebird 3 client frees the interface on a successful commit: forget it here.
    (void)FImpl->transacao.release();
    FImpl->conexao->respondeu();
}

void TTrivoTransaction::Rollback()
{
    if (!getActive()) throw std::runtime_error("A transação não está ativa");
    TStatusFirebird st(FImpl->conexao->master);
    // If rollback throws, the interface stays owned and the transaction still counts as active;
    // encerrarPorFechamento then drops it.
    FImpl->transacao->rollback(&st);
    (void)FImpl->transacao.release();
    FImpl->conexao->respondeu();
}

void TTrivoTransaction::executarImediato(const std::string& sql)
{
    if (!getActive()) throw std::runtime_error("A transação não está ativa");
    TConexao& conexao = *FImpl->conexao;
    TStatusFirebird st(conexao.master);
    // The SQL arrives as UTF-8 and is converted to the connection's set before it is sent.
    const std::string texto = conexao.deUtf8(conexao.charsetConexao, sql);
    // Returns the transaction it ran in, this one for a statement that is not SET TRANSACTION,
    // COMMIT or ROLLBACK (which have their own calls).
    (void)conexao.attachment->execute(&st, FImpl->transacao.get(), static_cast<unsigned>(texto.size()), texto.c_str(),
                                      SQL_DIALECT_CURRENT, nullptr, nullptr, nullptr, nullptr);
    conexao.respondeu();
}

bool TTrivoTransaction::getActive() const noexcept
{
    return FImpl->transacao != nullptr;
}

ITransaction* TTrivoTransaction::handle() const
{
    if (!getActive()) throw std::runtime_error("A transação não está ativa");
    return FImpl->transacao.get();
}

void TTrivoTransaction::encerrarPorFechamento() noexcept
{
    if (!getActive()) return;
    try {
        Rollback();
    } catch (...) {
        // When Rollback fails, the interface is dropped anyway, so the object always ends
        // inactive.
        FImpl->transacao.reset();
    }
}

// ---------------------------------------------------------------- TTrivoQuery

struct TTrivoQuery::TImpl {
    std::string sqlPosicional;
    // Null while unprepared; getPrepared tests this.
    std::unique_ptr<TComando> comando;
    // True only from abrir to the next Close or Unprepare; Next requires it.
    bool cursorAberto = false;
};

TTrivoQuery::TTrivoQuery() : FImpl(std::make_unique<TImpl>()) {}

TTrivoQuery::~TTrivoQuery()
{
    encerrarPorFechamento();
    if (FDatabase) FDatabase->desvincular(*this);
}

void TTrivoQuery::setDatabase(TTrivoDataBase* valor)
{
    if (valor == FDatabase) return;
    // A new database discards the prepared statement, which belongs to the old connection.
    Unprepare();
    if (FDatabase) FDatabase->desvincular(*this);
    FDatabase = valor;
    if (FDatabase) FDatabase->vincular(*this);
}

void TTrivoQuery::setTransaction(TTrivoTransaction* valor)
{
    // Only the cursor is closed; the prepared statement is kept.
    Close();
    FTransaction = valor;
}

void TTrivoQuery::setSQL(const std::string& valor)
{
    // A new text drops the statement, rewrites the markers and rebuilds the parameters, so their
    // values are lost.
    Unprepare();
    FSQL = valor;
    TSqlPosicional traduzido = traduzirParametros(valor);
    FImpl->sqlPosicional = std::move(traduzido.sql);
    FIndiceMarcadores = FParams.definir(traduzido.marcadores);
}

void TTrivoQuery::Prepare()
{
    if (getPrepared()) return;
    if (!FDatabase) throw std::runtime_error("O comando não tem banco de dados");
    if (aparar(FSQL).empty()) throw std::runtime_error("O comando não tem texto SQL");
    // Prepares inside the query's transaction when it is active, otherwise with none.
    ITransaction* transacao = FTransaction && FTransaction->getActive() ? FTransaction->handle() : nullptr;
    FImpl->comando = std::make_unique<TComando>(FDatabase->conexao(), transacao, FImpl->sqlPosicional);
    // The server's input count must equal the markers found; on a mismatch the statement is
    // dropped, so the query stays unprepared.
    if (FImpl->comando->quantidadeEntradas() != FIndiceMarcadores.size()) {
        const auto encontrados = FIndiceMarcadores.size();
        FImpl->comando.reset();
        throw std::runtime_error("O comando espera parâmetros que o texto não marca: " + std::to_string(encontrados) +
                                 " marcados");
    }
}

void TTrivoQuery::Unprepare() noexcept
{
    FImpl->comando.reset();
    FImpl->cursorAberto = false;
    FNomesCampos.clear();
    FValoresCampos.clear();
    FEof = true;
}

bool TTrivoQuery::getPrepared() const noexcept
{
    return FImpl->comando != nullptr;
}

void TTrivoQuery::ExecQuery()
{
    if (!FTransaction) throw std::runtime_error("O comando não tem transação");
    if (!FTransaction->getActive()) throw std::runtime_error("A transação não está ativa");
    // Closes any previous cursor and prepares only if needed, so a repeated ExecQuery reuses the
    // statement.
    Close();
    Prepare();
    TComando& comando = *FImpl->comando;
    ITransaction* transacao = FTransaction->handle();
    FNomesCampos.clear();
    for (unsigned i = 0; i < comando.quantidadeSaidas(); ++i) FNomesCampos.push_back(comando.nomeSaida(i));
    if (comando.ehSelect()) {
        comando.abrir(transacao, FParams.valoresDosMarcadores(FIndiceMarcadores));
        FImpl->cursorAberto = true;
        // Fetches the first row at once, so Eof and the values describe it right after ExecQuery.
        Next();
    } else {
        comando.executar(transacao, FParams.valoresDosMarcadores(FIndiceMarcadores));
        // A statement without outputs is at Eof at once; one with outputs, such as INSERT ...
        // RETURNING, has its single row read now.
        FEof = comando.quantidadeSaidas() == 0;
        lerLinha();
    }
}

void TTrivoQuery::Next()
{
    if (!FImpl->cursorAberto) throw std::runtime_error("O comando não tem cursor aberto");
    FEof = !FImpl->comando->buscar();
    if (FEof) {
        // At the end the values become Null, one per field, so getFieldValue still works and reads
        // Null.
        FValoresCampos.assign(FNomesCampos.size(), TVariant::Null());
    } else {
        lerLinha();
    }
}

void TTrivoQuery::lerLinha()
{
    FValoresCampos.clear();
    // Without outputs nothing is read and FTransaction is not consulted.
    if (FNomesCampos.empty()) return;
    ITransaction* transacao = FTransaction->handle();
    for (unsigned i = 0; i < FNomesCampos.size(); ++i) {
        FValoresCampos.push_back(FImpl->comando->valorSaida(transacao, i, false));
    }
}

void TTrivoQuery::Close() noexcept
{
    // Only the cursor and Eof are reset; the last row's values stay readable.
    if (FImpl->comando) FImpl->comando->fecharCursor();
    FImpl->cursorAberto = false;
    FEof = true;
}

const std::string& TTrivoQuery::getFieldName(int indice) const
{
    if (indice < 0 || indice >= getFieldCount()) {
        throw std::runtime_error("Índice de campo fora dos limites: " + std::to_string(indice));
    }
    return FNomesCampos[static_cast<std::size_t>(indice)];
}

const TVariant& TTrivoQuery::getFieldValue(int indice) const
{
    // Called only for its range check, which throws for a bad index.
    getFieldName(indice);
    // Values are filled by lerLinha or Next; while there are fewer values than names there is no
    // current row.
    if (static_cast<std::size_t>(indice) >= FValoresCampos.size()) {
        throw std::runtime_error("O comando não tem linha corrente");
    }
    return FValoresCampos[static_cast<std::size_t>(indice)];
}

const TVariant& TTrivoQuery::FieldByName(const std::string& nome) const
{
    for (int i = 0; i < getFieldCount(); ++i) {
        // Case-insensitive; when names repeat, the first match wins.
        if (maiusculas(FNomesCampos[static_cast<std::size_t>(i)]) == maiusculas(nome)) return getFieldValue(i);
    }
    throw std::runtime_error("Campo '" + nome + "' não encontrado");
}

void TTrivoQuery::encerrarPorFechamento() noexcept
{
    // Closing the database drops the whole statement, not just the cursor.
    Unprepare();
}

// ---------------------------------------------------------------- TTrivoDataSet

TTrivoDataSet::TTrivoDataSet()
    : FOptions{TDataSetOption::poTrimCharFields, TDataSetOption::poRefreshAfterPost, TDataSetOption::poStartTransaction,
               TDataSetOption::poAutoFormatFields},
      FPrepareOptions{TPrepareOption::pfImportDefaultValues, TPrepareOption::psUseBooleanField,
                      TPrepareOption::psGetOrderInfo, TPrepareOption::psSetEmptyStrToNull}
{
    // The previous handler is saved and chained from selectSQLChanging, so a new SELECT first
    // closes an open dataset and then runs that handler.
    FAnteriorOnChangeSelectSQL = FOnChangingSelectSQL;
    FOnChangingSelectSQL = [this](TTrivoDataSet& sender) { selectSQLChanging(sender); };
    FOptions.insert(TDataSetOption::poFetchAll);
    FOptions.insert(TDataSetOption::poDontCloseAfterEndTransaction);
}

TTrivoDataSet::~TTrivoDataSet()
{
    Close();
}

void TTrivoDataSet::setSelectSQL(const std::string& valor)
{
    // Runs before the text changes, so an open dataset closes against its old text.
    if (FOnChangingSelectSQL) FOnChangingSelectSQL(*this);
    FSelectSQL = valor;
    TSqlPosicional traduzido = traduzirParametros(valor);
    FSqlPosicional = std::move(traduzido.sql);
    FIndiceMarcadores = FParams.definir(traduzido.marcadores);
}

void TTrivoDataSet::selectSQLChanging(TTrivoDataSet& sender)
{
    if (getActive()) Close();
    if (FAnteriorOnChangeSelectSQL) FAnteriorOnChangeSelectSQL(sender);
}

void TTrivoDataSet::Loaded()
{
    // After loading, char fields are no longer trimmed and default values are not imported, and
    // the display formats take fixed patterns.
    FOptions.erase(TDataSetOption::poTrimCharFields);
    FOptions.insert(TDataSetOption::poFetchAll);
    FOptions.insert(TDataSetOption::poDontCloseAfterEndTransaction);
    FPrepareOptions.erase(TPrepareOption::pfImportDefaultValues);
    FDefaultFormats.DateTimeDisplayFormat = "dd/mm/yyyy";
    FDefaultFormats.DisplayFormatDate = "dd/mm/yyyy";
    FDefaultFormats.DisplayFormatTime = "hh:mm:ss";
    FDefaultFormats.NumericDisplayFormat = "##0.##";
}

TTrivoDataBase& TTrivoDataSet::bancoDeAbertura() const
{
    // The dataset's own database wins; otherwise the transaction's default database is used.
    TTrivoDataBase* banco = FDatabase ? FDatabase : (FTransaction ? FTransaction->getDefaultDatabase() : nullptr);
    if (!banco) throw std::runtime_error("O conjunto de dados não tem banco de dados");
    return *banco;
}

void TTrivoDataSet::InternalOpen()
{
    TTrivoDataBase& banco = bancoDeAbertura();
    if (!FTransaction) throw std::runtime_error("O conjunto de dados não tem transação");
    if (aparar(FSelectSQL).empty()) throw std::runtime_error("O conjunto de dados não tem texto SQL");
    if (!FTransaction->getActive()) {
        // With poStartTransaction (on by default) an inactive transaction is started here and left
        // running after the open.
        if (!FOptions.count(TDataSetOption::poStartTransaction)) throw std::runtime_error("A transação não está ativa");
        FTransaction->StartTransaction();
    }
    ITransaction* transacao = FTransaction->handle();
    // A local statement, prepared, run and freed within this call; the dataset keeps only the
    // fetched rows.
    TComando comando(banco.conexao(), transacao, FSqlPosicional);
    if (comando.quantidadeEntradas() != FIndiceMarcadores.size()) {
        throw std::runtime_error("O comando espera parâmetros que o texto não marca: " +
                                 std::to_string(FIndiceMarcadores.size()) + " marcados");
    }
    const std::vector<const TVariant*> valores = FParams.valoresDosMarcadores(FIndiceMarcadores);
    // Columns named in FCharsetColunas have their texts read in the given sets.
    if (!FCharsetColunas.empty()) comando.lerTextosEm(charsetsDasSaidas(comando, FCharsetColunas));
    for (unsigned i = 0; i < comando.quantidadeSaidas(); ++i) {
        const std::string nome = nomeUnico(*this, comando.nomeSaida(i));
        const TFieldType tipo = comando.tipoSaida(i);
        // Strings get a sized string field; every other type gets a generic field of size 0.
        if (tipo == TFieldType::ftString) adicionarField(std::make_unique<TTrivoStringField>(*this, nome, comando.tamanhoSaida(i)));
        else adicionarField(std::make_unique<TField>(*this, nome, tipo, 0));
    }
    // From here on this local flag hides the file's aparar function inside the method.
    const bool aparar = FOptions.count(TDataSetOption::poTrimCharFields) > 0;
    const auto lerLinha = [&] {
        std::vector<TVariant> linha;
        linha.reserve(comando.quantidadeSaidas());
        for (unsigned i = 0; i < comando.quantidadeSaidas(); ++i) linha.push_back(comando.valorSaida(transacao, i, aparar));
        adicionarRegistro(std::move(linha));
    };
    if (comando.ehSelect()) {
        // Every row is fetched now, whatever the size of the result.
        comando.abrir(transacao, valores);
        while (comando.buscar()) lerLinha();
    } else {
        comando.executar(transacao, valores);
        // A non-select with outputs gives exactly one row; one without outputs opens empty.
        if (comando.quantidadeSaidas() > 0) lerLinha();
    }
    // If anything above throws, TComando's destructor runs instead of liberar.
    comando.liberar();
    if (FOptions.count(TDataSetOption::poAutoFormatFields)) aplicarFormatosPadrao();
}

void TTrivoDataSet::InternalClose()
{
    TDataSet::InternalClose();
    // The fields created by InternalOpen are removed, so each open rebuilds them from the
    // statement.
    removerFields();
}

void TTrivoDataSet::aplicarFormatosPadrao()
{
    for (int i = 0; i < getFieldCount(); ++i) {
        TField& campo = getField(i);
        // Explicitly set formats are kept; only empty ones get defaults.
        if (!campo.getDisplayFormat().empty()) continue;
        switch (campo.getDataType()) {
        case TFieldType::ftFloat:
        case TFieldType::ftBCD:
            campo.setDisplayFormat(FDefaultFormats.NumericDisplayFormat);
            if (campo.getEditFormat().empty()) campo.setEditFormat(FDefaultFormats.NumericEditFormat);
            break;
        case TFieldType::ftDate: campo.setDisplayFormat(FDefaultFormats.DisplayFormatDate); break;
        case TFieldType::ftTime: campo.setDisplayFormat(FDefaultFormats.DisplayFormatTime); break;
        case TFieldType::ftDateTime: campo.setDisplayFormat(FDefaultFormats.DateTimeDisplayFormat); break;
        default: break;
        }
    }
}

void TTrivoDataSet::DoAfterOpen()
{
    TDataSet::DoAfterOpen();
    // For currency fields this overwrites whatever aplicarFormatosPadrao set during the open.
    formatarCampos();
}

void TTrivoDataSet::formatarCampos()
{
    const std::string simbolo = getFormatSettings().CurrencyString;  // read at each opening
    for (int i = 0; i < getFieldCount(); ++i) {
        TField& campo = getField(i);
        const bool pontoFlutuante = campo.getDataType() == TFieldType::ftFloat || campo.getDataType() == TFieldType::ftBCD;
        if (!pontoFlutuante || !campo.getCurrency()) continue;
        // With CurrencyString "$" the display format becomes "$ #,##0.00".
        campo.setDisplayFormat(simbolo + " #,##0.00");
        campo.setEditFormat("0.00");
    }
}
