/*
 * Implements an in-memory dataset whose records are vectors of TVariant, with a cursor and a state
 * machine that moves between inactive, browse and insert. A TField holds no value of its own: it
 * reads and writes through its dataset, using its record index, into either the current stored
 * record or the insert buffer, and converts each value to its own type. A TAggregateField has no
 * slot in a record and sums one column over the stored records. Navigation first posts any pending
 * insert. Changes then fire AfterScroll, followed by OnDataChange, which is held back while
 * controls are disabled. TTrivoClientDataSet declares its fields while closed, and CreateDataSet
 * reopens it empty.
 */
#include "TrivoDataSet.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

#include "TrivoFormato.h"

namespace {

// Compares the names one byte at a time with toupper, so names of different lengths never match
// and "codigo" matches "CODIGO".
bool mesmoNome(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::toupper(x) == std::toupper(y);
           });
}

bool ehNumerico(TFieldType tipo)
{
    return tipo == TFieldType::ftSmallint || tipo == TFieldType::ftInteger || tipo == TFieldType::ftLargeint ||
           tipo == TFieldType::ftFloat || tipo == TFieldType::ftBCD || tipo == TFieldType::ftAggregate;
}

bool ehData(TFieldType tipo)
{
    return tipo == TFieldType::ftDate || tipo == TFieldType::ftTime || tipo == TFieldType::ftDateTime;
}

// A mask applies only to date types and to numeric types, ftAggregate included. Any other type, or
// an empty mask, falls back to the variant's own text, and a Null or Empty value gives the empty
// text.
std::string formatar(const TVariant& valor, TFieldType tipo, const std::string& mascara)
{
    if (valor.isNullOrEmpty()) return {};
    if (!mascara.empty() && ehData(tipo)) return formatarDataHora(mascara, valor.asDateTime());
    if (!mascara.empty() && ehNumerico(tipo)) return formatarFloat(mascara, valor.asDouble());
    return valor.asString();
}

// "0", "-1,5" or "'N'": the constant of a default expression, as a variant.
TVariant constanteDaExpressao(const std::string& expressao)
{
    // Only a value wrapped in quotes on both sides is unquoted, so "'N'" gives the text N. Any
    // other text, such as a number, stays text, and the field's converterParaTipo converts it
    // later.
    if (expressao.size() >= 2 && expressao.front() == '\'' && expressao.back() == '\'') {
        return TVariant(expressao.substr(1, expressao.size() - 2));
    }
    return TVariant(expressao);
}

// All whitespace is stripped first, including whitespace inside the name, so " sum( Valor ) "
// gives "Valor". The size check rejects "SUM()", because it needs at least one character between
// the parentheses.
std::string campoDaSoma(const std::string& expressao)
{
    std::string texto;
    for (const char c : expressao) {
        if (!std::isspace(static_cast<unsigned char>(c))) texto.push_back(c);
    }
    if (texto.size() > 5 && mesmoNome(texto.substr(0, 4), "SUM(") && texto.back() == ')') {
        return texto.substr(4, texto.size() - 5);
    }
    throw std::runtime_error("Expressão de agregado não suportada: " + expressao);
}

// valorCorrente returns a reference, so the Null it gives for a missing record has to outlive the
// call.
const TVariant cNulo = TVariant::Null();

}  // namespace

// ---------------------------------------------------------------- TField

TField::TField(TDataSet& aDataSet, std::string aFieldName, TFieldType aDataType, int aSize)
    : FDataSet(aDataSet), FFieldName(std::move(aFieldName)), FDataType(aDataType), FSize(aSize)
{
}

TVariant TField::getValue() const
{
    return FDataSet.valorCorrente(FIndiceRegistro);
}

std::int32_t TField::getAsInteger() const
{
    const TVariant valor = getValue();
    // Null reads as 0 here. The header maps it to 0.0 for dates and to empty text for strings in
    // the same way.
    return valor.isNull() ? 0 : valor.asInteger();
}

std::string TField::getAsString() const
{
    const TVariant valor = getValue();
    return valor.isNull() ? std::string() : valor.asString();
}

