// The database floor of a drain: only the SQL work that the service does for its rows, with
// no document and no upload. The same query, one UPDATE execution per row with the statement
// prepared once per block, one commit per block.
//   benchPisoSql <connection string> [rows]   (SYSDBA; the password is read from the server's file)
// With rows, it stops after the block that reaches that many.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <sys/resource.h>

#include "testFirebird.h"
#include "datasetUtil.h"

namespace {

int drenar(TTrivoDataBase& conexao, int maximo)
{
    TTrivoTransaction& transacao = conexao.criarComponente<TTrivoTransaction>();
    transacao.setDefaultDatabase(&conexao);
    int linhas = 0;
    for (;;) {
        const auto ds = TDatasetUtil::openSQL(transacao, "SELECT FIRST 500 * FROM LOGERROR WHERE IMPORTADO = 'N' ORDER BY ID");
        if (ds->IsEmpty()) break;
        {
            const auto marcar = TDatasetUtil::prepareSQL(transacao, "UPDATE LOGERROR SET IMPORTADO = 'S' WHERE ID = :ID");
            const TField& id = ds->FieldByName("ID");
            for (; !ds->Eof(); ds->Next()) {
                TDatasetUtil::executeSQL(*marcar, {TParametro::Create("ID", TVariant(id.getAsInteger()))});
                ++linhas;
            }
        }
        transacao.Commit();
        if (maximo > 0 && linhas >= maximo) break;
    }
    if (transacao.getActive()) transacao.Commit();
    return linhas;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "uso: benchPisoSql <banco> [linhas]\n");
        return 2;
    }
    try {
        const auto inicio = std::chrono::steady_clock::now();
        TTrivoDataBase conexao;
        conexao.setDatabaseName(argv[1]);
        conexao.setDBParamValue("user_name", "SYSDBA");
        conexao.setDBParamValue("password", testFirebird::senhaSysdba());
        conexao.setDBParamValue("lc_ctype", "UTF8");
        conexao.Open();
        const int linhas = drenar(conexao, argc == 3 ? std::atoi(argv[2]) : 0);
        const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        rusage uso{};
        ::getrusage(RUSAGE_SELF, &uso);
        const double cpu = static_cast<double>(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) +
                           static_cast<double>(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e6;
        std::printf("piso: %d linhas em %.3f s = %.0f linhas/s; cpu %.3f s\n", linhas, segundos, linhas / segundos, cpu);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchPisoSql: %s\n", e.what());
        return 1;
    }
}
