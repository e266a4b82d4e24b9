#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TrivoComponente.h"

class TTrivoDataBase;

// Listens for Firebird events posted by the database (POST_EVENT) on one connection, with no
// thread of its own: the handler runs on the Firebird client's event thread, so it must only
// signal whoever does the work (set a flag, wake a thread) and return.
//
// RegisterEvents queues a wait with Firebird and returns once the server has answered it with
// the current counts, which call nothing; only posts made after that call the handler, once
// per notification, with the posts counted since the previous one. After a notification the
// wait is over until the owner calls reenfileirar from its own thread (calls on the connection
// do not belong on the client's event thread): posts made in between, during the handler or
// after it, bring one more call at once with all of them counted.
//
// UnRegisterEvents waits for a handler call in progress to return and cancels the wait. An
// error escaping the handler, or the loss of the connection while a wait is queued, ends
// delivery for good: OnError is told once, on the client's event thread, reenfileirar throws
// from then on, and the listener stays silent until it is unregistered. Both handlers are
// called with everything caught at the edge of the client's thread.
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
    // when Firebird refuses the wait, when the connection is lost before the first answer, or
    // when the server does not answer within the limit of setLimiteResposta (30 s unless set).
    void RegisterEvents();
    // Queues the wait for the next notification, on the owner's thread, after a notification.
    // Nothing happens while a wait is queued. Throws when not registered, when delivery has
    // ended, or when Firebird refuses the wait.
    void reenfileirar();
    void setLimiteResposta(std::chrono::milliseconds valor) noexcept { FLimiteResposta = valor; }
    // Not registered: nothing happens. Called from the handler itself: throws (it would wait
    // for itself).
    void UnRegisterEvents();
    bool getRegistered() const noexcept { return FRegistered; }

    // Called by the connection before it closes, and when it is destroyed.
    void encerrarPorFechamento() noexcept;
    void esquecerDatabase() noexcept { FDatabase = nullptr; }

    // For the callback object, on the client's event thread only.
    void despachar(const std::vector<std::int32_t>& contagens);
    void relatarErro(const std::string& mensagem) noexcept;

private:
    struct TEspera;
    void aguardarRespostaInicial();
    void enfileirarEspera(const std::vector<unsigned char>& bloco);
    void encerrarEspera() noexcept;

    std::vector<std::string> FEvents;
    TEventAlert FOnEventAlert;
    TEventError FOnError;
    TTrivoDataBase* FDatabase = nullptr;
    bool FAutoRegister = false;
    std::chrono::milliseconds FLimiteResposta{std::chrono::seconds(30)};
    std::atomic<bool> FRegistered{false};
    std::unique_ptr<TEspera> FEspera;  // the owner's thread only; its state is shared with the callback
};
