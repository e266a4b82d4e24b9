/*
 * Accepts HTTP connections in three stages so that a slow or oversized client never holds a
 * worker. The accepting thread admits each socket against a total cap and a per-address cap. One
 * reception thread gathers the request line and headers of every waiting connection through epoll,
 * with size limits and deadlines. A pool of workers then serves one complete head at a time,
 * running httplib's request processing over TFluxoLimitado, which replays the bytes already read,
 * hands out a byte budget and enforces a minimum body rate. Refusals get a short plain-text
 * answer, are reported through recusar, and the socket is drained before it closes.
 */
#include "servidorColetor.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "untThread.h"

namespace {

using namespace std::chrono_literals;
using TRelogio = std::chrono::steady_clock;

// After the answer, what the client still sends is read and dropped for a short while before
// the close: a close with unread data resets the connection, and the client could lose the
// answer (a 403 or 413 sent before its body was read).
constexpr std::size_t cDescarteMaximo = 1u << 20;
// The drain window after an answer, used both by descartarResto on a worker and by the reception's
// fechandoAte for connections it refused.
constexpr auto cDescarteTempo = 1000ms;
constexpr auto cPassoRecepcao = 100ms;  // how often the reception looks at its deadlines
// Each write waits at most this long for the socket to accept data; after that the stream's write
// returns -1.
constexpr int cEsperaEscritaMs = 5000;

// Waits for one event on one socket. After EINTR it retries with the full timeout again. A timeout
// or a poll error gives false; a hung-up socket also counts as ready, so the caller's recv then
// sees 0 or an error.
bool esperarSocket(int socket, short evento, int tempoMs)
{
    pollfd pfd{socket, evento, 0};
    int pronto = 0;
    do {
        pronto = ::poll(&pfd, 1, tempoMs);
    } while (pronto < 0 && errno == EINTR);
    return pronto > 0;
}

// On a get*name failure, ip and porta are left as the caller set them. For a family other than
// IPv4 or IPv6, ip becomes empty and porta stays unchanged.
void endereco(int socket, bool remoto, std::string& ip, int& porta)
{
    sockaddr_storage endereco{};
    socklen_t tamanho = sizeof endereco;
    const int lido = remoto ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&endereco), &tamanho)
                            : ::getsockname(socket, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
    if (lido != 0) return;
    char texto[INET6_ADDRSTRLEN] = {};
    if (endereco.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&endereco);
        ::inet_ntop(AF_INET, &v4->sin_addr, texto, sizeof texto);
        porta = ntohs(v4->sin_port);
    } else if (endereco.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&endereco);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, texto, sizeof texto);
        porta = ntohs(v6->sin6_port);
    }
    ip = texto;
}

// Only the IP is kept, so every port of one host shares one count in reservarVaga. If getpeername
// fails the address is empty, and all such connections share the empty key.
std::string enderecoRemoto(int socket)
{
    std::string ip;
    int porta = 0;
    endereco(socket, true, ip, porta);
    return ip;
}

