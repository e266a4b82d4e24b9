#include "untNotificacaoServico.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace notificacaoServico {

namespace {

// sd_notify waits when the manager's queue is full. A status line is sent often (every change
// of a database's state) from threads that hold the supervisor's locks, and the stop must not
// wait for a manager either: every notice is sent without waiting and dropped when it cannot
// go at once (a status line is followed by the next one anyway).
void enviarSemEsperar(const std::string& mensagem)
{
    const char* caminho = std::getenv("NOTIFY_SOCKET");
    if (!caminho || (*caminho != '/' && *caminho != '@')) return;
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    const std::size_t tamanho = std::strlen(caminho);
    if (tamanho >= sizeof endereco.sun_path) return;
    std::memcpy(endereco.sun_path, caminho, tamanho);
    if (endereco.sun_path[0] == '@') endereco.sun_path[0] = '\0';  // the abstract namespace
    const int descritor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descritor < 0) return;
    const auto comprimento = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + tamanho);
    (void)::sendto(descritor, mensagem.data(), mensagem.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&endereco), comprimento);
    ::close(descritor);
}

}  // namespace

// A failed report changes nothing for the service itself.
void pronto() { enviarSemEsperar("READY=1"); }

void status(const std::string& texto) { enviarSemEsperar("STATUS=" + texto); }

void parando() { enviarSemEsperar("STOPPING=1"); }

void registrarFalha(const std::string& ident, const std::string& mensagem)
{
    // openlog keeps the pointer: ident must live until closelog.
    openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%s", mensagem.c_str());
    closelog();
}

}  // namespace notificacaoServico
