#include "untEnvioArquivo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <fmt/printf.h>

#include "untArquivoTemporario.h"
#include "untExcecao.h"
#include "untTextoUtf8.h"

namespace {

template <auto Liberar> struct TLiberador {
    template <class T> void operator()(T* p) const noexcept { Liberar(p); }
};
template <class T, auto Liberar> using THandle = std::unique_ptr<T, TLiberador<Liberar>>;
using TCurl = THandle<CURL, curl_easy_cleanup>;
using TMime = THandle<curl_mime, curl_mime_free>;
using TCabecalhos = THandle<curl_slist, curl_slist_free_all>;
using TUrl = THandle<CURLU, curl_url_cleanup>;

constexpr int cMaximoRedirecionamentos = 10;
constexpr std::size_t cMaximoLinhaStatus = 200;  // characters of the status line in a message
constexpr std::size_t cMaximoResposta = 200;     // characters of the answer's body in a message
// Bytes of the body kept: enough for cMaximoResposta characters of UTF-8 after the controls go.
constexpr std::size_t cBytesResposta = 4 * cMaximoResposta + 64;

// curl calls these from C: an error (memory) must not cross it. The answer is then dropped,
// which fails the upload with curl's write error, and standard error says why. Called inside
// a catch block.
size_t falhaNoRetorno(const char* retorno) noexcept
{
    std::fprintf(stderr, "Falha ao ler a resposta do envio (%s): %s\n", retorno, textoDaExcecao());
    return 0;
}

// Keeps the last status line: a redirect or a "100 Continue" is followed by another one.
size_t guardarLinhaStatus(char* dados, size_t tamanho, size_t quantidade, void* destino) noexcept
{
    try {
        const size_t total = tamanho * quantidade;
        std::string linha(dados, total);
        if (linha.rfind("HTTP/", 0) == 0) {
            while (!linha.empty() && (linha.back() == '\n' || linha.back() == '\r')) linha.pop_back();
            *static_cast<std::string*>(destino) = std::move(linha);
        }
        return total;
    } catch (...) {
        return falhaNoRetorno("cabeçalho");
    }
}

// The status line comes from the endpoint and goes into the log: no control character may
// forge or break a log line, and a long one is cut.
std::string linhaStatusParaLog(const std::string& linha)
{
    std::string limpa;
    for (const char c : linha) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) limpa.push_back(c);
    }
    return std::string(textoUtf8::prefixo(limpa, cMaximoLinhaStatus));
}

// The body of the answer decides nothing, but a refusal usually says why there: its start is
// kept for the message, the rest is read and dropped.
size_t guardarInicioCorpo(char* dados, size_t tamanho, size_t quantidade, void* destino) noexcept
{
    try {
        const size_t total = tamanho * quantidade;
        auto& corpo = *static_cast<std::string*>(destino);
        if (corpo.size() < cBytesResposta) corpo.append(dados, std::min(total, cBytesResposta - corpo.size()));
        return total;
    } catch (...) {
        return falhaNoRetorno("corpo");
    }
}

// The endpoint's words for the log: runs of control characters and blanks become one blank,
// so that a line break cannot forge a log line, and the first cMaximoResposta characters stay.
std::string respostaParaLog(const std::string& corpo)
{
    std::string limpa;
    for (const char c : corpo) {
        const auto byte = static_cast<unsigned char>(c);
        const bool espaco = byte < 0x20 || byte == 0x7F || byte == ' ';
        if (!espaco) limpa.push_back(c);
        else if (!limpa.empty() && limpa.back() != ' ') limpa.push_back(' ');
    }
    if (!limpa.empty() && limpa.back() == ' ') limpa.pop_back();
    return std::string(textoUtf8::prefixo(limpa, cMaximoResposta));
}

void verificar(CURLcode codigo)
{
    if (codigo != CURLE_OK)
        throw TFalhaEnvio(fmt::sprintf("Falha ao enviar arquivo: %s", curl_easy_strerror(codigo)), 0);
}

void configurarProxy(CURL* curl, const std::optional<TProxyEnvio>& proxy)
{
    if (!proxy) {
        verificar(curl_easy_setopt(curl, CURLOPT_PROXY, ""));  // ignore http_proxy and friends
        return;
    }
    // An empty host would mean "no proxy" to libcurl: the upload would quietly go direct.
    if (proxy->host.empty()) throw std::runtime_error("Falha ao enviar arquivo: proxy ativo sem servidor configurado");
    verificar(curl_easy_setopt(curl, CURLOPT_PROXY, proxy->host.c_str()));
    // The section alone decides: no_proxy/NO_PROXY of the environment must not send the
    // upload around the proxy.
    verificar(curl_easy_setopt(curl, CURLOPT_NOPROXY, ""));
    verificar(curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy->porta)));
    verificar(curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)));
    verificar(curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy->usuario.c_str()));
    verificar(curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy->senha.c_str()));
    // Basic alone: the credentials go with the first request, not after a challenge.
    verificar(curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)));
}

