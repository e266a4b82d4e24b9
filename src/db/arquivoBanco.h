#pragma once

#include <string>

class TTrivoDataBase;

// A database as its server names it, read on an open attachment: two connection strings
// lead to one database when the same server gives the same pair, whatever their texts.
struct TArquivoBanco {
    // The file's path as the server names it (as MON$DATABASE_NAME): aliases (databases.conf)
    // and symbolic links resolved. A hard link opened while the database is attached through
    // another of its names shows that other name: the server keeps one database per file.
    std::string nome;
    // The creation date in the header, to the ten-thousandth of a second, as a TIMESTAMP
    // cast to text: a file replaced by another database under the same name is not taken
    // for the old one.
    std::string criacao;

    bool operator==(const TArquivoBanco&) const = default;
};

// One call to the server on the open attachment, outside any transaction; throws
// std::runtime_error like any statement.
TArquivoBanco lerArquivoBanco(TTrivoDataBase& database);
