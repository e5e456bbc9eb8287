#include "db/core/ORVCpuFeatures.h"

#include <cpuid.h>

namespace dbcore {

namespace {

// Leaf 1 ECX: bit 1 PCLMULQDQ, bit 19 SSE4.1, bit 25 AES, bit 27 OSXSAVE, bit 28 AVX.
// Leaf 7 sub-leaf 0 EBX: bit 5 AVX2, bit 29 SHA; ECX: bit 9 VAES. XCR0
// bits 1 and 2: the system saves the XMM and YMM registers.
TCpuFeatures Detect() {
  TCpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  bool ymmSaved = false;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    f.Sse41 = (c >> 19) & 1;
    f.Aes = (c >> 25) & 1;
    f.Pclmul = f.Sse41 && ((c >> 1) & 1);
    if (((c >> 27) & 1) && ((c >> 28) & 1)) {
      unsigned lo = 0, hi = 0;
      __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      ymmSaved = (lo & 6) == 6;
    }
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    f.Sha = (b >> 29) & 1;
    f.Vaes = f.Aes && ymmSaved && ((b >> 5) & 1) && ((c >> 9) & 1);
  }
  return f;
}

}  // namespace

const TCpuFeatures& CpuFeatures() {
  static const TCpuFeatures features = Detect();
  return features;
}

}  // namespace dbcore
