#pragma once

#include <filesystem>
#include <string>

// Settings of the installation that live outside the shared configuration file: the file
// TrivoLogErrorTransfer.conf beside the executable, "chave=valor" lines, '#' comments.
// Read once, on the first obter(), before the first database entry takes its defaults.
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

    // The process's settings, loaded from the program directory on the first call (thread-safe);
    // the defaults above when the file does not exist. Throws std::runtime_error naming the file
    // (and the line) when it cannot be read or a line is malformed; the next call tries again.
    static const TConfiguracaoInstalacao& obter();

    // Reads one settings file; the defaults when it does not exist. Throws as obter().
    static TConfiguracaoInstalacao lerArquivo(const std::filesystem::path& arquivo);

    // For tests: the next obter() loads from arquivo (an empty path: from the program directory
    // again). References returned earlier must no longer be used.
    static void redefinir(const std::filesystem::path& arquivo = {});
};
