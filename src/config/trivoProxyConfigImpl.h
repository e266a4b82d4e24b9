/*
 * In-memory proxy section behind ITrivoProxyConfig, with one field per getter/setter pair and no
 * dependency between the fields. TTrivoProxyConfigXML reads into it and writes from it only
 * through the interface.
 */
#pragma once

#include <string>

#include "trivoProxyConfig.h"

// A new proxy section is inactive, with port 0 and empty texts.
class TTrivoProxyConfig : public ITrivoProxyConfig {
public:
    bool getativo() const override;
    std::string gethostname() const override;
    std::string getpassword() const override;
    int getport() const override;
    std::string getusername() const override;
    void setativo(bool Value) override;
    void sethostname(const std::string& Value) override;
    void setpassword(const std::string& Value) override;
    void setport(int Value) override;
    void setusername(const std::string& Value) override;

private:
    bool Fativo = false;
    std::string Fhostname;
    int Fport = 0;
    std::string Fusername;
    // Kept decoded; only the XML holds the encoded form.
    std::string Fpassword;
};
