#include "trivoConfiguracaoDao.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <pugixml.hpp>
#include <unistd.h>

#include "trivoConfiguracaoImpl.h"
#include "trivoConfiguracaoXML.h"

namespace {

constexpr const char* cNomeArquivo = "TrivoConfiguracao.xml";
// The format nests a handful of levels; far more is no configuration, and code that walks
// the tree must not be handed a depth that would exhaust its stack.
constexpr int cProfundidadeMaxima = 64;

// Without recursion: the depth of a file of a few MB of nested elements is what is measured.
int profundidade(const pugi::xml_node& raiz)
{
    int maxima = 0;
    int atual = 0;
    pugi::xml_node no = raiz.first_child();
    while (no) {
        if (no.type() == pugi::node_element) maxima = std::max(maxima, atual + 1);
        if (no.first_child()) {
            no = no.first_child();
            ++atual;
            continue;
        }
        while (no && !no.next_sibling() && no != raiz) {
            no = no.parent();
            --atual;
        }
        if (!no || no == raiz) break;
        no = no.next_sibling();
    }
    return maxima;
}

pugi::xml_document carregarDocumento(const std::string& arquivo)
{
    pugi::xml_document documento;
    const pugi::xml_parse_result resultado = documento.load_file(arquivo.c_str());
    if (!resultado)
        throw std::runtime_error(fmt::format("Erro ao ler o arquivo de configuração {}: {} (posição {})", arquivo,
                                             resultado.description(), resultado.offset));
    if (!documento.document_element())
        throw std::runtime_error(fmt::format("Erro ao ler o arquivo de configuração {}: sem elemento raiz", arquivo));
    if (profundidade(documento) > cProfundidadeMaxima)
        throw std::runtime_error(fmt::format("Erro ao ler o arquivo de configuração {}: elementos aninhados em mais "
                                             "de {} níveis", arquivo, cProfundidadeMaxima));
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

// pugixml's output into a descriptor; the first failed write is kept for the message.
class TEscritaDescritor : public pugi::xml_writer {
public:
    explicit TEscritaDescritor(int aDescritor) : FDescritor(aDescritor) {}
    void write(const void* dados, size_t tamanho) override
    {
        const auto* bytes = static_cast<const char*>(dados);
        while (tamanho > 0 && FErro == 0) {
            const ssize_t gravados = ::write(FDescritor, bytes, tamanho);
            if (gravados < 0 && errno == EINTR) continue;
            if (gravados <= 0) FErro = gravados < 0 ? errno : ENOSPC;
            else {
                bytes += gravados;
                tamanho -= static_cast<size_t>(gravados);
            }
        }
    }
    int getErro() const noexcept { return FErro; }

private:
    int FDescritor;
    int FErro = 0;
};

// The temporary file holds the passwords: 0600 from its creation, never through a link and
// never one that was already there.
void escreverTemporario(const pugi::xml_document& documento, const std::string& temporario, const std::string& arquivo)
{
    ::unlink(temporario.c_str());  // left by a killed run of a process with the same pid
    const int descritor = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descritor < 0) throw erroGravacao(arquivo, std::strerror(errno));
    TEscritaDescritor escrita(descritor);
    documento.save(escrita, "  ", pugi::format_indent, pugi::encoding_utf8);
    const int erro = escrita.getErro() != 0 ? escrita.getErro() : (::close(descritor) != 0 ? errno : 0);
    if (escrita.getErro() != 0) ::close(descritor);
    if (erro != 0) {
        ::unlink(temporario.c_str());  // a partly written temporary file
        throw erroGravacao(arquivo, std::strerror(erro));
    }
}

// Written beside the file and renamed over it: a reader (the watcher's reload, another
// program of the suite) never sees a half-written configuration. A new file keeps the
// temporary file's 0600; a replaced one keeps its own permissions.
void salvarDocumento(const pugi::xml_document& documento, const std::string& arquivo)
{
    const std::string temporario = fmt::format("{}.{}.tmp", arquivo, ::getpid());
    escreverTemporario(documento, temporario, arquivo);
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

std::shared_ptr<ITrivoConfiguracao> TTrivoConfiguracaoDao::buscar(const TInstalacao& instalacao)
{
    const std::string arquivo = getFileName(instalacao.diretorio);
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
        TTrivoConfiguracaoXML::xmlToObject(documento.document_element(), *configuracao,
                                           {(instalacao.diretorio / "LOG").string() + "/",
                                            instalacao.ajustes.padroesBanco()});
    } catch (const std::exception& e) {  // an impossible time: name the file, return nothing
        throw std::runtime_error(fmt::format("Erro ao ler o arquivo de configuração {}: {}", arquivo, e.what()));
    }
    return configuracao;
}

void TTrivoConfiguracaoDao::gravar(const std::filesystem::path& diretorio,
                                   const std::shared_ptr<ITrivoConfiguracao>& trivoConfiguracao)
{
    if (!trivoConfiguracao || !trivoConfiguracao->getBancoPadrao())
        throw std::runtime_error("Nenhum banco foi configurado como padrão");
    pugi::xml_document documento;
    montarDocumento(documento, *trivoConfiguracao);
    salvarDocumento(documento, getFileName(diretorio));
}

std::string TTrivoConfiguracaoDao::getFileName(const std::filesystem::path& diretorio)
{
    return (diretorio / cNomeArquivo).string();
}
