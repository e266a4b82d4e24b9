/*
 * Declares the concrete configuration: the ITrivoConfiguracao accessors over private fields, the
 * section objects held by shared pointer, and a mutex-guarded cache of the default database entry.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "trivoConfiguracao.h"

// A new configuration has empty texts, no databases and the four sections at their
// initial values.
class TTrivoConfiguracao : public ITrivoConfiguracao {
public:
    TTrivoConfiguracao();

    TListaBancos& getBancos() override;
    const TListaBancos& getBancos() const override;
    void setBancos(const TListaBancos& Value) override;
    std::shared_ptr<ITrivoLogTransferConfig> getTrivoLogTransferConfig() const override;
    void setTrivoLogTransferConfig(const std::shared_ptr<ITrivoLogTransferConfig>& Value) override;
    std::string getCaminhoAplicativos() const override;
    void setCaminhoAplicativos(const std::string& Value) override;
    std::string getCaminhoServidor() const override;
    void setCaminhoServidor(const std::string& Value) override;
    std::shared_ptr<ITrivoProxyConfig> getTrivoProxyConfig() const override;
    void setTrivoProxyConfig(const std::shared_ptr<ITrivoProxyConfig>& Value) override;
    std::string getCnpjEmpresa() const override;
    void setCnpjEmpresa(const std::string& Value) override;
    std::shared_ptr<ITrivoBackupToolConf> getTrivoBackupToolConf() const override;
    void setTrivoBackupToolConf(const std::shared_ptr<ITrivoBackupToolConf>& Value) override;
    std::shared_ptr<ITrivoUpdateToolConf> getTrivoUpdateToolConf() const override;
    void setTrivoUpdateToolConf(const std::shared_ptr<ITrivoUpdateToolConf>& Value) override;
    std::shared_ptr<ITrivoBanco> getBancoPadrao() const override;
    std::string getCaminhoLog() const override;
    void setCaminhoLog(const std::string& Value) override;
    void ordenarBancos() override;

private:
    // Texts are kept as given; only FcaminhoLog gets a fallback, and the XML reader applies it,
    // not this class.
    std::string FcaminhoAplicativos;
    std::string FcaminhoServidor;
    std::string FcaminhoLog;
    std::string FCnpjEmpresa;
    // getBancoPadrao finds entries in this list by pointer, not by content, so an equal but
    // distinct entry does not count as listed.
    TListaBancos Fbancos;
    // The constructor creates the section objects; they must stay non-null for the XML mapper,
    // which dereferences them directly.
    std::shared_ptr<ITrivoLogTransferConfig> FtrivoLogTransferConfig;
    std::shared_ptr<ITrivoProxyConfig> FtrivoProxyConfig;
    std::shared_ptr<ITrivoBackupToolConf> FtrivoBackupToolConf;
    std::shared_ptr<ITrivoUpdateToolConf> FtrivoUpdateToolConf;
    // A cache behind a const getter: readers of a shared configuration may ask at once.
    mutable std::mutex FTravaPadrao;
    // The last default found. It may point to an entry that is no longer listed or no longer
    // flagged, which getBancoPadrao detects and skips.
    mutable std::shared_ptr<ITrivoBanco> FBancoPadrao;
};
