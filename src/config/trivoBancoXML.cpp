/*
 * Reads and writes a configured database entry as XML. The shared connection elements go through
 * TBancoXML, then come the description, the padrao and usaLog flags, and an optional nested log
 * element holding a second connection.
 */
#include "trivoBancoXML.h"

#include <memory>

#include "bancoImpl.h"
#include "bancoXML.h"
#include "untXmlUtil.h"

void TTrivoBancoXML::xmlToObject(const pugi::xml_node& node, ITrivoBanco& trivoBanco, const TPadroesBanco& padroes)
{
    TBancoXML::xmlToObject(node, trivoBanco);
    trivoBanco.setDescricao(TXmlUtil::readString(node, "descricao"));
    trivoBanco.setPadrao(TXmlUtil::readBoolean(node, "padrao"));
    trivoBanco.setUsaLog(TXmlUtil::readBoolean(node, "usaLog"));
    // The log connection is read whenever it is there, whatever usaLog says.
    const pugi::xml_node log = node.child("log");
    if (!log) return;
    // An entry whose log was set to null gets a fresh one, built with padroes, before the log
    // element is read into it.
    if (!trivoBanco.getLog()) trivoBanco.setLog(std::make_shared<TBanco>(padroes));
    TBancoXML::xmlToObject(log, *trivoBanco.getLog());
}

void TTrivoBancoXML::objectToXml(const ITrivoBanco& trivoBanco, pugi::xml_node node)
{
    TBancoXML::objectToXml(trivoBanco, node);
    TXmlUtil::write(node, "descricao", trivoBanco.getDescricao());
    TXmlUtil::write(node, "padrao", trivoBanco.getPadrao());
    TXmlUtil::write(node, "usaLog", trivoBanco.getUsaLog());
    // Unlike reading, writing needs both usaLog true and a log present; otherwise no log element
    // is written.
    if (trivoBanco.getUsaLog() && trivoBanco.getLog())
        TBancoXML::objectToXml(*trivoBanco.getLog(), node.append_child("log"));
}
