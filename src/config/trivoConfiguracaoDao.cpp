#include "trivoConfiguracaoDao.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <pugixml.hpp>
#include <unistd.h>

#include "trivoConfiguracaoImpl.h"
#include "trivoConfiguracaoXML.h"
#include "untDiretorioPrograma.h"

namespace {

constexpr const char* cNomeArquivo = "TrivoConfiguracao.xml";

pugi::xml_document carregarDocumento(const std::string& arquivo)
{
    pugi::xml_document documento;
    const pugi::xml_parse_result resultado = documento.load_file(arquivo.c_str());
    if (!resultado)
        throw std::runtime_error(fmt::format("Erro ao ler o arquivo de configuração {}: {} (posição {})", arquivo,
                                             resultado.description(), resultado.offset));
    if (!documento.document_element())
        throw std::runtime_error(fmt::format("Erro ao ler o arquivo de configuração {}: sem elemento raiz", arquivo));
    return documento;
}

void montarDocumento(pugi::xml_document& documento, const ITrivoConfiguracao& trivoConfiguracao)
{
    pugi::xml_node declaracao = documento.append_child(pugi::node_declaration);
    declaracao.append_attribute("version").set_value("1.0");
    declaracao.append_attribute("encoding").set_value("UTF-8");
    TTrivoConfiguracaoXML::objectToXml(trivoConfiguracao, documento.append_child("configuracao"));
}

std::runtime_error erroGravacao(const std::string& arquivo, const std::string& motivo)
{
    return std::runtime_error(
        fmt::format("Não foi possível gravar o arquivo de configuração {}: {}", arquivo, motivo));
}

// The replaced file keeps the permissions it had (it may be readable by the service only).
void manterPermissoes(const std::string& temporario, const std::string& arquivo)
{
    std::error_code erro;
    const auto situacao = std::filesystem::status(arquivo, erro);
    if (!erro && std::filesystem::is_regular_file(situacao))
        std::filesystem::permissions(temporario, situacao.permissions(), erro);
}

// Written beside the file and renamed over it: a reader (the watcher's reload, another
// program of the suite) never sees a half-written configuration.
void salvarDocumento(const pugi::xml_document& documento, const std::string& arquivo)
{
    const std::string temporario = fmt::format("{}.{}.tmp", arquivo, ::getpid());
    if (!documento.save_file(temporario.c_str(), "  ", pugi::format_indent, pugi::encoding_utf8)) {
        std::error_code erro;
        std::filesystem::remove(temporario, erro);  // a partly written temporary file
        throw erroGravacao(arquivo, "falha ao escrever");
    }
    manterPermissoes(temporario, arquivo);
    std::error_code erro;
    std::filesystem::rename(temporario, arquivo, erro);
    if (erro) {
        std::error_code ignorado;
        std::filesystem::remove(temporario, ignorado);
        throw erroGravacao(arquivo, erro.message());
    }
}

}  // namespace

std::shared_ptr<ITrivoConfiguracao> TTrivoConfiguracaoDao::buscar()
{
    const std::string arquivo = getFileName();
    std::error_code erro;
    const bool existe = std::filesystem::exists(arquivo, erro);
    // Only a file that is really not there means "no configuration"; a directory that cannot
    // be searched is an error.
    if (erro)
        throw std::runtime_error(
            fmt::format("Erro ao ler o arquivo de configuração {}: {}", arquivo, erro.message()));
    if (!existe) return nullptr;
    const pugi::xml_document documento = carregarDocumento(arquivo);
    auto configuracao = std::make_shared<TTrivoConfiguracao>();
    try {
        TTrivoConfiguracaoXML::xmlToObject(documento.document_element(), *configuracao);
    } catch (const std::exception& e) {  // an impossible time: name the file, return nothing
        throw std::runtime_error(fmt::format("Erro ao ler o arquivo de configuração {}: {}", arquivo, e.what()));
    }
    return configuracao;
}

void TTrivoConfiguracaoDao::gravar(const std::shared_ptr<ITrivoConfiguracao>& trivoConfiguracao)
{
    if (!trivoConfiguracao || !trivoConfiguracao->getBancoPadrao())
        throw std::runtime_error("Nenhum banco foi configurado como padrão");
    pugi::xml_document documento;
    montarDocumento(documento, *trivoConfiguracao);
    salvarDocumento(documento, getFileName());
}

std::string TTrivoConfiguracaoDao::getFileName() { return (diretorioPrograma::obter() / cNomeArquivo).string(); }
