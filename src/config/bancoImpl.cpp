#include "bancoImpl.h"

#include <utility>

#include "untTexto.h"

TBanco::TBanco(TPadroesBanco aPadroes)
    : FPadroes(std::move(aPadroes)),
      FhostName("localhost"),
      FuserName(FPadroes.userName),
      Fpassword(FPadroes.password),
      Fcharset("WIN1252"),
      Frole(FPadroes.role),
      Fport(3050)
{
}

std::string TBanco::getHostName() const { return FhostName; }
void TBanco::setHostName(const std::string& Value) { FhostName = Value; }
std::string TBanco::getDataBase() const { return FdataBase; }
void TBanco::setDataBase(const std::string& Value) { FdataBase = Value; }
std::string TBanco::getUserName() const { return FuserName; }

void TBanco::setUserName(const std::string& Value)
{
    FuserName = texto::aparar(Value).empty() ? FPadroes.userName : Value;
}

std::string TBanco::getPassword() const { return Fpassword; }

void TBanco::setPassword(const std::string& Value)
{
    Fpassword = texto::aparar(Value).empty() ? FPadroes.password : Value;
}

std::string TBanco::getCharset() const { return Fcharset; }
void TBanco::setCharset(const std::string& Value) { Fcharset = Value; }
std::string TBanco::getRole() const { return Frole; }
void TBanco::setRole(const std::string& Value) { Frole = Value; }
int TBanco::getPort() const { return Fport; }
void TBanco::setPort(int Value) { Fport = Value; }
std::string TBanco::getcaminho() const { return Fcaminho; }
void TBanco::setcaminho(const std::string& Value) { Fcaminho = Value; }

std::string TBanco::getUrl() const
{
    if (Fport > 0) return FhostName + "/" + std::to_string(Fport) + ":" + FdataBase;
    return FhostName + ":" + FdataBase;
}

std::shared_ptr<IBanco> TBanco::cloneBanco() const
{
    auto copia = std::make_shared<TBanco>(FPadroes);
    copiarConexao(*copia);
    return copia;
}

void TBanco::copiarConexao(IBanco& destino) const
{
    destino.setHostName(FhostName);
    destino.setDataBase(FdataBase);
    destino.setPort(Fport);
    destino.setCharset(Fcharset);
    destino.setUserName(FuserName);
    destino.setPassword(Fpassword);
    destino.setcaminho(Fcaminho);
    destino.setRole(Frole);
}
