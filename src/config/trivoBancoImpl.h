#pragma once

#include <memory>
#include <string>

#include "bancoImpl.h"
#include "trivoBanco.h"

// Initial values: those of TBanco, an empty description, both flags false and a new TBanco
// with the same defaults as the log connection.
class TTrivoBanco : public TBanco, public ITrivoBanco {
public:
    explicit TTrivoBanco(const TPadroesBanco& aPadroes = {});

    std::string getDescricao() const override;
    void setDescricao(const std::string& Value) override;
    std::shared_ptr<IBanco> getLog() const override;
    void setLog(const std::shared_ptr<IBanco>& Value) override;
    bool getPadrao() const override;
    void setPadrao(bool Value) override;
    bool getUsaLog() const override;
    void setUsaLog(bool Value) override;

    using ITrivoBanco::clone;

protected:
    std::shared_ptr<ITrivoBanco> cloneTrivoBanco() const override;

private:
    std::string Fdescricao;
    std::shared_ptr<IBanco> Flog;
    bool Fpadrao = false;
    bool FUsaLog = false;
};
