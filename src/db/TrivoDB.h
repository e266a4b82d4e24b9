#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TrivoComponente.h"
#include "TrivoDataSet.h"
#include "TrivoVariant.h"

// The suite's Firebird components on the Firebird 3 client library. Every failure of the
// client (no server, refused login, a statement that does not prepare, a conversion) throws
// std::runtime_error with the client's own message text. A connection, its transactions and
// its datasets are used by one thread at a time.
//
// Text is UTF-8 in the program and is converted to and from the character set that the
// server uses on the connection (lc_ctype) for every value read or bound. Text declared
// CHARACTER SET NONE, which the server hands over as the bytes it stored, is converted from
// the character set those bytes hold (TTrivoDataBase::setCharsetNone).

class TTrivoTransaction;
class TTrivoQuery;
class TTrivoDataSet;
class TTrivoEventAlerter;

namespace Firebird {
class IAttachment;
class ITransaction;
}

namespace trivoFb {
struct TConexao;  // the attachment and what hangs on it; only the .cpp files of src/db see it
}

// A Firebird connection. Closing it (or destroying it) first ends what depends on it: the
// event listeners unregister, active transactions roll back, prepared statements are freed.
class TTrivoDataBase : public TComponent {
public:
    TTrivoDataBase();
    ~TTrivoDataBase() override;

    // The client library loaded with dlopen when the connection opens: "libfbclient.so.2".
    const std::string& getLibraryName() const noexcept { return FLibraryName; }
    void setLibraryName(std::string valor);
    // The Firebird connection string, e.g. "127.0.0.1/3050:/var/lib/firebird/data/BASE.FDB".
    void setDatabaseName(std::string valor);

    // The attachment parameters as name=value lines. Known names: user_name, password,
    // sql_role_name, lc_ctype, connect_timeout (seconds). Opening throws on any other name.
    const std::vector<std::string>& getDBParams() const noexcept { return FDBParams; }
    // The value of a name=value line; the empty text when absent.
    std::string getDBParamValue(const std::string& nome) const;
    // Sets the line of that name, or removes it when the value is empty.
    void setDBParamValue(const std::string& nome, const std::string& valor);

    // The character set that the bytes of text declared CHARACTER SET NONE hold, by its
    // Firebird name (WIN1252, ISO8859_1, ...). Empty: the connection's lc_ctype, as the
    // suite's clients have always read them. NONE or UTF8 (and lc_ctype absent, NONE or
    // UTF8): they are taken as UTF-8, well-formed sequences kept and each ill-formed piece
    // replaced by U+FFFD. Opening throws for a name Firebird does not define. Read at Open.
    void setCharsetNone(std::string valor) { FCharsetNone = std::move(valor); }

    void Open();
    void Close();
    bool getConnected() const noexcept;

    // The client's own liveness call: one round trip to the server, no SQL statement. Throws
    // std::runtime_error when the connection is closed or lost.
    void Ping();
    // Called on the calling thread each time a call of this connection to the server (a
    // statement, a fetch, a text blob's segment, a transaction's start or end, a ping) has
    // returned: a watchdog counts its limit per call from there. Set it before Open.
    void setAoResponder(std::function<void()> aoResponder);
    // From any thread: aborts the call in progress on this connection and closes the client
    // side of it (fb_cancel_abort), so that a call blocked on a silent link fails at once;
    // every later call fails too, until Close and Open. Nothing happens when closed.
    void cancelarOperacao() noexcept;

    // For the other components of src/db: the open attachment; throws when closed.
    trivoFb::TConexao& conexao() const;

    // Components that depend on this connection register here to be ended before it closes.
    void vincular(TTrivoTransaction& transacao);
    void desvincular(TTrivoTransaction& transacao) noexcept;
    void vincular(TTrivoQuery& query);
    void desvincular(TTrivoQuery& query) noexcept;
    void vincular(TTrivoEventAlerter& alerta);
    void desvincular(TTrivoEventAlerter& alerta) noexcept;

private:
    void encerrarDependentes() noexcept;
    static void encerrarThreadEventos(trivoFb::TConexao& conexao) noexcept;

