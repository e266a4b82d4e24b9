#pragma once

#include <pugixml.hpp>

#include "trivoBackupToolConf.h"

// Maps ITrivoBackupToolConf to and from the elements inside node; stateless.
class TTrivoBackupToolConfXML {
public:
    TTrivoBackupToolConfXML() = delete;
    static void xmlToObject(const pugi::xml_node& node, ITrivoBackupToolConf& backupTool);
    static void objectToXml(const ITrivoBackupToolConf& backupTool, pugi::xml_node node);
};
