/*
 * Sets two glibc malloc limits once, however often or concurrently it is called.
 */
#include "platform/os/Heap.h"

#include <malloc.h>

namespace os {

void KeepFreedHeap() {
  static const bool kept = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    return true;
  }();
  (void)kept;
}

}  // namespace os
