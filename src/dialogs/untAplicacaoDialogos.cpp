#include "untAplicacaoDialogos.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QMetaObject>
#include <QtGlobal>

#include "untValidaEmails.h"

namespace {

bool definida(const char* variavel)
{
    const char* valor = std::getenv(variavel);
    return valor && *valor;
}

// The platform Qt is asked for, or empty for Qt's own choice. Without a display the service
// must still start, so it gets the offscreen platform; with one, offscreen is the fallback when
// the display cannot be reached. An explicit QT_QPA_PLATFORM is the user's choice.
std::string escolherPlataforma()
{
    if (definida("QT_QPA_PLATFORM")) return {};
    const bool x11 = definida("DISPLAY");
    const bool wayland = definida("WAYLAND_DISPLAY");
    if (!x11 && !wayland) return "offscreen";
    return std::string(wayland ? "wayland;" : "") + (x11 ? "xcb;" : "") + "offscreen";
}

QtMessageHandler GManipuladorAnterior = nullptr;

void somenteErrosGraves(QtMsgType tipo, const QMessageLogContext& contexto, const QString& mensagem)
{
    if (tipo != QtCriticalMsg && tipo != QtFatalMsg) return;
    if (GManipuladorAnterior) GManipuladorAnterior(tipo, contexto, mensagem);
    else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(tipo, contexto, mensagem)));
}

// Starting Qt on a server says what it is missing there (no runtime directory, a display that
// cannot be reached before the fallback): notes for a desktop, noise in the service's journal.
class TSilenciarAvisosQt {
public:
    TSilenciarAvisosQt() { GManipuladorAnterior = qInstallMessageHandler(somenteErrosGraves); }
    ~TSilenciarAvisosQt() { qInstallMessageHandler(GManipuladorAnterior); }
    TSilenciarAvisosQt(const TSilenciarAvisosQt&) = delete;
    TSilenciarAvisosQt& operator=(const TSilenciarAvisosQt&) = delete;
};

}  // namespace

TAplicacaoDialogos::TAplicacaoDialogos()
{
    // Qt gets a command line of its own: the service's switches are not Qt's business.
    FArgumentos.emplace_back("TrivoLogErrorTransfer");
    if (const std::string plataforma = escolherPlataforma(); !plataforma.empty()) {
        FArgumentos.emplace_back("-platform");
        FArgumentos.push_back(plataforma);
    }
    for (std::string& argumento : FArgumentos) FArgv.push_back(argumento.data());
    FArgv.push_back(nullptr);
    FArgc = static_cast<int>(FArgumentos.size());
    // QApplication adopts the environment's C locale (setlocale(LC_ALL, "")), which would change
    // how every other thread of the service formats and reads numbers: give the process its own
    // back. No other thread runs yet to see the moment between.
    const std::string localeDoProcesso = std::setlocale(LC_ALL, nullptr);
    {
        const TSilenciarAvisosQt silencio;
        FAplicacao = std::make_unique<QApplication>(FArgc, FArgv.data());
    }
    std::setlocale(LC_ALL, localeDoProcesso.c_str());
    FAplicacao->setQuitOnLastWindowClosed(false);  // only encerrar ends the loop
    FfrmValidaEmails = std::make_unique<TfrmValidaEmails>();
}

TAplicacaoDialogos::~TAplicacaoDialogos()
{
    FfrmValidaEmails.reset();  // widgets go before their application
}

void TAplicacaoDialogos::executar()
{
    if (FEncerrado) return;
    QApplication::exec();
}

void TAplicacaoDialogos::encerrar()
{
    FEncerrado = true;
    // Runs on the main thread inside the loop. exit rather than quit: quit first asks every
    // window to close, and a window may refuse. Posted after FEncerrado is set, so a loop
    // that starts later still finds it waiting.
    QMetaObject::invokeMethod(FAplicacao.get(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
