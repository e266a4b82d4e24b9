#include "untNotificacaoServico.h"

#include <syslog.h>
#include <systemd/sd-daemon.h>

namespace notificacaoServico {

// A failed report changes nothing for the service itself; sd_notify's result is dropped.
void pronto() { sd_notify(0, "READY=1"); }

void status(const std::string& texto) { sd_notify(0, ("STATUS=" + texto).c_str()); }

void parando() { sd_notify(0, "STOPPING=1"); }

void registrarFalha(const std::string& ident, const std::string& mensagem)
{
    // openlog keeps the pointer: ident must live until closelog.
    openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%s", mensagem.c_str());
    closelog();
}

}  // namespace notificacaoServico
