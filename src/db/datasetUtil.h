#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TrivoDB.h"
#include "TrivoVariant.h"

// One parameter of a statement: bound by name when parametro (trimmed) is not empty,
// otherwise by its position in the array. Null or Empty bind SQL NULL.
struct TParametro {
    std::string parametro;
    TVariant valor;

    static TParametro Create(std::string aParametro, TVariant aValor);
    static TParametro Create(std::string aParametro);  // value Null
};

// The walk's stop flag: forEach passes false; setting it true ends the walk after this record.
using TProcDone = std::function<void(bool& done)>;

// Class-level helpers to run SQL on a transaction. They never start, commit or roll back the
// transaction they are given (only setDataBase and setTransaction roll back), keep no state,
// and let every error of the client propagate after freeing what they created.
// The service calls executeSQL, prepareSQL and openSQL; the rest stays for the suite's programs.
class TDatasetUtil {
public:
    TDatasetUtil() = delete;

    static TParametro createParametro(const std::string& parametro, const TVariant& valor);
    static TParametro createParametro(const std::string& parametro);  // value Null
    static TParametro createParametro(const char* parametro);         // value Null
    static TParametro createParametro(const TVariant& valor);         // bound by position

    // Runs a statement; the transaction must be active.
    static void executeSQL(TTrivoTransaction& aTransaction, const std::string& SQL);
    static void executeSQL(TTrivoTransaction& aTransaction, const std::string& SQL, const TParametro& parametro);
    static void executeSQL(TTrivoTransaction& aTransaction, const std::string& SQL,
                           const std::vector<TParametro>& parametros);

    // For a statement run many times: prepare once, then run it with new values each time
    // (the same binding rules). The statement lives as long as the returned object and the
    // connection.
    static std::unique_ptr<TTrivoQuery> prepareSQL(TTrivoTransaction& aTransaction, const std::string& SQL);
    static void executeSQL(TTrivoQuery& query, const std::vector<TParametro>& parametros);

    // The output values of the statement (procedure outputs, RETURNING); empty without output.
    static std::vector<TVariant> executeSQLWithReturns(TTrivoTransaction& aTransaction, const std::string& SQL,
                                                       const TParametro& parametro);
    static std::vector<TVariant> executeSQLWithReturns(TTrivoTransaction& aTransaction, const std::string& SQL,
                                                       const std::vector<TParametro>& parametros);

    // The open dataset on its first row, fixed-length text with its trailing blanks. Starts
    // an inactive transaction.
    static std::unique_ptr<TTrivoDataSet> openSQL(TTrivoTransaction& aTransaction, const std::string& SQL);
    static std::unique_ptr<TTrivoDataSet> openSQL(TTrivoTransaction& aTransaction, const std::string& SQL,
                                                  const TParametro& parametro);
    static std::unique_ptr<TTrivoDataSet> openSQL(TTrivoTransaction& aTransaction, const std::string& SQL,
                                                  const std::vector<TParametro>& parametros);

    // Null without rows; the value itself for one column; else a zero-based array of the
    // first row's values (Null for SQL NULL).
    static TVariant getFirstResult(TTrivoTransaction& aTransaction, const std::string& SQL,
                                   const TParametro& parametro);
    static TVariant getFirstResult(TTrivoTransaction& aTransaction, const std::string& SQL,
                                   const std::vector<TParametro>& parametros);

    // Like getFirstResult but fixed-length text is trimmed, parameters bind by name only,
    // and without rows every value reads as Null.
    static TVariant getSingleSqlResult(TTrivoTransaction& aTransaction, const std::string& SQL,
                                       const std::vector<TParametro>& parametros);

    // Visits every record from the first, with the bound controls suspended, and returns to
    // the record that was current, also when proc throws.
    static void forEach(TDataSet& ds, const std::function<void()>& proc);
    static void forEach(TDataSet& ds, const TProcDone& proc);

    // Suspend or resume the bound controls of every dataset that the container owns.
    static void enableDataSetControls(TComponent& aContainer);
    static void disableDataSetControls(TComponent& aContainer);

    // Rebind every database component that the container owns to another connection or
    // transaction, rolling back the transactions that the container owns.
    static void setDataBase(TTrivoDataBase& dataBase, TComponent& container);
    static void setTransaction(TTrivoTransaction& transaction, TComponent& container);

    // For a field's get-text event: "þ" for a yes value, "¨" otherwise (Wingdings check boxes).
    static std::string getDisplayTextBoolean(const TField& Sender, bool displayText);

private:
    static void setParametros(TParams& params, const std::vector<TParametro>& parametros);
};

// Null gives 0, else the standard conversion (throws when the value does not convert).
std::int32_t variantToInteger(const TVariant& valor);
// Null gives padrao, else the standard conversion (Empty gives the empty text).
std::string variantToString(const TVariant& valor, const std::string& padrao);
