#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TrivoComponente.h"

class TTrivoDataBase;

// Listens for Firebird events posted by the database (POST_EVENT) on one connection.
//
// Registration is explicit (RegisterEvents); it queues a wait with Firebird and starts the
// listener's own delivery thread. The handler runs on that thread only, one notification at
// a time, and only for events posted after registration: the notification that Firebird
// sends at once with the initial counts calls nothing. The wait is queued again only after
// the handler has returned, so posts made while it runs give one more call with their count.
//
// UnRegisterEvents waits for a handler call in progress to return, stops the delivery
// thread and cancels the wait. An error escaping the handler, a failure to queue the wait
// again, or the loss of the connection that carries the events while a wait is queued ends
// delivery for good: OnError is told once, on the delivery thread, and the listener stays
// silent until it is unregistered.
class TTrivoEventAlerter : public TComponent {
public:
    using TEventAlert = std::function<void(TTrivoEventAlerter& sender, const std::string& eventName,
                                           std::int32_t eventCount)>;
    using TEventError = std::function<void(TTrivoEventAlerter& sender, const std::string& mensagem)>;

    TTrivoEventAlerter();
    ~TTrivoEventAlerter() override;  // unregisters

    std::vector<std::string>& getEvents() noexcept { return FEvents; }
    const std::vector<std::string>& getEvents() const noexcept { return FEvents; }
    void setOnEventAlert(TEventAlert evento) { FOnEventAlert = std::move(evento); }
    void setOnError(TEventError evento) { FOnError = std::move(evento); }

    // When true, the connection registers the events as soon as it opens; false (the default)
    // leaves registration to RegisterEvents.
    bool getAutoRegister() const noexcept { return FAutoRegister; }
    void setAutoRegister(bool valor) noexcept { FAutoRegister = valor; }

    TTrivoDataBase* getDatabase() const noexcept { return FDatabase; }
    // Throws while registered.
    void setDatabase(TTrivoDataBase* valor);

    // Throw std::runtime_error when already registered, without an open connection or events,
    // or when Firebird refuses the wait.
    void RegisterEvents();
    // Not registered: nothing happens. Called from the handler itself: throws (it would wait
    // for itself).
    void UnRegisterEvents();
    bool getRegistered() const noexcept { return FRegistered; }

    // Called by the connection before it closes, and when it is destroyed.
    void encerrarPorFechamento() noexcept;
    void esquecerDatabase() noexcept { FDatabase = nullptr; }

private:
    struct TEspera;
    void entregar() noexcept;
    bool aguardarNotificacao(std::vector<unsigned char>& resultado);
    void despachar(const std::vector<std::int32_t>& contagens);
    void enfileirarEspera();
    void cancelarEspera() noexcept;
    void relatarErro(const std::string& mensagem) noexcept;

    std::vector<std::string> FEvents;
    TEventAlert FOnEventAlert;
    TEventError FOnError;
    TTrivoDataBase* FDatabase = nullptr;
    bool FAutoRegister = false;
    std::atomic<bool> FRegistered{false};
    std::unique_ptr<TEspera> FEspera;  // the queued wait and its buffers
    std::thread FEntrega;
    std::thread::id FIdEntrega;
};
