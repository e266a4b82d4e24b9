/*
 * Each line has the installation's secrets masked by FSegredos->ocultar and then goes to the same
 * method of the wrapped log.
 */
#include "untLogSemSegredos.h"

#include <utility>

// A null log becomes a TLogNull and null secrets a default-constructed TSegredos, so no method
// needs a null check.
TLogSemSegredos::TLogSemSegredos(std::shared_ptr<ILog> aLog, std::shared_ptr<const TSegredos> aSegredos)
    : FLog(aLog ? std::move(aLog) : std::make_shared<TLogNull>()),
      FSegredos(aSegredos ? std::move(aSegredos) : std::make_shared<const TSegredos>())
{
}

void TLogSemSegredos::info(const std::string& msg) { FLog->info(FSegredos->ocultar(msg)); }

void TLogSemSegredos::error(const std::string& msg) { FLog->error(FSegredos->ocultar(msg)); }

void TLogSemSegredos::recuperacao(const std::string& msg) { FLog->recuperacao(FSegredos->ocultar(msg)); }