TDateTime TField::getAsDateTime() const
{
    const TVariant valor = getValue();
    return valor.isNull() ? 0 : valor.asDateTime();
}

void TField::setValue(const TVariant& valor)
{
    // The conversion runs before the write, so a value that does not convert throws and leaves the
    // insert buffer untouched. The dataset itself rejects the write outside insert state.
    FDataSet.gravarValorCorrente(FIndiceRegistro, converterParaTipo(valor));
}

std::string TField::getDisplayText() const
{
    return formatar(getValue(), FDataType, FDisplayFormat);
}

TVariant TField::converterParaTipo(const TVariant& valor) const
{
    if (valor.isNullOrEmpty()) return TVariant::Null();
    switch (FDataType) {
    case TFieldType::ftString:
    case TFieldType::ftMemo:
    case TFieldType::ftBlob: return TVariant(valor.asString());
    case TFieldType::ftSmallint: {
        const std::int32_t inteiro = valor.asInteger();
        // The check keeps smallints within -32768..32767, so 40000 throws. The value is then
        // stored as a 32-bit integer variant.
        if (inteiro < std::numeric_limits<std::int16_t>::min() || inteiro > std::numeric_limits<std::int16_t>::max()) {
            throw std::runtime_error("Valor fora dos limites do campo " + FFieldName + ": " + std::to_string(inteiro));
        }
        return TVariant(inteiro);
    }
    case TFieldType::ftInteger: return TVariant(valor.asInteger());
    case TFieldType::ftLargeint: return TVariant(valor.asInt64());
    case TFieldType::ftBoolean: return TVariant(valor.asBoolean());
    case TFieldType::ftFloat:
    case TFieldType::ftBCD: return TVariant(valor.asDouble());
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: return TVariant::dataHora(valor.asDateTime());
    // ftUnknown and ftAggregate keep the value exactly as given.
    default: return valor;
    }
}

TTrivoStringField::TTrivoStringField(TDataSet& aDataSet, std::string aFieldName, int aSize)
    : TField(aDataSet, std::move(aFieldName), TFieldType::ftString, aSize)
{
}

TAggregateField::TAggregateField(TDataSet& aDataSet, std::string aFieldName, const std::string& aExpression)
    : TField(aDataSet, std::move(aFieldName), TFieldType::ftAggregate),
      FCampoSomado(campoDaSoma(aExpression))
{
}

TVariant TAggregateField::getValue() const
{
    // Only a client dataset has the AggregatesActive switch. Other datasets check only the field's
    // own flag and whether the dataset is open.
    const auto* clientes = dynamic_cast<const TTrivoClientDataSet*>(&getDataSet());
    if (!FActive || !getDataSet().getActive() || (clientes && !clientes->getAggregatesActive())) {
        return TVariant::Null();
    }
    // The summed field is looked up by name on every read, so a missing name throws here rather
    // than at construction.
    const TField& campo = getDataSet().FieldByName(FCampoSomado);
    bool inteiro = true;
    std::int64_t somaInteira = 0;
    double somaReal = 0;
    bool algum = false;
    // valoresColuna covers stored records only, so a record being appended counts only once it is
    // posted.
    for (const TVariant& valor : getDataSet().valoresColuna(campo.getIndiceRegistro())) {
        if (valor.isNullOrEmpty()) continue;
        algum = true;
        const TTipoVariant tipo = valor.getTipo();
        // Integer-typed values are also summed exactly in int64, and any other type switches the
        // result to the double sum. For example, 2 and 3 give the Int64 5, while 2 and 1.5 give
        // 3.5.
        if (tipo == TTipoVariant::Integer || tipo == TTipoVariant::Int64) somaInteira += valor.asInt64();
        else inteiro = false;
        somaReal += valor.asDouble();
    }
    if (!algum) return TVariant::Null();
    return inteiro ? TVariant(somaInteira) : TVariant(somaReal);
}

