#include "statusServico.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct TCasoStatus {
    const char* nome;
    std::vector<TEstadoBanco> estados;
    std::string linha;
};

const std::string cMotivoLongo = std::string(119, 'x') + "çççç";  // byte 120 inside a ç

constexpr auto ativo = TSituacaoBanco::ativo;
constexpr auto semEventos = TSituacaoBanco::ativoSemEventos;
constexpr auto conectando = TSituacaoBanco::conectando;
constexpr auto pausado = TSituacaoBanco::pausado;
constexpr auto falha = TSituacaoBanco::emFalha;

std::vector<TEstadoBanco> muitos(std::size_t ativos, std::size_t falhas)
{
    std::vector<TEstadoBanco> estados;
    for (std::size_t i = 0; i < ativos; ++i) estados.push_back({"A" + std::to_string(i), ativo, ""});
    for (std::size_t i = 0; i < falhas; ++i) estados.push_back({"F" + std::to_string(i), falha, "sem rede"});
    return estados;
}

const TCasoStatus cCasosStatus[] = {
    {"nenhum", {}, "Nenhum banco configurado"},
    {"umAtivo", {{"Loja A", ativo, ""}}, "1 banco: 1 ativo"},
    // The operator's first question: delivered, or refused and why.
    {"envioRecusado", {{"Loja A", ativo, ""}, {"Loja B", falha, "envio recusado 403"}},
     "2 bancos: 1 ativo, 1 em falha (Loja B: envio recusado 403)"},
    // Still connecting is not a failure.
    {"conectando", {{"Loja A", conectando, ""}, {"Loja B", ativo, ""}}, "2 bancos: 1 ativo, 1 conectando (Loja A)"},
    {"todasAsPalavras",
     {{"A", ativo, ""}, {"B", semEventos, ""}, {"C", conectando, ""}, {"D", pausado, ""}, {"E", falha, "senha inválida"}},
     "5 bancos: 1 ativo, 1 ativo sem eventos (B), 1 conectando (C), 1 pausado, 1 em falha (E: senha inválida)"},
    {"pausado", {{"Loja A", pausado, ""}, {"Loja B", falha, "sem rede"}}, "2 bancos: 1 pausado, 1 em falha (Loja B: sem rede)"},
    {"todosEmFalha", {{"Loja A", falha, "senha inválida"}, {"Loja B", falha, "sem rede"}},
     "2 bancos: 0 ativos, 2 em falha (Loja A: senha inválida; Loja B: sem rede)"},
    // Only three are named; the rest are counted.
    {"muitasFalhas", {{"A", falha, "1"}, {"B", falha, "2"}, {"C", falha, "3"}, {"D", falha, "4"}, {"E", falha, "5"}},
     "5 bancos: 0 ativos, 5 em falha (A: 1; B: 2; C: 3; e mais 2)"},
    // Hundreds of databases: counts, then the first few names.
    {"centenas", muitos(290, 10), "300 bancos: 290 ativos, 10 em falha (F0: sem rede; F1: sem rede; F2: sem rede; e mais 7)"},
    // A Firebird status vector spans lines: the status line may not.
    {"motivoEmVariasLinhas", {{"Loja B", falha, "Unable to complete network request\nConnection refused\r\n"}},
     "1 banco: 0 ativos, 1 em falha (Loja B: Unable to complete network request - Connection refused)"},
    // The cut falls before a character, never inside its UTF-8 bytes.
    {"motivoLongo", {{"Loja B", falha, cMotivoLongo}},
     "1 banco: 0 ativos, 1 em falha (Loja B: " + cMotivoLongo.substr(0, 119) + "...)"},
};

class TStatusTest : public ::testing::TestWithParam<TCasoStatus> {};

TEST_P(TStatusTest, formataUmaLinha) { EXPECT_EQ(formatarStatus(GetParam().estados), GetParam().linha); }

INSTANTIATE_TEST_SUITE_P(Casos, TStatusTest, ::testing::ValuesIn(cCasosStatus),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
