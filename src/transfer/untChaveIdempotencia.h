#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IBanco;

// The Idempotency-Key of one block: 64 lower-case hexadecimal digits of SHA-256 over the
// company key, the database's identity (host, port and database path of the entry) and the
// block's row IDs in their order. The same rows of the same database give the same key on
// every attempt and in every process; any other set of rows, another database or another
// company gives another. Each text goes in as a netstring ("<length>:<bytes>,") and each ID
// as its decimal form followed by ",", so that no two different inputs share a byte string.
// Throws std::runtime_error only when the digest itself fails.
std::string chaveIdempotencia(const std::string& chaveEmpresa, const IBanco& banco,
                              const std::vector<std::int32_t>& ids);

// Readies the digest for the whole process, once; throws when it cannot be. Called at the
// start, the TLS library builds its tables of algorithms then rather than at the first block;
// the keys make it on their own otherwise.
void prepararChavesIdempotencia();
