/*
 * Stores one backup schedule entry as plain fields, read and written through the
 * ITrivoBackupToolHorario accessors that the XML mapper uses to load and save it.
 */
#pragma once

#include <memory>

#include "trivoBackupToolHorario.h"

// A new entry runs at 00:00:00 from Monday to Friday with every flag false.
class TTrivoBackupToolHorario : public ITrivoBackupToolHorario {
public:
    bool getcompactar() const override;
    TSetDias getdias() const override;
    double gethora() const override;
    bool getrestaurar() const override;
    bool getsubstituir() const override;
    void setcompactar(bool Value) override;
    void setdias(const TSetDias& Value) override;
    void sethora(double Value) override;
    void setrestaurar(bool Value) override;
    void setsubstituir(bool Value) override;
    std::shared_ptr<ITrivoBackupToolHorario> clone() const override;

private:
    // Time of day as a double; the XML mapper reads it with TXmlUtil::readHora and writes it back
    // wrapped in THora.
    double Fhora = 0.0;
    bool Fcompactar = false;
    bool Frestaurar = false;
    bool Fsubstituir = false;
    TSetDias Fdias{TDias::Segunda, TDias::Terca, TDias::Quarta, TDias::Quinta, TDias::Sexta};
};
