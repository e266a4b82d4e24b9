#pragma once

#include <memory>
#include <string>

// A Firebird connection entry: where the database lies and how to log in. Shared by
// reference (std::shared_ptr) between the configuration, the supervisor and the workers;
// filled once while loading and only read afterwards, so readers take no lock.
class IBanco {
public:
    virtual ~IBanco() = default;

    virtual std::string getHostName() const = 0;
    virtual void setHostName(const std::string& Value) = 0;
    virtual std::string getDataBase() const = 0;
    virtual void setDataBase(const std::string& Value) = 0;
    virtual std::string getUserName() const = 0;
    // A blank Value (only characters <= ' ') stores userNamePadrao; otherwise Value untrimmed.
    virtual void setUserName(const std::string& Value) = 0;
    virtual std::string getPassword() const = 0;
    // A blank Value stores passwordPadrao; otherwise Value untrimmed.
    virtual void setPassword(const std::string& Value) = 0;
    virtual std::string getCharset() const = 0;
    virtual void setCharset(const std::string& Value) = 0;
    virtual std::string getRole() const = 0;
    virtual void setRole(const std::string& Value) = 0;  // empty stays empty
    virtual int getPort() const = 0;
    virtual void setPort(int Value) = 0;  // 0 or less: the URL carries no port
    virtual std::string getcaminho() const = 0;
    virtual void setcaminho(const std::string& Value) = 0;

    // "host/port:database", or "host:database" when the port is 0 or less; nothing escaped.
    virtual std::string getUrl() const = 0;

    // A new, independent plain entry with the eight connection values; on a configured
    // database (ITrivoBanco) too, which then loses its description, flags and log entry.
    std::shared_ptr<IBanco> clone() const { return cloneBanco(); }

protected:
    virtual std::shared_ptr<IBanco> cloneBanco() const = 0;
};
