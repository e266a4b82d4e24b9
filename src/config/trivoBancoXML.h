#pragma once

#include <pugixml.hpp>

#include "bancoImpl.h"
#include "trivoBanco.h"

// Maps ITrivoBanco to and from the elements inside node; stateless.
// objectToXml serves TTrivoConfiguracaoDao::gravar: the suite's tools write the file, the service never does.
class TTrivoBancoXML {
public:
    TTrivoBancoXML() = delete;
    // A log connection missing from trivoBanco is created with padroes.
    static void xmlToObject(const pugi::xml_node& node, ITrivoBanco& trivoBanco, const TPadroesBanco& padroes);
    static void objectToXml(const ITrivoBanco& trivoBanco, pugi::xml_node node);
};
