#include "coletorLogError.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <malloc.h>
#include <memory>
#include <regex>

#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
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

// In document order without recursion: a crafted document nests elements hundreds of
// thousands deep, which a recursive walk would pay for with as many stack frames.
bool temAtributoEmAlgumNo(pugi::xml_node raiz)
{
    pugi::xml_node no = raiz;
    while (no) {
        if (no.first_attribute()) return true;
        if (no.first_child()) {
            no = no.first_child();
            continue;
        }
        while (no && no != raiz && !no.next_sibling()) no = no.parent();
        if (!no || no == raiz) return false;
        no = no.next_sibling();
    }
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

template <auto Liberar> struct TLiberador {
    template <class T> void operator()(T* p) const noexcept { Liberar(p); }
};
template <class T, auto Liberar> using THandle = std::unique_ptr<T, TLiberador<Liberar>>;
using TContextoXml = THandle<xmlParserCtxt, xmlFreeParserCtxt>;
using TDocumentoXml = THandle<xmlDoc, xmlFreeDoc>;

// The encoding that the XML declaration names, if it names one.
std::optional<std::string> codificacaoDeclarada(std::string_view conteudo)
{
    static const std::regex cDeclaracao(R"(^(?:\xEF\xBB\xBF)?<\?xml[^?>]*\sencoding\s*=\s*["']([^"']*)["'])");
    const std::string inicio(conteudo.substr(0, 256));
    std::smatch partes;
    if (!std::regex_search(inicio, partes, cDeclaracao)) return std::nullopt;
    return partes[1].str();
}

bool ehUtf8(std::string nome)
{
    std::transform(nome.begin(), nome.end(), nome.begin(), [](unsigned char c) { return std::tolower(c); });
    return nome == "utf-8" || nome == "utf8";
}

// libxml2's messages end in a line break and may hold more: the answer is one line.
std::string umaLinha(std::string texto)
{
    while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r' || texto.back() == ' ')) texto.pop_back();
    std::replace_if(texto.begin(), texto.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return texto;
}

}  // namespace

// libxml2 with every recovery off and its limits on (text, depth, entity expansion). The input
// is read as UTF-8 whatever it declares; a declaration of another encoding is refused, since a
// consumer that believes it would read other characters. Nothing is fetched from the network.
std::string conferirXmlEstrito(std::string_view conteudo)
{
    if (conteudo.size() > static_cast<std::size_t>(INT32_MAX)) return "documento grande demais";
    if (const auto declarada = codificacaoDeclarada(conteudo); declarada && !ehUtf8(*declarada))
        return "o documento declara a codificação " + *declarada + ", não UTF-8";
    const TContextoXml contexto(xmlNewParserCtxt());
    if (!contexto) throw std::runtime_error("falha ao preparar o leitor de XML");
    constexpr int cOpcoes = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    const TDocumentoXml documento(xmlCtxtReadMemory(contexto.get(), conteudo.data(), static_cast<int>(conteudo.size()),
                                                    nullptr, "UTF-8", cOpcoes));
    if (const xmlError* erro = xmlCtxtGetLastError(contexto.get()); erro && erro->level >= XML_ERR_ERROR)
        return "XML malformado: " + umaLinha(erro->message ? erro->message : "erro desconhecido") + " na linha " +
               std::to_string(erro->line);
    if (!documento || !contexto->wellFormed) return "XML malformado";
    if (documento->version && std::string_view(reinterpret_cast<const char*>(documento->version)) != "1.0")
        return "o documento não é XML 1.0";
    return {};
}

