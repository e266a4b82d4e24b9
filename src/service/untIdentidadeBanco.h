#pragma once

class IBanco;

// Whether two entries lead to the same database: the same port (none given: 3050), the
// same file after lexical normalisation, and the same machine. Hosts that differ in writing
// are resolved as a connection would resolve them and compared by address; an empty host,
// "localhost" and every loopback address are this machine. A name that cannot be resolved
// is equal only to itself.
bool mesmoBanco(const IBanco& a, const IBanco& b);
