#pragma once

#include <memory>
#include <string>

#include "untLog.h"
#include "untSegredos.h"

// Hands every line to the log it wraps with the installation's secrets masked (TSegredos):
// the file and the journal never see a password or a token, whichever message carried it.
// Shared like the log it wraps; throws what that log throws.
class TLogSemSegredos final : public ILog {
public:
    TLogSemSegredos(std::shared_ptr<ILog> aLog, std::shared_ptr<const TSegredos> aSegredos);

    void info(const std::string& msg) override;
    void error(const std::string& msg) override;
    void recuperacao(const std::string& msg) override;

private:
    const std::shared_ptr<ILog> FLog;
    const std::shared_ptr<const TSegredos> FSegredos;
};
