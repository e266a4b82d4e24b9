#pragma once

#include <memory>
#include <string>

#include "banco.h"

// What an entry takes when it names no user, password or role: the installation's settings
// (TAjustes::padroesBanco); these initial values are the settings' own.
struct TPadroesBanco {
    std::string userName = "SYSDBA";
    std::string password;
    std::string role;
};

// Initial values: localhost, port 3050, WIN1252, and the user name, password and role of
// aPadroes; a blank user name or password set later falls back to aPadroes too, and a copy
// keeps them.
class TBanco : public virtual IBanco {
public:
    explicit TBanco(TPadroesBanco aPadroes = {});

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
    const TPadroesBanco& getPadroes() const noexcept { return FPadroes; }

private:
    TPadroesBanco FPadroes;
    std::string FhostName;
    std::string FdataBase;
    std::string FuserName;
    std::string Fpassword;
    std::string Fcharset;
    std::string Frole;
    int Fport;
    std::string Fcaminho;
};
