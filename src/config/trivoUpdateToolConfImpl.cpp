/*
 * Plain storage for the update tool's section, with two behaviours beyond field access:
 * sethorarios copies the given list, and ordenarHorarios sorts the held list in place by time of
 * day.
 */
#include "trivoUpdateToolConfImpl.h"

#include <algorithm>

#include "untHoraDoDia.h"

TListaHoras& TTrivoUpdateToolConf::gethorarios() { return Fhorarios; }
const TListaHoras& TTrivoUpdateToolConf::gethorarios() const { return Fhorarios; }
int TTrivoUpdateToolConf::getportaMonitor() const { return FportaMonitor; }
std::string TTrivoUpdateToolConf::geturlDownload() const { return FurlDownload; }
std::string TTrivoUpdateToolConf::geturlServico() const { return FurlServico; }

void TTrivoUpdateToolConf::sethorarios(const TListaHoras& Value)
{
    // Guards against self-assignment: gethorarios hands out the member itself, and the standard
    // forbids vector::assign from iterators into the same vector.
    if (&Value == &Fhorarios) return;
    Fhorarios.assign(Value.begin(), Value.end());
}

void TTrivoUpdateToolConf::setportaMonitor(int Value) { FportaMonitor = Value; }
void TTrivoUpdateToolConf::seturlDownload(const std::string& Value) { FurlDownload = Value; }
void TTrivoUpdateToolConf::seturlServico(const std::string& Value) { FurlServico = Value; }
std::string TTrivoUpdateToolConf::getServidor() const { return Fservidor; }
void TTrivoUpdateToolConf::setServidor(const std::string& Value) { Fservidor = Value; }

void TTrivoUpdateToolConf::ordenarHorarios()
{
    // stable_sort keeps equal times in their given order; comparar ignores the whole-day part, so
    // 1.25 and 0.25 (both 06:00:00) count as equal.
    std::stable_sort(Fhorarios.begin(), Fhorarios.end(),
                     [](double a, double b) { return horaDoDia::comparar(a, b) < 0; });
}