// Reads the current flags and changes only O_NONBLOCK, keeping any other flag set on the socket.
void definirBloqueante(int socket, bool bloqueante)
{
    const int flags = ::fcntl(socket, F_GETFL);
    ::fcntl(socket, F_SETFL, bloqueante ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Covers the statuses that admission and the reception produce. Anything else falls to the text of
// 503, the remaining status they use.
const char* textoStatus(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    default: return "Service Unavailable";
    }
}

// A short answer written without waiting: the reception never blocks on one client.
void responderSemEsperar(int socket, int status, const std::string& motivo)
{
    // MSG_DONTWAIT means a full send buffer yields a partial send or none, and the result is
    // ignored. MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE.
    const std::string corpo = motivo + "\n";
    const std::string resposta = "HTTP/1.1 " + std::to_string(status) + " " + textoStatus(status) +
                                 "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                                 std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo;
    (void)::send(socket, resposta.data(), resposta.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Runs on a worker after the request and may block it for up to cDescarteTempo. Shutting down the
// write side first marks the end of the answer for the client. The socket itself is closed later
// by the TConexaoPronta destructor.
void descartarResto(int socket) noexcept
{
    ::shutdown(socket, SHUT_WR);
    const auto fim = TRelogio::now() + cDescarteTempo;
    char lixo[4096];
    // The bound is checked before each recv, so a client that keeps sending stops being drained
    // once 1 MiB has been dropped, overshooting by at most 4095 bytes.
    for (std::size_t descartados = 0; descartados < cDescarteMaximo;) {
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - TRelogio::now());
        if (resta.count() <= 0 || !esperarSocket(socket, POLLIN, static_cast<int>(resta.count()))) break;
        const ssize_t lidos = ::recv(socket, lixo, sizeof lixo, MSG_DONTWAIT);
        if (lidos <= 0) break;
        descartados += static_cast<std::size_t>(lidos);
    }
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
// Lowercasing follows the current C locale.
std::string minusculas(std::string_view texto)
{
    std::string saida(texto);
    std::transform(saida.begin(), saida.end(), saida.begin(), [](unsigned char c) { return std::tolower(c); });
    return saida;
}

// Also strips a trailing CR, so a CRLF-terminated line cut at its '\n' loses the '\r' and compares
// like a bare-LF one.
std::string_view aparado(std::string_view texto)
{
    while (!texto.empty() && (texto.front() == ' ' || texto.front() == '\t')) texto.remove_prefix(1);
    while (!texto.empty() && (texto.back() == ' ' || texto.back() == '\t' || texto.back() == '\r')) texto.remove_suffix(1);
    return texto;
}

// Accepts only the character set HTTP allows in a header field name; an empty name is refused.
bool ehToken(std::string_view nome)
{
    static constexpr std::string_view cSimbolos = "!#$%&'*+-.^_`|~";
    return !nome.empty() && std::all_of(nome.begin(), nome.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || cSimbolos.find(c) != std::string_view::npos;
    });
}

// The end of the head (after its blank line), if it is all there.
std::optional<std::size_t> fimDoCabecalho(std::string_view dados)
{
    // Accepts either "\n\n" or "\n\r\n" as the blank line. For example, "GET / HTTP/1.1\r\n\r\n":
    // the first '\n' is at 15, bytes 16 and 17 are "\r\n", so it returns 18, the whole text.
    for (std::size_t i = dados.find('\n'); i != std::string_view::npos; i = dados.find('\n', i + 1)) {
        if (i + 1 < dados.size() && dados[i + 1] == '\n') return i + 2;
        if (i + 2 < dados.size() && dados[i + 1] == '\r' && dados[i + 2] == '\n') return i + 3;
    }
    // While the blank line has not arrived, the reception keeps reading and judging the growing
    // text.
    return std::nullopt;
}

// Framing that two parsers could read two ways is refused: the body's length is then plain.
// Empty when the head is sound, else the reason.
std::string conferirEnquadramento(std::string_view cabecalho)
{
    // Holds each distinct length with leading zeros removed, so "010" and "10" count as one value.
    std::set<std::string> comprimentos;
    int transferencias = 0;
    // The head reaching here always holds at least the blank line's '\n', so the scan starts right
    // after the request line.
    std::size_t inicio = cabecalho.find('\n') + 1;  // after the request line
    while (inicio < cabecalho.size()) {
        const std::size_t fim = cabecalho.find('\n', inicio);
        const std::string_view linha = aparado(cabecalho.substr(inicio, fim - inicio));
        // A line opening with space or tab continues the previous header (obsolete folding).
        // Parsers join it differently, so it is refused outright.
        const bool dobrada = cabecalho[inicio] == ' ' || cabecalho[inicio] == '\t';
        inicio = fim + 1;
        // Only the blank line that ends the head trims to empty here.
        if (linha.empty()) continue;
        if (dobrada) return "cabeçalho dobrado em várias linhas";
        const std::size_t doisPontos = linha.find(':');
        if (doisPontos == std::string_view::npos || !ehToken(linha.substr(0, doisPontos)))
            return "cabeçalho malformado";
        const std::string nome = minusculas(linha.substr(0, doisPontos));
        const std::string_view valor = aparado(linha.substr(doisPontos + 1));
        // Only one Transfer-Encoding header, and its value must be exactly chunked in any case.
        // "gzip, chunked" or a second header are refused.
        if (nome == "transfer-encoding") {
            if (++transferencias > 1 || minusculas(valor) != "chunked")
                return "Transfer-Encoding aceito: só um, chunked";
        } else if (nome == "content-length") {
            // A comma list is allowed if every element is digits. "5, 5" leaves one value and
            // passes; "5, 6" is refused below. "5," yields an empty last element and is refused
            // here.
            for (std::size_t de = 0; de <= valor.size();) {
                const std::size_t ate = std::min(valor.find(',', de), valor.size());
                const std::string_view numero = aparado(valor.substr(de, ate - de));
                if (numero.empty() || !std::all_of(numero.begin(), numero.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    return "Content-Length inválido";
                // Strips leading zeros but keeps one digit: "007" becomes "7" and "000" becomes
                // "0", because the npos from find_first_not_of is capped at size-1.
                comprimentos.insert(std::string(numero.substr(std::min(numero.find_first_not_of('0'), numero.size() - 1))));
                de = ate + 1;
            }
        }
    }
    if (comprimentos.size() > 1) return "vários Content-Length diferentes";
    // With both present, one reader could frame the body by length and another by chunks.
    if (!comprimentos.empty() && transferencias > 0) return "Content-Length e Transfer-Encoding juntos";
    return {};
}

// A socket stream like httplib's own, starting with the bytes the reception already read, with
// a budget of bytes that it hands out (a read past it fails) and a deadline for each read that
// moves on with the bytes received. Buffered, because httplib reads a line one byte at a time.
class TFluxoLimitado final : public httplib::Stream {
public:
    // The rate deadline counts from construction, which happens when a worker takes the
    // connection, not from the first body byte.
    TFluxoLimitado(int aSocket, std::string aRecebido, std::size_t aPermitidos)
        : FSocket(aSocket), FBuffer(std::move(aRecebido)), FPermitidos(aPermitidos), FInicioCorpo(TRelogio::now())
    {
    }

    // Buffered bytes count as readable without touching the socket; otherwise it waits up to the
    // body deadline.
    bool is_readable() const override { return FInicio < FBuffer.size() || esperarLeitura(); }
    bool is_writable() const override { return esperarSocket(FSocket, POLLOUT, cEsperaEscritaMs); }

    ssize_t read(char* ptr, size_t size) override
    {
        // Budget spent means the read fails. The budget starts at cLimiteCabecalhos in atender and
        // grows once, when the headers are parsed.
        if (FPermitidos == 0) return -1;
        // The socket is read only after the buffered bytes are gone; the same string is reused, up
        // to 16384 bytes per recv.
        if (FInicio == FBuffer.size()) {
            if (!esperarLeitura()) return -1;
            FBuffer.resize(16384);
            const ssize_t lidos = ::recv(FSocket, FBuffer.data(), FBuffer.size(), 0);
            // On end of stream or error the buffer is emptied and recv's 0 or -1 is passed on to
            // httplib.
            FBuffer.resize(lidos > 0 ? static_cast<std::size_t>(lidos) : 0);
            FInicio = 0;
            if (lidos <= 0) return lidos;
            // Only bytes from the socket move the deadline; the head the reception already read
            // does not.
            FRecebidosDoSocket += static_cast<std::size_t>(lidos);
        }
        // Delivers the least of what was asked, what is buffered and the budget. httplib reading a
        // line asks for 1 byte and gets it from the buffer without a system call. The pre-read
        // head also draws on the budget.
        const std::size_t entregues = std::min({size, FBuffer.size() - FInicio, FPermitidos});
        std::memcpy(ptr, FBuffer.data() + FInicio, entregues);
        FInicio += entregues;
        FPermitidos -= entregues;
        FLidos += entregues;
        return static_cast<ssize_t>(entregues);
    }

    // One send after up to cEsperaEscritaMs of waiting; a partial count is returned for httplib to
    // carry on.
    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable()) return -1;
        const ssize_t escritos = ::send(FSocket, ptr, size, MSG_NOSIGNAL);
        // Counts bytes actually sent, so atender can tell whether the client got any answer.
        if (escritos > 0) FEscritos += static_cast<std::size_t>(escritos);
        return escritos;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { endereco(FSocket, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { endereco(FSocket, false, ip, port); }
    socket_t socket() const override { return FSocket; }

    void permitirMais(std::size_t bytes) noexcept { FPermitidos += bytes; }
    std::size_t getEscritos() const noexcept { return FEscritos; }
    bool getPrazoEsgotado() const noexcept { return FPrazoEsgotado; }

private:
    // The body keeps a minimum rate: its deadline moves on with every byte received.
    bool esperarLeitura() const
    {
        const auto prazo = FInicioCorpo + TServidorColetor::cFolgaCorpo +
                           std::chrono::milliseconds(FRecebidosDoSocket * 1000 / TServidorColetor::cTaxaMinimaCorpo);
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - TRelogio::now()).count();
        if (resta > 0 && esperarSocket(FSocket, POLLIN, static_cast<int>(resta))) return true;
        // The flag is set only when the deadline has really passed, not when poll returns early
        // with an error. It is mutable because is_readable is const.
        FPrazoEsgotado = TRelogio::now() >= prazo;
        return false;
    }

    int FSocket;
    std::string FBuffer;
    std::size_t FInicio = 0;
    std::size_t FPermitidos;
    TRelogio::time_point FInicioCorpo;
    std::size_t FRecebidosDoSocket = 0;
    std::size_t FLidos = 0;
    std::size_t FEscritos = 0;
    mutable bool FPrazoEsgotado = false;
};

// A worker serves one connection at a time, so these describe the request in progress on this
// thread. The handler reads them through the static enderecoAtual and prazoCorpoEsgotado.
thread_local std::string tEnderecoAtual;
// Null outside atender, so prazoCorpoEsgotado answers false there.
thread_local const TFluxoLimitado* tFluxoAtual = nullptr;

// Runs the accepted connection's task at once on the accepting thread: the task only hands
// the socket to the reception, which never blocks.
class TFilaDireta final : public httplib::TaskQueue {
public:
    explicit TFilaDireta(std::function<void()> aAoEncerrar) : FAoEncerrar(std::move(aAoEncerrar)) {}
    void enqueue(std::function<void()> tarefa) override { tarefa(); }
    // The callback the server passes destroys the reception, which stops and joins its threads.
    void shutdown() override { FAoEncerrar(); }

private:
    std::function<void()> FAoEncerrar;
};

}  // namespace

// One connection from accept to close: its socket, and its place in the count of its address.
struct TServidorColetor::TConexaoPronta {
    // -1 means no socket is owned, so the destructor closes nothing.
    int socket = -1;
    std::string endereco;
    std::string recebido;  // the head and whatever of the body came with it
    // Gives back the connection's place in the counts. Set only once reservarVaga succeeded, so
    // each reserved place is released exactly once.
    std::function<void()> liberar;

    TConexaoPronta() = default;
    // The source is left with -1 and no liberar, so only the last owner closes the socket and
    // releases the place.
    TConexaoPronta(TConexaoPronta&& outra) noexcept
        : socket(std::exchange(outra.socket, -1)), endereco(std::move(outra.endereco)),
          recebido(std::move(outra.recebido)), liberar(std::exchange(outra.liberar, nullptr))
    {
    }
    TConexaoPronta& operator=(TConexaoPronta&&) = delete;
    // Whatever drops a connection (an erase from FEsperando, the end of a worker's turn, a failed
    // epoll registration, a refused admission) closes its socket and frees its place here.
    ~TConexaoPronta()
    {
        if (socket >= 0) ::close(socket);
        if (liberar) liberar();
    }
};

// The reception thread (request lines and headers of every waiting connection, by epoll) and
// the worker pool (one complete head at a time), with the count of connections per address.
// Owned by the server while it listens; the accepting thread admits connections.
class TServidorColetor::TRecepcao {
public:
    // The reader starts before the workers, and both only after the queue, locks and counts
    // declared above them exist.
    explicit TRecepcao(TServidorColetor& aServidor) : FServidor(aServidor), FLeitor(*this)
    {
        for (std::size_t i = 0; i < cTrabalhadores; ++i) FTrabalhadores.push_back(std::make_unique<TTrabalhador>(*this));
        FLeitor.start();
        for (auto& trabalhador : FTrabalhadores) trabalhador->start();
    }
    // The reader stops first, so nothing new reaches the queue. Marking the queue closed then
    // wakes every worker; each finishes its current request, gets nothing from tomar and returns.
    // Connections still queued are closed when FFila is destroyed.
    ~TRecepcao()
    {
        FLeitor.terminate();
        FLeitor.waitFor();
        {
            std::lock_guard trava(FTravaFila);
            FFechada = true;
        }
        FTemTrabalho.notify_all();
        for (auto& trabalhador : FTrabalhadores) {
            trabalhador->terminate();
            trabalhador->waitFor();
        }
    }
    TRecepcao(const TRecepcao&) = delete;
    TRecepcao& operator=(const TRecepcao&) = delete;

    // On the accepting thread: over a cap the client is told so at once.
    void admitir(int socket)
    {
        TConexaoPronta conexao;
        conexao.socket = socket;
        conexao.endereco = enderecoRemoto(socket);
        if (const std::optional<TRecusa> recusa = reservarVaga(conexao.endereco)) {
            responderSemEsperar(socket, recusa->status, recusa->motivo);
            FServidor.recusar(conexao.endereco, recusa->status, recusa->motivo);
            return;
        }
        // Captures this, so the reception must outlive every connection; its member order ensures
        // that.
        conexao.liberar = [this, endereco = conexao.endereco] { liberarVaga(endereco); };
        // Non-blocking, so the reception's recv never stalls the single thread serving every
        // waiting client.
        definirBloqueante(socket, false);
        FLeitor.acolher(std::move(conexao));
    }

private:
    // Reads heads; see the class comment of TServidorColetor.
    class TLeitorCabecalhos final : public TThread {
    public:
        // The eventfd is registered with epoll so acolher can wake epoll_wait from another thread.
        explicit TLeitorCabecalhos(TRecepcao& aRecepcao) : FRecepcao(aRecepcao), FEpoll(::epoll_create1(EPOLL_CLOEXEC)),
              FDespertador(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        {
            epoll_event evento{EPOLLIN, {.fd = FDespertador}};
            ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FDespertador, &evento);
        }
        // The thread must stop before the maps it uses are cleared. Clearing closes every socket
        // and frees its place before the epoll descriptor is closed.
        ~TLeitorCabecalhos() override
        {
            terminate();
            waitFor();
            FEsperando.clear();
            FNovas.clear();
            ::close(FDespertador);
            ::close(FEpoll);
        }

        // Called from the accepting thread. The wake-up lets the new socket be registered now
        // instead of at the next cPassoRecepcao step.
        void acolher(TConexaoPronta conexao)
        {
            {
                std::lock_guard trava(FTravaNovas);
                FNovas.push_back(std::move(conexao));
            }
            interromperEspera();
        }

    protected:
        // Each turn waits at most cPassoRecepcao, serves ready sockets, drains the wake-up,
        // registers new connections and enforces deadlines. Deadlines are therefore checked at
        // least that often, even with no traffic.
        void Execute() override
        {
            while (!getTerminated()) {
                epoll_event eventos[64];
                // On failure, such as EINTR, prontos is -1: no event is served, but the
                // housekeeping below still runs.
                const int prontos = ::epoll_wait(FEpoll, eventos, 64, static_cast<int>(cPassoRecepcao.count()));
                for (int i = 0; i < prontos; ++i) {
                    if (eventos[i].data.fd == FDespertador) continue;
                    ler(eventos[i].data.fd);
                }
                // Resets the eventfd counter. Otherwise the level-triggered descriptor would stay
                // ready and the loop would spin. It is non-blocking, so it returns at once when
                // there was no wake-up.
                drenarDespertador();
                acolherNovas();
                vencerPrazos();
            }
        }
        // Adding 1 to the eventfd makes it readable, returning epoll_wait early.
        void interromperEspera() noexcept override
        {
            const std::uint64_t um = 1;
            (void)::write(FDespertador, &um, sizeof um);
        }

    private:
        // aceitaEm is set when the socket is registered with epoll, and both head deadlines count
        // from it.
        struct TEspera {
            TConexaoPronta conexao;
            TRelogio::time_point aceitaEm;
            // Answered: what the client still sends is dropped until then, and the close
            // comes after (a close with unread data would reset the answer away).
            std::optional<TRelogio::time_point> fechandoAte;
            // Bytes dropped since the answer, bounded by cDescarteMaximo before the close.
            std::size_t descartados = 0;
        };

        void drenarDespertador()
        {
            std::uint64_t valor = 0;
            (void)::read(FDespertador, &valor, sizeof valor);
        }

        // Moves the new connections out under the lock, then registers them without holding it. A
        // socket epoll refuses is dropped here unreported: its destructor closes it and frees its
        // place.
        void acolherNovas()
        {
            std::vector<TConexaoPronta> novas;
            {
                std::lock_guard trava(FTravaNovas);
                for (auto& conexao : FNovas) novas.push_back(std::move(conexao));
                FNovas.clear();
            }
            for (auto& conexao : novas) {
                const int socket = conexao.socket;
                epoll_event evento{EPOLLIN, {.fd = socket}};
                if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, socket, &evento) != 0) continue;  // closed by its destructor
                // Keyed by descriptor, which stays unique while the socket is open.
                FEsperando.emplace(socket, TEspera{std::move(conexao), TRelogio::now(), std::nullopt, 0});
            }
        }

        void ler(int socket)
        {
            const auto achada = FEsperando.find(socket);
            if (achada == FEsperando.end()) return;
            TEspera& espera = achada->second;
            char buffer[4096];
            // One recv per readiness event. epoll is level-triggered, so anything left fires again
            // on the next turn.
            const ssize_t lidos = ::recv(socket, buffer, sizeof buffer, 0);
            // A spurious wake-up is ignored. Other errors go on like end of stream, with lidos
            // below zero.
            if (lidos < 0 && (errno == EAGAIN || errno == EINTR)) return;
            // Once answered, input is only counted and dropped. The connection closes on end of
            // stream, on error, or past cDescarteMaximo bytes.
            if (espera.fechandoAte) {
                espera.descartados += lidos > 0 ? static_cast<std::size_t>(lidos) : 0;
                if (lidos <= 0 || espera.descartados > cDescarteMaximo) fechar(achada);
                return;
            }
            // Status 0: a client that connected and closed without sending anything goes
            // unreported.
            if (lidos <= 0) return encerrar(achada, 0, "conexão encerrada sem resposta: pedido incompleto");
            espera.conexao.recebido.append(buffer, static_cast<std::size_t>(lidos));
            // Judged after every chunk, so an oversized line or head is refused as soon as it
            // passes its limit, and recebido never grows far beyond it.
            julgar(achada);
        }

        using TIterador = std::unordered_map<int, TEspera>::iterator;

        // Order: request line length, then head length, then completeness, then framing. A line
        // with no '\n' yet is measured by everything received, so a huge line is refused with 414
        // before the head ends.
        void julgar(TIterador achada)
        {
            const std::string& recebido = achada->second.conexao.recebido;
            const std::size_t fimLinha = recebido.find('\n');
            if ((fimLinha == std::string::npos ? recebido.size() : fimLinha) > cLimiteLinhaPedido)
                return encerrar(achada, 414, "linha do pedido acima de " + std::to_string(cLimiteLinhaPedido) + " bytes");
            const std::optional<std::size_t> fim = fimDoCabecalho(recebido);
            // A complete head is measured to the end of its blank line; body bytes that came with
            // it do not count against cLimiteCabecalhos.
            if ((fim ? *fim : recebido.size()) > cLimiteCabecalhos)
                return encerrar(achada, 431, "cabeçalhos acima de " + std::to_string(cLimiteCabecalhos) + " bytes");
            if (!fim) return;
            // Only the head is checked; any body bytes stay in recebido for the worker.
            if (const std::string motivo = conferirEnquadramento(std::string_view(recebido).substr(0, *fim));
                !motivo.empty())
                return encerrar(achada, 400, motivo);
            ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, achada->first, nullptr);
            definirBloqueante(achada->first, true);
            FRecepcao.entregar(std::move(achada->second.conexao));
            FEsperando.erase(achada);
        }

        // The iterator moves on before fechar may erase the current entry. encerrar with a status
        // leaves the entry in place, to be drained.
        void vencerPrazos()
        {
            const auto agora = TRelogio::now();
            for (auto item = FEsperando.begin(); item != FEsperando.end();) {
                const auto atual = item++;
                const TEspera& espera = atual->second;
                if (espera.fechandoAte) {
                    if (agora >= *espera.fechandoAte) fechar(atual);
                    continue;
                }
                // The request-line deadline applies only while no '\n' has arrived; after that
                // only the total head deadline, both from aceitaEm.
                const bool semLinha = espera.conexao.recebido.find('\n') == std::string::npos;
                if (semLinha && agora - espera.aceitaEm > cPrazoLinhaPedido)
                    encerrar(atual, 408, "linha do pedido não chegou em " + std::to_string(cPrazoLinhaPedido.count()) + " s");
                else if (agora - espera.aceitaEm > cPrazoCabecalhos)
                    encerrar(atual, 408, "cabeçalhos não chegaram em " + std::to_string(cPrazoCabecalhos.count()) + " s");
            }
        }

        // status 0: closed without an answer, reported only when the client had sent something.
        void encerrar(TIterador achada, int status, const std::string& motivo)
        {
            // The refusal is reported before answering. With a status, the answer goes out, the
            // write side is shut so the client sees its end, and the entry stays until fechandoAte
            // to drain what the client still sends.
            TEspera& espera = achada->second;
            if (status != 0 || !espera.conexao.recebido.empty())
                FRecepcao.FServidor.recusar(espera.conexao.endereco, status, motivo);
            if (status == 0) return fechar(achada);
            responderSemEsperar(espera.conexao.socket, status, motivo);
            ::shutdown(espera.conexao.socket, SHUT_WR);
            espera.fechandoAte = TRelogio::now() + cDescarteTempo;
        }

        // Leaves epoll before the erase destroys the connection, which closes the socket and frees
        // its place.
        void fechar(TIterador achada)
        {
            ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, achada->first, nullptr);
            FEsperando.erase(achada);
        }

        TRecepcao& FRecepcao;
        int FEpoll;
        int FDespertador;
        std::mutex FTravaNovas;
        std::vector<TConexaoPronta> FNovas;
        std::unordered_map<int, TEspera> FEsperando;  // the reception thread's own
    };

    class TTrabalhador final : public TThread {
    public:
        explicit TTrabalhador(TRecepcao& aRecepcao) : FRecepcao(aRecepcao) {}
        ~TTrabalhador() override
        {
            terminate();
            waitFor();
        }

    protected:
        // Each connection is destroyed at the end of its turn, closing the socket and freeing its
        // place, even after an exception.
        void Execute() override
        {
            while (std::optional<TConexaoPronta> conexao = FRecepcao.tomar()) {
                try {
                    FRecepcao.FServidor.atender(*conexao);
                } catch (...) {  // a worker must not die of one connection
                }
            }
        }

    private:
        TRecepcao& FRecepcao;
    };

    // motivo points to a string literal, so the refusal can be copied without ownership.
    struct TRecusa {
        int status;
        const char* motivo;
    };

    // A place for one more connection of the address, or why there is none.
    std::optional<TRecusa> reservarVaga(const std::string& endereco)
    {
        std::lock_guard trava(FTravaVagas);
        if (FConexoes >= cConexoesTotais) return TRecusa{503, "conexões demais no coletor"};
        const std::size_t limite = FServidor.FConexoesPorEndereco;
        if (limite != 0 && FPorEndereco.count(endereco) && FPorEndereco[endereco] >= limite)
            return TRecusa{429, "conexões demais deste endereço"};
        ++FPorEndereco[endereco];
        ++FConexoes;
        return std::nullopt;
    }

    // An entry is removed when it reaches zero, so the map holds only addresses with open
    // connections.
    void liberarVaga(const std::string& endereco)
    {
        std::lock_guard trava(FTravaVagas);
        --FConexoes;
        if (const auto achado = FPorEndereco.find(endereco); achado != FPorEndereco.end() && --achado->second == 0)
            FPorEndereco.erase(achado);
    }

    // Called on the reception thread. The notify comes after the lock is released, and one waiting
    // worker wakes.
    void entregar(TConexaoPronta conexao)
    {
        {
            std::lock_guard trava(FTravaFila);
            FFila.push_back(std::move(conexao));
        }
        FTemTrabalho.notify_one();
    }

    // Blocks until a connection is ready; none once the reception is closing.
    std::optional<TConexaoPronta> tomar()
    {
        // Once FFechada is set, nothing more is handed out even if the queue is not empty; the
        // destructor then closes those connections.
        std::unique_lock trava(FTravaFila);
        FTemTrabalho.wait(trava, [this] { return FFechada || !FFila.empty(); });
        if (FFechada) return std::nullopt;
        std::optional<TConexaoPronta> conexao(std::move(FFila.front()));
        FFila.pop_front();
        return conexao;
    }

    TServidorColetor& FServidor;
    // Declared before FLeitor and FFila so they are destroyed after them: the connections those
    // hold call liberarVaga, which uses this lock and FPorEndereco, when destroyed.
    std::mutex FTravaVagas;
    std::map<std::string, std::size_t> FPorEndereco;
    std::size_t FConexoes = 0;
    std::mutex FTravaFila;
    std::condition_variable FTemTrabalho;
    std::deque<TConexaoPronta> FFila;
    bool FFechada = false;
    TLeitorCabecalhos FLeitor;
    std::vector<std::unique_ptr<TTrabalhador>> FTrabalhadores;
};

