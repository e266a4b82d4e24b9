/*
 * Helpers that run SQL on a caller's transaction through query and dataset components, read
 * first-row results, walk datasets and rebind the components a container owns. Every SQL path
 * binds its values through setParametros, which turns Null and Empty into SQL NULL. The executeSQL
 * overloads funnel into executeSQLWithReturns, and getFirstResult opens its dataset through
 * openSQL before reading the row with valoresDaLinha. setDataBase and setTransaction first close
 * and roll back through fecharTudo, and only then change any component's connection or
 * transaction.
 */
#include "datasetUtil.h"

#include <exception>

namespace {

// Trims spaces, tabs, CR and LF at both ends; an all-blank text gives the empty text. Example: "
// x \n" has its first and last non-blank at index 2, so substr(2, 2 - 2 + 1) gives "x".
std::string aparar(const std::string& texto)
{
    const auto inicio = texto.find_first_not_of(" \t\r\n");
    if (inicio == std::string::npos) return {};
    return texto.substr(inicio, texto.find_last_not_of(" \t\r\n") - inicio + 1);
}

// Empty binds as Null too, so an unassigned value reaches the server as SQL NULL.
TVariant valorDeParametro(const TVariant& valor)
{
    return valor.isNullOrEmpty() ? TVariant::Null() : valor;
}

// The query's values of its current row: the value itself for one column, else an array.
TVariant valoresDaLinha(const TDataSet& ds)
{
    // A single column is returned unwrapped. Two columns give an array of two, with element i
    // holding field i.
    if (ds.getFieldCount() == 1) return ds.getField(0).getValue();
    TVariant resultado = TVariant::array(static_cast<std::size_t>(ds.getFieldCount()));
    for (int i = 0; i < ds.getFieldCount(); ++i) resultado.asArray()[static_cast<std::size_t>(i)] = ds.getField(i).getValue();
    return resultado;
}

// The dynamic_cast keeps only datasets and skips any other owned component.
template <class TAcao> void paraCadaDataSet(TComponent& container, TAcao acao)
{
    for (int i = 0; i < container.getComponentCount(); ++i) {
        if (auto* ds = dynamic_cast<TDataSet*>(&container.getComponent(i))) acao(*ds);
    }
}

void desfazerSeAtiva(TTrivoTransaction* transacao)
{
    // A null pointer or an inactive transaction is left alone.
    if (transacao && transacao->getActive()) transacao->Rollback();
}

bool pertenceA(const TTrivoTransaction* transacao, const TComponent& container)
{
    // Only a transaction that the container owns counts, so the rebinding helpers never roll back
    // a transaction that belongs elsewhere; a null transaction gives false.
    return transacao && transacao->getOwner() == &container;
}

// The first pass of setDataBase and setTransaction: nothing stays open on the old connection.
void fecharTudo(TComponent& container)
{
    // Every owned transaction is rolled back and every owned TTrivoDataSet is closed, whichever
    // transaction it uses.
    for (int i = 0; i < container.getComponentCount(); ++i) {
        TComponent& componente = container.getComponent(i);
        if (auto* transacao = dynamic_cast<TTrivoTransaction*>(&componente)) desfazerSeAtiva(transacao);
        else if (auto* ds = dynamic_cast<TTrivoDataSet*>(&componente)) ds->Close();
    }
}

}  // namespace

TParametro TParametro::Create(std::string aParametro, TVariant aValor)
{
    return {std::move(aParametro), std::move(aValor)};
}

TParametro TParametro::Create(std::string aParametro)
{
    return {std::move(aParametro), TVariant::Null()};
}

TParametro TDatasetUtil::createParametro(const std::string& parametro, const TVariant& valor)
{
    return TParametro::Create(parametro, valor);
}

TParametro TDatasetUtil::createParametro(const std::string& parametro)
{
    return TParametro::Create(parametro);
}

TParametro TDatasetUtil::createParametro(const char* parametro)
{
    return TParametro::Create(parametro);
}

