#include "trivoBackupToolHorarioImpl.h"

bool TTrivoBackupToolHorario::getcompactar() const { return Fcompactar; }
TSetDias TTrivoBackupToolHorario::getdias() const { return Fdias; }
double TTrivoBackupToolHorario::gethora() const { return Fhora; }
bool TTrivoBackupToolHorario::getrestaurar() const { return Frestaurar; }
bool TTrivoBackupToolHorario::getsubstituir() const { return Fsubstituir; }
void TTrivoBackupToolHorario::setcompactar(bool Value) { Fcompactar = Value; }
void TTrivoBackupToolHorario::setdias(const TSetDias& Value) { Fdias = Value; }
void TTrivoBackupToolHorario::sethora(double Value) { Fhora = Value; }
void TTrivoBackupToolHorario::setrestaurar(bool Value) { Frestaurar = Value; }
void TTrivoBackupToolHorario::setsubstituir(bool Value) { Fsubstituir = Value; }

std::shared_ptr<ITrivoBackupToolHorario> TTrivoBackupToolHorario::clone() const
{
    auto copia = std::make_shared<TTrivoBackupToolHorario>();
    copia->sethora(Fhora);
    copia->setcompactar(Fcompactar);
    copia->setrestaurar(Frestaurar);
    copia->setsubstituir(Fsubstituir);
    copia->setdias(Fdias);
    return copia;
}
