#pragma once

// A wake-up descriptor (eventfd) for a thread that blocks in poll(): any thread marks it,
// the waiting thread sees it readable and clears it. Owned by the thread object that polls.
class TAcordador {
public:
    // Throws std::runtime_error when the descriptor cannot be created.
    TAcordador();
    ~TAcordador();
    TAcordador(const TAcordador&) = delete;
    TAcordador& operator=(const TAcordador&) = delete;

    int getDescritor() const noexcept { return FDescritor; }
    // Safe from any thread and from terminate(); marks stay set until limpar().
    void acordar() noexcept;
    void limpar() noexcept;

private:
    int FDescritor = -1;
};