namespace {

TValidacaoDocumento recusar(std::string motivo)
{
    TValidacaoDocumento validacao;
    validacao.motivo = std::move(motivo);
    return validacao;
}

constexpr const char* cCabecalhoChave = "Idempotency-Key";
constexpr std::size_t cTamanhoMaximoChave = 255;
constexpr std::string_view cSufixoCaminho = "/gravarLogError.php";

// The token of "/<token>/gravarLogError.php"; none for any other path.
std::optional<std::string_view> tokenDoCaminho(std::string_view caminho)
{
    if (caminho.size() <= cSufixoCaminho.size() + 1 || caminho.front() != '/' ||
        caminho.substr(caminho.size() - cSufixoCaminho.size()) != cSufixoCaminho)
        return std::nullopt;
    const std::string_view token = caminho.substr(1, caminho.size() - cSufixoCaminho.size() - 1);
    if (token.find('/') != std::string_view::npos) return std::nullopt;
    return token;
}

std::array<unsigned char, EVP_MAX_MD_SIZE> resumo(std::string_view texto)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> saida{};
    unsigned int tamanho = 0;
    if (EVP_Digest(texto.data(), texto.size(), saida.data(), &tamanho, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("falha ao calcular o resumo do token");
    return saida;
}

// The time taken must not tell a guesser how much of the token was right: the digests have
// one length whatever was sent, and are compared in constant time.
bool tokenConfere(std::string_view enviado, const std::string& esperado)
{
    const auto a = resumo(enviado);
    const auto b = resumo(esperado);
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The key goes into the keys file and the output: visible ASCII only, so that no key can end
// a line or hide in one.
bool chaveValida(const std::string& chave)
{
    return !chave.empty() && chave.size() <= cTamanhoMaximoChave &&
           std::all_of(chave.begin(), chave.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// The body's declared length; none when the request is chunked or says nothing.
std::optional<std::uint64_t> comprimentoDeclarado(const httplib::Request& req)
{
    if (!req.has_header("Content-Length")) return std::nullopt;
    const std::string texto = req.get_header_value("Content-Length");
    std::uint64_t valor = 0;
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (erro != std::errc() || fim != texto.data() + texto.size()) return UINT64_MAX;  // refused as too big
    return valor;
}

// The length of the UTF-8 sequence at i, or 0 when the bytes there are not one.
std::size_t tamanhoUtf8(std::string_view texto, std::size_t i)
{
    const auto byte = static_cast<unsigned char>(texto[i]);
    const std::size_t tamanho = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xe ? 3 : (byte >> 3) == 0x1e ? 4 : 0;
    if (tamanho == 0 || i + tamanho > texto.size()) return 0;
    for (std::size_t j = 1; j < tamanho; ++j)
        if ((static_cast<unsigned char>(texto[i + j]) & 0xc0) != 0x80) return 0;
    return tamanho;
}

// C0, DEL and C1 (U+0080 to U+009F, written C2 80 to C2 9F): what a terminal may act on.
bool ehControle(std::string_view sequencia, unsigned char primeiro)
{
    if (sequencia.size() == 1) return primeiro < 0x20 || primeiro == 0x7f;
    return sequencia.size() == 2 && primeiro == 0xc2 && static_cast<unsigned char>(sequencia[1]) < 0xa0;
}

}  // namespace

TValidacaoDocumento validarDocumentoLogError(const std::string& conteudo)
{
    if (std::string motivo = conferirXmlEstrito(conteudo); !motivo.empty()) return recusar(motivo);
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

std::string textoParaSaida(std::string_view texto, std::size_t maximo)
{
    std::string saida;
    for (std::size_t i = 0; i < texto.size();) {
        if (saida.size() >= maximo) return saida + "...";
        const auto byte = static_cast<unsigned char>(texto[i]);
        const std::size_t tamanho = tamanhoUtf8(texto, i);
        if (tamanho == 0) {
            saida += '?';
            ++i;
            continue;
        }
        if (!ehControle(texto.substr(i, tamanho), byte)) saida.append(texto, i, tamanho);
        i += tamanho;
    }
    return saida;
}

namespace {

std::shared_ptr<IArmazemDocumentos> criarArmazem(const TOpcoesColetor& opcoes)
{
    if (!opcoes.banco.empty()) return std::make_shared<TArmazemPostgres>(opcoes.banco);
    return std::make_shared<TArmazemDocumentos>(opcoes.diretorio);
}

}  // namespace

TColetorLogError::TColetorLogError(TOpcoesColetor aOpcoes, TAoReceber aAoReceber, TAoRegistrar aAoRegistrar)
    : FOpcoes(std::move(aOpcoes)), FAoReceber(std::move(aAoReceber)), FAoRegistrar(std::move(aAoRegistrar))
{
    xmlInitParser();  // once, before the server's threads parse
    FArmazem = criarArmazem(FOpcoes);
}

void TColetorLogError::registrar(TServidorColetor& servidor)
{
    FLimiteCorpo = servidor.getLimiteCorpo();
    // A client that asks first (Expect: 100-continue) learns a refusal before it sends the body.
    servidor.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::optional<TResposta> resposta = decidirAntesDoCorpo(req);
        if (!resposta) return 100;
        res.status = resposta->status;
        res.set_content(resposta->texto, "text/plain; charset=utf-8");
        return resposta->status;
    });
    servidor.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& leitor) {
        const TResposta resposta = tratar(req, leitor);
        if (FOpcoes.atraso.count() > 0) std::this_thread::sleep_for(FOpcoes.atraso);
        res.status = resposta.status;
        res.set_content(resposta.texto, "text/plain; charset=utf-8");
    });
    // The service's check asks the upload URL with OPTIONS before any upload: the path and the
    // token are judged as a POST's would be, so a wrong token shows there and not at the first block.
    servidor.Options(".*", [this](const httplib::Request& req, httplib::Response& res) {
        const std::optional<std::string_view> token = tokenDoCaminho(req.path);
        if (!token || !tokenConfere(*token, FOpcoes.token)) {
            res.status = token ? 403 : 404;
            res.set_content(token ? "token inválido\n" : "caminho desconhecido\n", "text/plain; charset=utf-8");
            return;
        }
        res.status = 204;
        res.set_header("Allow", "POST, OPTIONS");
    });
    servidor.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        const std::string texto = res.body.empty() ? "pedido " + req.method : res.body.substr(0, res.body.find('\n'));
        registrarLinha(req.remote_addr.empty() ? TServidorColetor::enderecoAtual() : req.remote_addr,
                       std::to_string(res.status), texto);
    });
    servidor.setAoRecusar([this](const std::string& endereco, int status, const std::string& motivo) {
        registrarLinha(endereco, status == 0 ? "---" : std::to_string(status), motivo);
    });
}

