#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

// What became of a document handed to a store.
enum class TSituacaoArmazenamento {
    novo,      // stored now
    repetido,  // its key was known with the same content: nothing stored
    conflito,  // its key was known with other content: nothing stored, the first copy stays
};

struct TArmazenado {
    TSituacaoArmazenamento situacao = TSituacaoArmazenamento::novo;
    std::string nome;  // where the document (the first copy, when the key was known) is kept
};

// The store cannot be reached now (its database is down): nothing was stored, the client
// should send the document again later.
class TArmazemIndisponivel : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the collector keeps what it accepted: one content per Idempotency-Key, told apart by
// a SHA-256 digest kept with the key. Shared by the server's worker threads: every member is
// safe to call from any of them.
class IArmazemDocumentos {
public:
    virtual ~IArmazemDocumentos() = default;
    // Stores the document once per key; an empty key always stores. Throws
    // TArmazemIndisponivel when the store cannot be reached, std::runtime_error when it fails.
    virtual TArmazenado armazenar(const std::string& chave, std::string_view conteudo) = 0;
};

// The SHA-256 of the text in lower-case hex.
std::string resumoConteudo(std::string_view conteudo);

// The file store: documento_<n>.xml files, numbered on from the highest number already in the
// directory (a restart never replaces a stored document), and the file
// chaves-idempotencia.txt, one line "<key> <document> <digest>" per document that came with an
// Idempotency-Key, read back at start so that a block sent again after a restart is known.
// Private: the directory is 0700 and every file 0600, created with O_EXCL|O_NOFOLLOW, so a
// planted link is never written through. One store per directory: a second one, in this
// process or another, fails to start (several collectors share a database instead). Without a directory nothing is written and the keys
// live in memory only.
class TArmazemDocumentos final : public IArmazemDocumentos {
public:
    static constexpr const char* cArquivoChaves = "chaves-idempotencia.txt";

    // Creates the directory when missing, locks it, reads the keys and the highest number,
    // removes documents left half written. Throws std::runtime_error with the path when it
    // cannot, or when another store holds the directory.
    explicit TArmazemDocumentos(std::filesystem::path aDiretorio);
    ~TArmazemDocumentos() override;
    TArmazemDocumentos(const TArmazemDocumentos&) = delete;
    TArmazemDocumentos& operator=(const TArmazemDocumentos&) = delete;

    TArmazenado armazenar(const std::string& chave, std::string_view conteudo) override;

private:
    struct TChave {
        std::string nome;
        std::string resumo;
    };
    void prepararDiretorio();
    void lerDiretorio();
    void lerChaves();
    std::string gravarDocumento(std::string_view conteudo);
    void registrarChave(const std::string& chave, const TChave& registro);

    std::filesystem::path FDiretorio;
    std::mutex FTrava;
    std::unordered_map<std::string, TChave> FChaves;
    std::size_t FUltimoNumero = 0;
    int FArquivoChaves = -1;
    int FDiretorioTravado = -1;  // held with flock while the store lives
    bool FChavesSemFimDeLinha = false;
};
