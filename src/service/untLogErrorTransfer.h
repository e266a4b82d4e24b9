#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ajustes.h"
#include "untSupervisaoBanco.h"

class ILog;
class ISincronizar;
class ITrivoBanco;
class ITrivoConfiguracao;
class TFileChangNotify;
class TSegredos;

// The supervisor: keeps one worker running per database of the configuration file (one
// TSupervisaoBanco each, which connects, retries and runs its worker on its own thread) and
// restarts them all whenever the file changes. Entries that lead to one database share its
// worker: the first to connect drives it, through the registry of databases every
// TSupervisaoBanco claims from. It has no thread of its own: the host creates it on the
// service thread, where iniciar runs the first load and parar the final stop; every reload
// runs on the watcher's thread. It owns the TSupervisaoBanco threads and the file watcher.
// The configuration file is the one of aInstalacao's program directory.
class TLogErrorTransfer final {
public:
    // The state of every database served, in file order (a database still connecting for
    // the first time is "not active" with the reason "conectando"); called at every change,
    // on the changed database's own thread, one call at a time. It must not call the
    // supervisor.
    using TAoMudarEstados = std::function<void(const std::vector<TEstadoBanco>&)>;

    TLogErrorTransfer(std::shared_ptr<ILog> aLog, ISincronizar& aSincronizar, TFabricaProcesso aFabrica,
                      TInstalacao aInstalacao, TAoMudarEstados aAoMudarEstados = {},
                      std::shared_ptr<TSegredos> aSegredos = {});
    // parar(), when the host did not.
    ~TLogErrorTransfer();
    TLogErrorTransfer(const TLogErrorTransfer&) = delete;
    TLogErrorTransfer& operator=(const TLogErrorTransfer&) = delete;

    // Starts the watcher and loads the configuration, which starts a thread per database;
    // returns without waiting for any connection. Once, by the host.
    void iniciar();
    // Stops every database (each finishes the upload in progress and marks its rows) and the
    // watcher, waiting for a reload in progress; no load starts anything after it.
    void parar();
    // The same for a process that ends next without destroying the supervisor: each worker,
    // once its run has ended (nothing left open), keeps its connection until the supervisor
    // is destroyed, and the end of the process drops every link at once; the server lets
    // each attachment go as after any lost connection. Closing them costs seconds at a
    // thousand databases (the client library detaches one at a time, and first waits for
    // the connection's event thread) and has crashed while those threads still ran. A run
    // is waited for up to timeoutEnvio + timeoutConexao (an upload just begun, then its
    // marks); one still going then is named in an error line and left to the process's end.
    void pararNoFimDoProcesso();
    // Reloads the configuration on the watcher thread, as a change of the file does. Any
    // thread may call; nothing happens once the final stop has begun. A reload waits for each
    // old database's run up to its timeoutConexao and a few seconds (what the watchdog needs
    // to break a call and the connection to close): one still going then is stuck in a call
    // that no watchdog breaks (an attach whose login never gets its answer), and holding the
    // reload for it would hold every other database. It is named in one error line and left
    // to end on its own (an upload in progress still finishes and marks its rows; its
    // database gets no new worker until it has let go); the new workers start at once.
    void recarregar() noexcept;
    // Holds the transfer (true) or lets it go on: every worker finishes the block in
    // progress and starts no other until the pause is over. Any thread may call.
    void pausar(bool pausado) noexcept;

private:
    void carregarConfiguracao();
    void carregarSeNaoParando();
    void relerAjustes();
    void iniciarProcessos();
    void iniciarProcesso(const std::shared_ptr<ITrivoBanco>& banco);
    // Hands an error that ends one of our threads to the log (TThread writes stderr itself).
    std::function<void(const std::string&)> relatorFalha() const;
    // The same for the thread of the database at indice, which is then shown in failure.
    std::function<void(const std::string&)> relatorFalhaBanco(std::uint64_t geracao, std::size_t indice);
    void pararProcessos(bool fimDoProcesso);
    void aguardarNoFimDoProcesso(std::vector<std::unique_ptr<TSupervisaoBanco>>& processos);
    void aguardarNaRecarga(std::vector<std::unique_ptr<TSupervisaoBanco>>& processos);
    void encerrar(std::unique_ptr<TSupervisaoBanco>& processo);
    void recolherDeixados();
    void pararTudo(bool fimDoProcesso);
    void informarEstado(std::uint64_t geracao, std::size_t indice, const TEstadoBanco& estado);

    std::shared_ptr<ITrivoConfiguracao> FTrivoConfiguracao;
    const std::shared_ptr<ILog> FLog;
    ISincronizar& FSincronizar;  // the service object, which outlives the supervisor
    const TFabricaProcesso FFabrica;
    TInstalacao FInstalacao;  // its settings re-read by every reload, under FTravaCarga
    const TAoMudarEstados FAoMudarEstados;
    const std::shared_ptr<TSegredos> FSegredos;  // told the secrets of every load
    TRegistroBancos FRegistro;  // before FProcessos: every one of them releases its database here
    // A thousand databases attaching at once overflow the server's queue of new connections
    // (refused attaches and probes that time out, each then waiting for the retry schedule);
    // a few at a time keep the server busy and refuse none. Before FProcessos too.
    static constexpr int cConexoesSimultaneas = 16;
    TVagas FVagasConexao{cConexoesSimultaneas};
    std::vector<std::unique_ptr<TSupervisaoBanco>> FProcessos;  // changed under FTravaProcessos too
    std::mutex FTravaProcessos;  // lets pausar wake the databases without waiting for a reload
    // Stopped by pararNoFimDoProcesso: their threads have ended, their connections stay.
    std::vector<std::unique_ptr<TSupervisaoBanco>> FEncerrados;
    // Told to stop by a reload that went on without them (stuck in a call): joined once they
    // have ended, by a later load or stop, or by the destructor. Under FTravaCarga.
    std::vector<std::unique_ptr<TSupervisaoBanco>> FDeixados;
    const std::shared_ptr<std::atomic<bool>> FPausa = std::make_shared<std::atomic<bool>>(false);
    std::mutex FTravaEstados;
    std::vector<TEstadoBanco> FEstados;  // under FTravaEstados, one per element of FProcessos
    // Under FTravaEstados: the load whose workers FEstados shows. A worker of an earlier load
    // (one a reload left behind) reports to nobody.
    std::uint64_t FGeracao = 0;
    std::unique_ptr<TFileChangNotify> FFileChangeNotify;
    // Keeps a reload on the watcher thread apart from the first load and the final stop;
    // FParando (set under it) forbids any load once the final stop has begun. Guards
    // FTrivoConfiguracao and FProcessos.
    std::mutex FTravaCarga;
    bool FParando = false;
    bool FCarregada = false;  // the first load has run
    bool FParado = false;     // the host's thread only
};
