#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class QApplication;
class TfrmValidaEmails;

// The Qt side of the program entry. Constructed and run on the main thread, which then owns
// the Qt application: it creates the application (on the offscreen platform when there is no
// display, so the service starts on a server without one) and the hidden e-mail list dialog
// that the service carries but never shows. One per process.
class TAplicacaoDialogos {
public:
    // Main thread only, before the service starts its threads: Qt may start threads of its own
    // here (they must inherit the blocked signal mask), and the process's C locale is briefly
    // changed and restored.
    TAplicacaoDialogos();
    ~TAplicacaoDialogos();
    TAplicacaoDialogos(const TAplicacaoDialogos&) = delete;
    TAplicacaoDialogos& operator=(const TAplicacaoDialogos&) = delete;

    // Runs Qt's event loop on the calling (main) thread until encerrar; returns at once when
    // encerrar came first.
    void executar();
    // Ends executar. Any thread, any time while this object exists, any number of times.
    void encerrar();

private:
    std::vector<std::string> FArgumentos;  // Qt keeps argc and argv for the application's life
    std::vector<char*> FArgv;
    int FArgc = 0;
    std::atomic<bool> FEncerrado{false};
    std::unique_ptr<QApplication> FAplicacao;
    std::unique_ptr<TfrmValidaEmails> FfrmValidaEmails;
};
