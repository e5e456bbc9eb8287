// The instruction-set extensions the ciphers and hashes use when the
// processor has them: AES-NI (Rijndael), VAES on 256-bit registers (two
// AES blocks per instruction in counter mode), the SHA extensions with
// SSE4.1 (SHA-1) and carry-less multiplication (CRC-32 folding). Asked once through cpuid; any thread may call, no failure (a
// processor without cpuid leaf 7 simply has no SHA extensions).
#pragma once

namespace dbcore {

struct TCpuFeatures {
  bool Aes = false;
  bool Sse41 = false;
  bool Sha = false;
  // PCLMULQDQ with SSE4.1.
  bool Pclmul = false;
  // VAES and AVX2, with the operating system saving the 256-bit registers.
  bool Vaes = false;
};

const TCpuFeatures& CpuFeatures();

}  // namespace dbcore
