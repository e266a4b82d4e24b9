#pragma once

#include <string>

class TTrivoTransaction;

// A database as its server names it, read on an open attachment: two connection strings
// lead to one database when the same server gives the same pair, whatever their texts.
struct TArquivoBanco {
    // MON$DATABASE_NAME: the file's path with aliases (databases.conf) and symbolic links
    // resolved. A hard link opened while the database is attached through another of its
    // names shows that other name: the server keeps one database per file.
    std::string nome;
    // MON$CREATION_DATE to the ten-thousandth of a second: a file replaced by another
    // database under the same name is not taken for the old one.
    std::string criacao;

    bool operator==(const TArquivoBanco&) const = default;
};

// One query on the transaction, which is started when inactive and left as it is; throws
// std::runtime_error like any statement.
TArquivoBanco lerArquivoBanco(TTrivoTransaction& transacao);
