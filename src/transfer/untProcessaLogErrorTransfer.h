#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "trivoBanco.h"
#include "trivoConfiguracao.h"
#include "untLog.h"
#include "untThread.h"

class TDataSet;
class TTrivoDataBase;
class TTrivoEventAlerter;
class TTrivoTransaction;

// The worker that serves one configured database: it connects at construction (on the
// creating thread: the supervisor's or the watcher's), then on its own thread exports the
// pending LOGERROR rows once, registers "EVT_INS_TRIVO_LOG_ERROR" and exports again on every
// notification, on the event listener's delivery thread. Each export writes blocks of at
// most 500 rows as log-error documents, uploads them and marks the rows 'S' only after a
// 200 and a committed mark; a failed block stays pending.
//
// The supervisor owns it: creates it (which connects and throws when it cannot), starts it,
// then terminate(), waitFor() and destroys it. It shares the configuration and the log with
// the other threads and only reads the configuration. Its connection, transaction and
// listener are its own; batches never overlap (FProcessando).
class TProcessaLogErrorTransfer : public TThread {
public:
    // Throws std::runtime_error when the database cannot be reached or refuses the login,
    // when REGISTRAR_USUARIO fails or when the company key cannot be read. Never a password
    // in the message.
    TProcessaLogErrorTransfer(std::shared_ptr<ITrivoConfiguracao> aConfiguracao,
                              std::shared_ptr<ITrivoBanco> aBanco, std::shared_ptr<ILog> aLog);
    ~TProcessaLogErrorTransfer() override;

    const std::shared_ptr<ITrivoBanco>& getBanco() const noexcept { return FBanco; }
    // The LOGERROR columns a batch reads or marks, ID and IMPORTADO first.
    static std::vector<std::string> colunasLidas();

protected:
    void Execute() override;

private:
    void conectar();
    void prepararEventos();
    void carregarChaveEmpresa();
    void tratarEvento(const std::string& eventName, std::int32_t eventCount);
    void tratarFalhaEventos(const std::string& mensagem);

    void processar();
    void exportarPendentes();
    std::filesystem::path gerarXml(TDataSet& ds);
    void enviarArquivo(const std::filesystem::path& arquivo);
    static std::vector<std::int32_t> lerIds(TDataSet& ds);
    std::future<void> iniciarEnvio(TDataSet& ds);
    void marcarImportados(const std::vector<std::int32_t>& ids, std::future<void>& envio);
    void executarMarcas(const std::vector<std::int32_t>& ids);
    void desfazerTransacao() noexcept;
    void logInfo(const std::string& msg);
    void logErro(const std::string& msg);

    std::string FChaveEmpresa;
    std::shared_ptr<ITrivoConfiguracao> FConfiguracao;
    std::shared_ptr<ITrivoBanco> FBanco;
    std::shared_ptr<ILog> FLog;
    std::unique_ptr<TTrivoDataBase> Fdatabase;
    TTrivoTransaction* Ftransacao = nullptr;    // owned by Fdatabase
    TTrivoEventAlerter* FeventAlert = nullptr;  // owned by Fdatabase
    std::atomic<bool> FProcessando{false};
};
