#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "untLog.h"

// A log that keeps its lines ("(Info): ..." / "(Erro): ...") for the test to read; workers
// write from their own and their listener's threads.
class TLogMemoria final : public ILog {
public:
    void info(const std::string& msg) override { gravar("(Info): " + msg); }
    void error(const std::string& msg) override { gravar("(Erro): " + msg); }

    std::vector<std::string> linhas()
    {
        std::lock_guard trava(FTrava);
        return FLinhas;
    }
    // Waits until a line equal to linha has been written at least vezes times.
    bool aguardar(const std::string& linha, std::size_t vezes = 1,
                  std::chrono::seconds limite = std::chrono::seconds(60))
    {
        std::unique_lock trava(FTrava);
        return FMudou.wait_for(trava, limite, [&] { return contar(linha) >= vezes; });
    }
    // Waits for a line that starts with prefixo.
    bool aguardarInicio(const std::string& prefixo, std::chrono::seconds limite = std::chrono::seconds(60))
    {
        std::unique_lock trava(FTrava);
        return FMudou.wait_for(trava, limite, [&] {
            for (const auto& l : FLinhas)
                if (l.rfind(prefixo, 0) == 0) return true;
            return false;
        });
    }

private:
    void gravar(std::string linha)
    {
        {
            std::lock_guard trava(FTrava);
            FLinhas.push_back(std::move(linha));
        }
        FMudou.notify_all();
    }
    std::size_t contar(const std::string& linha) const
    {
        std::size_t n = 0;
        for (const auto& l : FLinhas) n += l == linha;
        return n;
    }

    std::mutex FTrava;
    std::condition_variable FMudou;
    std::vector<std::string> FLinhas;
};
