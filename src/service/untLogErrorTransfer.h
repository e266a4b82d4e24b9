#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "statusServico.h"
#include "untThread.h"

class ILog;
class ISincronizar;
class ITrivoBanco;
class ITrivoConfiguracao;
class TFileChangNotify;

// Makes the worker of one database entry: connects it on the calling thread (raising
// std::runtime_error when it cannot) and returns it not started.
using TFabricaProcesso = std::function<std::unique_ptr<TThread>(
    std::shared_ptr<ITrivoConfiguracao>, std::shared_ptr<ITrivoBanco>, std::shared_ptr<ILog>)>;

// The supervisor: keeps one worker running per database entry of the configuration file
// and restarts them all whenever the file changes. Created on the service thread, started,
// stopped and waited for by the host. It owns the workers and the file watcher; the first
// load and the final stop run on its own thread, every reload on the watcher's thread.
class TLogErrorTransfer final : public TThread {
public:
    // Called, on the thread of the load, with every database entry's state after each load.
    using TAoMudarEstados = std::function<void(const std::vector<TEstadoBanco>&)>;

    TLogErrorTransfer(std::shared_ptr<ILog> aLog, ISincronizar& aSincronizar, TFabricaProcesso aFabrica);
    // Stops the thread, then the workers and the watcher.
    ~TLogErrorTransfer() override;

    // Before start() only.
    void setAoMudarEstados(TAoMudarEstados aAoMudarEstados) { FAoMudarEstados = std::move(aAoMudarEstados); }
    // Reloads the configuration on the watcher thread, as a change of the file does. Any
    // thread may call; nothing happens once the final stop has begun.
    void recarregar() noexcept;

protected:
    void Execute() override;

private:
    void carregarConfiguracao();
    void carregarConfiguracaoComTrava();
    void iniciarProcessos();
    void iniciarProcesso(const std::shared_ptr<ITrivoBanco>& banco);
    void pararProcessos();
    void pararFinal();

    std::shared_ptr<ITrivoConfiguracao> FTrivoConfiguracao;
    const std::shared_ptr<ILog> FLog;
    ISincronizar& FSincronizar;
    const TFabricaProcesso FFabrica;
    TAoMudarEstados FAoMudarEstados;
    std::vector<std::unique_ptr<TThread>> FProcessos;
    std::unique_ptr<TFileChangNotify> FFileChangeNotify;
    // Keeps a reload on the watcher thread apart from the first load and the final stop;
    // FParando (set under it) forbids any load once the final stop has begun. Guards
    // FTrivoConfiguracao and FProcessos.
    std::mutex FTravaCarga;
    bool FParando = false;
};
