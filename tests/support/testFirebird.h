#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TrivoDB.h"
#include "TrivoVariant.h"

// Test support for suites that need a real Firebird server on 127.0.0.1:3050.
namespace testFirebird {

// Starts the server (scripts/firebird.sh) when nothing answers on 127.0.0.1:3050; throws
// when it still does not answer.
void garantirServidor();

// The SYSDBA password that the package generated (/etc/firebird/3.0/SYSDBA.password).
std::string senhaSysdba();

// Runs isql-fb with the script on its standard input, logged in as SYSDBA through the
// environment of the child only (no password on a command line). Returns what isql wrote;
// throws with that text when isql fails.
std::string executarIsql(const std::string& script);

// Runs a Firebird tool (gfix, gstat, ...) logged in as SYSDBA the same way; throws with its
// output when it fails.
std::string executarFerramenta(const std::vector<std::string>& argumentos);

// Points query at transacao and its connection, sets its text and binds valores to its
// parameters in order; running it is the caller's.
void montarComando(TTrivoQuery& query, TTrivoTransaction& transacao, const std::string& sql,
                   const std::vector<TVariant>& valores = {});

// A fresh database with the reference schema (sql/trivo.sql) in a private directory that the
// firebird user can write: a copy of a model database made once per machine and schema;
// removed, directory and all, on destruction. Shared by the suites and the benchmarks.
class TBancoTeste {
public:
    // The pending rows inserirPendentes writes: the few columns the tests read, or every
    // column filled as a client of the suite fills it (the benchmarks' documents).
    enum class TLinhas { curtas, completas };

    // A non-empty chaveEmpresa adds the EMPRESA row (code 1) that the worker reads its key from.
    // charsetPadrao is the database's DEFAULT CHARACTER SET: the suite's WIN1252, UTF8 of a
    // modern installation, NONE of an old one.
    explicit TBancoTeste(const std::string& chaveEmpresa = "", int tamanhoPagina = 8192,
                         const std::string& charsetPadrao = "WIN1252");
    // A copy of modelo's file in a directory of its own, owned by the firebird user: a
    // database of its own with the same content. modelo must have no attachment open.
    struct TCopia {};
    TBancoTeste(TCopia, const TBancoTeste& modelo);
    ~TBancoTeste();
    TBancoTeste(const TBancoTeste&) = delete;
    TBancoTeste& operator=(const TBancoTeste&) = delete;

    const std::string& getArquivo() const noexcept { return FArquivo; }
    std::string getUrl() const;  // "127.0.0.1/3050:<file>"

    // A connection of src/db, logged in as SYSDBA with the given character set, open.
    std::unique_ptr<TTrivoDataBase> conectar(const std::string& charset = "WIN1252") const;

    // Runs statements through isql on this database (each ended by ';'), committed.
    std::string executarIsql(const std::string& script) const;

    // Conveniences on a connection of their own, committed at once. Values go in as
    // parameters (:NAME markers, bound in order of first appearance).
    void executar(const std::string& sql, const std::vector<TVariant>& valores = {}) const;
    // The first column of the first row; Null without rows.
    TVariant consultar(const std::string& sql, const std::vector<TVariant>& valores = {}) const;
    // consultar as text: empty for Null.
    std::string valor(const std::string& sql) const;
    // LOGERROR rows that meet condicao (an SQL condition).
    int contar(const std::string& condicao) const;
    // Rows still pending, on the caller's connection (a loop that waits for a drain keeps one).
    static int contarPendentes(TTrivoDataBase& conexao);

    // quantidade pending rows in one transaction, whose ERROR_CODE is prefixo-0, prefixo-1,
    // ... in ID order.
    void inserirPendentes(int quantidade, const std::string& prefixo = "linha", TLinhas linhas = TLinhas::curtas) const;

private:
    template <class TLer>
    auto rodarComando(const std::string& sql, const std::vector<TVariant>& valores, TLer lerResultado) const;

    std::string FDiretorio;
    std::string FArquivo;
};

// A suite whose tests share one fresh database, created before the first test and dropped
// after the last: derive the suite's fixture from it and use banco().
class TFirebirdSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static TBancoTeste& banco();

private:
    static std::unique_ptr<TBancoTeste> FBanco;
};

}  // namespace testFirebird
