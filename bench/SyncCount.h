// Counts the fsync and fdatasync calls of the whole process, ours and those
// of a peer library in the same process: this header defines the two C
// functions in front of the C library's. Include it in exactly one source
// file of a benchmark executable, which links ${CMAKE_DL_LIBS}.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

namespace bench {
// The calls so far; read it before and after the work measured.
inline long syncCalls = 0;
}  // namespace bench

extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  ++bench::syncCalls;
  return real(fd);
}

extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  ++bench::syncCalls;
  return real(fd);
}
