#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "untDataHora.h"

// The kinds a TVariant can hold. Empty is "never assigned"; Null is SQL NULL.
enum class TTipoVariant { Empty, Null, Integer, Int64, Double, String, DateTime, Boolean, Array };

// The value type of parameters, field values and query results: a small Delphi-like
// variant. Text is UTF-8. A date-time is the suite's TDateTime and keeps its own kind, so
// that it is not confused with a double.
//
// The conversions (asInteger, asString, ...) follow the standard variant rules: Empty
// converts to 0, the empty text or false; Null and arrays convert to nothing and throw
// std::runtime_error, as does a text that is not a number or a value out of range.
class TVariant {
public:
    TVariant() = default;  // Empty
    TVariant(std::int32_t valor) : FValor(valor) {}
    TVariant(std::int64_t valor) : FValor(valor) {}
    TVariant(double valor) : FValor(valor) {}
    TVariant(bool valor) : FValor(valor) {}
    TVariant(std::string valor) : FValor(std::move(valor)) {}
    TVariant(const char* valor) : FValor(std::string(valor)) {}
    TVariant(std::vector<TVariant> valores) : FValor(std::move(valores)) {}

    static TVariant Null();
    static TVariant dataHora(TDateTime valor);
    // A zero-based array of count Empty elements (VarArrayCreate([0, count - 1])).
    static TVariant array(std::size_t count);

    TTipoVariant getTipo() const noexcept;
    bool isNull() const noexcept;
    bool isEmpty() const noexcept;
    bool isNullOrEmpty() const noexcept { return isNull() || isEmpty(); }
    bool isArray() const noexcept;

    // Throw std::runtime_error when the value does not convert (see the class comment).
    std::int32_t asInteger() const;  // doubles round half to even, true is -1
    std::int64_t asInt64() const;
    double asDouble() const;
    std::string asString() const;  // doubles in shortest form, dates dd/mm/yyyy[ hh:nn:ss]
    TDateTime asDateTime() const;
    // The text held, without a copy (a large text column); nullptr for any other kind.
    const std::string* getTexto() const noexcept { return std::get_if<std::string>(&FValor); }  // texts in dd/mm/yyyy[ hh:nn[:ss]] or yyyy-mm-dd[Thh:nn:ss]
    bool asBoolean() const;        // numbers: non-zero; texts: "true"/"false" in any case, or numbers

    // The elements of an array; throws for any other kind.
    const std::vector<TVariant>& asArray() const;
    std::vector<TVariant>& asArray();

    // Same kind and same value (arrays element by element); Empty and Null equal only themselves.
    bool operator==(const TVariant& outro) const;

    // The kind's name for messages: "Empty", "Null", "Integer", "Int64", "Double", "String",
    // "Date", "Boolean", "Array".
    static const char* nomeTipo(TTipoVariant tipo) noexcept;

private:
    struct TVazio {
        bool operator==(const TVazio&) const = default;
    };
    struct TNulo {
        bool operator==(const TNulo&) const = default;
    };
    struct TData {
        TDateTime valor;
        bool operator==(const TData&) const = default;
    };
    using TValor = std::variant<TVazio, TNulo, std::int32_t, std::int64_t, double, std::string, TData, bool,
                                std::vector<TVariant>>;
    explicit TVariant(TValor valor) : FValor(std::move(valor)) {}
    std::int64_t inteiro(const char* para) const;  // asInt64 naming the target type in errors

    TValor FValor;
};

// For messages and test output: the kind and the value, e.g. Integer(7), Null, Array[Integer(1), Null].
std::ostream& operator<<(std::ostream& saida, const TVariant& valor);
