/*
 * Abstract proxy section shared by the suite's programs. TTrivoProxyConfigXML fills it through the
 * setters and reads it through the getters, so the object holds the password already decoded,
 * never its base64 file form.
 */
#pragma once

#include <string>

// The web proxy that uploads go through when it is active.
class ITrivoProxyConfig {
public:
    virtual ~ITrivoProxyConfig() = default;
    virtual bool getativo() const = 0;
    virtual std::string gethostname() const = 0;
    virtual std::string getpassword() const = 0;
    virtual int getport() const = 0;
    virtual std::string getusername() const = 0;
    virtual void setativo(bool Value) = 0;
    virtual void sethostname(const std::string& Value) = 0;
    virtual void setpassword(const std::string& Value) = 0;
    virtual void setport(int Value) = 0;
    virtual void setusername(const std::string& Value) = 0;
};
