#include "untEscritorDocumento.h"

#include "untArquivoTemporario.h"
#include "untUtf8.h"

namespace {

constexpr std::size_t cTamanhoBuffer = 64 * 1024;

// The form of one ASCII byte of text, or nullptr when the byte is written as it is.
const char* formaEscapada(unsigned char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\r': return "&#13;";
    case '\n':
    case '\t': return nullptr;
    default: return c < 0x20 ? "" : nullptr;  // no form in XML 1.0: left out
    }
}

// U+FFFE and U+FFFF are well-formed UTF-8 but no XML 1.0 character (surrogates never read as
// well-formed).
bool caractereXml(char32_t codigo) { return codigo != 0xFFFE && codigo != 0xFFFF; }

}  // namespace

TEscritorDocumento::TEscritorDocumento(TArquivoDocumento& aArquivo) : FArquivo(aArquivo)
{
    FBuffer.reserve(cTamanhoBuffer);
}

void TEscritorDocumento::declaracao() { acrescentar("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"); }

void TEscritorDocumento::abrir(std::string_view nome)
{
    acrescentar("<");
    acrescentar(nome);
    acrescentar(">");
}

void TEscritorDocumento::fechar(std::string_view nome)
{
    acrescentar("</");
    acrescentar(nome);
    acrescentar(">");
}

void TEscritorDocumento::elemento(std::string_view nome, std::string_view texto)
{
    iniciarTexto(nome);
    continuarTexto(texto);
    terminarTexto(nome);
}

// The start tag waits for the first text: an element that gets none is written "<nome/>".
void TEscritorDocumento::iniciarTexto(std::string_view nome)
{
    FTextoVazio = true;
    acrescentar("<");
    acrescentar(nome);
}

void TEscritorDocumento::continuarTexto(std::string_view texto)
{
    if (texto.empty()) return;
    if (FTextoVazio) acrescentar(">");
    FTextoVazio = false;
    escapar(texto);
}

void TEscritorDocumento::terminarTexto(std::string_view nome)
{
    if (FTextoVazio) {
        acrescentar("/>");
        return;
    }
    fechar(nome);
}

void TEscritorDocumento::concluir()
{
    FArquivo.gravar(FBuffer.data(), FBuffer.size());
    FBuffer.clear();
}

void TEscritorDocumento::acrescentar(std::string_view dados)
{
    if (FBuffer.size() + dados.size() > cTamanhoBuffer) concluir();
    if (dados.size() > cTamanhoBuffer) FArquivo.gravar(dados.data(), dados.size());
    else FBuffer.append(dados);
}

// Runs of plain bytes are copied whole; only the few special bytes are looked at one by one,
// and every character beyond ASCII is read whole, so that what no XML 1.0 parser would take
// (ill-formed UTF-8, U+FFFE, U+FFFF) becomes U+FFFD and the document stays well-formed.
void TEscritorDocumento::escapar(std::string_view texto)
{
    std::size_t inicio = 0;
    for (std::size_t i = 0; i < texto.size();) {
        const auto byte = static_cast<unsigned char>(texto[i]);
        const char* forma = nullptr;
        std::size_t tamanho = 1;
        if (byte < 0x80) {
            forma = formaEscapada(byte);
        } else {
            const utf8::TSequencia sequencia = utf8::ler(texto, i);
            tamanho = sequencia.tamanho;
            if (!sequencia.valida || !caractereXml(sequencia.codigo)) forma = utf8::cSubstituto.data();
        }
        if (forma) {
            acrescentar(texto.substr(inicio, i - inicio));
            acrescentar(forma);
            inicio = i + tamanho;
        }
        i += tamanho;
    }
    acrescentar(texto.substr(inicio));
}