// What can be decided from the request line and headers: nothing of the body is read for it.
std::optional<TColetorLogError::TResposta> TColetorLogError::decidirAntesDoCorpo(const httplib::Request& req) const
{
    const std::optional<std::string_view> token = tokenDoCaminho(req.path);
    if (!token) return TResposta{404, "caminho desconhecido\n"};
    if (!tokenConfere(*token, FOpcoes.token)) return TResposta{403, "token inválido\n"};
    const std::string chave = req.get_header_value(cCabecalhoChave);
    if (req.has_header(cCabecalhoChave) && !chaveValida(chave))
        return TResposta{400, "Idempotency-Key inválida: de 1 a 255 caracteres visíveis\n"};
    if (!req.is_multipart_form_data()) return TResposta{400, "falta a parte \"arquivo\"\n"};
    if (comprimentoDeclarado(req).value_or(0) > FLimiteCorpo)
        return TResposta{413, "documento acima do limite de " + std::to_string(FLimiteCorpo) + " bytes\n"};
    return std::nullopt;
}

TColetorLogError::TResposta TColetorLogError::tratar(const httplib::Request& req, const httplib::ContentReader& leitor)
{
    if (std::optional<TResposta> resposta = decidirAntesDoCorpo(req)) return *resposta;
    const TCorpo corpo = lerCorpo(req, leitor);
    if (corpo.excedeu)
        return {413, "documento acima do limite de " + std::to_string(FLimiteCorpo) + " bytes\n"};
    if (!corpo.lido && TServidorColetor::prazoCorpoEsgotado())
        return {408, "corpo chegando devagar demais (mínimo de " + std::to_string(TServidorColetor::cTaxaMinimaCorpo) +
                         " bytes/s)\n"};
    if (!corpo.lido) return {400, "corpo incompleto ou malformado\n"};
    if (!corpo.temParte) return {400, "falta a parte \"arquivo\"\n"};
    try {
        return aceitar(req.get_header_value(cCabecalhoChave), corpo);
    } catch (const TArmazemIndisponivel& e) {  // the client keeps the block and sends it again
        return {503, std::string("armazenamento indisponível, tente de novo: ") + e.what() + "\n"};
    } catch (const std::exception& e) {
        return {500, std::string("falha ao armazenar o documento: ") + e.what() + "\n"};
    }
}

