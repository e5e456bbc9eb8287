#include "db/core/ORVCpuFeatures.h"

#include <cpuid.h>

namespace dbcore {

namespace {

// Leaf 1 ECX: bit 19 SSE4.1, bit 25 AES. Leaf 7 sub-leaf 0 EBX: bit 29 SHA.
TCpuFeatures Detect() {
  TCpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    f.Sse41 = (c >> 19) & 1;
    f.Aes = (c >> 25) & 1;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) f.Sha = (b >> 29) & 1;
  return f;
}

}  // namespace

const TCpuFeatures& CpuFeatures() {
  static const TCpuFeatures features = Detect();
  return features;
}

}  // namespace dbcore
