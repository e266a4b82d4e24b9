#include "coletorLogError.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <thread>

#include <malloc.h>

#include <httplib.h>
#include <pugixml.hpp>

namespace {

constexpr std::size_t cMaximoLinhasPorDocumento = 500;

constexpr std::array<std::string_view, 21> cElementosLogError = {
    "dataHora",        "codEmpresa",        "empresa",           "codOperador",
    "operador",        "bancoUrl",          "bancoVersao",       "bancoIdScript",
    "bancoAtualizacao", "moduloTitulo",     "moduloExecutavel",  "moduloVersao",
    "formTitulo",      "formName",          "formClass",         "activeControlName",
    "activeControlClass", "errorClass",     "errorCode",         "errorMessage",
    "errorTraduzido"};

// Element children only: the writer may indent, and whitespace text is no content.
pugi::xml_node proximoElemento(pugi::xml_node no)
{
    while (no && no.type() != pugi::node_element) no = no.next_sibling();
    return no;
}

pugi::xml_node primeiroElemento(pugi::xml_node pai) { return proximoElemento(pai.first_child()); }

bool temAtributoEmAlgumNo(pugi::xml_node raiz)
{
    if (raiz.first_attribute()) return true;
    for (pugi::xml_node filho = raiz.first_child(); filho; filho = filho.next_sibling())
        if (temAtributoEmAlgumNo(filho)) return true;
    return false;
}

// A value element holds text only: no child element.
bool soTexto(pugi::xml_node elemento) { return !primeiroElemento(elemento); }

std::string validarLogError(pugi::xml_node logError)
{
    pugi::xml_node filho = primeiroElemento(logError);
    for (const std::string_view nome : cElementosLogError) {
        if (!filho || filho.name() != nome)
            return "logError sem o elemento " + std::string(nome) + " na sua posição";
        if (!soTexto(filho)) return "elemento " + std::string(nome) + " com elementos filhos";
        filho = proximoElemento(filho.next_sibling());
    }
    if (filho) return "logError com o elemento a mais " + std::string(filho.name());
    return {};
}

std::string validarEmpresa(pugi::xml_node empresa)
{
    if (!empresa || std::string_view(empresa.name()) != "empresa")
        return "trivoLogError sem o elemento empresa";
    const pugi::xml_node chave = primeiroElemento(empresa);
    if (!chave || std::string_view(chave.name()) != "chaveEmpresa" || !soTexto(chave))
        return "empresa sem o elemento chaveEmpresa";
    const pugi::xml_node cnpj = proximoElemento(chave.next_sibling());
    if (!cnpj || std::string_view(cnpj.name()) != "cnpjEmpresa" || !soTexto(cnpj))
        return "empresa sem o elemento cnpjEmpresa";
    if (proximoElemento(cnpj.next_sibling())) return "empresa com elementos a mais";
    return {};
}

std::string validarLogErrors(pugi::xml_node logErrors, std::size_t& linhas)
{
    if (!logErrors || std::string_view(logErrors.name()) != "logErrors")
        return "trivoLogError sem o elemento logErrors";
    for (pugi::xml_node no = primeiroElemento(logErrors); no; no = proximoElemento(no.next_sibling())) {
        if (std::string_view(no.name()) != "logError")
            return "logErrors com o elemento estranho " + std::string(no.name());
        if (std::string motivo = validarLogError(no); !motivo.empty())
            return "linha " + std::to_string(linhas + 1) + ": " + motivo;
        ++linhas;
    }
    if (linhas == 0) return "documento sem logError";
    if (linhas > cMaximoLinhasPorDocumento) return "documento com mais de 500 logError";
    return {};
}

TValidacaoDocumento recusar(std::string motivo)
{
    TValidacaoDocumento validacao;
    validacao.motivo = std::move(motivo);
    return validacao;
}

}  // namespace

