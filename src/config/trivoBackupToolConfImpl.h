#pragma once

#include <string>

#include "trivoBackupToolConf.h"

// A new section holds extension "FDB", quantity 5 and an empty schedule.
class TTrivoBackupToolConf : public ITrivoBackupToolConf {
public:
    TListaHorariosBackup& getHorarios() override;
    const TListaHorariosBackup& getHorarios() const override;
    void setHorarios(const TListaHorariosBackup& Value) override;
    std::string getPrefixo() const override;
    void setPrefixo(const std::string& Value) override;
    std::string getExtensao() const override;
    void setExtensao(const std::string& Value) override;
    int getQuantidade() const override;
    void setQuantidade(int Value) override;
    std::string getCaminho() const override;
    void setCaminho(const std::string& Value) override;
    std::string getCaminhoLog() const override;
    void setCaminhoLog(const std::string& Value) override;
    void ordenarHorarios() override;

private:
    std::string Fprefixo;
    std::string Fextensao = "FDB";
    int Fquantidade = 5;
    std::string Fcaminho;
    std::string FcaminhoLog;
    TListaHorariosBackup Fhorarios;
};
