#include "trivoBackupToolConfXML.h"

#include <memory>

#include "trivoBackupToolHorarioImpl.h"
#include "trivoBackupToolHorarioXML.h"
#include "untXmlUtil.h"

void TTrivoBackupToolConfXML::xmlToObject(const pugi::xml_node& node, ITrivoBackupToolConf& backupTool)
{
    backupTool.setPrefixo(TXmlUtil::readString(node, "prefixo"));
    backupTool.setExtensao(TXmlUtil::readString(node, "extensao"));
    backupTool.setQuantidade(TXmlUtil::readInteger(node, "quantidade"));
    backupTool.setCaminho(TXmlUtil::readString(node, "caminho"));
    backupTool.setCaminhoLog(TXmlUtil::readString(node, "caminhoLog"));
    TListaHorariosBackup horarios;
    // From the first horario on, every following node is a schedule entry, whatever its name.
    for (pugi::xml_node no = node.child("horarios").child("horario"); no; no = no.next_sibling()) {
        auto horario = std::make_shared<TTrivoBackupToolHorario>();
        TTrivoBackupToolHorarioXML::xmlToObject(no, *horario);
        horarios.push_back(horario);
    }
    backupTool.setHorarios(horarios);
}

void TTrivoBackupToolConfXML::objectToXml(const ITrivoBackupToolConf& backupTool, pugi::xml_node node)
{
    TXmlUtil::write(node, "prefixo", backupTool.getPrefixo());
    TXmlUtil::write(node, "extensao", backupTool.getExtensao());
    TXmlUtil::write(node, "quantidade", backupTool.getQuantidade());
    TXmlUtil::write(node, "caminho", backupTool.getCaminho());
    TXmlUtil::write(node, "caminhoLog", backupTool.getCaminhoLog());
    pugi::xml_node horarios = node.append_child("horarios");
    for (const auto& horario : backupTool.getHorarios())
        TTrivoBackupToolHorarioXML::objectToXml(*horario, horarios.append_child("horario"));
}
