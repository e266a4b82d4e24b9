#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bancoImpl.h"

// One finding in a settings file, for the installation check.
struct TProblemaAjuste {
    enum class TNivel {
        aviso,     // the service runs as written: a key given twice (the last one counts)
        erro,      // the service runs, surely not as meant: a mistyped key, ignored
        impeditivo  // the service refuses the file: a malformed line, a value out of range
    };
    TNivel nivel;
    std::string texto;  // "Erro no arquivo <file>, linha <n>: <why>"
};

// Settings of the installation that live outside the shared configuration file: the file
// TrivoLogErrorTransfer.conf beside the executable, "chave=valor" lines, '#' comments.
// Read once by the program entry and handed down as a value.
struct TAjustes {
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
    static TAjustes lerArquivo(const std::filesystem::path& arquivo);

    // Every finding of the file, in line order (none for a missing file); resultado gets what
    // the service would take from it (the lines that could not be read left out). Throws only
    // when the file exists and cannot be read.
    static std::vector<TProblemaAjuste> analisarArquivo(const std::filesystem::path& arquivo, TAjustes& resultado);
    // The names of the settings whose values differ, in the file's key spelling.
    static std::vector<std::string> diferencas(const TAjustes& antes, const TAjustes& depois);

    // What a database entry takes when it names no user, password or role.
    TPadroesBanco padroesBanco() const { return {userNamePadrao, passwordPadrao, rolePadrao}; }
};

// The program directory and the settings read there: found once by the program entry and
// passed down to whatever needs either.
struct TInstalacao {
    std::filesystem::path diretorio;
    TAjustes ajustes;

    // The settings file of diretorio, or the defaults without one. Throws as lerArquivo.
    static TInstalacao ler(const std::filesystem::path& diretorio);
};
