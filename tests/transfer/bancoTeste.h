#pragma once

// A fresh database from the reference schema for one test (the shared Firebird fixture),
// with an EMPRESA row and the few statements the transfer tests need.

#include <string>
#include <vector>

#include "TrivoVariant.h"
#include "testFirebird.h"

class TBancoTeste {
public:
    TBancoTeste()
    {
        testFirebird::garantirServidor();
        FBanco = std::make_unique<testFirebird::TBancoTeste>();
        executar("INSERT INTO EMPRESA (CODIGO, NOME, CHAVE) VALUES (1, 'Empresa Teste', 'CHAVE-EMPRESA-1')");
    }

    static std::string senhaSysdba() { return testFirebird::senhaSysdba(); }
    const std::string& getCaminho() const { return FBanco->getArquivo(); }
    std::string getUrl() const { return FBanco->getUrl(); }

    void executar(const std::string& sql, const std::vector<TVariant>& valores = {}) { FBanco->executar(sql, valores); }
    // Pending rows whose ERROR_CODE is prefixo-0, prefixo-1, ... in ID order. Through isql:
    // the block's :I is a PSQL variable, not a statement parameter.
    void inserirPendentes(int quantidade, const std::string& prefixo = "linha")
    {
        FBanco->executarIsql("SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " +
                             std::to_string(quantidade) +
                             ") DO BEGIN INSERT INTO LOGERROR (DATAHORA, CODEMPRESA, EMPRESA, ERROR_CODE, ERROR_MESSAGE) "
                             "VALUES (CURRENT_TIMESTAMP, 1, 'Empresa Teste', '" + prefixo +
                             "-' || :I, 'mensagem'); I = I + 1; END END^\nSET TERM ; ^\n");
    }
    std::string valor(const std::string& sql) const
    {
        const TVariant resultado = FBanco->consultar(sql);
        return resultado.isNull() ? std::string() : resultado.asString();
    }
    int contar(const std::string& condicao) const
    {
        return std::stoi(valor("SELECT COUNT(*) FROM LOGERROR WHERE " + condicao));
    }

private:
    std::unique_ptr<testFirebird::TBancoTeste> FBanco;
};
