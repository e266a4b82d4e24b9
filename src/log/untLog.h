#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "untDataHora.h"

// The log every thread of the service writes through. Implementations are shared by
// std::shared_ptr between threads and must be safe to call from any of them.
class ILog {
public:
    virtual ~ILog() = default;
    // Both raise std::runtime_error when the line cannot be recorded; the line is then lost.
    virtual void info(const std::string& msg) = 0;
    virtual void error(const std::string& msg) = 0;
    // An information line that ends an outage (a database back, uploads accepted again):
    // where errors also reach the journal, this line does too, so that the journal shows
    // both ends of each outage. Elsewhere an ordinary information line.
    virtual void recuperacao(const std::string& msg) { info(msg); }
};

// Discards everything.
class TLogNull final : public ILog {
public:
    void info(const std::string&) override {}
    void error(const std::string&) override {}
};

// Appends "dd/mm/yyyy hh:nn:ss (Info): msg" lines (CR LF, UTF-8, no BOM) to one file per
// day, <dir>/<base>_yyyy_mm_dd<ext>, and keeps only the five files of the newest
// last-write days. A message is always one line: its line breaks become " - ", and any other
// control character but tab shows as \xNN. A file is written only when it is a regular file
// of the user the process runs as, never through a symbolic link at its name. Error lines
// and recovery lines also go to stderr (for systemd's journal). One object is shared by the host, the
// supervisor and every worker:
// FCS makes each line (pruning, inner log, open, write, close) one indivisible step.
// No file stays open between lines.
class TLogFile final : public ILog {
public:
    using TRelogio = std::function<TDateTime()>;

    // aFileName must have a directory part (else std::runtime_error); the directory and
    // its parents are created here, and again by any write that finds them missing; a
    // failure to create them shows as that write's error. No file is opened. The inner log aLog receives every prefixed message via info.
    TLogFile(const std::string& aFileName, std::shared_ptr<ILog> aLog, bool incluirDataHora);
    TLogFile(const std::string& aFileName, bool incluirDataHora);
    explicit TLogFile(const std::string& aFileName);
    ~TLogFile() override;

    void info(const std::string& msg) override;
    void error(const std::string& msg) override;
    void recuperacao(const std::string& msg) override;

    // The local date-time source (dataHora::agora by default); tests set one to cross
    // midnight without waiting. It is read once for the file name and once for the line.
    void setRelogio(TRelogio aRelogio);

private:
    void escrever(const std::string& texto, const char* prioridadeJornal = nullptr);
    void criarDiretorioAusente() const;
    void apagarLogAntigos() const;
    std::string nomeArquivo(TDateTime agora) const;

    std::string FFileName;   // base name: no directory, no last extension
    std::string FPath;       // directory, ending in '/'
    std::string Fextensao;   // with its dot, or empty
    std::shared_ptr<ILog> FLog;
    std::mutex FCS;
    bool FIncluirDataHora;
    TRelogio FRelogio;
};
