#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// Where the temporary directory is: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path diretorioTemporario();

// An open directory, held by its descriptor from its checks to its last document: documents
// are created and removed relative to it (openat, unlinkat), never through its path again, so
// that renaming it away or putting a link in its place afterwards cannot send a document
// anywhere else. The path is kept for messages only. Shared by the documents made in it.
class TDiretorioDocumentos {
public:
    TDiretorioDocumentos(std::filesystem::path aCaminho, int aDescritor) noexcept;
    ~TDiretorioDocumentos();
    TDiretorioDocumentos(const TDiretorioDocumentos&) = delete;
    TDiretorioDocumentos& operator=(const TDiretorioDocumentos&) = delete;

    const std::filesystem::path& getCaminho() const noexcept { return FCaminho; }
    int getDescritor() const noexcept { return FDescritor; }

private:
    std::filesystem::path FCaminho;
    int FDescritor;
};

// The service's own directory for log-error documents: "TrivoLogErrorTransfer-<uid>" under
// diretorioTemporario(), mode 0700, opened without following a link. Created when missing
// (also when a cleaner removed it while the service ran). The first time a process meets the
// directory, and no other run of the service holds it, the documents a killed run left there
// are removed; the process then holds it until it ends. Throws std::runtime_error naming the
// directory when it cannot be created, or when it is a symbolic link, not a directory, not
// owned by this user or open to others: a directory someone else controls is never used.
// The checks are made on the open directory, which is the one the documents go into. Any
// thread.
std::shared_ptr<const TDiretorioDocumentos> prepararDiretorioDocumentos();

// Any directory, opened without following a link and without the checks above. Throws
// "Não foi possível abrir o diretório <path>: <system error>".
std::shared_ptr<const TDiretorioDocumentos> abrirDiretorioDocumentos(const std::filesystem::path& caminho);

// A number from 0 to 99999 from the process-wide random source (seeded once; any thread).
int sortearNumeroDocumento();

// One log-error document file, open from its exclusive creation to its removal: written
// and read through the descriptor that created it, never reopened by name. The destructor
// closes it and removes it from its directory. Used by one thread at a time.
class TArquivoDocumento {
public:
    TArquivoDocumento(std::shared_ptr<const TDiretorioDocumentos> aDiretorio, std::string aNome,
                      int aDescritor) noexcept;
    ~TArquivoDocumento();
    TArquivoDocumento(const TArquivoDocumento&) = delete;
    TArquivoDocumento& operator=(const TArquivoDocumento&) = delete;

    // The path it was created under, for messages.
    std::filesystem::path getCaminho() const { return FDiretorio->getCaminho() / FNome; }
    const std::string& getNome() const noexcept { return FNome; }
    std::uint64_t getTamanho() const noexcept { return FTamanho; }

    // Appends at the end. Throws "Não foi possível gravar o arquivo <path>: <system error>"
    // (a full disk, a file size limit).
    void gravar(const char* dados, std::size_t tamanho);
    // Up to tamanho bytes from offset; fewer only at the end. Throws naming the file.
    std::size_t ler(std::uint64_t offset, char* destino, std::size_t tamanho) const;

private:
    std::shared_ptr<const TDiretorioDocumentos> FDiretorio;
    std::string FNome;
    int FDescritor;
    std::uint64_t FTamanho = 0;
};

// Creates, empty and exclusively (O_EXCL, never through a link), the file
// "logErroTransfer_<n>.xml" in diretorio, drawing n from sortear and drawing again while the
// name is taken, so that a document of another worker or process is never overwritten.
// Throws std::runtime_error naming the file when it cannot be created for another reason,
// or when every draw of a long run met a taken name.
std::unique_ptr<TArquivoDocumento> criarArquivoDocumento(std::shared_ptr<const TDiretorioDocumentos> diretorio,
                                                         const std::function<int()>& sortear = sortearNumeroDocumento);
// The same in the directory at caminho, opened by abrirDiretorioDocumentos.
std::unique_ptr<TArquivoDocumento> criarArquivoDocumento(const std::filesystem::path& caminho,
                                                         const std::function<int()>& sortear = sortearNumeroDocumento);
