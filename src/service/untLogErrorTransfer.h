#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "configuracaoInstalacao.h"
#include "untSupervisaoBanco.h"
#include "untThread.h"

class ILog;
class ISincronizar;
class ITrivoBanco;
class ITrivoConfiguracao;
class TFileChangNotify;
class TSegredos;

// The supervisor: keeps one worker running per database of the configuration file (one
// TSupervisaoBanco each, which connects, retries and replaces its worker on its own thread)
// and restarts them all whenever the file changes. Entries that lead to one database share
// its worker: the first to connect drives it, through the registry of databases every
// TSupervisaoBanco claims from. Created on the service thread, started,
// stopped and waited for by the host. It owns them and the file watcher; the first load and
// the final stop run on its own thread, every reload on the watcher's thread. The
// configuration file is the one of aInstalacao's program directory.
class TLogErrorTransfer final : public TThread {
public:
    // The state of every database served, in file order (a database still connecting for
    // the first time is "not active" with the reason "conectando"); called at every change,
    // on the changed database's own thread, one call at a time. It must not call the
    // supervisor.
    using TAoMudarEstados = std::function<void(const std::vector<TEstadoBanco>&)>;

    TLogErrorTransfer(std::shared_ptr<ILog> aLog, ISincronizar& aSincronizar, TFabricaProcesso aFabrica,
                      TInstalacao aInstalacao, TAoMudarEstados aAoMudarEstados = {},
                      std::shared_ptr<TSegredos> aSegredos = {});
    // Stops the thread, then the workers and the watcher.
    ~TLogErrorTransfer() override;

    // Reloads the configuration on the watcher thread, as a change of the file does. Any
    // thread may call; nothing happens once the final stop has begun.
    void recarregar() noexcept;
    // Holds the transfer (true) or lets it go on: every worker finishes the block in
    // progress and starts no other until the pause is over. Any thread may call.
    void pausar(bool pausado) noexcept;

protected:
    void Execute() override;

private:
    void carregarConfiguracao();
    void carregarConfiguracaoComTrava();
    void iniciarProcessos();
    void iniciarProcesso(const std::shared_ptr<ITrivoBanco>& banco);
    // Hands an error that ends one of our threads to the log (TThread writes stderr itself).
    std::function<void(const std::string&)> relatorFalha() const;
    void pararProcessos();
    void pararFinal();
    void informarEstado(std::size_t indice, const TEstadoBanco& estado);

    std::shared_ptr<ITrivoConfiguracao> FTrivoConfiguracao;
    const std::shared_ptr<ILog> FLog;
    ISincronizar& FSincronizar;  // the service object, which outlives the supervisor
    const TFabricaProcesso FFabrica;
    const TInstalacao FInstalacao;
    const TAoMudarEstados FAoMudarEstados;
    const std::shared_ptr<TSegredos> FSegredos;  // told the secrets of every load
    TRegistroBancos FRegistro;  // before FProcessos: every one of them releases its database here
    std::vector<std::unique_ptr<TSupervisaoBanco>> FProcessos;
    const std::shared_ptr<std::atomic<bool>> FPausa = std::make_shared<std::atomic<bool>>(false);
    std::mutex FTravaEstados;
    std::vector<TEstadoBanco> FEstados;  // under FTravaEstados, one per element of FProcessos
    std::unique_ptr<TFileChangNotify> FFileChangeNotify;
    // Keeps a reload on the watcher thread apart from the first load and the final stop;
    // FParando (set under it) forbids any load once the final stop has begun. Guards
    // FTrivoConfiguracao and FProcessos.
    std::mutex FTravaCarga;
    bool FParando = false;
};
