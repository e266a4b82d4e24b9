#pragma once

#include <string>

#include <pugixml.hpp>

#include "bancoImpl.h"
#include "trivoConfiguracao.h"

// What a read fills in where the file says nothing.
struct TPadroesConfiguracao {
    std::string caminhoLog;  // for a blank caminhoLog
    TPadroesBanco banco;     // for every entry and its log connection
};

// Maps ITrivoConfiguracao to and from the elements inside node; stateless.
// objectToXml serves TTrivoConfiguracaoDao::gravar: the suite's tools write the file, the service never does.
class TTrivoConfiguracaoXML {
public:
    TTrivoConfiguracaoXML() = delete;
    static void xmlToObject(const pugi::xml_node& node, ITrivoConfiguracao& trivoConfiguracao,
                            const TPadroesConfiguracao& padroes);
    static void objectToXml(const ITrivoConfiguracao& trivoConfiguracao, pugi::xml_node node);
};
