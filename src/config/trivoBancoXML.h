#pragma once

#include <pugixml.hpp>

#include "trivoBanco.h"

// Maps ITrivoBanco to and from the elements inside node; stateless.
class TTrivoBancoXML {
public:
    TTrivoBancoXML() = delete;
    static void xmlToObject(const pugi::xml_node& node, ITrivoBanco& trivoBanco);
    static void objectToXml(const ITrivoBanco& trivoBanco, pugi::xml_node node);
};
