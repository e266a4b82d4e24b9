/*
 * In-memory implementation of ITrivoUpdateToolConf, filled and read by TTrivoUpdateToolConfXML.
 * The schedule is held by value and exposed by reference, so callers can edit it directly; the
 * order is whatever they leave until ordenarHorarios runs.
 */
#pragma once

#include <string>

#include "trivoUpdateToolConf.h"

// A new section holds port 0, empty texts and an empty schedule.
class TTrivoUpdateToolConf : public ITrivoUpdateToolConf {
public:
    TListaHoras& gethorarios() override;
    const TListaHoras& gethorarios() const override;
    int getportaMonitor() const override;
    std::string geturlDownload() const override;
    std::string geturlServico() const override;
    void sethorarios(const TListaHoras& Value) override;
    void setportaMonitor(int Value) override;
    void seturlDownload(const std::string& Value) override;
    void seturlServico(const std::string& Value) override;
    std::string getServidor() const override;
    void setServidor(const std::string& Value) override;
    void ordenarHorarios() override;

private:
    std::string FurlServico;
    std::string FurlDownload;
    int FportaMonitor = 0;
    std::string Fservidor;
    // Not kept sorted: stays in the order it was set or read.
    TListaHoras Fhorarios;
};