// What came back of the last request: its status line and the start of its body.
struct TResposta {
    std::string linhaStatus;
    std::string corpo;
};

// Redirects are followed here, not by libcurl, which would repeat a 301, 302 or 303 as a GET
// without the document: every hop gets the same POST.
void configurarPedido(CURL* curl, const TPedidoEnvio& pedido, TResposta& resposta, char* erro)
{
    verificar(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, erro));
    verificar(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    verificar(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
    // Several workers upload at once and signal handlers are process-wide: keep libcurl off
    // them. SIGPIPE is then ours to ignore, which the program does once for every thread.
    verificar(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    verificar(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(pedido.timeoutConexao.count())));
    verificar(curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(pedido.timeoutEnvio.count())));
    verificar(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, guardarLinhaStatus));
    verificar(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &resposta.linhaStatus));
    verificar(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, guardarInicioCorpo));
    verificar(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &resposta.corpo));
    configurarProxy(curl, pedido.proxy);
}

// The part's bytes come from the descriptor that wrote the document; a redirect rewinds them.
struct TLeituraDocumento {
    const TArquivoDocumento* arquivo;
    std::uint64_t posicao = 0;
    std::string falha;  // why a read failed, for the message
};

size_t lerDocumento(char* destino, size_t tamanho, size_t quantidade, void* dados) noexcept
{
    auto& leitura = *static_cast<TLeituraDocumento*>(dados);
    try {
        const std::size_t lidos = leitura.arquivo->ler(leitura.posicao, destino, tamanho * quantidade);
        leitura.posicao += lidos;
        return lidos;
    } catch (const std::exception& e) {
        try {
            leitura.falha = e.what();
        } catch (...) {  // no memory for the reason: the abort still fails the upload
        }
        return CURL_READFUNC_ABORT;
    } catch (...) {
        return CURL_READFUNC_ABORT;
    }
}