// A copy of the address of the request this thread is serving; outside a request it holds the last
// one served on the thread.
std::string TServidorColetor::enderecoAtual() { return tEnderecoAtual; }
bool TServidorColetor::prazoCorpoEsgotado() { return tFluxoAtual && tFluxoAtual->getPrazoEsgotado(); }

TServidorColetor::TServidorColetor(std::size_t aLimiteCorpo, std::size_t aConexoesPorEndereco)
    : FLimiteCorpo(aLimiteCorpo), FConexoesPorEndereco(aConexoesPorEndereco)
{
    // httplib itself also refuses a body over this length.
    set_payload_max_length(FLimiteCorpo);
    // httplib owns the queue it asks for (it deletes it when listen returns); the reception
    // lives exactly as long.
    new_task_queue = [this] {
        // A fresh reception is built each time httplib asks for a queue, and destroyed by the
        // queue's shutdown.
        FRecepcao = std::make_unique<TRecepcao>(*this);
        return std::make_unique<TFilaDireta>([this] { FRecepcao.reset(); }).release();
    };
}

TServidorColetor::~TServidorColetor() = default;

// From here the reception owns the accepted socket and is the one that closes it, whether it is
// admitted or refused.
bool TServidorColetor::process_and_close_socket(socket_t sock)
{
    FRecepcao->admitir(sock);
    return true;
}

