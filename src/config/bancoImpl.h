#pragma once

#include <memory>
#include <string>

#include "banco.h"

// Initial values: localhost, port 3050, WIN1252, and the installation's default user name,
// password and role (TConfiguracaoInstalacao).
class TBanco : public virtual IBanco {
public:
    TBanco();

    std::string getHostName() const override;
    void setHostName(const std::string& Value) override;
    std::string getDataBase() const override;
    void setDataBase(const std::string& Value) override;
    std::string getUserName() const override;
    void setUserName(const std::string& Value) override;
    std::string getPassword() const override;
    void setPassword(const std::string& Value) override;
    std::string getCharset() const override;
    void setCharset(const std::string& Value) override;
    std::string getRole() const override;
    void setRole(const std::string& Value) override;
    int getPort() const override;
    void setPort(int Value) override;
    std::string getcaminho() const override;
    void setcaminho(const std::string& Value) override;
    std::string getUrl() const override;

protected:
    std::shared_ptr<IBanco> cloneBanco() const override;
    // Copies the eight connection values through the setters of destino.
    void copiarConexao(IBanco& destino) const;

private:
    std::string FhostName;
    std::string FdataBase;
    std::string FuserName;
    std::string Fpassword;
    std::string Fcharset;
    std::string Frole;
    int Fport;
    std::string Fcaminho;
};
