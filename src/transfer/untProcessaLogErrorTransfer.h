#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arquivoBanco.h"
#include "ajustes.h"
#include "trivoBanco.h"
#include "trivoConfiguracao.h"
#include "untLog.h"
#include "untNovaTentativa.h"
#include "untRelatoProcesso.h"
#include "untThread.h"
#include "untRodizioServidor.h"
#include "untVigia.h"

// The short reason of a failed batch for the status line: "envio recusado 403" when the
// endpoint answered, "envio falhou: <curl's reason>" when it did not, else the error's text.
std::string resumirFalha(const std::exception& falha);

class TArquivoDocumento;
class TDataSet;
class TEscritorDocumento;
class TField;
class TTrivoDataBase;
class TTrivoDataSet;
class TTrivoEventAlerter;
class TTrivoTransaction;
class TFalhaEnvio;

// How a worker learns of new rows: by the insert event, or, when the event channel cannot
// reach the service (the server's auxiliary port is not reachable), by looking for pending
// rows every intervaloVerificacao seconds.
enum class TModoEntrega { porEventos, porConsulta };

// The worker that serves one configured database: it connects at construction (on the
// creating thread), then on its own thread exports the pending LOGERROR rows once,
// registers "EVT_INS_TRIVO_LOG_ERROR" and exports again after every notification. Each
// export writes blocks of at most 500 rows as log-error documents, uploads them and marks
// the rows 'S' only after a 200 and a committed mark; a failed block stays pending.
//
// Every batch runs on the thread that runs executar (its database's supervision thread in
// the service), which otherwise sleeps until the listener's handler (on the client's event
// thread) reports a notification or a lost event channel, a pause or its end, a new attempt
// of a failed batch is due (intervaloNovaTentativa, doubling with each failed attempt up to
// intervaloNovaTentativaMaximo; notifications during that wait start nothing), the idle
// liveness check is due (the client's ping, no SQL: every intervaloVerificacao for each
// server, shared out among its connections, see TRodizioServidor) or a stop comes. A
// block is written and uploaded on that thread too, and its marks follow a 200.
//
// A block whose upload failed for an outage (no answer, 5xx, 408, 429...) is sent again
// first, with the same rows in the same order and so under the same Idempotency-Key, until it
// gets its 200; only rows of it that are no longer pending leave it (and change its key). A
// block that the endpoint refuses for good (another 4xx) is split in halves, each its own
// document, down to the refused rows alone: each of those stays pending, gets one error line
// and is left out of later blocks, and is tried again alone every intervaloNovaTentativaMaximo
// (and by the next worker, which knows nothing of it). An event channel that cannot be set up
// while the database can be attached leaves the worker looking for pending rows every
// intervaloVerificacao instead, and trying the events again every intervaloNovaTentativaMaximo.
//
// Every database call is bounded by about timeoutConexao: a watchdog aborts the connection
// when a call outlives it; a block of many calls may take longer in all. A connection found
// lost (by the event channel, by a failed batch or by the idle check) ends the worker and is
// reported to aAoPerderConexao, whose owner replaces the worker; with intervaloNovaTentativa
// 0 or no such owner the worker neither retries nor repairs, as it always did.
//
// The owner creates it (which connects and throws when it cannot), runs executar on a thread
// of its own, stops that thread (executar returns), and destroys it; that thread outlives it.
// Whoever changes the pause wakes that thread (acordar). It shares the configuration and the
// log with the other threads and only reads the configuration. Its connection, transaction,
// listener and watchdog are its own.
class TProcessaLogErrorTransfer final : public ITrabalho {
public:
    // Called once, on the worker's thread, as executar ends because the connection is lost;
    // the argument is the reason. It must not destroy the worker.
    using TAoPerderConexao = std::function<void(const std::string& motivo)>;

