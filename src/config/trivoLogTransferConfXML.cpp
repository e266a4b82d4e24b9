/*
 * Reads and writes the log transfer settings as two integer child elements, intervalo and ciclo,
 * with the same names in both directions.
 */
#include "trivoLogTransferConfXML.h"

#include "untXmlUtil.h"

void TTrivoLogTransferConfXML::xmlToObject(const pugi::xml_node& node, ITrivoLogTransferConfig& logTransfer)
{
    logTransfer.setIntervalo(TXmlUtil::readInteger(node, "intervalo"));
    logTransfer.setCiclo(TXmlUtil::readInteger(node, "ciclo"));
}

void TTrivoLogTransferConfXML::objectToXml(const ITrivoLogTransferConfig& logTransfer, pugi::xml_node node)
{
    TXmlUtil::write(node, "intervalo", logTransfer.getIntervalo());
    TXmlUtil::write(node, "ciclo", logTransfer.getCiclo());
}
