#include "segredosInstalacao.h"

#include "ajustes.h"
#include "trivoBanco.h"
#include "trivoConfiguracao.h"
#include "trivoProxyConfig.h"

namespace segredosInstalacao {

namespace {

// "scheme://user:password@host...": the password; empty without one.
std::string senhaDoUsuario(const std::string& url)
{
    const std::size_t inicio = url.find("://");
    const std::size_t autoridade = inicio == std::string::npos ? 0 : inicio + 3;
    const std::size_t fim = url.find_first_of("/?#", autoridade);
    const std::string parte = url.substr(autoridade, fim == std::string::npos ? std::string::npos : fim - autoridade);
    const std::size_t arroba = parte.rfind('@');
    if (arroba == std::string::npos) return {};
    const std::size_t doisPontos = parte.find(':');
    if (doisPontos == std::string::npos || doisPontos > arroba) return {};
    return parte.substr(doisPontos + 1, arroba - doisPontos - 1);
}

}  // namespace

std::vector<std::string> daUrl(const std::string& url)
{
    std::vector<std::string> segredos{senhaDoUsuario(url)};
    const std::size_t interrogacao = url.find('?');
    if (interrogacao == std::string::npos) return segredos;
    const std::size_t fim = url.find('#', interrogacao);
    const std::string consulta = url.substr(interrogacao + 1, fim == std::string::npos ? std::string::npos
                                                                                        : fim - interrogacao - 1);
    std::size_t inicio = 0;
    while (inicio <= consulta.size()) {
        std::size_t separador = consulta.find('&', inicio);
        if (separador == std::string::npos) separador = consulta.size();
        const std::string par = consulta.substr(inicio, separador - inicio);
        const std::size_t igual = par.find('=');
        segredos.push_back(igual == std::string::npos ? par : par.substr(igual + 1));
        inicio = separador + 1;
    }
    return segredos;
}

std::vector<std::string> dosAjustes(const TAjustes& ajustes)
{
    std::vector<std::string> segredos = daUrl(ajustes.urlLogError);
    segredos.push_back(ajustes.passwordPadrao);
    return segredos;
}

std::vector<std::string> daConfiguracao(const ITrivoConfiguracao& configuracao)
{
    std::vector<std::string> segredos;
    for (const auto& banco : configuracao.getBancos()) segredos.push_back(banco->getPassword());
    if (const auto proxy = configuracao.getTrivoProxyConfig()) {
        segredos.push_back(proxy->getpassword());
        segredos.push_back(senhaDoUsuario(proxy->gethostname()));
    }
    return segredos;
}

}  // namespace segredosInstalacao
