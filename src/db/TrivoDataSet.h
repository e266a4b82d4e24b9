#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TrivoComponente.h"
#include "TrivoVariant.h"

class TDataSet;

// The data types of fields; the names are those of the suite's component library.
enum class TFieldType {
    ftUnknown,
    ftString,    // 8-bit text columns (CHAR, VARCHAR)
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftBoolean,
    ftFloat,
    ftBCD,       // fixed point (NUMERIC, DECIMAL), held as a double
    ftDate,
    ftTime,
    ftDateTime,
    ftMemo,      // text blobs
    ftBlob,      // binary blobs, held as a byte string
    ftAggregate  // computed over all records (TAggregateField)
};

// One column of a dataset. Reads and writes go to the dataset's current record; writes
// are allowed only while a record is being appended (insert state). A value written is
// converted to the field's type (an integer field stores "12" as 12); a value that does
// not convert throws std::runtime_error.
class TField {
public:
    TField(TDataSet& aDataSet, std::string aFieldName, TFieldType aDataType, int aSize = 0);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;
    virtual ~TField() = default;

    const std::string& getFieldName() const noexcept { return FFieldName; }
    TFieldType getDataType() const noexcept { return FDataType; }
    int getSize() const noexcept { return FSize; }  // characters of a text field, else 0
    TDataSet& getDataSet() const noexcept { return FDataSet; }

    // Null for SQL NULL; also Null when the dataset has no current record.
    virtual TVariant getValue() const;
    bool getIsNull() const { return getValue().isNull(); }
    // Null reads as 0, the empty text and 0.0 (date 1899-12-30).
    std::int32_t getAsInteger() const;
    std::string getAsString() const;
    TDateTime getAsDateTime() const;

    // Null or Empty store SQL NULL.
    virtual void setValue(const TVariant& valor);
    void setAsInteger(std::int32_t valor) { setValue(TVariant(valor)); }
    void setAsString(const std::string& valor) { setValue(TVariant(valor)); }

    // The value formatted by DisplayFormat (numbers and dates), or as text. Null gives the
    // empty text.
    std::string getDisplayText() const;

    // Formats of numeric and date fields: masks as in "#,##0.00", "0.00", "dd/mm/yyyy hh:nn:ss".
    bool getCurrency() const noexcept { return FCurrency; }
    void setCurrency(bool valor) noexcept { FCurrency = valor; }
    const std::string& getDisplayFormat() const noexcept { return FDisplayFormat; }
    void setDisplayFormat(std::string valor) { FDisplayFormat = std::move(valor); }
    const std::string& getEditFormat() const noexcept { return FEditFormat; }
    void setEditFormat(std::string valor) { FEditFormat = std::move(valor); }

    // A constant given to the field of every appended record: a number, or a text in
    // single quotes ("0", "'N'"). Empty means none.
    const std::string& getDefaultExpression() const noexcept { return FDefaultExpression; }
    void setDefaultExpression(std::string valor) { FDefaultExpression = std::move(valor); }

    // Position of the field's value in a record; -1 for computed fields.
    int getIndiceRegistro() const noexcept { return FIndiceRegistro; }
    void setIndiceRegistro(int indice) noexcept { FIndiceRegistro = indice; }

    // Converts a value to this field's type (Null and Empty give Null); throws when it cannot.
    TVariant converterParaTipo(const TVariant& valor) const;

private:
    TDataSet& FDataSet;
    std::string FFieldName;
    TFieldType FDataType;
    int FSize;
    int FIndiceRegistro = -1;
    bool FCurrency = false;
    std::string FDisplayFormat;
    std::string FEditFormat;
    std::string FDefaultExpression;
};

// Text field of 8-bit text columns. Its text is always converted between the connection's
// character set and UTF-8: transliteration cannot be turned off.
class TTrivoStringField : public TField {
public:
    TTrivoStringField(TDataSet& aDataSet, std::string aFieldName, int aSize);
    bool getTransliterate() const noexcept { return FTransliterate; }
    void setTransliterate(bool) noexcept { FTransliterate = true; }  // any value writes true

private:
    bool FTransliterate = true;
};

// A value computed over all records of the dataset. The only expression is
// "Sum(<field>)" (any case): the sum of the non-null values, Null when there are none.
// The value is Null while the field or its dataset's aggregates are inactive.
class TAggregateField : public TField {
public:
    // Throws std::runtime_error for an expression that is not Sum(<field>).
    TAggregateField(TDataSet& aDataSet, std::string aFieldName, const std::string& aExpression);
    bool getActive() const noexcept { return FActive; }
    void setActive(bool valor) noexcept { FActive = valor; }
    TVariant getValue() const override;
    void setValue(const TVariant& valor) override;  // throws: the value is computed

private:
    std::string FCampoSomado;
    bool FActive = true;
};

enum class TDataSetState { dsInactive, dsBrowse, dsInsert };

// A position in a dataset that survives appends and deletes of other records.
struct TBookmark {
    std::uint64_t id = 0;  // 0: no record
    bool operator==(const TBookmark&) const = default;
};

// The base of the suite's datasets: the records are all in memory, with a cursor over them.
// Navigation auto-posts a pending insert, as the component library does. Used by one
// thread at a time.
class TDataSet : public TComponent {
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;

    TDataSet();
    ~TDataSet() override;

