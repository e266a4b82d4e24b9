#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// What a worker tells its owner of its deliveries, on the worker's own thread, at every
// change: the status line the operator reads is made of these.
enum class TSituacaoProcesso {
    ativo,            // the last block was accepted, or nothing is pending
    ativoSemEventos,  // delivering by polling: the event channel could not be set up
    pausado,          // holding: the service is paused and no block is in progress
    emFalha           // the last batch failed; the reason says why, briefly
};
using TAoRelatar = std::function<void(TSituacaoProcesso, const std::string& motivo)>;

// Shared by the supervisor (which sets it on a pause) and every worker (which starts no new
// block while it holds).
using TPausa = std::shared_ptr<const std::atomic<bool>>;