void TAggregateField::setValue(const TVariant&)
{
    throw std::runtime_error("O campo " + getFieldName() + " é calculado e não pode ser alterado");
}

// ---------------------------------------------------------------- TDataSet

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() = default;

void TDataSet::Open()
{
    if (getActive()) return;
    try {
        // If loading fails, InternalClose drops anything partly loaded, and the state stays
        // dsInactive before the exception is rethrown.
        InternalOpen();
    } catch (...) {
        InternalClose();
        throw;
    }
    FState = TDataSetState::dsBrowse;
    // The cursor starts on the first record. An empty dataset opens with no current record and
    // with Eof set.
    posicionar(FRegistros.empty() ? -1 : 0, FRegistros.empty());
    DoAfterOpen();
    notificarScroll();
    notificarDados();
}

void TDataSet::Close()
{
    if (!getActive()) return;
    InternalClose();
    FBufferEdicao.clear();
    FState = TDataSetState::dsInactive;
    posicionar(-1, true);
    notificarDados();
}

void TDataSet::InternalClose()
{
    FRegistros.clear();
}

void TDataSet::DoAfterOpen()
{
    if (FAfterOpen) FAfterOpen(*this);
}

void TDataSet::First()
{
    exigirNavegacao();
    posicionar(FRegistros.empty() ? -1 : 0, FRegistros.empty());
    notificarScroll();
}

void TDataSet::Next()
{
    exigirNavegacao();
    // At the last record the cursor stays put and only Eof is set, so no scroll event fires.
    if (FAtual + 1 < static_cast<int>(FRegistros.size())) {
        posicionar(FAtual + 1, false);
        notificarScroll();
    } else {
        FEof = true;
    }
}

int TDataSet::getRecNo() const noexcept
{
    if (FState == TDataSetState::dsInsert || FAtual < 0) return 0;
    return FAtual + 1;
}

void TDataSet::setRecNo(int valor)
{
    exigirNavegacao();
    // The record number is 1-based, so 1..RecordCount maps to indices 0..RecordCount-1.
    if (valor < 1 || valor > static_cast<int>(FRegistros.size())) {
        throw std::runtime_error("Número de registro fora dos limites: " + std::to_string(valor));
    }
    posicionar(valor - 1, false);
    notificarScroll();
}

TBookmark TDataSet::GetBookmark() const noexcept
{
    if (FState == TDataSetState::dsInsert || FAtual < 0) return {};
    return {FRegistros[static_cast<std::size_t>(FAtual)].id};
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) const noexcept
{
    // Ids start at 1 and are never reused, so a bookmark of a deleted record never matches a later
    // record.
    return bookmark.id != 0 && std::any_of(FRegistros.begin(), FRegistros.end(),
                                           [&bookmark](const TRegistro& r) { return r.id == bookmark.id; });
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    exigirNavegacao();
    const auto registro = std::find_if(FRegistros.begin(), FRegistros.end(),
                                       [&bookmark](const TRegistro& r) { return r.id == bookmark.id; });
    if (bookmark.id == 0 || registro == FRegistros.end()) throw std::runtime_error("Registro não encontrado");
    posicionar(static_cast<int>(registro - FRegistros.begin()), false);
    notificarScroll();
}

void TDataSet::EnableControls()
{
    // A call that has no matching DisableControls is ignored. OnDataChange fires only when the
    // count drops back to zero.
    if (FControlesDesabilitados == 0) return;
    if (--FControlesDesabilitados == 0) notificarDados();
}

void TDataSet::Append()
{
    if (!podeModificar()) throw std::runtime_error("O conjunto de dados é somente leitura");
    // Calling Append during an insert posts the pending record first, through exigirNavegacao.
    exigirNavegacao();
    // The previous position is saved so that Cancel can return the cursor to it.
    FAnteriorAoAppend = FAtual;
    FBufferEdicao.assign(static_cast<std::size_t>(FQuantidadeValores), TVariant::Null());
    FState = TDataSetState::dsInsert;
    aplicarValoresPadrao();
    // The cursor index is kept, but Eof is set. getRecNo and GetBookmark report no record while in
    // insert state.
    posicionar(FAtual, true);
    notificarScroll();
    notificarDados();
}