    void Open();
    void Close();
    bool getActive() const noexcept { return FState != TDataSetState::dsInactive; }
    TDataSetState getState() const noexcept { return FState; }

    void First();
    void Next();
    bool Eof() const noexcept { return FEof; }
    bool IsEmpty() const noexcept { return FRegistros.empty() && FState != TDataSetState::dsInsert; }
    // Stored records; a record being appended is counted only once posted. 0 when closed.
    int RecordCount() const noexcept { return static_cast<int>(FRegistros.size()); }
    // 1-based number of the current record; 0 when there is none.
    int getRecNo() const noexcept;
    void setRecNo(int valor);

    // An empty bookmark when there is no current record. GotoBookmark throws when the
    // record is gone.
    TBookmark GetBookmark() const noexcept;
    void GotoBookmark(const TBookmark& bookmark);
    bool BookmarkValid(const TBookmark& bookmark) const noexcept;
    void FreeBookmark(TBookmark& bookmark) noexcept { bookmark = {}; }

    // Bound controls (OnDataChange) are not told of changes while disabled; the last
    // EnableControls tells them once. Nested calls count.
    void DisableControls() noexcept { ++FControlesDesabilitados; }
    void EnableControls();
    bool ControlsDisabled() const noexcept { return FControlesDesabilitados > 0; }

    // Throw std::runtime_error when the dataset is read-only, closed or in the wrong state.
    void Append();
    void Post();
    void Cancel();
    void Delete();

    int getFieldCount() const noexcept { return static_cast<int>(FFields.size()); }
    TField& getField(int indice) const;
    // Names compare without regard to case. FieldByName throws when there is no such field.
    TField& FieldByName(const std::string& nome) const;
    TField* FindField(const std::string& nome) const noexcept;

    void setAfterOpen(TDataSetNotifyEvent evento) { FAfterOpen = std::move(evento); }
    void setBeforePost(TDataSetNotifyEvent evento) { FBeforePost = std::move(evento); }
    void setAfterPost(TDataSetNotifyEvent evento) { FAfterPost = std::move(evento); }
    // After every change of the current record: open, navigation, append, delete.
    void setAfterScroll(TDataSetNotifyEvent evento) { FAfterScroll = std::move(evento); }
    // The bound controls' hook: any change of data or position while controls are enabled.
    void setOnDataChange(TDataSetNotifyEvent evento) { FOnDataChange = std::move(evento); }

    // The value of the current record (or of the record being appended) at a record index;
    // Null when there is none. Used by TField.
    const TVariant& valorCorrente(int indiceRegistro) const;
    void gravarValorCorrente(int indiceRegistro, TVariant valor);
    // Every stored record's value at one index, for aggregates.
    std::vector<TVariant> valoresColuna(int indiceRegistro) const;

protected:
    struct TRegistro {
        std::uint64_t id;
        std::vector<TVariant> valores;
    };

    // Creates the fields (when they are made at opening) and loads the records.
    virtual void InternalOpen() = 0;
    // Drops the records; a dataset whose fields are made at opening drops them too.
    virtual void InternalClose();
    // Runs AfterOpen; derived datasets add their own processing after it.
    virtual void DoAfterOpen();
    virtual bool podeModificar() const noexcept { return false; }

    TField& adicionarField(std::unique_ptr<TField> field);
    void removerFields() noexcept;
    void adicionarRegistro(std::vector<TVariant> valores);

private:
    void exigirAtivo() const;
    void exigirNavegacao();
    void posicionar(int indice, bool eof);
    void notificarScroll();
    void notificarDados();
    void aplicarValoresPadrao();

    std::vector<std::unique_ptr<TField>> FFields;
    std::vector<TRegistro> FRegistros;
    int FQuantidadeValores = 0;
    std::uint64_t FProximoId = 1;
    int FAtual = -1;  // index of the current record; -1 when empty
    bool FEof = true;
    TDataSetState FState = TDataSetState::dsInactive;
    std::vector<TVariant> FBufferEdicao;
    int FAnteriorAoAppend = -1;
    int FControlesDesabilitados = 0;
    TDataSetNotifyEvent FAfterOpen;
    TDataSetNotifyEvent FBeforePost;
    TDataSetNotifyEvent FAfterPost;
    TDataSetNotifyEvent FAfterScroll;
    TDataSetNotifyEvent FOnDataChange;
};

// The suite's in-memory dataset. Its fields are declared before CreateDataSet and live
// with the component; CreateDataSet opens it empty; records are appended, posted
// and deleted in memory. Closing drops the records and keeps the fields.
class TTrivoClientDataSet : public TDataSet {
public:
    TTrivoClientDataSet() = default;

    // Declare fields while closed; throw when open or when the name is taken.
    // A text field (ftString) is a TTrivoStringField of aSize characters.
    TField& adicionarCampo(const std::string& nome, TFieldType tipo, int tamanho = 0);
    TAggregateField& adicionarAgregado(const std::string& nome, const std::string& expressao);

    void CreateDataSet();  // opens with no records

    // Aggregate fields compute only while this is true (the default is false).
    bool getAggregatesActive() const noexcept { return FAggregatesActive; }
    void setAggregatesActive(bool valor) noexcept { FAggregatesActive = valor; }

protected:
    void InternalOpen() override;
    bool podeModificar() const noexcept override { return true; }

private:
    bool FAggregatesActive = false;
};