TParametro TDatasetUtil::createParametro(const TVariant& valor)
{
    // The empty name makes setParametros bind this value by its position.
    return TParametro::Create(std::string(), valor);
}

void TDatasetUtil::setParametros(TParams& params, const std::vector<TParametro>& parametros)
{
    // The position is the index in parametros, with named elements counted. For {named ":A",
    // unnamed}, the unnamed value binds to params item 1, not item 0. The trimmed name only
    // chooses the rule; ParamByName gets the name untrimmed.
    for (std::size_t i = 0; i < parametros.size(); ++i) {
        const TParametro& parametro = parametros[i];
        // A named element binds by its name as written; the others by their own position in
        // the array, named elements counted.
        TParam& alvo = aparar(parametro.parametro).empty() ? params.getItem(static_cast<int>(i))
                                                            : params.ParamByName(parametro.parametro);
        alvo.setValue(valorDeParametro(parametro.valor));
    }
}

void TDatasetUtil::executeSQL(TTrivoTransaction& aTransaction, const std::string& SQL)
{
    // The result of executeSQLWithReturns is dropped, so statements with output also run through
    // here.
    executeSQL(aTransaction, SQL, std::vector<TParametro>{});
}

void TDatasetUtil::executeSQL(TTrivoTransaction& aTransaction, const std::string& SQL, const TParametro& parametro)
{
    executeSQL(aTransaction, SQL, std::vector<TParametro>{parametro});
}

void TDatasetUtil::executeSQL(TTrivoTransaction& aTransaction, const std::string& SQL,
                              const std::vector<TParametro>& parametros)
{
    executeSQLWithReturns(aTransaction, SQL, parametros);
}

std::unique_ptr<TTrivoQuery> TDatasetUtil::prepareSQL(TTrivoTransaction& aTransaction, const std::string& SQL)
{
    // Only prepared here; executeSQL(query, ...) binds new values on each run.
    auto query = std::make_unique<TTrivoQuery>();
    query->setTransaction(&aTransaction);
    query->setDatabase(aTransaction.getDefaultDatabase());
    query->setSQL(SQL);
    query->Prepare();
    return query;
}

void TDatasetUtil::executeSQL(TTrivoQuery& query, const std::vector<TParametro>& parametros)
{
    setParametros(query.getParams(), parametros);
    query.ExecQuery();
}

std::vector<TVariant> TDatasetUtil::executeSQLWithReturns(TTrivoTransaction& aTransaction, const std::string& SQL,
                                                          const TParametro& parametro)
{
    return executeSQLWithReturns(aTransaction, SQL, std::vector<TParametro>{parametro});
}

std::vector<TVariant> TDatasetUtil::executeSQLWithReturns(TTrivoTransaction& aTransaction, const std::string& SQL,
                                                          const std::vector<TParametro>& parametros)
{
    // The query lives on the stack and is freed on return or on a throw. Its outputs are read
    // field by field, so zero fields give an empty vector.
    TTrivoQuery query;
    query.setTransaction(&aTransaction);
    query.setDatabase(aTransaction.getDefaultDatabase());
    query.setSQL(SQL);
    setParametros(query.getParams(), parametros);
    query.ExecQuery();
    std::vector<TVariant> resultado;
    resultado.reserve(static_cast<std::size_t>(query.getFieldCount()));
    for (int i = 0; i < query.getFieldCount(); ++i) resultado.push_back(query.getFieldValue(i));
    return resultado;
}

std::unique_ptr<TTrivoDataSet> TDatasetUtil::openSQL(TTrivoTransaction& aTransaction, const std::string& SQL)
{
    return openSQL(aTransaction, SQL, std::vector<TParametro>{});
}

std::unique_ptr<TTrivoDataSet> TDatasetUtil::openSQL(TTrivoTransaction& aTransaction, const std::string& SQL,
                                                     const TParametro& parametro)
{
    return openSQL(aTransaction, SQL, std::vector<TParametro>{parametro});
}

