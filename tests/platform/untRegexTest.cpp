/*
 * Checks TRegex: the position and text of the first match, matching by UTF-8 characters, and
 * compile errors reported with PCRE's message.
 */
#include "untRegex.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

TEST(RegexTest, primeiraOcorrenciaDaPosicaoEOTexto)
{
    const TRegex padrao(R"(T[\d]{2}\:[\d]{2}\:[\d]{2})");
    const auto ocorrencia = padrao.primeiraOcorrencia("2023-07-14T09:05:30 e T10:00:00");
    ASSERT_TRUE(ocorrencia);
    // The T comes after the ten characters of "2023-07-14".
    EXPECT_EQ(ocorrencia->posicao, 10u);
    EXPECT_EQ(ocorrencia->valor, "T09:05:30");
    // When nothing matches, the value is an empty string.
    EXPECT_EQ(padrao.valorPrimeiraOcorrencia("2023-07-14 09:05:30"), "");
}

TEST(RegexTest, textoUtf8ContaCaracteresNaoBytes)
{
    const TRegex padrao("^.{3}$");
    // "ção" is five bytes but three characters.
    EXPECT_TRUE(padrao.primeiraOcorrencia("ção").has_value());
}

TEST(RegexTest, padraoInvalidoLevantaErroComMensagemDoPcre)
{
    try {
        TRegex padrao("(abc");
        FAIL() << "compilou um padrão inválido";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing closing parenthesis"), std::string::npos) << e.what();
    }
}

}  // namespace
