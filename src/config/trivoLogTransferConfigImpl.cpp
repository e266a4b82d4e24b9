/*
 * Plain field access for the log-transfer section: each getter returns its field, each setter
 * overwrites it unchecked.
 */
#include "trivoLogTransferConfigImpl.h"

int TTrivoLogTransferConfig::getIntervalo() const { return Fintervalo; }
void TTrivoLogTransferConfig::setIntervalo(int Value) { Fintervalo = Value; }
int TTrivoLogTransferConfig::getCiclo() const { return Fciclo; }
void TTrivoLogTransferConfig::setCiclo(int Value) { Fciclo = Value; }
