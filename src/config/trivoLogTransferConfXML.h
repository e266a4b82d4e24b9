#pragma once

#include <pugixml.hpp>

#include "trivoLogTransferConfig.h"

// Maps ITrivoLogTransferConfig to and from the elements inside node; stateless.
// objectToXml serves TTrivoConfiguracaoDao::gravar: the suite's tools write the file, the service never does.
class TTrivoLogTransferConfXML {
public:
    TTrivoLogTransferConfXML() = delete;
    static void xmlToObject(const pugi::xml_node& node, ITrivoLogTransferConfig& logTransfer);
    static void objectToXml(const ITrivoLogTransferConfig& logTransfer, pugi::xml_node node);
};
