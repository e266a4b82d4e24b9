#pragma once

#include <QImage>
#include <QString>

namespace recursosDialogos {

// A picture compiled into the program (the icons INFORMACAO, QUESTAO, ERRO and ALERTA, the
// button pictures BTN_*, the e-mail marks VERIFICADO_SIM and VERIFICADO_NAO).
// Throws std::runtime_error naming the picture when the program does not carry it.
QImage figura(const QString& nome);

}  // namespace recursosDialogos