std::unique_ptr<TTrivoDataSet> TDatasetUtil::openSQL(TTrivoTransaction& aTransaction, const std::string& SQL,
                                                     const std::vector<TParametro>& parametros)
{
    auto ds = std::make_unique<TTrivoDataSet>();  // freed by its owner if a step below throws
    TDataSetOptions opcoes = ds->getOptions();
    // Removing this option keeps the trailing blanks of fixed-length text, which
    // getSingleSqlResult trims by keeping the default options.
    opcoes.erase(TDataSetOption::poTrimCharFields);
    ds->setOptions(std::move(opcoes));
    ds->setTransaction(&aTransaction);
    ds->setDatabase(aTransaction.getDefaultDatabase());
    ds->setSelectSQL(SQL);
    setParametros(ds->getParams(), parametros);
    ds->Open();
    return ds;
}

TVariant TDatasetUtil::getFirstResult(TTrivoTransaction& aTransaction, const std::string& SQL,
                                      const TParametro& parametro)
{
    return getFirstResult(aTransaction, SQL, std::vector<TParametro>{parametro});
}

TVariant TDatasetUtil::getFirstResult(TTrivoTransaction& aTransaction, const std::string& SQL,
                                      const std::vector<TParametro>& parametros)
{
    const std::unique_ptr<TTrivoDataSet> ds = openSQL(aTransaction, SQL, parametros);
    // An empty result gives Null, whatever the number of columns.
    if (ds->IsEmpty()) return TVariant::Null();
    return valoresDaLinha(*ds);
}

TVariant TDatasetUtil::getSingleSqlResult(TTrivoTransaction& aTransaction, const std::string& SQL,
                                          const std::vector<TParametro>& parametros)
{
    // The default options are kept, and every element goes through ParamByName, even one with an
    // empty name. There is no IsEmpty check before reading the row.
    TTrivoDataSet ds;
    ds.setTransaction(&aTransaction);
    ds.setDatabase(aTransaction.getDefaultDatabase());
    ds.setSelectSQL(SQL);
    for (const TParametro& parametro : parametros) {
        ds.ParamByName(parametro.parametro).setValue(valorDeParametro(parametro.valor));
    }
    ds.Open();
    return valoresDaLinha(ds);
}

void TDatasetUtil::forEach(TDataSet& ds, const std::function<void()>& proc)
{
    // This proc never sets done, so every record is visited.
    forEach(ds, TProcDone([&proc](bool&) { proc(); }));
}

void TDatasetUtil::forEach(TDataSet& ds, const TProcDone& proc)
{
    // The bookmark is taken before the walk moves the current record, so it can be restored
    // afterwards.
    TBookmark marca = ds.GetBookmark();
    ds.DisableControls();
    std::exception_ptr erro;
    try {
        bool done = false;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            // done is read after proc returns, so the record on which it is set is still fully
            // processed.
            proc(done);
            if (done) break;
        }
    } catch (...) {
        // The error is held so that the bookmark is restored and the controls are re-enabled
        // before it is rethrown.
        erro = std::current_exception();
    }
    // Back to where the caller was, whatever happened; the first error wins.
    try {
        // When the marked record is no longer valid (for example, proc deleted it), the dataset
        // stays where the walk ended.
        if (ds.BookmarkValid(marca)) ds.GotoBookmark(marca);
    } catch (...) {
        if (!erro) erro = std::current_exception();
    }
    ds.FreeBookmark(marca);
    ds.EnableControls();
    if (erro) std::rethrow_exception(erro);
}

void TDatasetUtil::enableDataSetControls(TComponent& aContainer)
{
    paraCadaDataSet(aContainer, [](TDataSet& ds) { ds.EnableControls(); });
}

void TDatasetUtil::disableDataSetControls(TComponent& aContainer)
{
    paraCadaDataSet(aContainer, [](TDataSet& ds) { ds.DisableControls(); });
}

