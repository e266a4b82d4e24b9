#pragma once

#include <pugixml.hpp>

#include "trivoBackupToolHorario.h"

// Maps ITrivoBackupToolHorario to and from the elements inside node; stateless.
// objectToXml serves TTrivoConfiguracaoDao::gravar: the suite's tools write the file, the service never does.
class TTrivoBackupToolHorarioXML {
public:
    TTrivoBackupToolHorarioXML() = delete;
    static void xmlToObject(const pugi::xml_node& node, ITrivoBackupToolHorario& horario);
    static void objectToXml(const ITrivoBackupToolHorario& horario, pugi::xml_node node);
};
