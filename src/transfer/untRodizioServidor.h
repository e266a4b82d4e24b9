#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The idle liveness checks of the connections to one server, shared out among them. A link
// that goes silent (a VPN or WAN link down, a server host gone without a word) takes every
// connection to that server at once, so one connection checking in each intervaloVerificacao
// finds it as soon as each checking alone would, and a thousand databases on one server do
// not send a thousand pings in every interval: each connection checks only every
// min(connections, cMaximoRodizio) intervals, at a moment of its own in that span, and the
// first check that finds the connection lost makes every other connection to that server
// check at once. A flow that dies alone (a firewall forgetting one connection) is found at
// that connection's own turn, within cMaximoRodizio intervals.
//
// One group per server text (host and port as the entry writes them), made by the first
// connection to it and gone with the last; safe from any thread. A member is the worker of
// one connection: it joins at construction and leaves at destruction (TMembro).
class TRodizioServidor {
public:
    static constexpr int cMaximoRodizio = 10;

    // Told, with the group's lock held, to check its connection at once: it must only signal
    // its own thread (set a flag, wake it) and return.
    using TPingarJa = std::function<void()>;

    class TMembro {
    public:
        TMembro(std::shared_ptr<TRodizioServidor> aGrupo, TPingarJa aVerificarJa);
        ~TMembro();  // leaves the group: pingarJa is not called once this returns
        TMembro(const TMembro&) = delete;
        TMembro& operator=(const TMembro&) = delete;

        // The span between two checks of this connection: intervalo times the connections to
        // the server, at most cMaximoRodizio of them.
        std::chrono::milliseconds periodo(std::chrono::milliseconds intervalo) const;
        // The connection was found lost: every other member checks at once, unless an alert
        // of the last intervalo already did so (a server that went down finds every
        // connection lost, and each of them would alert the others again).
        void alertar(std::chrono::milliseconds intervalo);
        // The wait before the first check of a new connection: between intervalo and
        // periodo, at random, so that the connections of a start do not check together.
        std::chrono::milliseconds primeiraEspera(std::chrono::milliseconds intervalo) const;

    private:
        friend class TRodizioServidor;
        const std::shared_ptr<TRodizioServidor> FGrupo;
        const TPingarJa FPingarJa;
    };

    // The group of the connections to servidor, made when there is none.
    static std::shared_ptr<TRodizioServidor> doServidor(const std::string& servidor);

    int getMembros() const;

private:
    using TRelogio = std::chrono::steady_clock;
    void entrar(TMembro& membro);
    void sair(TMembro& membro) noexcept;
    void alertar(const TMembro& origem, std::chrono::milliseconds intervalo);

    mutable std::mutex FTrava;
    std::vector<TMembro*> FMembros;  // under FTrava
    TRelogio::time_point FUltimoAlerta{};                             // under FTrava
};
