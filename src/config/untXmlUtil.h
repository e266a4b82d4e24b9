#pragma once

#include <string>

#include <pugixml.hpp>

#include "untDataHora.h"

// A time of day, the fraction of a day (0.5 = 12:00:00): a type of its own so that a time
// and a date-time (TDateTime) are written in their different forms.
struct THora {
    double valor = 0.0;
};

// The suite's fixed value forms as the text of child elements, independent of the locale:
// integers in decimal, booleans 1/0, date-times "yyyy-mm-dd[Thh:nn:ss]", times "hh:nn:ss".
// Stateless; may run on several threads at once, each on its own document.
// A missing node (empty pugi::xml_node) or an empty text reads as the type's default.
class TXmlUtil {
public:
    TXmlUtil() = delete;

    // By name: the first direct child of raiz named nodeName exactly, or none.
    static std::string readString(const pugi::xml_node& raiz, const std::string& nodeName);
    static std::string readString(const pugi::xml_node& node);
    // Text that is not a 32-bit integer reads as 0.
    static int readInteger(const pugi::xml_node& raiz, const std::string& nodeName);
    static int readInteger(const pugi::xml_node& node);
    // True exactly when the text reads as the integer 1.
    static bool readBoolean(const pugi::xml_node& raiz, const std::string& nodeName);
    static bool readBoolean(const pugi::xml_node& node);
    // Throws std::runtime_error (conversion error) for an impossible date or time.
    static TDateTime readDataHora(const pugi::xml_node& raiz, const std::string& nodeName);
    static TDateTime readDataHora(const pugi::xml_node& node);
    // Accepts hh:nn and hh:nn:ss; throws std::runtime_error for a text that is not a valid time.
    static double readHora(const pugi::xml_node& raiz, const std::string& nodeName);
    static double readHora(const pugi::xml_node& node);

    // Each appends a new element nodeName as the last child of raiz and returns it.
    static pugi::xml_node write(pugi::xml_node raiz, const std::string& nodeName, const std::string& value);
    static pugi::xml_node write(pugi::xml_node raiz, const std::string& nodeName, const char* value);
    static pugi::xml_node write(pugi::xml_node raiz, const std::string& nodeName, int value);
    static pugi::xml_node write(pugi::xml_node raiz, const std::string& nodeName, TDateTime value);
    static pugi::xml_node write(pugi::xml_node raiz, const std::string& nodeName, THora value);
    static pugi::xml_node write(pugi::xml_node raiz, const std::string& nodeName, bool value);
    // The text that write gives an integer or a date-time, for writers that build no DOM.
    static std::string text(int value);
    static std::string text(TDateTime value);

    static pugi::xml_node writeCData(pugi::xml_node raiz, const std::string& nodeName, const std::string& value);
};