void TDataSet::Post()
{
    if (FState != TDataSetState::dsInsert) throw std::runtime_error("O conjunto de dados não está em inserção");
    if (FBeforePost) FBeforePost(*this);  // may throw: the record stays in insertion
    // A new id comes from the counter, which only grows, and the buffer moves into the stored
    // record. The posted record becomes the current one.
    FRegistros.push_back({FProximoId++, std::move(FBufferEdicao)});
    FAtual = static_cast<int>(FRegistros.size()) - 1;
    FBufferEdicao.clear();
    FState = TDataSetState::dsBrowse;
    FEof = false;
    if (FAfterPost) FAfterPost(*this);
    notificarDados();
}

void TDataSet::Cancel()
{
    if (FState != TDataSetState::dsInsert) return;
    FBufferEdicao.clear();
    FState = TDataSetState::dsBrowse;
    // Cancel returns to the saved position, or to no record when the dataset was empty before
    // Append.
    posicionar(FAnteriorAoAppend, FAnteriorAoAppend < 0);
    notificarScroll();
    notificarDados();
}

void TDataSet::Delete()
{
    exigirAtivo();
    if (FState == TDataSetState::dsInsert) {
        // Deleting while inserting discards the unposted record and stores nothing.
        Cancel();
        return;
    }
    if (!podeModificar()) throw std::runtime_error("O conjunto de dados é somente leitura");
    if (FAtual < 0) throw std::runtime_error("Não há registro para excluir");
    FBufferEdicao.clear();
    FState = TDataSetState::dsBrowse;
    FRegistros.erase(FRegistros.begin() + FAtual);
    const int ultimo = static_cast<int>(FRegistros.size()) - 1;
    // The cursor stays on the same index, which is now the next record, or moves back to the new
    // last one. With 3 records, deleting index 2 leaves the cursor at 1. Deleting the only record
    // gives -1 and sets Eof.
    posicionar(std::min(FAtual, ultimo), FRegistros.empty());
    notificarScroll();
    notificarDados();
}

TField& TDataSet::getField(int indice) const
{
    if (indice < 0 || indice >= getFieldCount()) {
        throw std::runtime_error("Índice de campo fora dos limites: " + std::to_string(indice));
    }
    return *FFields[static_cast<std::size_t>(indice)];
}

TField& TDataSet::FieldByName(const std::string& nome) const
{
    TField* campo = FindField(nome);
    if (!campo) throw std::runtime_error("Campo '" + nome + "' não encontrado");
    return *campo;
}

TField* TDataSet::FindField(const std::string& nome) const noexcept
{
    for (const auto& campo : FFields) {
        // The search is linear, and it returns the first field whose name matches without regard
        // to case.
        if (mesmoNome(campo->getFieldName(), nome)) return campo.get();
    }
    return nullptr;
}

const TVariant& TDataSet::valorCorrente(int indiceRegistro) const
{
    if (indiceRegistro < 0) return cNulo;
    const auto indice = static_cast<std::size_t>(indiceRegistro);
    // In insert state the value comes from the edit buffer, which is sized to FQuantidadeValores
    // in Append.
    if (FState == TDataSetState::dsInsert) return FBufferEdicao.at(indice);
    if (FAtual < 0) return cNulo;
    return FRegistros[static_cast<std::size_t>(FAtual)].valores.at(indice);
}

void TDataSet::gravarValorCorrente(int indiceRegistro, TVariant valor)
{
    // Fields can be written only to a record being appended. Stored records cannot be edited in
    // place.
    if (FState != TDataSetState::dsInsert) throw std::runtime_error("O conjunto de dados não está em inserção");
    FBufferEdicao.at(static_cast<std::size_t>(indiceRegistro)) = std::move(valor);
    notificarDados();
}

