// How the process's heap hands freed memory back to the system.
//
// Errors: none raised.
// Threads: any thread; the limits are set once per process.
#pragma once

namespace os {

// Keeps blocks of up to 32 MiB on the heap and up to 128 MiB of freed heap
// for the next use, instead of glibc's adaptive limits. Both the PDF
// renderer and the database engine allocate and free megabytes per page or
// per statement; with the adaptive limits such blocks are often mapped, or
// the freed heap trimmed, and every new page or statement then waits for
// the kernel to supply zeroed pages again. The peak stays the same: what is
// kept is what the next use takes.
void KeepFreedHeap();

}  // namespace os