    std::string FLibraryName;
    std::string FDatabaseName;
    std::vector<std::string> FDBParams;
    std::string FCharsetNone;
    std::unique_ptr<trivoFb::TConexao> FConexao;
    std::function<void()> FAoResponder;
    // The open attachment for cancelarOperacao on another thread: set by Open, cleared by
    // Close only once detach has returned, both under FTravaCancelar.
    std::mutex FTravaCancelar;
    Firebird::IAttachment* FAnexoCancelavel = nullptr;
    std::vector<TTrivoTransaction*> FTransacoes;
    std::vector<TTrivoQuery*> FQueries;
    std::vector<TTrivoEventAlerter*> FAlertas;
};

// A transaction. Created with exactly the parameter words "write", "nowait", "rec_version",
// "read_committed"; others known: "read", "wait", "no_rec_version", "concurrency",
// "consistency". Starting throws on an unknown word.
class TTrivoTransaction : public TComponent {
public:
    TTrivoTransaction();
    ~TTrivoTransaction() override;

    std::vector<std::string>& getTRParams() noexcept { return FTRParams; }
    const std::vector<std::string>& getTRParams() const noexcept { return FTRParams; }

    TTrivoDataBase* getDefaultDatabase() const noexcept { return FDefaultDatabase; }
    // Throws when the transaction is active.
    void setDefaultDatabase(TTrivoDataBase* valor);

    // Throw when already active (StartTransaction) or not active (Commit, Rollback), or when
    // the server refuses.
    void StartTransaction();
    void Commit();
    void Rollback();
    bool getActive() const noexcept;
    // Runs a statement without parameters or results in this (active) transaction in one
    // round trip: the server prepares, executes and frees it, and the client keeps nothing of
    // it. Throws when inactive, or with the server's message.
    void executarImediato(const std::string& sql);

    // For the other components of src/db: the Firebird transaction; throws when inactive.
    Firebird::ITransaction* handle() const;
    // Called by the connection before it closes: rolls back, errors ignored.
    void encerrarPorFechamento() noexcept;
    // Called by a connection that is being destroyed.
    void esquecerDatabase() noexcept { FDefaultDatabase = nullptr; }

private:
    struct TImpl;
    std::vector<std::string> FTRParams;
    TTrivoDataBase* FDefaultDatabase = nullptr;
    std::unique_ptr<TImpl> FImpl;
};

// One parameter of a statement, named after its :NAME marker (empty for a '?' marker).
class TParam {
public:
    explicit TParam(std::string aName) : FName(std::move(aName)) {}
    const std::string& getName() const noexcept { return FName; }
    const TVariant& getValue() const noexcept { return FValue; }
    // Null or Empty bind SQL NULL; other values are converted to the parameter's type when
    // the statement runs (a conversion error throws then).
    void setValue(TVariant valor) { FValue = std::move(valor); }
    void setAsInteger(std::int32_t valor) { FValue = TVariant(valor); }
    void setAsString(const std::string& valor) { FValue = TVariant(valor); }
    bool getIsNull() const noexcept { return FValue.isNullOrEmpty(); }

private:
    std::string FName;
    TVariant FValue;  // Empty until assigned
};

// The parameters of a statement: one per distinct :NAME (a name used twice binds both
// places) and one per '?', in order of first appearance.
class TParams {
public:
    int getCount() const noexcept { return static_cast<int>(FItens.size()); }
    // Throws when the position is out of range.
    TParam& getItem(int indice);
    // Names compare without regard to case; ParamByName throws for an unknown name.
    TParam& ParamByName(const std::string& nome);
    TParam* FindParam(const std::string& nome) noexcept;

