#pragma once

#include <pugixml.hpp>

#include "banco.h"

// Maps IBanco to and from the elements inside node; stateless.
// objectToXml serves TTrivoConfiguracaoDao::gravar: the suite's tools write the file, the service never does.
class TBancoXML {
public:
    TBancoXML() = delete;
    static void xmlToObject(const pugi::xml_node& node, IBanco& banco);
    static void objectToXml(const IBanco& banco, pugi::xml_node node);
};
