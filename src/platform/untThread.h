#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "untExcecao.h"

// The thread a piece of work runs on, as that work sees it: whether a stop was asked, and a
// wait that the stop and acordar() cut short. TThread is one; work that runs on a thread it
// does not own (a database's worker, run by the thread that supervises that database) is
// handed it for as long as it runs.
class IExecucao {
public:
    virtual bool getTerminated() const noexcept = 0;
    // Any thread: makes a wait in aguardarAte test its condition again.
    virtual void acordar() noexcept = 0;
    // The thread itself only: sleeps until prazo, a stop request, or acordado() holding after an
    // acordar(); returns at once when one of them already holds. acordado runs under the lock
    // that acordar() takes, so whatever it reads must be changed before acordar() is called.
    virtual void aguardarAte(std::chrono::steady_clock::time_point prazo, const std::function<bool()>& acordado) = 0;

protected:
    ~IExecucao() = default;
};

// Work that runs on a thread it does not own: executar returns once that thread is told to
// stop, or when the work ends by itself. Owned by the owner of that thread, which destroys it
// after executar has returned.
class ITrabalho {
public:
    virtual ~ITrabalho() = default;
    virtual void executar(IExecucao& execucao) = 0;
};

// The thread life of the whole service: created without starting, started once by its
// owner, told to stop through a flag that the body checks, waited for and destroyed by
// the owner. No thread frees or detaches itself.
class TThread : public IExecucao {
public:
    TThread() = default;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // Backstop only: a derived class ends its own destructor's thread first (terminate();
    // waitFor();), because Execute may still use fields that are gone by the time this runs.
    virtual ~TThread() { terminate(); waitFor(); }

    void start() { FThread = std::thread([this] { executar(); }); }
    void terminate() noexcept
    {
        {
            std::lock_guard trava(FTrava);
            FTerminated = true;
        }
        acordar();  // dormirAte returns at once
    }
    // Fine if never started, and a no-op when called a second time.
    void waitFor()
    {
        if (FThread.joinable()) FThread.join();
    }
    bool getTerminated() const noexcept override { return FTerminated; }
    bool getFinished() const noexcept { return FFinished; }
    // For an owner that ends the process next instead of joining: waits until the body has
    // returned, up to prazo; false when it still runs then.
    bool aguardarFimDoCorpo(std::chrono::steady_clock::time_point prazo)
    {
        std::unique_lock trava(FTrava);
        return FAcordar.wait_until(trava, prazo, [this] { return FFinished.load(); });
    }
    // The text of the error that ended the body, empty while it runs or when it ended normally.
    // Meaningful once getFinished() holds.
    std::string getFalha() const
    {
        std::lock_guard trava(FTrava);
        return FFalha;
    }
    // Who else hears of an error that ends the body (the owner's log), besides standard error.
    // Set by the owner before start(); it runs on this thread and must not throw.
    void setRelatorFalha(std::function<void(const std::string&)> aRelator) { FRelatorFalha = std::move(aRelator); }
    // Makes dormirAte test its condition again, from any thread, and wakes a body blocked
    // elsewhere (interromperEspera). Whatever the condition reads must be changed before this
    // call (no wake-up is lost in between).
    void acordar() noexcept override
    {
        { std::lock_guard trava(FTrava); }
        FAcordar.notify_all();
        interromperEspera();
    }
    // The body's own thread only (see IExecucao): dormirAte for work the body runs.
    void aguardarAte(std::chrono::steady_clock::time_point prazo, const std::function<bool()>& acordado) override
    {
        dormirAte(prazo, acordado);
    }

protected:
    virtual void Execute() = 0;
    // For a body that blocks elsewhere than in dormirAte (a poll on descriptors): wakes it
    // after a stop request. Runs on the thread that calls terminate() or acordar(). From
    // ~TThread only this empty form runs, which is why a derived destructor stops its thread
    // itself.
    virtual void interromperEspera() noexcept {}
    // Sleeps until prazo, a stop request, or acordado() holding after an acordar(); returns
    // at once when one of them already holds. acordado runs with the thread's lock held.
    template <class TCondicao> void dormirAte(std::chrono::steady_clock::time_point prazo, TCondicao acordado)
    {
        std::unique_lock trava(FTrava);
        FAcordar.wait_until(trava, prazo, [&] { return FTerminated.load() || acordado(); });
    }

private:
    // An exception leaving a std::thread calls std::terminate: this is the last boundary. The
    // error is written to standard error (the journal under systemd), handed to the owner's
    // relator and kept for getFalha().
    void executar() noexcept
    {
        try {
            Execute();
        } catch (...) {
            registrarFalha(textoDaExcecao());
        }
        {
            std::lock_guard trava(FTrava);
            FFinished = true;
        }
        FAcordar.notify_all();  // aguardarFimDoCorpo
    }
    void registrarFalha(const char* texto) noexcept
    {
        std::fprintf(stderr, "Thread encerrada por erro: %s\n", texto);
        try {
            {
                std::lock_guard trava(FTrava);
                FFalha = texto;
            }
            if (FRelatorFalha) FRelatorFalha(std::string("Thread encerrada por erro: ") + texto);
        } catch (...) {  // out of memory or a failing log: standard error already has it
        }
    }

    mutable std::mutex FTrava;
    std::condition_variable FAcordar;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::string FFalha;
    std::function<void(const std::string&)> FRelatorFalha;
    std::thread FThread;
};
