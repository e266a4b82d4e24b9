/*
 * Stores the proxy section as plain fields. The getters return copies of the held strings, and the
 * setters overwrite them without validation, so an out-of-range port or an empty hostname is kept
 * as given.
 */
#include "trivoProxyConfigImpl.h"

bool TTrivoProxyConfig::getativo() const { return Fativo; }
std::string TTrivoProxyConfig::gethostname() const { return Fhostname; }
std::string TTrivoProxyConfig::getpassword() const { return Fpassword; }
int TTrivoProxyConfig::getport() const { return Fport; }
std::string TTrivoProxyConfig::getusername() const { return Fusername; }
void TTrivoProxyConfig::setativo(bool Value) { Fativo = Value; }
void TTrivoProxyConfig::sethostname(const std::string& Value) { Fhostname = Value; }
void TTrivoProxyConfig::setpassword(const std::string& Value) { Fpassword = Value; }
void TTrivoProxyConfig::setport(int Value) { Fport = Value; }
void TTrivoProxyConfig::setusername(const std::string& Value) { Fusername = Value; }
