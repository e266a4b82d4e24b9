#pragma once

#include <pugixml.hpp>

#include "trivoUpdateToolConf.h"

// Maps ITrivoUpdateToolConf to and from the elements inside node; stateless.
class TTrivoUpdateToolConfXML {
public:
    TTrivoUpdateToolConfXML() = delete;
    static void xmlToObject(const pugi::xml_node& node, ITrivoUpdateToolConf& updateTool);
    static void objectToXml(const ITrivoUpdateToolConf& updateTool, pugi::xml_node node);
};
