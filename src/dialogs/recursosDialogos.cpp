#include "recursosDialogos.h"

#include <mutex>
#include <stdexcept>

#include <QtGlobal>

// The resources live in a static library: nothing would pull their object file into a program
// unless someone calls their initialiser, which must be declared outside any namespace.
static void registrarRecursos()
{
    static std::once_flag registrados;
    std::call_once(registrados, [] { Q_INIT_RESOURCE(recursosDialogos); });
}

QImage recursosDialogos::figura(const QString& nome)
{
    registrarRecursos();
    QImage imagem(QStringLiteral(":/trivo/") + nome);
    if (imagem.isNull())
        throw std::runtime_error("Imagem " + nome.toStdString() + " não encontrada nos recursos do programa");
    return imagem;
}