    // For the statement components: rebuilds the list from a statement's markers, keeping
    // nothing. Returns, per marker, the index of its parameter.
    std::vector<int> definir(const std::vector<std::string>& marcadores);
    // The values to bind, per marker, from the indices that definir returned.
    std::vector<const TVariant*> valoresDosMarcadores(const std::vector<int>& indices);

private:
    std::vector<TParam> FItens;
};

// A statement ready to be prepared: the text with every :NAME replaced by '?' (string
// literals, quoted identifiers and comments left alone) and the marker names in order
// (empty for a '?' of the original text).
struct TSqlPosicional {
    std::string sql;
    std::vector<std::string> marcadores;
};
TSqlPosicional traduzirParametros(const std::string& sql);

// A statement (DML, DDL, EXECUTE PROCEDURE, or a SELECT read with Next). It never starts its
// transaction: running on an inactive one throws. Prepared once, it runs many times with
// new parameter values.
class TTrivoQuery : public TComponent {
public:
    TTrivoQuery();
    ~TTrivoQuery() override;

    TTrivoDataBase* getDatabase() const noexcept { return FDatabase; }
    void setDatabase(TTrivoDataBase* valor);
    TTrivoTransaction* getTransaction() const noexcept { return FTransaction; }
    void setTransaction(TTrivoTransaction* valor);

    const std::string& getSQL() const noexcept { return FSQL; }
    // Unprepares, and rebuilds Params from the markers of the new text.
    void setSQL(const std::string& valor);
    TParams& getParams() noexcept { return FParams; }
    TParam& ParamByName(const std::string& nome) { return FParams.ParamByName(nome); }

    // Prepares on the database; ExecQuery prepares when not yet prepared.
    void Prepare();
    void Unprepare() noexcept;
    bool getPrepared() const noexcept;
    // Runs the statement with the current parameter values. For a SELECT it opens a cursor
    // and reads the first row (Eof when none); for EXECUTE PROCEDURE or RETURNING it reads
    // the output values.
    void ExecQuery();
    void Next();          // next row of a SELECT
    bool Eof() const noexcept { return FEof; }
    void Close() noexcept;  // closes the cursor; stays prepared

    // The output columns of the last execution and their values in the current row.
    int getFieldCount() const noexcept { return static_cast<int>(FNomesCampos.size()); }
    const std::string& getFieldName(int indice) const;
    const TVariant& getFieldValue(int indice) const;  // Null for SQL NULL
    const TVariant& FieldByName(const std::string& nome) const;

    // Called by the connection before it closes, and when it is destroyed.
    void encerrarPorFechamento() noexcept;
    void esquecerDatabase() noexcept { FDatabase = nullptr; }

private:
    struct TImpl;
    void lerLinha();
    TTrivoDataBase* FDatabase = nullptr;
    TTrivoTransaction* FTransaction = nullptr;
    std::string FSQL;
    TParams FParams;
    std::vector<int> FIndiceMarcadores;
    std::vector<std::string> FNomesCampos;
    std::vector<TVariant> FValoresCampos;
    bool FEof = true;
    std::unique_ptr<TImpl> FImpl;
};

// The suite's stored-procedure component: a statement whose text is an EXECUTE PROCEDURE. It
// adds nothing; TDatasetUtil::setDataBase and setTransaction rebind it as its own kind.
class TTrivoStoredProc : public TTrivoQuery {};

// TTrivoDataSet always reads every row at opening and never closes when its transaction ends,
// whether or not poFetchAll and poDontCloseAfterEndTransaction are set: the two are kept so
// that code that sets or tests them reads as the suite's.
enum class TDataSetOption {
    poTrimCharFields,               // trailing blanks of CHAR columns removed
    poRefreshAfterPost,
    poStartTransaction,             // opening starts an inactive transaction
    poAutoFormatFields,             // numeric and date fields take DefaultFormats at opening
    poFetchAll,                     // every row is read at opening
    poDontCloseAfterEndTransaction  // stays open, rows and all, when the transaction ends
};
using TDataSetOptions = std::set<TDataSetOption>;