// Streams the body with a running count: past the limit the read stops, whatever the client
// declared or left undeclared (chunked). Only the part "arquivo" is kept; its room is taken
// once, which costs address space but no memory until the bytes arrive.
TColetorLogError::TCorpo TColetorLogError::lerCorpo(const httplib::Request& req,
                                                    const httplib::ContentReader& leitor) const
{
    TCorpo corpo;
    std::size_t recebidos = 0;
    bool naParte = false;
    corpo.lido = leitor(
        [&](const httplib::MultipartFormData& parte) {
            naParte = parte.name == "arquivo" && !corpo.temParte;
            if (naParte) {
                corpo.temParte = true;
                corpo.nomeEnviado = parte.filename;
                corpo.conteudo.reserve(std::min<std::uint64_t>(comprimentoDeclarado(req).value_or(FLimiteCorpo), FLimiteCorpo));
            }
            return true;
        },
        [&](const char* dados, std::size_t tamanho) {
            recebidos += tamanho;
            if (recebidos > FLimiteCorpo) {
                corpo.excedeu = true;
                return false;
            }
            if (naParte) corpo.conteudo.append(dados, tamanho);
            return true;
        });
    return corpo;
}

TColetorLogError::TResposta TColetorLogError::aceitar(const std::string& chave, const TCorpo& corpo)
{
    const TValidacaoDocumento validacao = validarDocumentoLogError(corpo.conteudo);
    if (!validacao.valido) return {422, "documento recusado: " + validacao.motivo + "\n"};
    if (FOpcoes.statusForcado != 0 && FOpcoes.statusForcado != 200)
        return {FOpcoes.statusForcado, "status forçado\n"};
    return armazenar(chave, corpo, validacao);
}

TColetorLogError::TResposta TColetorLogError::armazenar(const std::string& chave, const TCorpo& corpo,
                                                        const TValidacaoDocumento& validacao)
{
    const TArmazenado armazenado = FArmazem->armazenar(chave, corpo.conteudo);
    if (armazenado.situacao == TSituacaoArmazenamento::repetido) {  // the same block, sent again
        ++FRepetidos;
        return {200, "já armazenado como " + armazenado.nome + "\n"};
    }
    if (armazenado.situacao == TSituacaoArmazenamento::conflito) {  // a forged or mistaken key
        ++FConflitos;
        return {409, "Idempotency-Key já usada com outro conteúdo (o primeiro fica: " + armazenado.nome + ")\n"};
    }
    TDocumentoRecebido recebido;
    recebido.recebidoEm = std::chrono::steady_clock::now();
    if (!FOpcoes.diretorio.empty() && FOpcoes.banco.empty()) recebido.arquivo = FOpcoes.diretorio / armazenado.nome;
    recebido.nomeEnviado = corpo.nomeEnviado;
    recebido.linhas = validacao.linhas;
    recebido.chaveEmpresa = validacao.chaveEmpresa;
    recebido.chaveIdempotencia = chave;
    recebido.conteudo = corpo.conteudo;
    if (FAoReceber) FAoReceber(recebido);
    return {200, "armazenado " + armazenado.nome + ": " + std::to_string(validacao.linhas) + " linhas, empresa " +
                     validacao.chaveEmpresa + ", enviado como " + corpo.nomeEnviado + "\n"};
}

void TColetorLogError::registrarLinha(const std::string& endereco, const std::string& status,
                                      const std::string& texto) const
{
    if (!FAoRegistrar) return;
    const std::time_t agora = std::time(nullptr);
    std::tm local{};
    localtime_r(&agora, &local);
    char hora[32];
    std::strftime(hora, sizeof hora, "%d/%m/%Y %H:%M:%S", &local);
    FAoRegistrar(std::string(hora) + " " + textoParaSaida(endereco, 64) + " " + status + " " + textoParaSaida(texto, 300));
}
