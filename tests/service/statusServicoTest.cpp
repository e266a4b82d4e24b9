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

const TCasoStatus cCasosStatus[] = {
    {"nenhum", {}, "Nenhum banco configurado"},
    {"umAtivo", {{"Loja A", true, ""}}, "1 banco: 1 ativo"},
    {"umaFalha",
     {{"Loja A", true, ""}, {"Loja B", false, "sem rede"}, {"Loja C", true, ""}},
     "3 bancos: 2 ativos, 1 em falha (Loja B: sem rede)"},
    {"todosEmFalha",
     {{"Loja A", false, "senha inválida"}, {"Loja B", false, "sem rede"}},
     "2 bancos: 0 ativos, 2 em falha (Loja A: senha inválida; Loja B: sem rede)"},
    // Only three failures are named; the rest are counted.
    {"muitasFalhas",
     {{"A", false, "1"}, {"B", false, "2"}, {"C", false, "3"}, {"D", false, "4"}, {"E", false, "5"}},
     "5 bancos: 0 ativos, 5 em falha (A: 1; B: 2; C: 3; e mais 2)"},
    // A Firebird status vector spans lines: the status line may not.
    {"motivoEmVariasLinhas",
     {{"Loja B", false, "Unable to complete network request\nConnection refused\r\n"}},
     "1 banco: 0 ativos, 1 em falha (Loja B: Unable to complete network request - Connection refused)"},
    // The cut falls before a character, never inside its UTF-8 bytes.
    {"motivoLongo",
     {{"Loja B", false, cMotivoLongo}},
     "1 banco: 0 ativos, 1 em falha (Loja B: " + cMotivoLongo.substr(0, 119) + "...)"},
};

class TStatusTest : public ::testing::TestWithParam<TCasoStatus> {};

TEST_P(TStatusTest, formataUmaLinha) { EXPECT_EQ(formatarStatus(GetParam().estados), GetParam().linha); }

INSTANTIATE_TEST_SUITE_P(Casos, TStatusTest, ::testing::ValuesIn(cCasosStatus),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
