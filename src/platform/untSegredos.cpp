/*
 * Keeps a deduplicated, mutex-guarded list of secrets sorted longest first and masks each one in
 * turn.
 */
#include "untSegredos.h"

#include <algorithm>

void TSegredos::registrar(const std::string& segredo)
{
    if (segredo.size() < cMinimo) return;
    std::lock_guard trava(FTrava);
    if (std::find(FSegredos.begin(), FSegredos.end(), segredo) != FSegredos.end()) return;
    FSegredos.push_back(segredo);
    // The stable sort keeps equal lengths in registration order. Longest first means "abcdef" is
    // masked whole before a shorter "abcd" could cut it.
    std::stable_sort(FSegredos.begin(), FSegredos.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void TSegredos::registrar(const std::vector<std::string>& segredos)
{
    for (const std::string& segredo : segredos) registrar(segredo);
}

std::string TSegredos::ocultar(std::string texto) const
{
    std::lock_guard trava(FTrava);
    for (const std::string& segredo : FSegredos) {
        const std::size_t mascara = std::char_traits<char>::length(cMascara);
        // The search resumes after the inserted mask, so text already masked is never searched
        // again.
        for (auto p = texto.find(segredo); p != std::string::npos; p = texto.find(segredo, p + mascara))
            texto.replace(p, segredo.size(), cMascara);
    }
    return texto;
}