    // Throws std::runtime_error when the database cannot be reached or refuses the login,
    // when REGISTRAR_USUARIO fails or when the company key cannot be read. Never a password
    // in the message.
    TProcessaLogErrorTransfer(std::shared_ptr<ITrivoConfiguracao> aConfiguracao,
                              std::shared_ptr<ITrivoBanco> aBanco, TAjustes aAjustes,
                              std::shared_ptr<ILog> aLog, TAoPerderConexao aAoPerderConexao = {},
                              TAoRelatar aAoRelatar = {}, TPausa aPausa = {});
    ~TProcessaLogErrorTransfer() override;

    // The database this worker serves (the worker's read-only banco property).
    const std::shared_ptr<ITrivoBanco>& getBanco() const noexcept { return FBanco; }
    // The database as the server named it when the worker connected.
    const TArquivoBanco& getArquivoBanco() const noexcept { return FArquivoBanco; }
    // The LOGERROR columns a batch reads or marks, ID and IMPORTADO first.
    static std::vector<std::string> colunasLidas();

    // Exports, then serves events, until execucao is told to stop or the connection is lost.
    void executar(IExecucao& execucao) override;

private:
    using TRelogio = std::chrono::steady_clock;

    // The company key is read on the first attachment only: a new one keeps it as it was.
    enum class TChaveEmpresa { ler, manter };
    void conectar(TChaveEmpresa chave);
    void prepararEventos();
    void carregarChaveEmpresa();
    void tratarEvento(const std::string& eventName, std::int32_t eventCount);
    void tratarFalhaEventos(const std::string& mensagem);
    void registrarEventos();
    bool reconectar();
    void tratarEventosPerdidos();
    bool rearmarEventos();
    void passarAConsultar(const std::string& motivo);
    void tentarEventosDeNovo();
    void consultarPendentes();

    bool getTerminated() const noexcept;
    void acordar() noexcept;
    void devolverMemoriaOciosa() noexcept;
    void esperarTrabalho();
    std::optional<TRelogio::time_point> proximoRecusadoDevido() const;
    bool executarLote();  // true when every pending row went out
    bool conexaoViva();
    void verificarConexao();
    void agendarNovaTentativa();
    std::chrono::seconds intervaloMaximo() const;
    void perderConexao(const std::string& motivo);
    void entrarNoRodizio();
    std::chrono::milliseconds periodoPing() const;
    void alertarServidor();
    void encerrarEventos() noexcept;
    void fecharConexao() noexcept;
    template <class TChamada> auto limitado(TChamada chamada);

    bool processar();
    void reenviarBlocoPendente();
    void reenviarRecusados();
    void exportarPendentes();
    std::string condicaoForaDosRecusados() const;
    std::string sqlBloco(const std::string& condicao, std::size_t linhas) const;
    bool entregar(TDataSet& ds, const std::vector<std::int32_t>& ids, std::size_t inicio, std::size_t fim);
    void registrarRecusa(std::int32_t id, const TFalhaEnvio& recusa);
    std::unique_ptr<TArquivoDocumento> gerarXml(TDataSet& ds, std::size_t inicio, std::size_t fim);
    void escreverEmpresa(TEscritorDocumento& escritor);
    struct TCampoDocumento {
        const TField* campo;
        const TField* inicio;  // the head of a text blob read with its row; nullptr when none
    };
    std::string montarConsultaPendentes();
    std::unique_ptr<TTrivoDataSet> abrirBloco(const std::string& sql);
    void escreverLinha(TEscritorDocumento& escritor, const std::vector<TCampoDocumento>& campos, const TField& id,
                       std::size_t limite);
    void enviarArquivo(std::unique_ptr<TArquivoDocumento> arquivo, const std::string& chaveIdempotencia);
    static std::vector<std::int32_t> lerIds(TDataSet& ds);
    void enviarBloco(TDataSet& ds, std::size_t inicio, const std::vector<std::int32_t>& ids);
    void marcarImportados(const std::vector<std::int32_t>& ids);
    void executarMarcas(const std::vector<std::int32_t>& ids);
    void desfazerTransacao() noexcept;
    bool pausado() const noexcept { return FPausa && FPausa->load(); }
    void segurarPausa();
    void relatar(TSituacaoProcesso situacao, const std::string& motivo = {});
    void logInfo(const std::string& msg);
    void logErro(const std::string& msg);

