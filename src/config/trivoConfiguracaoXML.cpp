/*
 * Maps the whole configuration to and from its root XML element. Reading clears the list and takes
 * the four texts, with a blank caminhoLog replaced by the default path. It then builds one
 * database entry per node inside bancos and fills each section whose container is present. Writing
 * emits the texts, a bancos element with one banco per entry in list order, and all four section
 * containers.
 */
#include "trivoConfiguracaoXML.h"

#include <memory>

#include "trivoBackupToolConfXML.h"
#include "trivoBancoImpl.h"
#include "trivoBancoXML.h"
#include "trivoLogTransferConfXML.h"
#include "trivoProxyConfigXML.h"
#include "trivoUpdateToolConfXML.h"
#include "untTexto.h"
#include "untXmlUtil.h"

namespace {

// From the first banco on, every following node is a database entry, whatever its name.
TListaBancos lerBancos(const pugi::xml_node& bancos, const TPadroesBanco& padroes)
{
    TListaBancos lista;
    // A missing bancos element is a null node, and its child is null too, so the list comes back
    // empty.
    for (pugi::xml_node no = bancos.child("banco"); no; no = no.next_sibling()) {
        auto banco = std::make_shared<TTrivoBanco>(padroes);
        // Pushed before it is read, so a read that throws leaves it only in this local list, which
        // the exception then discards.
        lista.push_back(banco);
        TTrivoBancoXML::xmlToObject(no, *banco, padroes);
    }
    return lista;
}

void lerSecoes(const pugi::xml_node& node, ITrivoConfiguracao& trivoConfiguracao)
{
    // A missing container leaves its section at its initial values.
    if (const auto no = node.child("logTransfer"))
        TTrivoLogTransferConfXML::xmlToObject(no, *trivoConfiguracao.getTrivoLogTransferConfig());
    if (const auto no = node.child("proxyConfig"))
        TTrivoProxyConfigXML::xmlToObject(no, *trivoConfiguracao.getTrivoProxyConfig());
    if (const auto no = node.child("backupTool"))
        TTrivoBackupToolConfXML::xmlToObject(no, *trivoConfiguracao.getTrivoBackupToolConf());
    if (const auto no = node.child("updateTool"))
        TTrivoUpdateToolConfXML::xmlToObject(no, *trivoConfiguracao.getTrivoUpdateToolConf());
}

}  // namespace

void TTrivoConfiguracaoXML::xmlToObject(const pugi::xml_node& node, ITrivoConfiguracao& trivoConfiguracao,
                                        const TPadroesConfiguracao& padroes)
{
    // Cleared up front, so if a read below throws, the configuration holds no entries rather than
    // the previous ones.
    trivoConfiguracao.getBancos().clear();
    trivoConfiguracao.setCaminhoAplicativos(TXmlUtil::readString(node, "caminhoAplicativos"));
    trivoConfiguracao.setCaminhoServidor(TXmlUtil::readString(node, "caminhoServidor"));
    const std::string caminhoLog = TXmlUtil::readString(node, "caminhoLog");
    // Trimmed only for the test: "   " gives padroes.caminhoLog, while " LOG/ " is kept with its
    // spaces.
    trivoConfiguracao.setCaminhoLog(texto::aparar(caminhoLog).empty() ? padroes.caminhoLog : caminhoLog);
    trivoConfiguracao.setCnpjEmpresa(TXmlUtil::readString(node, "cnpjEmpresa"));
    trivoConfiguracao.setBancos(lerBancos(node.child("bancos"), padroes.banco));
    lerSecoes(node, trivoConfiguracao);
}

void TTrivoConfiguracaoXML::objectToXml(const ITrivoConfiguracao& trivoConfiguracao, pugi::xml_node node)
{
    TXmlUtil::write(node, "caminhoAplicativos", trivoConfiguracao.getCaminhoAplicativos());
    TXmlUtil::write(node, "caminhoServidor", trivoConfiguracao.getCaminhoServidor());
    TXmlUtil::write(node, "caminhoLog", trivoConfiguracao.getCaminhoLog());
    TXmlUtil::write(node, "cnpjEmpresa", trivoConfiguracao.getCnpjEmpresa());
    // Always written, even when empty, so a saved list with no entries reads back as an empty
    // list.
    pugi::xml_node bancos = node.append_child("bancos");
    for (const auto& banco : trivoConfiguracao.getBancos())
        TTrivoBancoXML::objectToXml(*banco, bancos.append_child("banco"));
    // Every section container is always written, so the next read fills every section from the
    // file.
    TTrivoLogTransferConfXML::objectToXml(*trivoConfiguracao.getTrivoLogTransferConfig(),
                                          node.append_child("logTransfer"));
    TTrivoProxyConfigXML::objectToXml(*trivoConfiguracao.getTrivoProxyConfig(), node.append_child("proxyConfig"));
    TTrivoBackupToolConfXML::objectToXml(*trivoConfiguracao.getTrivoBackupToolConf(),
                                         node.append_child("backupTool"));
    TTrivoUpdateToolConfXML::objectToXml(*trivoConfiguracao.getTrivoUpdateToolConf(),
                                         node.append_child("updateTool"));
}
