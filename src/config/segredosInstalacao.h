#pragma once

#include <string>
#include <vector>

class ITrivoConfiguracao;
struct TAjustes;

// Where an installation keeps its secrets, for the mask of every line a person reads.
namespace segredosInstalacao {

// The values of a URL's query (a token, most often) and the password of its user part.
std::vector<std::string> daUrl(const std::string& url);
// passwordPadrao and the secrets of urlLogError.
std::vector<std::string> dosAjustes(const TAjustes& ajustes);
// Every database entry's password and the proxy's password (and a user part of its host).
std::vector<std::string> daConfiguracao(const ITrivoConfiguracao& configuracao);

}  // namespace segredosInstalacao
