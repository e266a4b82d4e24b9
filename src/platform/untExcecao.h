#pragma once

// For a boundary that reports an error instead of passing it on (a thread's top, a C
// callback, a loop that goes on): the text of the exception being handled, what() of a
// std::exception, else "erro desconhecido". Call it only inside a catch block: the text lives
// as long as that block. Allocates nothing, so it is safe where memory has run out.
const char* textoDaExcecao() noexcept;
