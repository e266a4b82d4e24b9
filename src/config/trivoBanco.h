#pragma once

#include <memory>
#include <string>

#include "banco.h"

// A configured database of the installation: a connection entry plus its description
// (the name used in every message about it), the default flag and the log connection.
// Shared like IBanco and read without locks after loading.
class ITrivoBanco : public virtual IBanco {
public:
    virtual std::string getDescricao() const = 0;
    virtual void setDescricao(const std::string& Value) = 0;
    // The log connection itself, shared, not a copy.
    virtual std::shared_ptr<IBanco> getLog() const = 0;
    virtual void setLog(const std::shared_ptr<IBanco>& Value) = 0;  // shared, not copied
    virtual bool getPadrao() const = 0;
    virtual void setPadrao(bool Value) = 0;
    virtual bool getUsaLog() const = 0;
    virtual void setUsaLog(bool Value) = 0;

    // A new, independent configured database; its log entry is cloned too.
    std::shared_ptr<ITrivoBanco> clone() const { return cloneTrivoBanco(); }

protected:
    virtual std::shared_ptr<ITrivoBanco> cloneTrivoBanco() const = 0;
};
