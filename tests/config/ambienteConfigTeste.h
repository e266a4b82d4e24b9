#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "banco.h"
#include "bancoImpl.h"
#include "ajustes.h"
#include "untDataHora.h"

// A program directory of its own for each test, with installation settings whose default
// user, password and role differ from anything a test stores, so that a fallback shows.
class TAmbienteConfigTeste : public ::testing::Test {
public:
    static constexpr const char* cUsuarioPadrao = "usuarioPadrao";
    static constexpr const char* cSenhaPadrao = "senhaPadrao";
    static constexpr const char* cPapelPadrao = "papelPadrao";

protected:
    void SetUp() override
    {
        std::random_device aleatorio;
        FDiretorio = std::filesystem::temp_directory_path() /
                     ("configTest_" + std::to_string(aleatorio()) + std::to_string(aleatorio()));
        std::filesystem::create_directories(FDiretorio);
        gravarTexto(FDiretorio / TAjustes::cNomeArquivo,
                    std::string("userNamePadrao=") + cUsuarioPadrao + "\npasswordPadrao=" + cSenhaPadrao +
                        "\nrolePadrao=" + cPapelPadrao + "\n");
    }

    void TearDown() override
    {
        std::error_code erro;
        std::filesystem::remove_all(FDiretorio, erro);
    }

    // The test's program directory with the settings SetUp wrote there.
    TInstalacao instalacao() const { return TInstalacao::ler(FDiretorio); }
    static TPadroesBanco padroes() { return {cUsuarioPadrao, cSenhaPadrao, cPapelPadrao}; }

    static void gravarTexto(const std::filesystem::path& arquivo, const std::string& texto)
    {
        std::ofstream saida(arquivo, std::ios::binary | std::ios::trunc);
        saida << texto;
        ASSERT_TRUE(saida.good()) << arquivo;
    }

    static std::string lerTexto(const std::filesystem::path& arquivo)
    {
        std::ifstream entrada(arquivo, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>());
    }

    std::filesystem::path FDiretorio;
};

// Every connection value but the password, which a round trip through the file may change.
inline void esperarConexaoIgualSemSenha(const IBanco& a, const IBanco& b)
{
    EXPECT_EQ(a.getHostName(), b.getHostName());
    EXPECT_EQ(a.getDataBase(), b.getDataBase());
    EXPECT_EQ(a.getUserName(), b.getUserName());
    EXPECT_EQ(a.getCharset(), b.getCharset());
    EXPECT_EQ(a.getRole(), b.getRole());
    EXPECT_EQ(a.getPort(), b.getPort());
    EXPECT_EQ(a.getcaminho(), b.getcaminho());
}

// A time of day as the configuration stores it: the fraction of a day.
inline double hora(int h, int n, int s = 0, int ms = 0) { return dataHora::encodeTime(h, n, s, ms); }