TValidacaoDocumento validarDocumentoLogError(const std::string& conteudo)
{
    pugi::xml_document documento;
    const pugi::xml_parse_result lido = documento.load_buffer(conteudo.data(), conteudo.size());
    if (!lido)
        return recusar(std::string("XML malformado: ") + lido.description() + " na posição " +
                       std::to_string(lido.offset));
    const pugi::xml_node raiz = documento.document_element();
    if (std::string_view(raiz.name()) != "trivoLogError")
        return recusar("o elemento raiz não é trivoLogError");
    if (temAtributoEmAlgumNo(raiz)) return recusar("o documento tem atributos");
    const pugi::xml_node empresa = primeiroElemento(raiz);
    if (std::string motivo = validarEmpresa(empresa); !motivo.empty()) return recusar(motivo);
    const pugi::xml_node logErrors = proximoElemento(empresa.next_sibling());
    TValidacaoDocumento validacao;
    if (std::string motivo = validarLogErrors(logErrors, validacao.linhas); !motivo.empty())
        return recusar(motivo);
    if (proximoElemento(logErrors.next_sibling())) return recusar("trivoLogError com elementos a mais");
    validacao.valido = true;
    validacao.chaveEmpresa = empresa.child("chaveEmpresa").text().get();
    return validacao;
}

void ajustarMemoriaParaDocumentosGrandes()
{
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

TColetorLogError::TColetorLogError(TOpcoesColetor aOpcoes, TAoReceber aAoReceber)
    : FOpcoes(std::move(aOpcoes)), FAoReceber(std::move(aAoReceber))
{
    if (!FOpcoes.diretorio.empty()) std::filesystem::create_directories(FOpcoes.diretorio);
}

void TColetorLogError::registrar(httplib::Server& servidor)
{
    servidor.Post(R"(/([^/]+)/gravarLogError\.php)",
                  [this](const httplib::Request& req, httplib::Response& res) {
                      // The part by reference: a document is several hundred KiB.
                      const auto parte = req.files.find("arquivo");
                      const bool temParte = parte != req.files.end();
                      static const std::string semConteudo;
                      const TResposta resposta = tratar(req.matches[1], temParte ? &parte->second.filename : nullptr,
                                                        temParte ? parte->second.content : semConteudo);
                      if (FOpcoes.atraso.count() > 0) std::this_thread::sleep_for(FOpcoes.atraso);
                      res.status = resposta.status;
                      res.set_content(resposta.texto, "text/plain; charset=utf-8");
                  });
}

TColetorLogError::TResposta TColetorLogError::tratar(const std::string& token,
                                                      const std::string* nomeEnviado,
                                                      const std::string& conteudo)
{
    if (token != FOpcoes.token) return {403, "token inválido\n"};
    if (!nomeEnviado) return {400, "falta a parte \"arquivo\"\n"};
    const TValidacaoDocumento validacao = validarDocumentoLogError(conteudo);
    if (!validacao.valido) return {422, "documento recusado: " + validacao.motivo + "\n"};
    if (FOpcoes.statusForcado != 0 && FOpcoes.statusForcado != 200)
        return {FOpcoes.statusForcado, "status forçado\n"};

    TDocumentoRecebido recebido;
    recebido.recebidoEm = std::chrono::steady_clock::now();
    recebido.arquivo = armazenar(conteudo);
    recebido.nomeEnviado = *nomeEnviado;
    recebido.linhas = validacao.linhas;
    recebido.chaveEmpresa = validacao.chaveEmpresa;
    recebido.conteudo = conteudo;
    ++FRecebidos;
    if (FAoReceber) FAoReceber(recebido);
    return {200, "ok\n"};
}

// Written beside its final name and renamed, so that whoever lists the directory sees
// whole documents only.
std::filesystem::path TColetorLogError::armazenar(const std::string& conteudo)
{
    if (FOpcoes.diretorio.empty()) return {};
    char nome[32];
    std::snprintf(nome, sizeof nome, "documento_%08zu.xml", ++FSequencia);
    const std::filesystem::path destino = FOpcoes.diretorio / nome;
    std::filesystem::path provisorio = destino;
    provisorio += ".parcial";
    {
        std::ofstream arquivo(provisorio, std::ios::binary | std::ios::trunc);
        arquivo.write(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
        arquivo.close();
        if (!arquivo) throw std::runtime_error("Falha ao gravar " + provisorio.string());
    }
    std::filesystem::rename(provisorio, destino);
    return destino;
}
