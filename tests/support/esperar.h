#pragma once

#include <chrono>
#include <thread>

// Polls cond until it holds or a generous limit passes; the limit only stops a hung test.
template <class F>
bool esperarAte(F cond, std::chrono::milliseconds limite = std::chrono::seconds(20))
{
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > fim) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
