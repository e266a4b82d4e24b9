/*
 * Converts a backup schedule entry to and from XML child elements: the time, three flags and a
 * dias element holding one boolean per weekday. Reading and writing walk the same name table, so
 * the weekday names read always match the ones written.
 */
#include "trivoBackupToolHorarioXML.h"

#include <array>
#include <utility>

#include "untXmlUtil.h"

namespace {

// Fixed Monday-to-Sunday order; objectToXml writes the weekday elements in this order.
constexpr std::array<std::pair<TDias, const char*>, 7> cNomesDias = {{
    {TDias::Segunda, "segunda"},
    {TDias::Terca, "terca"},
    {TDias::Quarta, "quarta"},
    {TDias::Quinta, "quinta"},
    {TDias::Sexta, "sexta"},
    {TDias::Sabado, "sabado"},
    {TDias::Domingo, "domingo"},
}};

}  // namespace

void TTrivoBackupToolHorarioXML::xmlToObject(const pugi::xml_node& node, ITrivoBackupToolHorario& horario)
{
    horario.sethora(TXmlUtil::readHora(node, "hora"));
    horario.setcompactar(TXmlUtil::readBoolean(node, "compactar"));
    horario.setrestaurar(TXmlUtil::readBoolean(node, "restaurar"));
    horario.setsubstituir(TXmlUtil::readBoolean(node, "substituir"));
    TSetDias dias;  // without dias the entry runs on no day
    const pugi::xml_node noDias = node.child("dias");
    // Each weekday whose element reads true is added; for example, dias with only segunda and
    // sexta true yields a set of those two days.
    for (const auto& [dia, nome] : cNomesDias)
        if (TXmlUtil::readBoolean(noDias, nome)) dias.incluir(dia);
    horario.setdias(dias);
}

void TTrivoBackupToolHorarioXML::objectToXml(const ITrivoBackupToolHorario& horario, pugi::xml_node node)
{
    TXmlUtil::write(node, "hora", THora{horario.gethora()});
    TXmlUtil::write(node, "compactar", horario.getcompactar());
    TXmlUtil::write(node, "restaurar", horario.getrestaurar());
    TXmlUtil::write(node, "substituir", horario.getsubstituir());
    pugi::xml_node noDias = node.append_child("dias");
    const TSetDias dias = horario.getdias();
    for (const auto& [dia, nome] : cNomesDias) TXmlUtil::write(noDias, nome, dias.contem(dia));
}
