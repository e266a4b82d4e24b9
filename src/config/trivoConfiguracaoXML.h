#pragma once

#include <pugixml.hpp>

#include "trivoConfiguracao.h"

// Maps ITrivoConfiguracao to and from the elements inside node; stateless.
class TTrivoConfiguracaoXML {
public:
    TTrivoConfiguracaoXML() = delete;
    static void xmlToObject(const pugi::xml_node& node, ITrivoConfiguracao& trivoConfiguracao);
    static void objectToXml(const ITrivoConfiguracao& trivoConfiguracao, pugi::xml_node node);
};
