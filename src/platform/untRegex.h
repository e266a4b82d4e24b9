#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

struct pcre2_real_code_8;

struct TRegexMatch {
    std::size_t posicao = 0;  // byte offset of the match in the text
    std::string valor;
};

// A PCRE2 pattern compiled once and shared read-only: match data is made per call, so one
// TRegex may be used from several threads at once. Patterns and texts are UTF-8.
class TRegex {
public:
    // Throws std::runtime_error with PCRE2's message when the pattern does not compile.
    explicit TRegex(const std::string& padrao, bool ignorarCaixa = false);
    ~TRegex();

    // First match anywhere in texto, or none.
    std::optional<TRegexMatch> primeiraOcorrencia(const std::string& texto) const;
    // The first match's text, empty when there is none.
    std::string valorPrimeiraOcorrencia(const std::string& texto) const;

private:
    struct TLiberarCodigo {
        void operator()(pcre2_real_code_8* codigo) const noexcept;
    };
    std::unique_ptr<pcre2_real_code_8, TLiberarCodigo> FCodigo;
};
