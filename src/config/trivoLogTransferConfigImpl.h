/*
 * Holds the log-transfer section in memory; a new object starts with intervalo 60 and ciclo 1000.
 */
#pragma once

#include "trivoLogTransferConfig.h"

class TTrivoLogTransferConfig : public ITrivoLogTransferConfig {
public:
    int getIntervalo() const override;
    void setIntervalo(int Value) override;
    int getCiclo() const override;
    void setCiclo(int Value) override;

private:
    int Fintervalo = 60;
    int Fciclo = 1000;
};
