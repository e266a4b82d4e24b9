/*
 * Converts the update tool's section between XML child elements and the object. The scalar fields
 * go through TXmlUtil's lenient readers. The schedule is a horarios element holding hora children,
 * read as day fractions and written back as hh:nn:ss texts.
 */
#include "trivoUpdateToolConfXML.h"

#include "untXmlUtil.h"

void TTrivoUpdateToolConfXML::xmlToObject(const pugi::xml_node& node, ITrivoUpdateToolConf& updateTool)
{
    updateTool.seturlServico(TXmlUtil::readString(node, "urlServico"));
    updateTool.seturlDownload(TXmlUtil::readString(node, "urlDownload"));
    updateTool.setServidor(TXmlUtil::readString(node, "servidor"));
    updateTool.setportaMonitor(TXmlUtil::readInteger(node, "portaMonitor"));
    TListaHoras horas;
    // From the first hora on, every following node is a time, whatever its name.
    for (pugi::xml_node hora = node.child("horarios").child("hora"); hora; hora = hora.next_sibling())
        horas.push_back(TXmlUtil::readHora(hora));
    // Built locally and handed over whole, so a readHora that throws on a bad time leaves the
    // object's previous schedule as it was.
    updateTool.sethorarios(horas);
}

void TTrivoUpdateToolConfXML::objectToXml(const ITrivoUpdateToolConf& updateTool, pugi::xml_node node)
{
    TXmlUtil::write(node, "urlServico", updateTool.geturlServico());
    TXmlUtil::write(node, "urlDownload", updateTool.geturlDownload());
    TXmlUtil::write(node, "servidor", updateTool.getServidor());
    TXmlUtil::write(node, "portaMonitor", updateTool.getportaMonitor());
    pugi::xml_node horarios = node.append_child("horarios");
    // Writes in the list's current order without sorting; an empty list still yields an empty
    // horarios element.
    for (const double hora : updateTool.gethorarios()) TXmlUtil::write(horarios, "hora", THora{hora});
}
