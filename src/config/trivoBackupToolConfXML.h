#pragma once

#include <pugixml.hpp>

#include "trivoBackupToolConf.h"

// Maps ITrivoBackupToolConf to and from the elements inside node; stateless.
// objectToXml serves TTrivoConfiguracaoDao::gravar: the suite's tools write the file, the service never does.
class TTrivoBackupToolConfXML {
public:
    TTrivoBackupToolConfXML() = delete;
    static void xmlToObject(const pugi::xml_node& node, ITrivoBackupToolConf& backupTool);
    static void objectToXml(const ITrivoBackupToolConf& backupTool, pugi::xml_node node);
};