// Status 0 means the connection closed without any answer. The callback runs on the accepting,
// reception or worker threads, and an exception it throws is swallowed.
void TServidorColetor::recusar(const std::string& endereco, int status, const std::string& motivo) const
{
    if (!FAoRecusar) return;
    try {
        FAoRecusar(endereco, status, motivo);
    } catch (...) {  // the output failed: the connection's end is not its concern
    }
}

void TServidorColetor::atender(TConexaoPronta& conexao)
{
    // The first budget covers re-reading the head, which never exceeds cLimiteCabecalhos after the
    // reception's checks.
    TFluxoLimitado fluxo(conexao.socket, std::move(conexao.recebido), cLimiteCabecalhos);
    // Called once the headers are in: the body's budget, with room for chunk and part framing.
    const auto cabecalhosLidos = [this, &fluxo](httplib::Request&) {
        // With a 4 MiB limit this adds 4194304 + 524288 + cLimiteCabecalhos bytes, leaving an
        // eighth more for chunk sizes and multipart boundaries.
        fluxo.permitirMais(FLimiteCorpo + FLimiteCorpo / 8 + cLimiteCabecalhos);
    };
    tEnderecoAtual = conexao.endereco;
    tFluxoAtual = &fluxo;  // the body reader asks whether its client was too slow
    bool fechada = false;
    try {
        process_request(fluxo, true, fechada, cabecalhosLidos);
    } catch (...) {  // a worker must not die of one connection
    }
    // Cleared so a later check on this thread never reaches the stream, which ends with this call.
    tFluxoAtual = nullptr;
    // Nothing sent means the request ended unanswered: the client stopped, the budget ran out or
    // the body deadline passed.
    if (fluxo.getEscritos() == 0) recusar(conexao.endereco, 0, "conexão encerrada sem resposta: pedido incompleto");
    // On return the caller destroys the connection, which closes the socket after this drain.
    descartarResto(conexao.socket);
}
