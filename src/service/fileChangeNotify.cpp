#include "fileChangeNotify.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {
constexpr std::chrono::milliseconds cIntervaloVerificacao{100};
}

TFileChangNotify::TFileChangNotify(std::string aFileName, TOnChange aOnChange)
    : FFileName(std::move(aFileName)), FOnChange(std::move(aOnChange))
{
}

TFileChangNotify::~TFileChangNotify()
{
    terminate();
    waitFor();
}

void TFileChangNotify::Execute()
{
    // A missing file throws out of here and ends the thread without a word: later
    // changes of the file go unnoticed until the service restarts.
    FLastChange = lerUltimaEscrita();
    while (!getTerminated()) {
        const TDateTime ultimaEscrita = lerUltimaEscrita();
        if (ultimaEscrita != FLastChange) {
            // Stored first: a change whose handler fails is not signalled again.
            FLastChange = ultimaEscrita;
            notificar();
        }
        dormir(cIntervaloVerificacao);
    }
}

void TFileChangNotify::notificar()
{
    try {
        if (FOnChange) FOnChange(*this);
    } catch (...) {
        // A reload that fails leaves the running work as it is; the next change retries.
    }
}

TDateTime TFileChangNotify::lerUltimaEscrita() const
{
    // Converted with the offset in force now, so a change of daylight-saving time reads as a change.
    return dataHora::fromFileTime(fs::last_write_time(FFileName));
}
