#pragma once

#include <memory>
#include <string>

#include "trivoConfiguracao.h"

// The store of TrivoConfiguracao.xml in the program directory. Stateless; every call works
// on its own document, so any thread may call it.
class TTrivoConfiguracaoDao {
public:
    TTrivoConfiguracaoDao() = delete;

    // A new configuration read from the file; empty when the file does not exist. Throws
    // std::runtime_error naming the file when it cannot be read, is not well-formed XML or
    // holds an impossible time; nothing half-loaded is returned.
    static std::shared_ptr<ITrivoConfiguracao> buscar();
    // Replaces the file whole. Throws "Nenhum banco foi configurado como padrão" (file
    // untouched) when no entry is the default, or an error naming the file when it cannot
    // be written.
    static void gravar(const std::shared_ptr<ITrivoConfiguracao>& trivoConfiguracao);
    // The program directory followed by "TrivoConfiguracao.xml".
    static std::string getFileName();
};
