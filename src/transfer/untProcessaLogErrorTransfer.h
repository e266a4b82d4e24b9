#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arquivoBanco.h"
#include "configuracaoInstalacao.h"
#include "trivoBanco.h"
#include "trivoConfiguracao.h"
#include "untLog.h"
#include "untNovaTentativa.h"
#include "untThread.h"
#include "untVigia.h"

class TArquivoDocumento;
class TDataSet;
class TEscritorDocumento;
class TField;
class TTrivoDataBase;
class TTrivoEventAlerter;
class TTrivoQuery;
class TTrivoTransaction;

// The worker that serves one configured database: it connects at construction (on the
// creating thread), then on its own thread exports the pending LOGERROR rows once,
// registers "EVT_INS_TRIVO_LOG_ERROR" and exports again after every notification. Each
// export writes blocks of at most 500 rows as log-error documents, uploads them and marks
// the rows 'S' only after a 200 and a committed mark; a failed block stays pending.
//
// Every batch runs on the worker's own thread, which otherwise sleeps until the listener's
// delivery thread reports a notification or a lost event channel, a new attempt of a failed
// batch is due (intervaloNovaTentativa, doubling up to intervaloNovaTentativaMaximo), the
// idle liveness check is due (intervaloVerificacao: the client's ping, no SQL) or a stop
// comes. Every database call is bounded by about timeoutConexao: a watchdog aborts the
// connection when a call outlives it; a block of many calls may take longer in all. A connection found lost (by the event channel, by a
// failed batch or by the idle check) ends the worker and is reported to aAoPerderConexao,
// whose owner replaces the worker; with intervaloNovaTentativa 0 or no such owner the
// worker neither retries nor repairs, as it always did.
//
// The owner creates it (which connects and throws when it cannot), starts it, then
// terminate(), waitFor() and destroys it. It shares the configuration and the log with the
// other threads and only reads the configuration. Its connection, transaction, listener and
// watchdog are its own.
class TProcessaLogErrorTransfer : public TThread {
public:
    // Called once, on the worker's thread, as the thread ends because the connection is lost;
    // the argument is the reason. It must not destroy the worker.
    using TAoPerderConexao = std::function<void(const std::string& motivo)>;

    // Throws std::runtime_error when the database cannot be reached or refuses the login,
    // when REGISTRAR_USUARIO fails or when the company key cannot be read. Never a password
    // in the message.
    TProcessaLogErrorTransfer(std::shared_ptr<ITrivoConfiguracao> aConfiguracao,
                              std::shared_ptr<ITrivoBanco> aBanco, TConfiguracaoInstalacao aInstalacao,
                              std::shared_ptr<ILog> aLog, TAoPerderConexao aAoPerderConexao = {});
    ~TProcessaLogErrorTransfer() override;

    const std::shared_ptr<ITrivoBanco>& getBanco() const noexcept { return FBanco; }
    // The database as the server named it when the worker connected.
    const TArquivoBanco& getArquivoBanco() const noexcept { return FArquivoBanco; }
    // The LOGERROR columns a batch reads or marks, ID and IMPORTADO first.
    static std::vector<std::string> colunasLidas();

protected:
    void Execute() override;

private:
    using TRelogio = std::chrono::steady_clock;

    void conectar();
    void prepararEventos();
    void carregarChaveEmpresa();
    void tratarEvento(const std::string& eventName, std::int32_t eventCount);
    void tratarFalhaEventos(const std::string& mensagem);

    void esperarTrabalho();
    void executarLote();
    bool conexaoViva();
    void verificarConexao();
    void agendarNovaTentativa();
    void perderConexao(const std::string& motivo);
    void encerrarEventos() noexcept;
    void fecharConexao() noexcept;
    template <class TChamada> auto limitado(TChamada chamada);

    bool processar();
    void exportarPendentes();
    std::unique_ptr<TArquivoDocumento> gerarXml(TDataSet& ds);
    void escreverEmpresa(TEscritorDocumento& escritor);
    struct TCampoDocumento {
        const TField* campo;
        const TField* inicio;  // the head of a text blob read with its row; nullptr when none
    };
    std::string montarConsultaPendentes();
    void escreverLinha(TEscritorDocumento& escritor, const std::vector<TCampoDocumento>& campos, const TField& id,
                       std::size_t limite);
    void enviarArquivo(std::unique_ptr<TArquivoDocumento> arquivo, const std::string& chaveIdempotencia);
    static std::vector<std::int32_t> lerIds(TDataSet& ds);
    std::future<void> iniciarEnvio(TDataSet& ds, const std::vector<std::int32_t>& ids);
    void marcarImportados(const std::vector<std::int32_t>& ids, std::future<void>& envio);
    void executarMarcas(const std::vector<std::int32_t>& ids);
    void desfazerTransacao() noexcept;
    void logInfo(const std::string& msg);
    void logErro(const std::string& msg);

    std::string FChaveEmpresa;
    std::string FSqlPendentes;  // the query of a block, made at connection for this database's columns
    TArquivoBanco FArquivoBanco;
    std::shared_ptr<ITrivoConfiguracao> FConfiguracao;
    std::shared_ptr<ITrivoBanco> FBanco;
    const TConfiguracaoInstalacao FInstalacao;
    std::shared_ptr<ILog> FLog;
    const TAoPerderConexao FAoPerderConexao;
    const std::chrono::seconds FLimiteOperacao;   // timeoutConexao
    const std::chrono::seconds FIntervaloVerificacao;
    const bool FAutoReparo;  // retries on and an owner that replaces a lost worker
    std::unique_ptr<TTrivoDataBase> Fdatabase;
    TTrivoTransaction* Ftransacao = nullptr;    // owned by Fdatabase
    TTrivoEventAlerter* FeventAlert = nullptr;  // owned by Fdatabase
    std::unique_ptr<TTrivoQuery> FMarcar;        // the marks' statement, prepared on Fdatabase
    TVigia FVigia;  // aborts Fdatabase's call in progress when its limit passes

    // Set by the delivery thread, read by the worker's thread (dormirAte's condition).
    std::atomic<bool> FNotificado{false};
    std::atomic<bool> FEventosPerdidos{false};
    std::mutex FTravaMotivo;
    std::string FMotivoEventos;  // under FTravaMotivo

    // The worker's thread only.
    TNovaTentativa FNovaTentativa;
    std::optional<TRelogio::time_point> FProximaTentativa;
    TRelogio::time_point FProximaVerificacao;
    std::optional<std::string> FMotivoPerda;  // set: the connection is lost, the thread ends
    std::string FFalhaLote;                   // the reason the last batch failed
};
