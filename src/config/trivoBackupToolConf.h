#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trivoBackupToolHorario.h"

using TListaHorariosBackup = std::vector<std::shared_ptr<ITrivoBackupToolHorario>>;

// The backup tool's section; held and stored for the suite's other programs.
class ITrivoBackupToolConf {
public:
    virtual ~ITrivoBackupToolConf() = default;
    // The section's own schedule, not a copy.
    virtual TListaHorariosBackup& getHorarios() = 0;
    virtual const TListaHorariosBackup& getHorarios() const = 0;
    // Replaces the own schedule by the entries of Value, shared, not cloned.
    virtual void setHorarios(const TListaHorariosBackup& Value) = 0;
    virtual std::string getPrefixo() const = 0;
    virtual void setPrefixo(const std::string& Value) = 0;
    virtual std::string getExtensao() const = 0;
    virtual void setExtensao(const std::string& Value) = 0;
    virtual int getQuantidade() const = 0;
    virtual void setQuantidade(int Value) = 0;
    virtual std::string getCaminho() const = 0;
    virtual void setCaminho(const std::string& Value) = 0;
    virtual std::string getCaminhoLog() const = 0;
    virtual void setCaminhoLog(const std::string& Value) = 0;
    // Earlier hour first; at the same hour the entry whose days read greater as a
    // "1"/"0" text from Monday to Sunday comes first.
    virtual void ordenarHorarios() = 0;
};
