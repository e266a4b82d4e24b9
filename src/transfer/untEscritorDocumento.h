#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class TArquivoDocumento;

// Writes an XML document element by element into its file as it goes, so that a block of
// rows costs no more memory than the rows themselves; nothing is kept but a small buffer.
// The forms are those of the suite's XML writer: UTF-8, no indentation, no attributes, an
// empty element as "<name/>", markup characters escaped. A text reads back unchanged
// through any XML parser: a carriage return is written as "&#13;" (a parser would turn a
// raw CR LF into LF), line feed and tab stay as they are. The other control characters,
// NUL included, have no form in XML 1.0, not even as a reference: they are left out and the
// text around them is kept. What else XML 1.0 cannot carry (U+FFFE, U+FFFF, surrogates, and
// bytes that are not well-formed UTF-8) becomes U+FFFD, one per character or ill-formed
// piece, with the text around it kept: the document is always well-formed UTF-8 XML 1.0.
// Used by one thread at a time.
class TEscritorDocumento {
public:
    explicit TEscritorDocumento(TArquivoDocumento& aArquivo);

    void declaracao();  // <?xml version="1.0" encoding="UTF-8"?>
    void abrir(std::string_view nome);
    void fechar(std::string_view nome);
    // <nome>texto</nome>, or <nome/> for an empty text.
    void elemento(std::string_view nome, std::string_view texto);
    // The start tag, then the text in as many pieces as the caller has; terminar closes it.
    void iniciarTexto(std::string_view nome);
    void continuarTexto(std::string_view texto);
    void terminarTexto(std::string_view nome);
    // Writes what is buffered. Throws as TArquivoDocumento::gravar.
    void concluir();

private:
    void acrescentar(std::string_view dados);
    void escapar(std::string_view texto);

    TArquivoDocumento& FArquivo;
    std::string FBuffer;
    bool FTextoVazio = true;
};
