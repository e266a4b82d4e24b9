#include "bancoXML.h"

#include "untTexto.h"
#include "untXmlUtil.h"

void TBancoXML::xmlToObject(const pugi::xml_node& node, IBanco& banco)
{
    banco.setHostName(TXmlUtil::readString(node, "hostName"));
    banco.setDataBase(TXmlUtil::readString(node, "dataBase"));
    banco.setUserName(TXmlUtil::readString(node, "userName"));
    banco.setPassword(texto::decodificarSenha(TXmlUtil::readString(node, "password")));
    banco.setCharset(TXmlUtil::readString(node, "charset"));
    banco.setRole(TXmlUtil::readString(node, "role"));
    banco.setPort(TXmlUtil::readInteger(node, "port"));
    banco.setcaminho(TXmlUtil::readString(node, "caminho"));
}

void TBancoXML::objectToXml(const IBanco& banco, pugi::xml_node node)
{
    TXmlUtil::write(node, "hostName", banco.getHostName());
    TXmlUtil::write(node, "dataBase", banco.getDataBase());
    TXmlUtil::write(node, "userName", banco.getUserName());
    TXmlUtil::write(node, "password", texto::codificarSenha(banco.getPassword()));
    TXmlUtil::write(node, "charset", banco.getCharset());
    TXmlUtil::write(node, "role", banco.getRole());
    TXmlUtil::write(node, "port", banco.getPort());
    TXmlUtil::write(node, "caminho", banco.getcaminho());
}
