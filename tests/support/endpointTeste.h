#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

// An HTTP endpoint in the test process that the test controls: answers with the status the
// test sets (200 by default), can hold an answer until released, and keeps what it received.
// Runs on cpp-httplib's own threads; every access goes through FTrava.
class TEndpointTeste {
public:
    struct TRecebido {
        std::string caminho;
        std::string nomeParte;     // the file name of the part "arquivo"
        std::string tipoParte;     // its content type
        std::string conteudo;
        std::string via;           // the Via header a proxy adds
        std::string proxyAuthorization;
        std::string chaveIdempotencia;  // the Idempotency-Key header
        bool temParteArquivo = false;
        int status = 0;  // the status it was answered with
        std::chrono::steady_clock::time_point quando;  // when it arrived
    };
    using TTratador = std::function<void(const httplib::Request&, httplib::Response&)>;

    // On a loopback address of its own choosing: 127.0.0.2 is another host to a client.
    explicit TEndpointTeste(std::string aHost = "127.0.0.1") : FHost(std::move(aHost))
    {
        FServidor.set_payload_max_length(64u << 20);
        FServidor.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { tratar(req, res); });
        // The installation check asks with OPTIONS: the same redirects and status as a POST,
        // nothing recorded.
        FServidor.Options(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard trava(FTrava);
            if (const auto r = FRedirecionamentos.find(req.path); r != FRedirecionamentos.end())
                return res.set_redirect(r->second.first, r->second.second);
            res.status = FStatus;
            res.set_header("Allow", "POST, OPTIONS");
        });
        FPorta = FServidor.bind_to_any_port(FHost);
        FThread = std::thread([this] { FServidor.listen_after_bind(); });
        while (!FServidor.is_running()) std::this_thread::yield();  // stop() is a no-op before this
    }
    ~TEndpointTeste()
    {
        liberar();
        FServidor.stop();
        FThread.join();
    }
    TEndpointTeste(const TEndpointTeste&) = delete;
    TEndpointTeste& operator=(const TEndpointTeste&) = delete;

    int getPorta() const { return FPorta; }
    std::string url(const std::string& caminho = "/TOKEN/gravarLogError.php") const
    {
        return "http://" + FHost + ":" + std::to_string(FPorta) + caminho;
    }

    void setStatus(int status)
    {
        std::lock_guard trava(FTrava);
        FStatus = status;
    }
    // Answers of the n-th request onwards (1-based) get status; earlier ones 200.
    void falharAPartirDe(std::size_t pedido, int status)
    {
        std::lock_guard trava(FTrava);
        FFalharAPartirDe = pedido;
        FStatus = status;
    }
    // The first n requests get status, later ones 200.
    void falharPrimeiros(std::size_t n, int status)
    {
        std::lock_guard trava(FTrava);
        FFalharPrimeiros = n;
        FStatus = status;
    }
    // A document whose content holds trecho is answered with status and corpo (a validator
    // refusing one row), whatever else is set; an empty trecho ends this.
    void recusarQuandoContiver(const std::string& trecho, int status = 422, const std::string& corpo = "")
    {
        std::lock_guard trava(FTrava);
        FTrechoRecusado = trecho;
        FStatusRecusa = status;
        FCorpoRecusa = corpo;
    }
    // A POST to origem is answered with a redirect to destino, and not recorded.
    void redirecionar(const std::string& origem, const std::string& destino, int status)
    {
        std::lock_guard trava(FTrava);
        FRedirecionamentos[origem] = {destino, status};
    }
    // Requests wait, after being recorded, until liberar().
    void segurar()
    {
        std::lock_guard trava(FTrava);
        FSegurando = true;
    }
    void liberar()
    {
        {
            std::lock_guard trava(FTrava);
            FSegurando = false;
        }
        FMudou.notify_all();
    }
    std::vector<TRecebido> recebidos()
    {
        std::lock_guard trava(FTrava);
        return FRecebidos;
    }
    std::size_t quantidade()
    {
        std::lock_guard trava(FTrava);
        return FRecebidos.size();
    }
    // Waits for at least n requests; false after a generous limit that only stops a hung test.
    bool aguardar(std::size_t n, std::chrono::seconds limite = std::chrono::seconds(60))
    {
        std::unique_lock trava(FTrava);
        return FMudou.wait_for(trava, limite, [&] { return FRecebidos.size() >= n; });
    }

