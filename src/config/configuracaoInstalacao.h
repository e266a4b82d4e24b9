#pragma once

#include <filesystem>
#include <string>

#include "bancoImpl.h"

// Settings of the installation that live outside the shared configuration file: the file
// TrivoLogErrorTransfer.conf beside the executable, "chave=valor" lines, '#' comments.
// Read once by the program entry and handed down as a value.
struct TConfiguracaoInstalacao {
    std::string userNamePadrao = "SYSDBA";
    std::string passwordPadrao;  // empty: the installation has no built-in password
    std::string rolePadrao;
    std::string urlLogError = "http://127.0.0.1:8080/00000000-0000-0000-0000-000000000000/gravarLogError.php";
    std::string sqlChaveEmpresa = "SELECT FIRST 1 CHAVE FROM EMPRESA ORDER BY CODIGO";
    int timeoutConexao = 30;  // seconds
    int timeoutEnvio = 300;   // seconds, for a whole upload
    // Seconds before the first new attempt after a failure (a database that cannot be
    // reached, a lost connection, a failed batch); doubled after each consecutive failure up
    // to intervaloNovaTentativaMaximo, back to the start after a success. 0: no new attempt.
    int intervaloNovaTentativa = 5;
    int intervaloNovaTentativaMaximo = 300;
    int intervaloVerificacao = 30;  // seconds between liveness checks of an idle connection
    // Characters kept of one text value in a log-error document; 0 = no limit. A longer value
    // is cut and marked, so that one giant row cannot be refused for ever with every later row
    // of its database waiting behind it.
    int tamanhoMaximoTexto = 1048576;

    static constexpr const char* cNomeArquivo = "TrivoLogErrorTransfer.conf";

    // Reads one settings file; the defaults above when it does not exist. Throws
    // std::runtime_error naming the file (and the line) when it cannot be read or a line is
    // malformed.
    static TConfiguracaoInstalacao lerArquivo(const std::filesystem::path& arquivo);

    // What a database entry takes when it names no user, password or role.
    TPadroesBanco padroesBanco() const { return {userNamePadrao, passwordPadrao, rolePadrao}; }
};

// The program directory and the settings read there: found once by the program entry and
// passed down to whatever needs either.
struct TInstalacao {
    std::filesystem::path diretorio;
    TConfiguracaoInstalacao configuracao;

    // The settings file of diretorio, or the defaults without one. Throws as lerArquivo.
    static TInstalacao ler(const std::filesystem::path& diretorio);
};