    std::string FChaveEmpresa;
    // The start of a block's query ("SELECT <columns> ... WHERE IMPORTADO = 'N'"), made at
    // connection for this database's columns; sqlBloco completes it.
    std::string FSqlPendentes;
    // The character set of each text column of that query, from the catalogue: the block's
    // rows are read in it (TTrivoDataSet::setCharsetColunas).
    std::map<std::string, std::string> FCharsetColunas;
    TArquivoBanco FArquivoBanco;
    std::shared_ptr<ITrivoConfiguracao> FConfiguracao;
    std::shared_ptr<ITrivoBanco> FBanco;
    const TAjustes FAjustes;
    std::shared_ptr<ILog> FLog;
    const TAoPerderConexao FAoPerderConexao;
    const TAoRelatar FAoRelatar;
    const TPausa FPausa;
    const std::chrono::seconds FLimiteOperacao;   // timeoutConexao
    const std::chrono::seconds FIntervaloVerificacao;
    const bool FAutoReparo;  // retries on and an owner that replaces a lost worker
    std::unique_ptr<TTrivoDataBase> Fdatabase;
    TTrivoTransaction* Ftransacao = nullptr;    // owned by Fdatabase
    TTrivoEventAlerter* FeventAlert = nullptr;  // owned by Fdatabase
    TVigia FVigia;  // aborts Fdatabase's call in progress when its limit passes

    // The thread executar runs on; read by the client's event thread to wake it.
    std::atomic<IExecucao*> FExecucao{nullptr};
    // Set by the client's event thread, read by the worker's thread (the wait's condition).
    std::atomic<bool> FNotificado{false};
    std::atomic<bool> FEventosPerdidos{false};
    std::atomic<std::int64_t> FEventosNaPausa{0};  // notifications counted while paused
    std::mutex FTravaMotivo;
    std::string FMotivoEventos;  // under FTravaMotivo

    // The worker's thread only.
    TNovaTentativa FNovaTentativa;
    std::optional<TRelogio::time_point> FProximaTentativa;
    TRelogio::time_point FProximaVerificacao;
    std::optional<std::string> FMotivoPerda;  // set: the connection is lost, the thread ends
    std::string FFalhaLote;                   // the reason the last batch failed
    bool FEmPausa = false;                    // holding now: reported and logged once
    bool FMemoriaUsada = false;  // since the last wait: a batch, a look for rows, a registration
    TSituacaoProcesso FSituacao = TSituacaoProcesso::ativo;  // the last one reported
    std::string FMotivoSituacao;
    // The block whose last attempt failed without a refusal: sent again first.
    std::optional<std::vector<std::int32_t>> FBlocoPendente;
    // Rows the endpoint refused alone, left out of blocks, and when each is tried again.
    std::map<std::int32_t, TRelogio::time_point> FRecusados;
    long FStatusRecusa = 0;  // the HTTP status of the last refusal, for the status line
    // While the event channel cannot be set up: the next look for pending rows and the next
    // registration attempt.
    TRelogio::time_point FProximaConsulta;
    TRelogio::time_point FProximoRegistroEventos;
    TModoEntrega FModoEntrega = TModoEntrega::porEventos;  // reported as ativoSemEventos

    // Set by another connection to the same server that found its own lost (on that thread):
    // this one checks at once. Read by the worker's thread.
    std::atomic<bool> FPingarJa{false};
    // Last: leaves the server's group, which then sets FPingarJa no more, before the
    // fields above are gone.
    std::unique_ptr<TRodizioServidor::TMembro> FRodizio;
};
