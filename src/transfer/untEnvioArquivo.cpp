#include "untEnvioArquivo.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <curl/curl.h>
#include <fmt/printf.h>

namespace {

template <auto Liberar> struct TLiberador {
    template <class T> void operator()(T* p) const noexcept { Liberar(p); }
};
template <class T, auto Liberar> using THandle = std::unique_ptr<T, TLiberador<Liberar>>;
using TCurl = THandle<CURL, curl_easy_cleanup>;
using TMime = THandle<curl_mime, curl_mime_free>;

constexpr long cMaximoRedirecionamentos = 10;

// curl_global_init is not thread-safe; workers upload in parallel from their first batch.
void iniciarCurl()
{
    static std::once_flag iniciado;
    std::call_once(iniciado, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("Falha ao iniciar a biblioteca libcurl");
    });
}

// Removes the document however the upload ends; a failed removal is not an upload failure.
class TApagarAoSair {
public:
    explicit TApagarAoSair(std::filesystem::path aArquivo) : FArquivo(std::move(aArquivo)) {}
    TApagarAoSair(const TApagarAoSair&) = delete;
    TApagarAoSair& operator=(const TApagarAoSair&) = delete;
    ~TApagarAoSair()
    {
        std::error_code ignorado;
        std::filesystem::remove(FArquivo, ignorado);
    }

private:
    std::filesystem::path FArquivo;
};

// Keeps the last status line: a redirect or a "100 Continue" is followed by another one.
size_t guardarLinhaStatus(char* dados, size_t tamanho, size_t quantidade, void* destino)
{
    const size_t total = tamanho * quantidade;
    std::string linha(dados, total);
    if (linha.rfind("HTTP/", 0) == 0) {
        while (!linha.empty() && (linha.back() == '\n' || linha.back() == '\r')) linha.pop_back();
        *static_cast<std::string*>(destino) = std::move(linha);
    }
    return total;
}

// The body of the answer plays no part: it is read and dropped.
size_t descartarCorpo(char*, size_t tamanho, size_t quantidade, void*) { return tamanho * quantidade; }

void verificar(CURLcode codigo)
{
    if (codigo != CURLE_OK)
        throw std::runtime_error(fmt::sprintf("Falha ao enviar arquivo: %s", curl_easy_strerror(codigo)));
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
    verificar(curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy->porta)));
    verificar(curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)));
    verificar(curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy->usuario.c_str()));
    verificar(curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy->senha.c_str()));
    // Basic alone: the credentials go with the first request, not after a challenge.
    verificar(curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)));
}

void configurarPedido(CURL* curl, const TPedidoEnvio& pedido, std::string& linhaStatus, char* erro)
{
    verificar(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, erro));
    verificar(curl_easy_setopt(curl, CURLOPT_URL, pedido.url.c_str()));
    verificar(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    verificar(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    verificar(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    verificar(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, cMaximoRedirecionamentos));
    // Several workers upload at once and signal handlers are process-wide: keep libcurl off
    // them. SIGPIPE is then ours to ignore, which the program does once for every thread.
    verificar(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    verificar(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(pedido.timeoutConexao.count())));
    verificar(curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(pedido.timeoutEnvio.count())));
    verificar(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, guardarLinhaStatus));
    verificar(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &linhaStatus));
    verificar(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, descartarCorpo));
    configurarProxy(curl, pedido.proxy);
}

TMime montarFormulario(CURL* curl, const std::filesystem::path& arquivo)
{
    TMime formulario(curl_mime_init(curl));
    if (!formulario) throw std::runtime_error("Falha ao enviar arquivo: sem memória para o formulário");
    curl_mimepart* parte = curl_mime_addpart(formulario.get());
    verificar(curl_mime_name(parte, "arquivo"));
    // Sets the part's file name to the base name as well.
    const CURLcode lido = curl_mime_filedata(parte, arquivo.c_str());
    if (lido != CURLE_OK)
        throw std::runtime_error(fmt::sprintf("Falha ao enviar arquivo: não foi possível ler %s: %s",
                                              arquivo.string(), curl_easy_strerror(lido)));
    verificar(curl_mime_type(parte, "text/xml"));
    return formulario;
}

}  // namespace

void enviarArquivoLogError(const std::filesystem::path& arquivo, const TPedidoEnvio& pedido)
{
    const TApagarAoSair apagar(arquivo);  // declared first: runs after the handles are gone
    iniciarCurl();
    TMime formulario;
    const TCurl curl(curl_easy_init());
    if (!curl) throw std::runtime_error("Falha ao enviar arquivo: não foi possível criar o cliente HTTP");
    std::string linhaStatus;
    char erro[CURL_ERROR_SIZE] = {};
    configurarPedido(curl.get(), pedido, linhaStatus, erro);
    formulario = montarFormulario(curl.get(), arquivo);
    verificar(curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, formulario.get()));

    const CURLcode resultado = curl_easy_perform(curl.get());
    if (resultado != CURLE_OK)
        throw std::runtime_error(fmt::sprintf("Falha ao enviar arquivo: %s",
                                              *erro ? erro : curl_easy_strerror(resultado)));
    long status = 0;
    verificar(curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status));
    if (status != 200)
        throw std::runtime_error(fmt::sprintf("Falha ao enviar arquivo: (%d) %s", status, linhaStatus));
}

std::string testarEnvio(TPedidoEnvio pedido)
{
    iniciarCurl();
    const TCurl curl(curl_easy_init());
    if (!curl) throw std::runtime_error("Falha ao conectar: não foi possível criar o cliente HTTP");
    std::string linhaStatus;
    char erro[CURL_ERROR_SIZE] = {};
    pedido.timeoutEnvio = pedido.timeoutConexao;  // a HEAD has nothing to send
    configurarPedido(curl.get(), pedido, linhaStatus, erro);
    verificar(curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L));
    const CURLcode resultado = curl_easy_perform(curl.get());
    if (resultado != CURLE_OK)
        throw std::runtime_error(fmt::sprintf("Falha ao conectar: %s", *erro ? erro : curl_easy_strerror(resultado)));
    long status = 0;
    verificar(curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status));
    // Credentials refused (a proxy may answer either), which would refuse every upload too.
    if (status == 401 || status == 407)
        throw std::runtime_error(fmt::sprintf("Falha ao conectar: acesso recusado (%s)", linhaStatus));
    // Through a proxy these come from the proxy itself: it could not reach the endpoint.
    if (pedido.proxy && (status == 502 || status == 503 || status == 504))
        throw std::runtime_error(fmt::sprintf("Falha ao conectar pelo proxy: %s", linhaStatus));
    return linhaStatus;
}
