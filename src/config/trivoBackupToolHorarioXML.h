#pragma once

#include <pugixml.hpp>

#include "trivoBackupToolHorario.h"

// Maps ITrivoBackupToolHorario to and from the elements inside node; stateless.
class TTrivoBackupToolHorarioXML {
public:
    TTrivoBackupToolHorarioXML() = delete;
    static void xmlToObject(const pugi::xml_node& node, ITrivoBackupToolHorario& horario);
    static void objectToXml(const ITrivoBackupToolHorario& horario, pugi::xml_node node);
};
