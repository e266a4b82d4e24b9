#pragma once

#include <pugixml.hpp>

#include "trivoProxyConfig.h"

// Maps ITrivoProxyConfig to and from the elements inside node; stateless.
// objectToXml serves TTrivoConfiguracaoDao::gravar: the suite's tools write the file, the service never does.
class TTrivoProxyConfigXML {
public:
    TTrivoProxyConfigXML() = delete;
    static void xmlToObject(const pugi::xml_node& node, ITrivoProxyConfig& proxyConfig);
    static void objectToXml(const ITrivoProxyConfig& proxyConfig, pugi::xml_node node);
};
