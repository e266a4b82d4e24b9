#include "untEscritorDocumento.h"

#include "untArquivoTemporario.h"

namespace {

constexpr std::size_t cTamanhoBuffer = 64 * 1024;

// The form of one byte of text, or nullptr when the byte is written as it is.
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

// Runs of plain bytes are copied whole; only the few special bytes are looked at one by one.
void TEscritorDocumento::escapar(std::string_view texto)
{
    std::size_t inicio = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char* forma = formaEscapada(static_cast<unsigned char>(texto[i]));
        if (!forma) continue;
        acrescentar(texto.substr(inicio, i - inicio));
        acrescentar(forma);
        inicio = i + 1;
    }
    acrescentar(texto.substr(inicio));
}
