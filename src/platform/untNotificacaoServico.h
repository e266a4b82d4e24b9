#pragma once

#include <string>

// Status reports to the service manager (sd_notify) and the system log, the two ways a
// service speaks when nobody watches its console. All are safe from any thread.
namespace notificacaoServico {

// Each does nothing when the process was not started by systemd (no NOTIFY_SOCKET).
void pronto();
void status(const std::string& texto);
void parando();

// One error record in syslog under ident, facility daemon.
void registrarFalha(const std::string& ident, const std::string& mensagem);

}  // namespace notificacaoServico
