/*
 * Converts the proxy section between its XML child elements and the object, one element per field.
 * Reading goes through TXmlUtil's lenient readers, so a missing element gives false, an empty text
 * or 0. The password alone passes through texto's codec: it is decoded on read and encoded on
 * write.
 */
#include "trivoProxyConfigXML.h"

#include "untTexto.h"
#include "untXmlUtil.h"

void TTrivoProxyConfigXML::xmlToObject(const pugi::xml_node& node, ITrivoProxyConfig& proxyConfig)
{
    proxyConfig.setativo(TXmlUtil::readBoolean(node, "ativo"));
    proxyConfig.sethostname(TXmlUtil::readString(node, "hostname"));
    proxyConfig.setport(TXmlUtil::readInteger(node, "port"));
    proxyConfig.setusername(TXmlUtil::readString(node, "username"));
    proxyConfig.setpassword(texto::decodificarSenha(TXmlUtil::readString(node, "password")));
}

void TTrivoProxyConfigXML::objectToXml(const ITrivoProxyConfig& proxyConfig, pugi::xml_node node)
{
    TXmlUtil::write(node, "ativo", proxyConfig.getativo());
    TXmlUtil::write(node, "hostname", proxyConfig.gethostname());
    TXmlUtil::write(node, "port", proxyConfig.getport());
    TXmlUtil::write(node, "username", proxyConfig.getusername());
    TXmlUtil::write(node, "password", texto::codificarSenha(proxyConfig.getpassword()));
}
