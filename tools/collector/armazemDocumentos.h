#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Where the collector keeps what it accepted: documento_<n>.xml files, numbered on from the
// highest number already in the directory (a restart never replaces a stored document), and
// the file chaves-idempotencia.txt, one line "<key> <document>" per document that came with an
// Idempotency-Key, read back at start so that a block sent again after a restart is known.
// Every file is created with O_EXCL|O_NOFOLLOW: a planted link is never written through.
// Without a directory nothing is written and the keys live in memory only.
//
// Shared by the server's pool threads: every member is safe to call from any of them.
class TArmazemDocumentos {
public:
    static constexpr const char* cArquivoChaves = "chaves-idempotencia.txt";

    // Creates the directory when missing, reads the keys and the highest number, removes
    // documents left half written. Throws std::runtime_error with the path when it cannot.
    explicit TArmazemDocumentos(std::filesystem::path aDiretorio);
    ~TArmazemDocumentos();
    TArmazemDocumentos(const TArmazemDocumentos&) = delete;
    TArmazemDocumentos& operator=(const TArmazemDocumentos&) = delete;

    struct TArmazenado {
        std::string nome;  // the stored file's name ("-" without a directory)
        bool novo = false; // false: the key was known and nothing was stored
    };
    // The file stored under the key, if any.
    std::optional<std::string> procurar(const std::string& chave) const;
    // Stores the document once per key: a known key returns its first file and stores nothing.
    // An empty key always stores. Throws std::runtime_error when a file cannot be written.
    TArmazenado armazenar(const std::string& chave, std::string_view conteudo);

private:
    void lerDiretorio();
    void lerChaves();
    std::string gravarDocumento(std::string_view conteudo);
    void registrarChave(const std::string& chave, const std::string& nome);

    std::filesystem::path FDiretorio;
    mutable std::mutex FTrava;
    std::unordered_map<std::string, std::string> FChaves;
    std::size_t FUltimoNumero = 0;
    int FArquivoChaves = -1;
    bool FChavesSemFimDeLinha = false;
};
