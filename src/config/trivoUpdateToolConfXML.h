#pragma once

#include <pugixml.hpp>

#include "trivoUpdateToolConf.h"

// Maps ITrivoUpdateToolConf to and from the elements inside node; stateless.
// objectToXml serves TTrivoConfiguracaoDao::gravar: the suite's tools write the file, the service never does.
class TTrivoUpdateToolConfXML {
public:
    TTrivoUpdateToolConfXML() = delete;
    static void xmlToObject(const pugi::xml_node& node, ITrivoUpdateToolConf& updateTool);
    static void objectToXml(const ITrivoUpdateToolConf& updateTool, pugi::xml_node node);
};
