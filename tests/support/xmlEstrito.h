#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xpath.h>

// A document read the way a strict endpoint reads it: libxml2 without recovery and without
// the network. Anything that is not well-formed XML 1.0 (bytes that are not UTF-8, a
// character XML cannot carry such as U+FFFE, a control character, broken markup) throws
// std::runtime_error with libxml2's own message. Header-only, for the suites.
class TXmlEstrito {
public:
    explicit TXmlEstrito(const std::string& conteudo)
    {
        const std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> contexto(xmlNewParserCtxt(),
                                                                                    xmlFreeParserCtxt);
        if (!contexto) throw std::runtime_error("libxml2: sem memória");
        FDocumento.reset(xmlCtxtReadMemory(contexto.get(), conteudo.data(), static_cast<int>(conteudo.size()),
                                           "documento.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                                         XML_PARSE_NOWARNING));
        if (!FDocumento || !contexto->wellFormed) {
            const xmlError* erro = xmlCtxtGetLastError(contexto.get());
            throw std::runtime_error(std::string("documento malformado: ") +
                                     (erro && erro->message ? erro->message : "sem mensagem"));
        }
    }

    // The text of every node that the XPath expression selects, in document order.
    std::vector<std::string> textos(const std::string& expressao) const
    {
        const std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> contexto(
            xmlXPathNewContext(FDocumento.get()), xmlXPathFreeContext);
        const std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> resultado(
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expressao.c_str()), contexto.get()),
            xmlXPathFreeObject);
        if (!resultado) throw std::runtime_error("XPath inválido: " + expressao);
        std::vector<std::string> textos;
        const xmlNodeSet* nos = resultado->nodesetval;
        for (int i = 0; nos && i < nos->nodeNr; ++i) {
            xmlChar* texto = xmlNodeGetContent(nos->nodeTab[i]);
            textos.emplace_back(texto ? reinterpret_cast<const char*>(texto) : "");
            xmlFree(texto);
        }
        return textos;
    }

private:
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> FDocumento{nullptr, xmlFreeDoc};
};
