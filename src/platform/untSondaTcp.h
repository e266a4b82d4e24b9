#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>

// Whether a TCP server answers at a host and port, found within a time limit and cut short
// on request: what a client library that connects without a limit of its own (a blocking
// connect() takes about two minutes against a host that drops SYN packets) needs to know
// before it tries. Used from any thread; nothing is shared between calls but the resolver's
// requests left behind (see sondar).
namespace sondaTcp {

// Polled a few times a second while sondar waits; true makes it give up at once.
using TInterrompido = std::function<bool()>;

// The text that stands for every address of this machine (loopback and the addresses of
// its own interfaces) in what sondar returns.
constexpr const char* cEstaMaquina = "esta máquina";

// Resolves host (a name, a numeric IPv4 or IPv6 address) and connects to porta (a number or
// a service name) the way a blocking client does: the addresses in the resolver's order,
// the next one only when the previous refused or could not be reached, and one that stays
// silent ends the attempt, since the client would wait there. The connection is closed at
// once without a byte sent. The whole attempt, resolution included, takes at most limite.
// Returns every address the name resolved to, in text form, with cEstaMaquina in place of
// this machine's own. Throws std::runtime_error naming host and port when the name cannot be
// resolved, no address accepts, the limit passes or interrompido() holds. A resolution that
// is given up on goes on in the resolver's own threads; its request is freed by a later call
// once it has finished.
std::set<std::string> sondar(const std::string& host, const std::string& porta, std::chrono::milliseconds limite,
                             const TInterrompido& interrompido);

}  // namespace sondaTcp