void TDatasetUtil::setDataBase(TTrivoDataBase& dataBase, TComponent& container)
{
    // Runs before any rebinding, so nothing stays open on the old connection while components
    // move.
    fecharTudo(container);
    for (int i = 0; i < container.getComponentCount(); ++i) {
        TComponent& componente = container.getComponent(i);
        if (auto* transacao = dynamic_cast<TTrivoTransaction*>(&componente)) {
            desfazerSeAtiva(transacao);
            // fecharTudo has already rolled this transaction back, so here only its default
            // database changes.
            transacao->setDefaultDatabase(&dataBase);
        } else if (auto* proc = dynamic_cast<TTrivoStoredProc*>(&componente)) {
            proc->setDatabase(&dataBase);
        } else if (auto* query = dynamic_cast<TTrivoQuery*>(&componente)) {
            // A query's transaction that the container does not own keeps its state; only the
            // query's database changes.
            if (pertenceA(query->getTransaction(), container)) desfazerSeAtiva(query->getTransaction());
            query->setDatabase(&dataBase);
        } else if (auto* ds = dynamic_cast<TTrivoDataSet*>(&componente)) {
            // A dataset on a foreign transaction was already closed by fecharTudo; its transaction
            // is not rolled back.
            if (pertenceA(ds->getTransaction(), container)) {
                ds->Close();
                desfazerSeAtiva(ds->getTransaction());
            }
            ds->setDatabase(&dataBase);
        }
    }
}

void TDatasetUtil::setTransaction(TTrivoTransaction& transaction, TComponent& container)
{
    fecharTudo(container);
    // Procedures, queries and datasets all take the given transaction's default database, so they
    // stay consistent with it. Owned transactions are only rolled back here and are not rebound.
    TTrivoDataBase* banco = transaction.getDefaultDatabase();
    for (int i = 0; i < container.getComponentCount(); ++i) {
        TComponent& componente = container.getComponent(i);
        if (auto* proc = dynamic_cast<TTrivoStoredProc*>(&componente)) {
            proc->setDatabase(banco);
            proc->setTransaction(&transaction);
        } else if (auto* query = dynamic_cast<TTrivoQuery*>(&componente)) {
            if (pertenceA(query->getTransaction(), container)) desfazerSeAtiva(query->getTransaction());
            query->setDatabase(banco);
            query->setTransaction(&transaction);
        } else if (auto* ds = dynamic_cast<TTrivoDataSet*>(&componente)) {
            if (pertenceA(ds->getTransaction(), container)) {
                ds->Close();
                desfazerSeAtiva(ds->getTransaction());
            }
            ds->setDatabase(banco);
            ds->setTransaction(&transaction);
        }
    }
}

std::string TDatasetUtil::getDisplayTextBoolean(const TField& Sender, bool displayText)
{
    // Without displayText the plain text is shown. Numeric fields mean yes only at 1, so 2 shows
    // the empty box. Text fields mean yes only at exactly "S" or "A", so "s" shows the empty box.
    if (!displayText) return Sender.getAsString();
    const TFieldType tipo = Sender.getDataType();
    const bool numerico = tipo == TFieldType::ftSmallint || tipo == TFieldType::ftInteger || tipo == TFieldType::ftBCD;
    const bool sim = numerico ? Sender.getAsInteger() == 1 : (Sender.getAsString() == "S" || Sender.getAsString() == "A");
    return sim ? "\xC3\xBE" : "\xC2\xA8";  // þ and ¨: the ticked and the empty box of Wingdings
}

std::int32_t variantToInteger(const TVariant& valor)
{
    // Empty also gives 0 through asInteger's rules; a non-numeric text or an array throws.
    return valor.isNull() ? 0 : valor.asInteger();
}

std::string variantToString(const TVariant& valor, const std::string& padrao)
{
    // Only Null gives padrao; Empty gives the empty text, not padrao.
    return valor.isNull() ? padrao : valor.asString();
}
