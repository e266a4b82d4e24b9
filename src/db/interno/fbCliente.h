#pragma once

// The Firebird client glue shared by the .cpp files of src/db only: the status wrapper that
// turns client errors into std::runtime_error, handle owners, the loaded client library,
// character set conversion and the message buffers of statements.

#include <firebird/Interface.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TrivoDataSet.h"
#include "TrivoVariant.h"

namespace trivoFb {

// Counted interfaces are released, IStatus and IXpbBuilder disposed, IMaster/IUtil left alone.
struct TFbRelease {
    void operator()(Firebird::IReferenceCounted* p) const noexcept { p->release(); }
};
struct TFbDispose {
    void operator()(Firebird::IDisposable* p) const noexcept { p->dispose(); }
};
template <class T> using TFbRef = std::unique_ptr<T, TFbRelease>;
template <class T> using TFbDisp = std::unique_ptr<T, TFbDispose>;

// Built like Firebird's ThrowStatusWrapper: every call through it throws std::runtime_error
// with the client's formatted status text when the call fails. One per call site and thread.
class TStatusFirebird : public Firebird::BaseStatusWrapper<TStatusFirebird> {
public:
    explicit TStatusFirebird(Firebird::IMaster* master);
    ~TStatusFirebird();
    TStatusFirebird(const TStatusFirebird&) = delete;
    TStatusFirebird& operator=(const TStatusFirebird&) = delete;

    static void checkException(TStatusFirebird* status);

private:
    Firebird::IUtil* FUtil;
};

// The client library loaded by name once per process (it is never unloaded: its threads
// live to the end of the process). Throws when it cannot be loaded.
Firebird::IMaster* carregarCliente(const std::string& biblioteca);

// Firebird character set ids and what they mean to iconv. Every set the server defines is
// known, but for two that iconv lacks (CYRL, NEXT).
struct TCharset {
    unsigned id;
    const char* nomeFirebird;
    const char* nomeIconv;  // nullptr: UTF-8 or a part of it, or bytes (NONE, OCTETS, ASCII, UNICODE_FSS, UTF8)
    unsigned bytesPorCaractere;
};
constexpr unsigned cCharsetNone = 0;
const TCharset* charsetPorId(unsigned id) noexcept;
const TCharset* charsetPorNome(const std::string& nome) noexcept;

// Converts between UTF-8 and one character set that iconv knows. One per set for the whole
// process, shared by every connection and thread: each iconv descriptor keeps about 32 KB of
// step buffers, so a pair per connection held 64 KB for the connection's life from its first
// text on (at 1,000 databases, 64 MB that a burst added and nothing gave back).
class TConversor {
public:
    // The process's conversor of charset, made at its first use; nullptr when the set's bytes
    // are UTF-8 or a part of it, or plain bytes. Throws when iconv lacks the set.
    static TConversor* doCharset(unsigned charset);

    explicit TConversor(const TCharset& charset);
    // Bytes the character set does not define become U+FFFD: a bad row must stay readable.
    std::string paraUtf8(const char* dados, std::size_t tamanho);
    // Throws when the text has a character that the character set lacks.
    std::string deUtf8(const std::string& texto);

private:
    // An iconv_t, closed by iconv_close (iconv.h stays in the .cpp).
    struct TFechaIconv {
        void operator()(void* descritor) const noexcept;
    };
    using TIconv = std::unique_ptr<void, TFechaIconv>;

    const TCharset& FCharset;
    std::mutex FTrava;  // a descriptor converts one text at a time
    TIconv FParaUtf8;
    TIconv FDeUtf8;
};

// The client's thread that reads one attachment's auxiliary (event) connection. At detach the
// Firebird 3 client sends the server its disconnect, then frees the attachment's record, and
// only then tells that thread to forget it; the server answers the disconnect by closing the
// auxiliary connection, which wakes the thread into its cleanup of the attachment's event
// list, so a thread that runs late reads the freed record (a SIGSEGV inside the client, seen
// when many connections close at once under load). The connection therefore ends this thread
// before it detaches (TTrivoDataBase::Close). The thread is known from the first event
// callback that runs on it; its end is seen through an object of ours that it destroys as it
// exits, after its last use of the attachment.
class TThreadEventos {
public:
    // On the client's event thread, from every callback: ties thread to this thread's end.
    static void reconhecer(const std::shared_ptr<TThreadEventos>& thread) noexcept;
    // True once a callback has run on the thread.
    bool getConhecida();
    // False when the thread is not known, or has not ended within limite.
    bool aguardarFim(std::chrono::milliseconds limite);

private:
    class TSentinela;
    void terminar() noexcept;

    std::mutex FTrava;
    std::condition_variable FMudou;
    bool FConhecida = false;
    bool FTerminada = false;
};

// An open attachment and what the components of one connection share.
struct TConexao {
    Firebird::IMaster* master = nullptr;
    Firebird::IUtil* util = nullptr;
    // Objects that the client may still call until the attachment is gone (event callbacks:
    // it holds them past their cancel and lets go at detach). Declared before the attachment
    // so that they outlive it.
    std::vector<std::shared_ptr<void>> guardados;
    TFbRef<Firebird::IAttachment> attachment;
    // Set by the first event registration, which may start the client's event thread.
    std::shared_ptr<TThreadEventos> threadEventos;
    unsigned charsetConexao = 0;  // the lc_ctype id; 0 (NONE) when not given
    // What the bytes of text declared CHARACTER SET NONE hold (TTrivoDataBase::setCharsetNone):
    // the id of a set iconv converts, or 0 when they are taken as UTF-8.
    unsigned charsetNone = 0;
    std::function<void()> aoResponder;  // TTrivoDataBase's; may be empty

