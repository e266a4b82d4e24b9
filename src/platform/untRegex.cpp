/*
 * Wraps PCRE2's 8-bit API. The constructor compiles the pattern once in UTF mode, optionally
 * caseless, and throws with the error offset and PCRE2's message on failure. Each search builds
 * its own match data sized from the pattern, so concurrent calls share only the compiled code.
 */
#include "untRegex.h"

#include <stdexcept>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {

// Turns a C freeing function into a deleter for std::unique_ptr.
template <auto Liberar> struct TLiberador {
    template <class T> void operator()(T* p) const noexcept { Liberar(p); }
};
using TPcreMatchData = std::unique_ptr<pcre2_match_data, TLiberador<pcre2_match_data_free>>;

std::string mensagemPcre(int codigo)
{
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(codigo, buffer, sizeof buffer);
    // pcre2_get_error_message writes a zero-terminated message, truncated to fit the buffer.
    return reinterpret_cast<const char*>(buffer);
}

}  // namespace

void TRegex::TLiberarCodigo::operator()(pcre2_real_code_8* codigo) const noexcept { pcre2_code_free(codigo); }

TRegex::TRegex(const std::string& padrao, bool ignorarCaixa)
{
    int erro = 0;
    PCRE2_SIZE posicaoErro = 0;
    const uint32_t opcoes = PCRE2_UTF | (ignorarCaixa ? PCRE2_CASELESS : 0);
    FCodigo.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(padrao.data()), padrao.size(), opcoes, &erro,
                                &posicaoErro, nullptr));
    if (!FCodigo)
        throw std::runtime_error("Expressão regular inválida na posição " + std::to_string(posicaoErro) + ": " +
                                 mensagemPcre(erro));
}

TRegex::~TRegex() = default;

std::optional<TRegexMatch> TRegex::primeiraOcorrencia(const std::string& texto) const
{
    const TPcreMatchData dados(pcre2_match_data_create_from_pattern(FCodigo.get(), nullptr));
    if (!dados) throw std::runtime_error("Sem memória para a expressão regular");
    const int rc = pcre2_match(FCodigo.get(), reinterpret_cast<PCRE2_SPTR>(texto.data()), texto.size(), 0, 0,
                               dados.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw std::runtime_error(mensagemPcre(rc));
    const PCRE2_SIZE* vetor = pcre2_get_ovector_pointer(dados.get());
    // Offsets 0 and 1 of the ovector bound the whole match in bytes: a match of "ab" in "xab"
    // gives 1 and 3, so posicao is 1 and valor is "ab".
    return TRegexMatch{vetor[0], texto.substr(vetor[0], vetor[1] - vetor[0])};
}

std::string TRegex::valorPrimeiraOcorrencia(const std::string& texto) const
{
    auto ocorrencia = primeiraOcorrencia(texto);
    return ocorrencia ? std::move(ocorrencia->valor) : std::string();
}
