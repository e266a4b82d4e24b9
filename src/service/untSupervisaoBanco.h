#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ajustes.h"
#include "statusServico.h"
#include "untIdentidadeBanco.h"
#include "untRelatoProcesso.h"
#include "untNovaTentativa.h"
#include "untThread.h"
#include "untVagas.h"

class ILog;
class ITrivoBanco;
class ITrivoConfiguracao;

// Told, once, on the worker's thread as its executar ends, that its connection is lost (the
// reason); it must not destroy the worker.
using TAoPerderConexao = std::function<void(const std::string& motivo)>;

// What a worker is handed besides its database: who hears of a lost connection and of its
// deliveries, and the pause it holds to.
struct TLigacoesProcesso {
    TAoPerderConexao aoPerderConexao;
    TAoRelatar aoRelatar;
    TPausa pausa;
};

// A worker connected to its database and not run yet, with the database it reached.
struct TProcessoConectado {
    std::unique_ptr<ITrabalho> processo;
    TIdentidadeBanco identidade;
};

// Makes the worker of one database entry with the installation's settings: connects it on
// the calling thread (raising std::runtime_error when it cannot) and returns it not run yet.
// It gives up, raising too, soon after interrompido() holds while it waits for a server that
// does not answer.
using TFabricaProcesso = std::function<TProcessoConectado(
    std::shared_ptr<ITrivoConfiguracao>, std::shared_ptr<ITrivoBanco>, const TAjustes&,
    std::shared_ptr<ILog>, TLigacoesProcesso, sondaTcp::TInterrompido interrompido)>;

// Keeps the worker of one database entry running: creates it (which connects) and runs it on
// this object's thread, the one thread of the database besides the client's event thread, so
// that a slow or mute server delays no other database; after a failed creation, a lost
// connection or an error that ended the worker, tries again on the schedule (the installation's
// intervaloNovaTentativa doubling up to intervaloNovaTentativaMaximo; 0: one attempt only,
// as the service always did). A stop is never held by a server that does not answer: the
// factory gives up on it at once.
//
// Connections are made a few at a time across the databases (aVagasConexao): the others wait
// their turn, which a stop cuts short.
//
// One database, one worker: the connected worker claims its database in aRegistro before it
// runs and releases it once stopped. An entry whose database another entry already drives
// says so in one line and stays out, looking again at the longest retry interval whether
// that database is free (the other entry failed or went), so that an entry that cannot
// connect never keeps a working one out for good.
//
// Owned by the supervisor, which creates, starts, stops (which ends the worker's run: an upload
// in progress is finished and marked first) and destroys it, and wakes it when the pause
// changes; it owns the worker. aAoMudar is called on this object's thread at every change of
// the database's state.
class TSupervisaoBanco final : public TThread {
public:
    using TAoMudar = std::function<void(const TEstadoBanco&)>;

    TSupervisaoBanco(std::shared_ptr<ITrivoConfiguracao> aConfiguracao, std::shared_ptr<ITrivoBanco> aBanco,
                     std::shared_ptr<ILog> aLog, TFabricaProcesso aFabrica, TAjustes aAjustes,
                     TRegistroBancos& aRegistro, TVagas& aVagasConexao, TAoMudar aAoMudar, TPausa aPausa = {});
    // Stops the worker (which finishes an upload in progress) and the thread.
    ~TSupervisaoBanco() override;

    // The stop of a process that ends without destroying this object: as terminate(), but the
    // worker, once its run has ended (the upload in progress finished and marked, nothing left
    // open), keeps its connection until this object is destroyed.
    void pararNoFimDoProcesso() noexcept;
    // For a reload that stops waiting for this database (told to stop already): true when its
    // run is still going, which then says in one line when it has ended on its own; false when
    // it has ended already, and the owner joins it as usual.
    bool deixarTerminarSozinho() noexcept;
    std::string descricao() const;
    // How long one database call of this worker can hold it: its timeoutConexao, and what the
    // watchdog needs past it to break the call and close the connection (the close waits a
    // moment for the client's event thread). What a reload and a place to attach go by.
    std::chrono::seconds getLimiteChamada() const
    {
        return std::chrono::seconds(FAjustes.timeoutConexao) + cFolgaChamada;
    }

protected:
    void Execute() override;

private:
    static constexpr std::chrono::seconds cFolgaChamada{5};
    enum class TAtivacao { ativo, falhou, repetido };
    void executarCorpo();
    void terminarCorpo() noexcept;
    // How the worker's run ended: a stop or by itself without a new attempt (retries off),
    // a lost connection, an error.
    enum class TFimProcesso { encerrado, perdido, erro };

    TAtivacao ativar(std::string& motivo);
    TProcessoConectado conectar(TLigacoesProcesso ligacoes);
    void ignorar(const std::string& dono);
    void aguardarBancoLivre(const TIdentidadeBanco& identidade);
    TFimProcesso executarProcesso(std::string& motivo);
    void pararProcesso();
    void aguardarNovaTentativa(std::chrono::seconds espera);
    void informar(TSituacaoBanco situacao, const std::string& motivo = {});
    void relatar(TSituacaoProcesso situacao, const std::string& motivo);

    const std::shared_ptr<ITrivoConfiguracao> FConfiguracao;
    const std::shared_ptr<ITrivoBanco> FBanco;
    const std::shared_ptr<ILog> FLog;
    const TFabricaProcesso FFabrica;
    const TAoMudar FAoMudar;
    const TAjustes FAjustes;
    const TPausa FPausa;
    TNovaTentativa FNovaTentativa;
    TRegistroBancos& FRegistro;  // the supervisor's, which outlives this object
    TVagas& FVagasConexao;       // likewise: the connections being made at once
    // This object's thread only.
    std::unique_ptr<ITrabalho> FProcesso;
    std::optional<TIdentidadeBanco> FIdentidade;  // the database this entry drives, claimed in FRegistro
    std::optional<TIdentidadeBanco> FOcupada;     // the database another entry drove at the last attempt
    bool FIgnorado = false;                       // the line that names the other entry is written
    std::optional<std::string> FMotivoPerda;  // told by the worker as its run ends
    std::atomic<bool> FFimDoProcesso{false};  // set before the stop request
    std::mutex FTravaFim;
    bool FCorpoTerminado = false;  // under FTravaFim: the run is over, the connection closed
    bool FDeixado = false;         // under FTravaFim: a reload went on without it
};
