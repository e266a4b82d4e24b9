#include "configuracaoInstalacao.h"

#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "untTexto.h"

namespace {

std::runtime_error erroLinha(const std::filesystem::path& arquivo, int linha, const std::string& motivo)
{
    return std::runtime_error(
        fmt::format("Erro no arquivo {}, linha {}: {}", arquivo.string(), linha, motivo));
}

// A timeout of 0 or less would mean "no limit" to the HTTP client: refuse it.
int lerSegundos(const std::string& valor)
{
    int segundos = 0;
    const char* fim = valor.data() + valor.size();
    const auto [ponteiro, erro] = std::from_chars(valor.data(), fim, segundos);
    if (valor.empty() || erro != std::errc() || ponteiro != fim || segundos <= 0)
        throw std::invalid_argument(fmt::format("valor inteiro positivo esperado, encontrado \"{}\"", valor));
    return segundos;
}

// An interval that may be 0 ("never").
int lerSegundosOuZero(const std::string& valor)
{
    return valor == "0" ? 0 : lerSegundos(valor);
}

int lerNaoNegativo(const std::string& valor)
{
    int numero = 0;
    const char* fim = valor.data() + valor.size();
    const auto [ponteiro, erro] = std::from_chars(valor.data(), fim, numero);
    if (valor.empty() || erro != std::errc() || ponteiro != fim || numero < 0)
        throw std::invalid_argument(fmt::format("valor inteiro não negativo esperado, encontrado \"{}\"", valor));
    return numero;
}

using TAtribuir = std::function<void(TConfiguracaoInstalacao&, const std::string&)>;

const std::map<std::string, TAtribuir>& atribuicoes()
{
    static const std::map<std::string, TAtribuir> mapa = {
        {"userNamePadrao", [](auto& c, const auto& v) { c.userNamePadrao = v; }},
        {"passwordPadrao", [](auto& c, const auto& v) { c.passwordPadrao = v; }},
        {"rolePadrao", [](auto& c, const auto& v) { c.rolePadrao = v; }},
        {"urlLogError", [](auto& c, const auto& v) { c.urlLogError = v; }},
        {"sqlChaveEmpresa", [](auto& c, const auto& v) { c.sqlChaveEmpresa = v; }},
        {"timeoutConexao", [](auto& c, const auto& v) { c.timeoutConexao = lerSegundos(v); }},
        {"timeoutEnvio", [](auto& c, const auto& v) { c.timeoutEnvio = lerSegundos(v); }},
        {"intervaloNovaTentativa", [](auto& c, const auto& v) { c.intervaloNovaTentativa = lerSegundosOuZero(v); }},
        {"intervaloNovaTentativaMaximo",
         [](auto& c, const auto& v) { c.intervaloNovaTentativaMaximo = lerSegundos(v); }},
        {"intervaloVerificacao", [](auto& c, const auto& v) { c.intervaloVerificacao = lerSegundos(v); }},
        {"tamanhoMaximoTexto", [](auto& c, const auto& v) { c.tamanhoMaximoTexto = lerNaoNegativo(v); }},
    };
    return mapa;
}

void lerLinha(TConfiguracaoInstalacao& configuracao, const std::string& linha, const std::filesystem::path& arquivo,
              int numero)
{
    const std::string aparada = texto::aparar(linha);
    if (aparada.empty() || aparada.front() == '#') return;
    const auto igual = aparada.find('=');
    if (igual == std::string::npos) throw erroLinha(arquivo, numero, "linha sem \"=\"");
    const std::string chave = texto::aparar(aparada.substr(0, igual));
    if (chave.empty()) throw erroLinha(arquivo, numero, "linha sem chave");
    const auto atribuicao = atribuicoes().find(chave);
    if (atribuicao == atribuicoes().end()) return;  // keys of newer versions are not an error
    try {
        atribuicao->second(configuracao, texto::aparar(aparada.substr(igual + 1)));
    } catch (const std::invalid_argument& e) {
        throw erroLinha(arquivo, numero, fmt::format("{}: {}", chave, e.what()));
    }
}

}  // namespace

TConfiguracaoInstalacao TConfiguracaoInstalacao::lerArquivo(const std::filesystem::path& arquivo)
{
    TConfiguracaoInstalacao configuracao;
    std::error_code erro;
    if (!std::filesystem::exists(arquivo, erro)) return configuracao;
    std::ifstream entrada(arquivo, std::ios::binary);
    if (!entrada) throw std::runtime_error(fmt::format("Não foi possível ler o arquivo {}", arquivo.string()));
    std::string linha;
    for (int numero = 1; std::getline(entrada, linha); ++numero) lerLinha(configuracao, linha, arquivo, numero);
    if (entrada.bad()) throw std::runtime_error(fmt::format("Erro ao ler o arquivo {}", arquivo.string()));
    return configuracao;
}

TInstalacao TInstalacao::ler(const std::filesystem::path& diretorio)
{
    return {diretorio, TConfiguracaoInstalacao::lerArquivo(diretorio / TConfiguracaoInstalacao::cNomeArquivo)};
}