int voltarDocumento(void* dados, curl_off_t offset, int origem)
{
    if (origem != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    static_cast<TLeituraDocumento*>(dados)->posicao = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

TMime montarFormulario(CURL* curl, TLeituraDocumento& leitura)
{
    TMime formulario(curl_mime_init(curl));
    if (!formulario) throw std::runtime_error("Falha ao enviar arquivo: sem memória para o formulário");
    curl_mimepart* parte = curl_mime_addpart(formulario.get());
    verificar(curl_mime_name(parte, "arquivo"));
    verificar(curl_mime_data_cb(parte, static_cast<curl_off_t>(leitura.arquivo->getTamanho()), lerDocumento,
                                voltarDocumento, nullptr, &leitura));
    verificar(curl_mime_filename(parte, leitura.arquivo->getNome().c_str()));
    verificar(curl_mime_type(parte, "text/xml"));
    return formulario;
}

// libcurl keeps the list's pointer: the caller holds it until the request is done.
TCabecalhos adicionarChaveIdempotencia(CURL* curl, const std::string& chave)
{
    if (chave.empty()) return {};
    TCabecalhos cabecalhos(curl_slist_append(nullptr, ("Idempotency-Key: " + chave).c_str()));
    if (!cabecalhos) throw std::runtime_error("Falha ao enviar arquivo: sem memória para os cabeçalhos");
    verificar(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cabecalhos.get()));
    return cabecalhos;
}

bool ehRedirecionamento(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string esquema(std::string_view url)
{
    std::string nome(url.substr(0, url.find(':')));
    for (char& c : nome) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return nome;
}

// The host of an absolute URL, as libcurl parses it, in lower case; empty when it has none.
std::string servidor(const std::string& url)
{
    const TUrl partes(curl_url());
    char* host = nullptr;
    if (!partes || curl_url_set(partes.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(partes.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    std::string nome(host);
    curl_free(host);
    for (char& c : nome) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return nome;
}

// Only http and https, and never from https down to plain http: the document would then
// travel in the clear although the installation asked for TLS. Another host gets the document
// only over https: a redirect must not send it in clear to a server the installation never
// named, where anyone on the way can read or change it.
void verificarDestino(const std::string& origem, const std::string& destino)
{
    const std::string de = esquema(origem);
    const std::string para = esquema(destino);
    if (para != "http" && para != "https")
        throw std::runtime_error(
            fmt::sprintf("Falha ao enviar arquivo: redirecionamento para o protocolo %s recusado", para));
    if (de == "https" && para == "http")
        throw std::runtime_error("Falha ao enviar arquivo: redirecionamento de https para http recusado");
    const std::string hostDestino = servidor(destino);
    if (para == "http" && hostDestino != servidor(origem))
        throw std::runtime_error(fmt::sprintf(
            "Falha ao enviar arquivo: redirecionamento para outro servidor (%s) sem https recusado", hostDestino));
}

void executar(CURL* curl, const char* erro, const TLeituraDocumento& leitura)
{
    const CURLcode resultado = curl_easy_perform(curl);
    if (resultado == CURLE_OK) return;
    if (!leitura.falha.empty()) throw TFalhaEnvio("Falha ao enviar arquivo: " + leitura.falha, 0);
    throw TFalhaEnvio(fmt::sprintf("Falha ao enviar arquivo: %s", *erro ? erro : curl_easy_strerror(resultado)), 0);
}

// POSTs to the URL and to every redirect target in turn; the status of the last answer.
long enviarSeguindoRedirecionamentos(CURL* curl, const std::string& url, const char* erro,
                                     const TLeituraDocumento& leitura, TResposta& resposta)
{
    std::string atual = url;
    for (int saltos = 0;; ++saltos) {
        verificar(curl_easy_setopt(curl, CURLOPT_URL, atual.c_str()));
        resposta.corpo.clear();  // only the last answer's body speaks
        executar(curl, erro, leitura);
        long status = 0;
        verificar(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status));
        char* destino = nullptr;
        verificar(curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &destino));
        if (!ehRedirecionamento(status) || !destino) return status;  // without Location: the status decides
        if (saltos == cMaximoRedirecionamentos)
            throw std::runtime_error(fmt::sprintf("Falha ao enviar arquivo: mais de %d redirecionamentos",
                                                  cMaximoRedirecionamentos));
        verificarDestino(atual, destino);
        atual = destino;
    }
}

}  // namespace

// The service calls it from main; the call_once covers a program that did not, where workers
// would otherwise race into curl_global_init from their first uploads.
void iniciarBibliotecaEnvio()
{
    static std::once_flag iniciado;
    std::call_once(iniciado, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("Falha ao iniciar a biblioteca libcurl");
    });
}

// Made in the middle of a burst and kept for the thread's life, these blocks pinned heap pages
// that the idle worker could otherwise give back.
void liberarEstadoEnvioDaThread() noexcept
{
    OPENSSL_thread_stop();
}

bool TFalhaEnvio::getRecusaDefinitiva() const noexcept
{
    if (FStatus < 400 || FStatus > 499) return false;
    switch (FStatus) {
    case 401: case 403: case 404: case 405: case 407: case 408: case 410: case 429: return false;
    default: return true;
    }
}

void enviarArquivoLogError(std::unique_ptr<TArquivoDocumento> arquivo, const TPedidoEnvio& pedido)
{
    // Declared first: the document is closed and removed after the handles are gone.
    const std::unique_ptr<TArquivoDocumento> documento = std::move(arquivo);
    iniciarBibliotecaEnvio();
    TLeituraDocumento leitura{documento.get(), 0, {}};
    TMime formulario;
    const TCurl curl(curl_easy_init());
    if (!curl) throw std::runtime_error("Falha ao enviar arquivo: não foi possível criar o cliente HTTP");
    TResposta resposta;
    char erro[CURL_ERROR_SIZE] = {};
    configurarPedido(curl.get(), pedido, resposta, erro);
    const TCabecalhos cabecalhos = adicionarChaveIdempotencia(curl.get(), pedido.chaveIdempotencia);
    formulario = montarFormulario(curl.get(), leitura);
    verificar(curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, formulario.get()));

    const long status = enviarSeguindoRedirecionamentos(curl.get(), pedido.url, erro, leitura, resposta);
    if (status == 200) return;
    std::string mensagem = fmt::sprintf("Falha ao enviar arquivo: (%d) %s", status, linhaStatusParaLog(resposta.linhaStatus));
    const std::string respostaLimpa = respostaParaLog(resposta.corpo);
    if (!respostaLimpa.empty()) mensagem += "; resposta: " + respostaLimpa;
    throw TFalhaEnvio(mensagem, status, respostaLimpa);
}

TRespostaTeste testarEnvio(TPedidoEnvio pedido)
{
    iniciarBibliotecaEnvio();
    const TCurl curl(curl_easy_init());
    if (!curl) throw std::runtime_error("Falha ao conectar: não foi possível criar o cliente HTTP");
    TResposta resposta;
    char erro[CURL_ERROR_SIZE] = {};
    pedido.timeoutEnvio = pedido.timeoutConexao;  // nothing to send
    const std::string prefixoEnvio = "Falha ao enviar arquivo: ";
    try {
        configurarPedido(curl.get(), pedido, resposta, erro);
        // Asks what the URL allows: nothing is posted, and no script behind it runs as on a GET.
        verificar(curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "OPTIONS"));
        verificar(curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L));
        const TLeituraDocumento semDocumento{nullptr, 0, {}};
        // The same hops, and the same refusals, as an upload.
        const long status = enviarSeguindoRedirecionamentos(curl.get(), pedido.url, erro, semDocumento, resposta);
        return {status, linhaStatusParaLog(resposta.linhaStatus)};
    } catch (const std::runtime_error& e) {
        const std::string mensagem = e.what();
        if (!mensagem.starts_with(prefixoEnvio)) throw;
        throw std::runtime_error("Falha ao conectar: " + mensagem.substr(prefixoEnvio.size()));
    }
}
