#include "untExcecao.h"

#include <exception>

const char* textoDaExcecao() noexcept
{
    // Rethrowing the exception in flight reaches its type without a copy; it stays alive while
    // the caller's catch block runs, and so does the text of its what().
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "erro desconhecido";
    }
}