enum class TPrepareOption { pfImportDefaultValues, psUseBooleanField, psGetOrderInfo, psSetEmptyStrToNull };
using TPrepareOptions = std::set<TPrepareOption>;

struct TDefaultFormats {
    std::string DateTimeDisplayFormat = "dd/mm/yyyy hh:nn:ss";
    std::string DisplayFormatDate = "dd/mm/yyyy";
    std::string DisplayFormatTime = "hh:nn:ss";
    std::string NumericDisplayFormat = "#,##0.##";
    std::string NumericEditFormat = "0.##";
};

// A query dataset. It reads every row when it opens and then needs neither its statement
// nor its transaction: the rows stay readable after a commit or rollback. Opening starts
// an inactive transaction (poStartTransaction). Changing SelectSQL closes an open dataset.
class TTrivoDataSet : public TDataSet {
public:
    using TNotifyEvent = std::function<void(TTrivoDataSet& sender)>;

    TTrivoDataSet();
    ~TTrivoDataSet() override;

    TTrivoDataBase* getDatabase() const noexcept { return FDatabase; }
    void setDatabase(TTrivoDataBase* valor) noexcept { FDatabase = valor; }
    TTrivoTransaction* getTransaction() const noexcept { return FTransaction; }
    void setTransaction(TTrivoTransaction* valor) noexcept { FTransaction = valor; }

    // Runs the before-change handler (which closes the dataset), then takes the text and
    // rebuilds Params from its markers.
    void setSelectSQL(const std::string& valor);
    // The before-change handler of SelectSQL; the constructor installs selectSQLChanging.
    const TNotifyEvent& getOnChangingSelectSQL() const noexcept { return FOnChangingSelectSQL; }
    void setOnChangingSelectSQL(TNotifyEvent evento) { FOnChangingSelectSQL = std::move(evento); }

    TParams& getParams() noexcept { return FParams; }
    TParam& ParamByName(const std::string& nome) { return FParams.ParamByName(nome); }

    const TDataSetOptions& getOptions() const noexcept { return FOptions; }
    void setOptions(TDataSetOptions valor) { FOptions = std::move(valor); }
    // The character set each named text column is stored in (its Firebird name, by the
    // column's name in the result, in capitals), for a connection whose set takes several
    // bytes per character (UTF8): such a column of an 8-bit set converted here is read in its
    // own set, a byte per character, and more rows come per round trip. The text read is the
    // same. A wrong set for a column would fail the query or change its text: give what the
    // database's catalogue says. Read at Open.
    void setCharsetColunas(std::map<std::string, std::string> valor) { FCharsetColunas = std::move(valor); }
    const TPrepareOptions& getPrepareOptions() const noexcept { return FPrepareOptions; }
    TDefaultFormats& getDefaultFormats() noexcept { return FDefaultFormats; }

    // The settings of a dataset read from a stored form: no trimming, no imported defaults,
    // the suite's display formats. The service has no stored forms; the suite's programs do.
    void Loaded();

protected:
    void InternalOpen() override;
    void InternalClose() override;
    void DoAfterOpen() override;

private:
    void selectSQLChanging(TTrivoDataSet& sender);
    void formatarCampos();
    void aplicarFormatosPadrao();
    TTrivoDataBase& bancoDeAbertura() const;

    TTrivoDataBase* FDatabase = nullptr;
    TTrivoTransaction* FTransaction = nullptr;
    std::string FSelectSQL;
    TParams FParams;
    std::string FSqlPosicional;
    std::vector<int> FIndiceMarcadores;
    TDataSetOptions FOptions;
    TPrepareOptions FPrepareOptions;
    std::map<std::string, std::string> FCharsetColunas;
    TDefaultFormats FDefaultFormats;
    TNotifyEvent FOnChangingSelectSQL;
    TNotifyEvent FAnteriorOnChangeSelectSQL;
};
