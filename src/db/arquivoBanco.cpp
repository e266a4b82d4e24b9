#include "arquivoBanco.h"

#include <memory>

#include "TrivoDB.h"
#include "datasetUtil.h"

namespace {

// Every user may read MON$DATABASE. The date as text keeps its fraction of a second.
constexpr const char* cSqlArquivo =
    "SELECT MON$DATABASE_NAME, CAST(MON$CREATION_DATE AS VARCHAR(32)) FROM MON$DATABASE";

}  // namespace

TArquivoBanco lerArquivoBanco(TTrivoTransaction& transacao)
{
    const std::unique_ptr<TTrivoDataSet> ds = TDatasetUtil::openSQL(transacao, cSqlArquivo);
    return TArquivoBanco{ds->getField(0).getAsString(), ds->getField(1).getAsString()};
}
