#pragma once

#include <mutex>
#include <string>
#include <vector>

// The secrets of an installation (passwords, the token of a URL) that no line a person reads
// may carry: whatever passes ocultar has each of them replaced by "***". A net under the
// messages, which are written not to hold them in the first place. Secrets shorter than
// cMinimo are not masked: hiding every "1" or "ab" of every line would leave nothing
// readable. Shared by std::shared_ptr; any thread may call.
class TSegredos {
public:
    static constexpr std::size_t cMinimo = 4;
    static constexpr const char* cMascara = "***";

    // Adds one; an empty or short one, or one already known, changes nothing. A secret once
    // registered stays: a line about the old settings may still be written after a reload.
    void registrar(const std::string& segredo);
    void registrar(const std::vector<std::string>& segredos);
    std::string ocultar(std::string texto) const;

private:
    mutable std::mutex FTrava;
    std::vector<std::string> FSegredos;  // longest first, so that a longer one is masked whole
};
