#pragma once

#include <string>
#include <vector>

// Times of day: fractions of a day (0.5 = 12:00:00).
using TListaHoras = std::vector<double>;

// The update tool's section; held and stored for the suite's other programs.
class ITrivoUpdateToolConf {
public:
    virtual ~ITrivoUpdateToolConf() = default;
    // The section's own list of times, not a copy.
    virtual TListaHoras& gethorarios() = 0;
    virtual const TListaHoras& gethorarios() const = 0;
    virtual int getportaMonitor() const = 0;
    virtual std::string geturlDownload() const = 0;
    virtual std::string geturlServico() const = 0;
    virtual void sethorarios(const TListaHoras& Value) = 0;
    virtual void setportaMonitor(int Value) = 0;
    virtual void seturlDownload(const std::string& Value) = 0;
    virtual void seturlServico(const std::string& Value) = 0;
    virtual std::string getServidor() const = 0;
    virtual void setServidor(const std::string& Value) = 0;
    // Ascending by the millisecond of the day.
    virtual void ordenarHorarios() = 0;
};