private:
    void tratar(const httplib::Request& req, httplib::Response& res)
    {
        {
            std::lock_guard trava(FTrava);
            if (const auto r = FRedirecionamentos.find(req.path); r != FRedirecionamentos.end()) {
                res.set_redirect(r->second.first, r->second.second);
                return;
            }
        }
        TRecebido recebido;
        recebido.caminho = req.path;
        recebido.temParteArquivo = req.has_file("arquivo");
        if (recebido.temParteArquivo) {
            const auto parte = req.get_file_value("arquivo");
            recebido.nomeParte = parte.filename;
            recebido.tipoParte = parte.content_type;
            recebido.conteudo = parte.content;
        }
        recebido.via = req.get_header_value("Via");
        recebido.proxyAuthorization = req.get_header_value("Proxy-Authorization");
        recebido.chaveIdempotencia = req.get_header_value("Idempotency-Key");
        recebido.quando = std::chrono::steady_clock::now();
        std::unique_lock trava(FTrava);
        FRecebidos.push_back(recebido);
        const std::size_t numero = FRecebidos.size();
        FMudou.notify_all();
        FMudou.wait(trava, [this] { return !FSegurando; });
        if (FFalharPrimeiros > 0) res.status = numero <= FFalharPrimeiros ? FStatus : 200;
        else res.status = (FFalharAPartirDe == 0 || numero >= FFalharAPartirDe) ? FStatus : 200;
        std::string corpo = "ERRO: o corpo não conta";
        if (!FTrechoRecusado.empty() && recebido.conteudo.find(FTrechoRecusado) != std::string::npos) {
            res.status = FStatusRecusa;
            corpo = FCorpoRecusa;
        }
        FRecebidos[numero - 1].status = res.status;
        res.set_content(corpo, "text/plain");
    }

    std::string FHost;
    httplib::Server FServidor;
    std::thread FThread;
    int FPorta = 0;
    std::mutex FTrava;
    std::condition_variable FMudou;
    std::vector<TRecebido> FRecebidos;
    int FStatus = 200;
    std::size_t FFalharAPartirDe = 0;
    std::size_t FFalharPrimeiros = 0;
    bool FSegurando = false;
    std::string FTrechoRecusado;
    int FStatusRecusa = 422;
    std::string FCorpoRecusa;
    std::map<std::string, std::pair<std::string, int>> FRedirecionamentos;
};

// A bare TCP server on a loopback port: each connection goes to aAtender on the server's own
// thread and is closed after it. For endpoints that no HTTP library would be.
class TServidorBruto {
public:
    explicit TServidorBruto(std::function<void(int cliente)> aAtender) : FAtender(std::move(aAtender))
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FSocket, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco);
        ::listen(FSocket, 16);
        socklen_t tamanho = sizeof endereco;
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
        FPorta = ntohs(endereco.sin_port);
        FThread = std::thread([this] { aceitar(); });
    }
    ~TServidorBruto()
    {
        ::shutdown(FSocket, SHUT_RDWR);  // wakes accept()
        FThread.join();
        ::close(FSocket);
    }
    TServidorBruto(const TServidorBruto&) = delete;
    TServidorBruto& operator=(const TServidorBruto&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(FPorta) + "/TOKEN/gravarLogError.php"; }

private:
    void aceitar()
    {
        for (;;) {
            const int cliente = ::accept(FSocket, nullptr, nullptr);
            if (cliente < 0) return;
            FAtender(cliente);
            ::close(cliente);
        }
    }

    const std::function<void(int)> FAtender;
    int FSocket = -1;
    int FPorta = 0;
    std::thread FThread;
};

// A server that accepts each connection, reads what arrives first and closes it without an
// answer: a connection dropped by the endpoint in the middle of an upload.
class TServidorQueDerruba {
public:
    std::string url() const { return FServidor.url(); }
    std::size_t conexoes() const { return FConexoes; }

private:
    std::atomic<std::size_t> FConexoes{0};
    TServidorBruto FServidor{[this](int cliente) {
        char buffer[4096];
        (void)::recv(cliente, buffer, sizeof buffer, 0);
        ++FConexoes;
    }};
};

// A server that answers every connection with the same bytes, whatever was asked: an
// endpoint whose answer no HTTP library would write (a status line with control characters).
class TServidorRespostaFixa {
public:
    explicit TServidorRespostaFixa(std::string aResposta) : FResposta(std::move(aResposta)) {}

    std::string url() const { return FServidor.url(); }

private:
    const std::string FResposta;
    TServidorBruto FServidor{[this](int cliente) {
        char buffer[4096];
        (void)::recv(cliente, buffer, sizeof buffer, 0);
        (void)::send(cliente, FResposta.data(), FResposta.size(), MSG_NOSIGNAL);
        ::shutdown(cliente, SHUT_WR);
        while (::recv(cliente, buffer, sizeof buffer, 0) > 0) {
        }
    }};
};
