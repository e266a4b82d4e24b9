#pragma once

#include <bitset>
#include <cstddef>
#include <initializer_list>
#include <memory>

// Weekdays, Monday first (ordinals 0 to 6).
enum class TDias { Segunda, Terca, Quarta, Quinta, Sexta, Sabado, Domingo };
constexpr TDias cTodosDias[] = {TDias::Segunda, TDias::Terca,  TDias::Quarta, TDias::Quinta,
                                TDias::Sexta,   TDias::Sabado, TDias::Domingo};

// A set of weekdays: seven flags in the order of TDias.
class TSetDias {
public:
    TSetDias() = default;
    TSetDias(std::initializer_list<TDias> dias)
    {
        for (const TDias dia : dias) incluir(dia);
    }
    bool contem(TDias dia) const { return FDias.test(indice(dia)); }
    void incluir(TDias dia) { FDias.set(indice(dia)); }
    void excluir(TDias dia) { FDias.reset(indice(dia)); }
    bool vazio() const { return FDias.none(); }
    bool operator==(const TSetDias& outro) const { return FDias == outro.FDias; }

private:
    static std::size_t indice(TDias dia) { return static_cast<std::size_t>(dia); }
    std::bitset<7> FDias;
};

// One run of the backup tool's schedule. hora is a time of day: the fraction of a day
// (0.5 = 12:00:00).
class ITrivoBackupToolHorario {
public:
    virtual ~ITrivoBackupToolHorario() = default;
    virtual bool getcompactar() const = 0;
    virtual TSetDias getdias() const = 0;
    virtual double gethora() const = 0;
    virtual bool getrestaurar() const = 0;
    virtual bool getsubstituir() const = 0;
    virtual void setcompactar(bool Value) = 0;
    virtual void setdias(const TSetDias& Value) = 0;
    virtual void sethora(double Value) = 0;
    virtual void setrestaurar(bool Value) = 0;
    virtual void setsubstituir(bool Value) = 0;
    // A new, independent entry with the same hour, flags and days.
    virtual std::shared_ptr<ITrivoBackupToolHorario> clone() const = 0;
};