    // A call to the server has returned (TTrivoDataBase::setAoResponder).
    void respondeu() const
    {
        if (aoResponder) aoResponder();
    }

    // Text in charset (as the server describes it) to UTF-8. Charset 0 (NONE) is taken as
    // UTF-8: well-formed sequences stay, each ill-formed piece becomes U+FFFD.
    std::string paraUtf8(unsigned charset, const char* dados, std::size_t tamanho);
    // The same for a text the caller gives up: returned as it is when nothing is converted.
    std::string paraUtf8(unsigned charset, std::string dados);
    std::string deUtf8(unsigned charset, const std::string& texto);
    // The charset in which the value of a column or parameter described with charset travels:
    // NONE's bytes are those of charsetNone.
    unsigned charsetDoValor(unsigned charset) const noexcept
    {
        return charset == cCharsetNone ? charsetNone : charset;
    }

};

// A prepared statement with its metadata and message buffers.
class TComando {
public:
    TComando(TConexao& conexao, Firebird::ITransaction* transacao, const std::string& sql);
    ~TComando();
    TComando(const TComando&) = delete;
    TComando& operator=(const TComando&) = delete;

    bool ehSelect() const noexcept { return FSelect; }
    unsigned quantidadeEntradas() const noexcept { return FQuantidadeEntradas; }
    unsigned quantidadeSaidas() const noexcept { return FQuantidadeSaidas; }
    std::string nomeSaida(unsigned indice) const;
    TFieldType tipoSaida(unsigned indice) const;
    int tamanhoSaida(unsigned indice) const;  // characters of a text column, else 0

    // Output text i read in the 8-bit charset charsetPorSaida[i] (the one it is stored in)
    // instead of the connection's multi-byte one: the message declares a byte per character
    // instead of up to four, and the client fetches that many more rows per round trip (it
    // sizes its batches from the declared length). Outputs that are not text, or sets that are
    // not 8-bit ones converted here, stay as they are. Before abrir.
    void lerTextosEm(const std::map<unsigned, unsigned>& charsetPorSaida);
    // valores[i] is the value of input i (positional).
    void abrir(Firebird::ITransaction* transacao, const std::vector<const TVariant*>& valores);
    bool buscar();  // next row of the open cursor into the output buffer; false at the end
    void executar(Firebird::ITransaction* transacao, const std::vector<const TVariant*>& valores);
    void fecharCursor() noexcept;
    // Output value i of the current row; CHAR text trimmed on the right when aparar.
    TVariant valorSaida(Firebird::ITransaction* transacao, unsigned indice, bool aparar) const;
    // Frees the statement on the server; errors are kept to the caller.
    void liberar();

private:
    // How one value travels: tipo 0 keeps the parameter's declared type (NULL).
    struct TTipoEntrada {
        unsigned tipo = 0, tamanho = 0, charset = 0;
        bool operator==(const TTipoEntrada&) const = default;
    };
    // Fills FBufferEntrada and FMetadadosEntrada; the buffer stays empty without inputs.
    void montarEntrada(Firebird::ITransaction* transacao, const std::vector<const TVariant*>& valores);
    unsigned char* entradaOuNulo() noexcept { return FBufferEntrada.empty() ? nullptr : FBufferEntrada.data(); }
    void definirMetadadosEntrada(const std::vector<TTipoEntrada>& tipos);
    // FColunas and FBufferSaida from FSaida.
    void lerColunas();

    // What reading a column needs, taken once from the metadata.
    struct TColuna {
        unsigned tipo, subtipo, charset, tamanho, offset, offsetNulo;
        int escala;
    };

    TConexao& FConexao;
    // The status of the calls made once per row (fetch, execute): a statement is used by one
    // thread at a time, and a status of its own spares the client an allocation per call.
    TStatusFirebird FStatus;
    std::vector<TColuna> FColunas;
    TFbRef<Firebird::IStatement> FStatement;
    TFbRef<Firebird::IMessageMetadata> FEntrada;
    TFbRef<Firebird::IMessageMetadata> FSaida;
    TFbRef<Firebird::IMessageMetadata> FMetadadosEntrada;  // of the last values bound
    std::vector<TTipoEntrada> FTiposEntrada;
    std::vector<unsigned char> FBufferEntrada;  // the last values bound, reused between executions
    TFbRef<Firebird::IResultSet> FCursor;
    std::vector<unsigned char> FBufferSaida;
    unsigned FQuantidadeEntradas = 0;
    unsigned FQuantidadeSaidas = 0;
    bool FSelect = false;
};

// TDateTime (days since 1899-12-30) and Firebird's date (days since 1858-11-17) and time
// (1/10000 s).
TDateTime dataHoraDeFirebird(ISC_DATE data, ISC_TIME hora) noexcept;
void dataHoraParaFirebird(TDateTime valor, ISC_DATE& data, ISC_TIME& hora) noexcept;

// An integer of an information call's reply (items of a database, a statement, a blob): its
// bytes little-endian, whatever the machine.
std::uint64_t inteiroDaInformacao(const unsigned char* dados, std::size_t tamanho) noexcept;

}  // namespace trivoFb
