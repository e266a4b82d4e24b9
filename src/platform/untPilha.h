#pragma once

// The stack of a thread keeps every page it ever touched: a thread that once went deep (a
// connection's attach, an export with its document and upload) and then waits for hours
// holds those pages all that time, a few tens of KB per thread, and a service with a thousand
// such threads holds megabytes that nothing reads.
namespace pilha {

// Gives the system back the pages of the calling thread's stack below the caller's frame
// (less a margin for this call's own): they are zero pages again the next time the thread
// goes that deep. Nothing happens where the stack cannot be told (the main thread may be
// one); never fails.
void devolverNaoUsada() noexcept;

}  // namespace pilha