std::vector<TVariant> TDataSet::valoresColuna(int indiceRegistro) const
{
    std::vector<TVariant> valores;
    valores.reserve(FRegistros.size());
    for (const TRegistro& registro : FRegistros) {
        // The values are copied, so the result stays valid after the records change.
        valores.push_back(registro.valores.at(static_cast<std::size_t>(indiceRegistro)));
    }
    return valores;
}

TField& TDataSet::adicionarField(std::unique_ptr<TField> field)
{
    if (FindField(field->getFieldName())) {
        throw std::runtime_error("Campo '" + field->getFieldName() + "' já existe");
    }
    // Aggregates take no slot in a record. Other fields get consecutive slots: with A, Total (an
    // aggregate) and B, A gets 0, Total gets -1, B gets 1, and records hold 2 values.
    if (field->getDataType() != TFieldType::ftAggregate) field->setIndiceRegistro(FQuantidadeValores++);
    FFields.push_back(std::move(field));
    return *FFields.back();
}

void TDataSet::removerFields() noexcept
{
    FFields.clear();
    FQuantidadeValores = 0;
}

void TDataSet::adicionarRegistro(std::vector<TVariant> valores)
{
    // Derived datasets use this while loading. It gives each record a fresh id and does not move
    // the cursor.
    FRegistros.push_back({FProximoId++, std::move(valores)});
}

void TDataSet::exigirAtivo() const
{
    if (!getActive()) throw std::runtime_error("Operação não permitida em um conjunto de dados fechado");
}

void TDataSet::exigirNavegacao()
{
    exigirAtivo();
    // Any state other than browse is insert here, because exigirAtivo has already rejected
    // inactive. A pending record is therefore posted, and BeforePost can throw out of navigation.
    if (FState != TDataSetState::dsBrowse) Post();
}

void TDataSet::posicionar(int indice, bool eof)
{
    FAtual = indice;
    FEof = eof;
}

void TDataSet::notificarScroll()
{
    // AfterScroll runs before the bound controls are told of the change.
    if (FAfterScroll) FAfterScroll(*this);
    notificarDados();
}

void TDataSet::notificarDados()
{
    if (FOnDataChange && FControlesDesabilitados == 0) FOnDataChange(*this);
}

void TDataSet::aplicarValoresPadrao()
{
    for (const auto& campo : FFields) {
        // Aggregates, whose index is -1, and fields with no default are skipped.
        if (campo->getIndiceRegistro() < 0 || campo->getDefaultExpression().empty()) continue;
        FBufferEdicao[static_cast<std::size_t>(campo->getIndiceRegistro())] =
            campo->converterParaTipo(constanteDaExpressao(campo->getDefaultExpression()));
    }
}

// ---------------------------------------------------------------- TTrivoClientDataSet

TField& TTrivoClientDataSet::adicionarCampo(const std::string& nome, TFieldType tipo, int tamanho)
{
    if (getActive()) throw std::runtime_error("Não é possível definir campos com o conjunto de dados aberto");
    // Text fields are made as TTrivoStringField, and every other type as a plain TField.
    if (tipo == TFieldType::ftString) return adicionarField(std::make_unique<TTrivoStringField>(*this, nome, tamanho));
    return adicionarField(std::make_unique<TField>(*this, nome, tipo, tamanho));
}

TAggregateField& TTrivoClientDataSet::adicionarAgregado(const std::string& nome, const std::string& expressao)
{
    if (getActive()) throw std::runtime_error("Não é possível definir campos com o conjunto de dados aberto");
    // The field added is the TAggregateField just made, so the downcast matches its real type.
    return static_cast<TAggregateField&>(adicionarField(std::make_unique<TAggregateField>(*this, nome, expressao)));
}

void TTrivoClientDataSet::CreateDataSet()
{
    // Closing drops the records but keeps the fields, so the reopened dataset is empty.
    Close();
    Open();
}

void TTrivoClientDataSet::InternalOpen()
{
    // Opening with no fields fails, and Open rolls back through InternalClose. No records are
    // loaded, because records come only from Append.
    if (getFieldCount() == 0) throw std::runtime_error("O conjunto de dados não tem campos definidos");
}
