/*
 * Holds one loaded configuration: four texts, the list of database entries and four section
 * objects created at construction. getBancoPadrao caches the default entry under a mutex so that
 * concurrent const readers can share it. It re-checks the cache on every call, because the list
 * and the flags can change through getBancos. ordenarBancos reorders the list in place by
 * description.
 */
#include "trivoConfiguracaoImpl.h"

#include <algorithm>

#include "trivoBackupToolConfImpl.h"
#include "trivoLogTransferConfigImpl.h"
#include "trivoProxyConfigImpl.h"
#include "trivoUpdateToolConfImpl.h"
#include "untTexto.h"

// Each section starts as a new object, so its getter returns a usable object until a setter stores
// something else.
TTrivoConfiguracao::TTrivoConfiguracao()
    : FtrivoLogTransferConfig(std::make_shared<TTrivoLogTransferConfig>()),
      FtrivoProxyConfig(std::make_shared<TTrivoProxyConfig>()),
      FtrivoBackupToolConf(std::make_shared<TTrivoBackupToolConf>()),
      FtrivoUpdateToolConf(std::make_shared<TTrivoUpdateToolConf>())
{
}

// Callers may clear, add or reorder entries through this reference; the default-entry cache copes
// because getBancoPadrao re-validates it on each call.
TListaBancos& TTrivoConfiguracao::getBancos() { return Fbancos; }
const TListaBancos& TTrivoConfiguracao::getBancos() const { return Fbancos; }

void TTrivoConfiguracao::setBancos(const TListaBancos& Value)
{
    // getBancos returns Fbancos itself, so setBancos(getBancos()) must not assign the vector from
    // its own range.
    if (&Value == &Fbancos) return;
    Fbancos.assign(Value.begin(), Value.end());
}

std::shared_ptr<ITrivoLogTransferConfig> TTrivoConfiguracao::getTrivoLogTransferConfig() const
{
    return FtrivoLogTransferConfig;
}

void TTrivoConfiguracao::setTrivoLogTransferConfig(const std::shared_ptr<ITrivoLogTransferConfig>& Value)
{
    FtrivoLogTransferConfig = Value;
}

std::string TTrivoConfiguracao::getCaminhoAplicativos() const { return FcaminhoAplicativos; }
void TTrivoConfiguracao::setCaminhoAplicativos(const std::string& Value) { FcaminhoAplicativos = Value; }
std::string TTrivoConfiguracao::getCaminhoServidor() const { return FcaminhoServidor; }
void TTrivoConfiguracao::setCaminhoServidor(const std::string& Value) { FcaminhoServidor = Value; }
std::shared_ptr<ITrivoProxyConfig> TTrivoConfiguracao::getTrivoProxyConfig() const { return FtrivoProxyConfig; }

void TTrivoConfiguracao::setTrivoProxyConfig(const std::shared_ptr<ITrivoProxyConfig>& Value)
{
    FtrivoProxyConfig = Value;
}

std::string TTrivoConfiguracao::getCnpjEmpresa() const { return FCnpjEmpresa; }
void TTrivoConfiguracao::setCnpjEmpresa(const std::string& Value) { FCnpjEmpresa = Value; }

std::shared_ptr<ITrivoBackupToolConf> TTrivoConfiguracao::getTrivoBackupToolConf() const
{
    return FtrivoBackupToolConf;
}

void TTrivoConfiguracao::setTrivoBackupToolConf(const std::shared_ptr<ITrivoBackupToolConf>& Value)
{
    FtrivoBackupToolConf = Value;
}

std::shared_ptr<ITrivoUpdateToolConf> TTrivoConfiguracao::getTrivoUpdateToolConf() const
{
    return FtrivoUpdateToolConf;
}

void TTrivoConfiguracao::setTrivoUpdateToolConf(const std::shared_ptr<ITrivoUpdateToolConf>& Value)
{
    FtrivoUpdateToolConf = Value;
}

std::shared_ptr<ITrivoBanco> TTrivoConfiguracao::getBancoPadrao() const
{
    std::lock_guard trava(FTravaPadrao);
    const auto listado = [this](const std::shared_ptr<ITrivoBanco>& banco) {
        return std::find(Fbancos.begin(), Fbancos.end(), banco) != Fbancos.end();
    };
    // The cached entry is returned only while it is still flagged and still listed. For example,
    // after its flag is cleared, the scan below picks the first other flagged entry in list order.
    if (FBancoPadrao && FBancoPadrao->getPadrao() && listado(FBancoPadrao)) return FBancoPadrao;
    const auto padrao = std::find_if(Fbancos.begin(), Fbancos.end(),
                                     [](const std::shared_ptr<ITrivoBanco>& banco) { return banco->getPadrao(); });
    if (padrao == Fbancos.end()) return nullptr;  // the old cache stays, but fails its test above
    FBancoPadrao = *padrao;
    return FBancoPadrao;
}

std::string TTrivoConfiguracao::getCaminhoLog() const { return FcaminhoLog; }
void TTrivoConfiguracao::setCaminhoLog(const std::string& Value) { FcaminhoLog = Value; }

void TTrivoConfiguracao::ordenarBancos()
{
    // Stable, so entries whose descriptions compare equal keep their relative order from the file.
    std::stable_sort(Fbancos.begin(), Fbancos.end(),
                     [](const std::shared_ptr<ITrivoBanco>& a, const std::shared_ptr<ITrivoBanco>& b) {
                         return texto::comparar(a->getDescricao(), b->getDescricao()) < 0;
                     });
}
