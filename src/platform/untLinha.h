#pragma once

#include <string>

// A text of several lines (a client library's error, say) as one line: its lines, without
// the blank ones, joined by " - " (a further line's own leading '-', as Firebird writes them,
// is dropped). For places that hold one line per entry: log files, the
// service manager's status, a report.
std::string juntarLinhas(const std::string& texto);
