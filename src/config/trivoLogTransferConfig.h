#pragma once

// The suite's log-transfer section; held and stored for the suite's other programs.
class ITrivoLogTransferConfig {
public:
    virtual ~ITrivoLogTransferConfig() = default;
    virtual int getIntervalo() const = 0;
    virtual void setIntervalo(int Value) = 0;
    virtual int getCiclo() const = 0;
    virtual void setCiclo(int Value) = 0;
};
