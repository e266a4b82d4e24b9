#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trivoBackupToolConf.h"
#include "trivoBanco.h"
#include "trivoLogTransferConfig.h"
#include "trivoProxyConfig.h"
#include "trivoUpdateToolConf.h"

using TListaBancos = std::vector<std::shared_ptr<ITrivoBanco>>;

// The shared configuration: one load of TrivoConfiguracao.xml. Built by one thread,
// then shared (std::shared_ptr) and only read, without locks, by the supervisor and the
// workers of its generation; a reload builds a new one.
class ITrivoConfiguracao {
public:
    virtual ~ITrivoConfiguracao() = default;

    // The configuration's own list, in file order; changes through it change the configuration.
    virtual TListaBancos& getBancos() = 0;
    virtual const TListaBancos& getBancos() const = 0;
    // Replaces the own list by the entries of Value, in its order; entries shared, not copied.
    virtual void setBancos(const TListaBancos& Value) = 0;
    virtual std::shared_ptr<ITrivoLogTransferConfig> getTrivoLogTransferConfig() const = 0;
    virtual void setTrivoLogTransferConfig(const std::shared_ptr<ITrivoLogTransferConfig>& Value) = 0;
    virtual std::string getCaminhoAplicativos() const = 0;
    virtual void setCaminhoAplicativos(const std::string& Value) = 0;
    virtual std::string getCaminhoServidor() const = 0;
    virtual void setCaminhoServidor(const std::string& Value) = 0;
    virtual std::shared_ptr<ITrivoProxyConfig> getTrivoProxyConfig() const = 0;
    virtual void setTrivoProxyConfig(const std::shared_ptr<ITrivoProxyConfig>& Value) = 0;
    virtual std::string getCnpjEmpresa() const = 0;
    virtual void setCnpjEmpresa(const std::string& Value) = 0;
    virtual std::shared_ptr<ITrivoBackupToolConf> getTrivoBackupToolConf() const = 0;
    virtual void setTrivoBackupToolConf(const std::shared_ptr<ITrivoBackupToolConf>& Value) = 0;
    virtual std::shared_ptr<ITrivoUpdateToolConf> getTrivoUpdateToolConf() const = 0;
    virtual void setTrivoUpdateToolConf(const std::shared_ptr<ITrivoUpdateToolConf>& Value) = 0;
    // The first entry flagged padrao, or empty when none is. Once found it keeps winning
    // while it stays flagged and listed, whatever the list's order.
    virtual std::shared_ptr<ITrivoBanco> getBancoPadrao() const = 0;
    virtual std::string getCaminhoLog() const = 0;
    virtual void setCaminhoLog(const std::string& Value) = 0;
    // Ascending by description: letters a-z compared as A-Z, nothing else folded, no locale.
    virtual void ordenarBancos() = 0;
};
