#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

// What the collector learnt from one log-error document.
struct TValidacaoDocumento {
    bool valido = false;
    std::string motivo;         // why it was refused; empty when valid
    std::size_t linhas = 0;     // logError elements
    std::string chaveEmpresa;
};

// One document accepted and stored.
struct TDocumentoRecebido {
    std::filesystem::path arquivo;   // where it was stored
    std::string nomeEnviado;         // the part's file name as the client sent it
    std::size_t linhas = 0;
    std::string chaveEmpresa;
    std::string_view conteudo;  // the document's bytes, valid during the aoReceber call only
    std::chrono::steady_clock::time_point recebidoEm;
};

// Checks that a text is a well-formed log-error document: root trivoLogError with empresa
// (chaveEmpresa, cnpjEmpresa) and logErrors holding 1 to 500 logError elements, each with
// the 21 value elements in their order, no attributes anywhere.
TValidacaoDocumento validarDocumentoLogError(const std::string& conteudo);

// Keeps the process's large buffers (request bodies of several hundred KiB) on the heap for
// reuse, instead of mapping and faulting in fresh pages for every request.
void ajustarMemoriaParaDocumentosGrandes();

// Options of the collection endpoint; the forced status and the delay let tests and
// benchmarks play an endpoint that refuses or answers slowly.
struct TOpcoesColetor {
    std::string token;
    std::filesystem::path diretorio;      // empty: documents are checked but not stored
    int statusForcado = 0;                // 0: 200 for an accepted document
    std::chrono::milliseconds atraso{0};  // wait before answering
};

// The reference log-error collection endpoint: POST /<token>/gravarLogError.php with the
// multipart part "arquivo". An accepted document is stored as one file (written whole,
// then renamed into place) and reported to aoReceber on the server's worker thread; a wrong
// token, a missing part or a malformed document gets a 4xx with the reason and nothing is
// stored. Shared by the TrivoLogErrorCollector program and the benchmarks.
class TColetorLogError {
public:
    using TAoReceber = std::function<void(const TDocumentoRecebido&)>;
    TColetorLogError(TOpcoesColetor aOpcoes, TAoReceber aAoReceber);

    void registrar(httplib::Server& servidor);
    std::size_t getRecebidos() const noexcept { return FRecebidos; }

private:
    struct TResposta {
        int status;
        std::string texto;
    };
    TResposta tratar(const std::string& token, const std::string* nomeEnviado,
                     const std::string& conteudo);
    std::filesystem::path armazenar(const std::string& conteudo);

    TOpcoesColetor FOpcoes;
    TAoReceber FAoReceber;
    std::atomic<std::size_t> FRecebidos{0};
    std::atomic<std::size_t> FSequencia{0};
};
