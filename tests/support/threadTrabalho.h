#pragma once

#include "untThread.h"

// Runs one piece of work (a database's worker) on a thread of its own, as the service's
// supervision of that database does. The work outlives the thread: destroy this first.
class TThreadTrabalho final : public TThread {
public:
    explicit TThreadTrabalho(ITrabalho& aTrabalho) : FTrabalho(aTrabalho) {}
    ~TThreadTrabalho() override
    {
        terminate();
        waitFor();
    }

protected:
    void Execute() override { FTrabalho.executar(*this); }

private:
    ITrabalho& FTrabalho;
};
