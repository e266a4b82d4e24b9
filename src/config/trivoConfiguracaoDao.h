#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "ajustes.h"
#include "trivoConfiguracao.h"

// The store of TrivoConfiguracao.xml in a program directory. Stateless; every call works
// on its own document, so any thread may call it.
class TTrivoConfiguracaoDao {
public:
    TTrivoConfiguracaoDao() = delete;

    // A new configuration read from the file of instalacao.diretorio, a blank log path being
    // its LOG subdirectory and blank logins the settings' defaults; empty when the file does
    // not exist. Throws
    // std::runtime_error naming the file when it cannot be read, is not well-formed XML or
    // holds an impossible time; nothing half-loaded is returned.
    static std::shared_ptr<ITrivoConfiguracao> buscar(const TInstalacao& instalacao);
    // The service never writes the file; the suite's configuration tools do, through this.
    // Replaces the file whole. Throws "Nenhum banco foi configurado como padrão" (file
    // untouched) when no entry is the default, or an error naming the file when it cannot
    // be written.
    static void gravar(const std::filesystem::path& diretorio,
                       const std::shared_ptr<ITrivoConfiguracao>& trivoConfiguracao);
    // diretorio followed by "TrivoConfiguracao.xml".
    static std::string getFileName(const std::filesystem::path& diretorio);
};
