#include "untExcecao.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// The text must be the error's own: what() of the exception as thrown, not of a copy sliced
// to its base class.
TEST(ExcecaoTest, textoDaExcecaoEmCursoAteOFimDoCatch)
{
    struct TCaso {
        const char* nome;
        void (*lancar)();
        const char* esperado;
    };
    const TCaso casos[] = {
        {"runtime_error", [] { throw std::runtime_error("Falha ao abrir o banco"); }, "Falha ao abrir o banco"},
        {"derivada", [] { throw std::out_of_range("fora dos limites"); }, "fora dos limites"},
        {"naoStd", [] { throw 42; }, "erro desconhecido"},
    };
    for (const TCaso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        try {
            caso.lancar();
            FAIL() << "nada foi lançado";
        } catch (...) {
            EXPECT_STREQ(textoDaExcecao(), caso.esperado);
        }
    }
}

}  // namespace
