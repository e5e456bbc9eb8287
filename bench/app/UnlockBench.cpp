// Prints the time of one unlock check (app/core/Secrets.h: PBKDF2-HMAC-SHA1 at
// the build's iteration count, then a constant-time compare) against
// Python's hashlib.pbkdf2_hmac (OpenSSL, one thread) with the same salt,
// count and text, each timed inside its own process, best of five; the
// ratio is Python's time / ours (above 1: we are faster). The count should
// make one check take 20 to 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/core/Secrets.h"

int main() {
  const std::string text = "not the pass phrase";
  double ours = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool matched = kv58::SecretMatches(cPassWord, text);
    ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (matched) return 1;
  }
  std::string salt;
  char hex[3];
  for (auto b : cPassWord.Salt) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    salt += hex;
  }
  const std::string script =
      "import hashlib, time\n"
      "best = 1e9\n"
      "for _ in range(5):\n"
      "    t0 = time.perf_counter()\n"
      "    hashlib.pbkdf2_hmac('sha1', b'" + text + "', bytes.fromhex('" + salt + "'), " +
      std::to_string(cPassWord.Iterations) + ")\n"
      "    best = min(best, time.perf_counter() - t0)\n"
      "print(best)\n";
  FILE* pipe = popen(("/usr/bin/python3 -c \"" + script + "\"").c_str(), "r");
  double python = 0;
  if (!pipe || std::fscanf(pipe, "%lf", &python) != 1) {
    std::fprintf(stderr, "python3 hashlib did not run\n");
    return 1;
  }
  pclose(pipe);
  std::printf("unlock check, %u PBKDF2-HMAC-SHA1 iterations: ours %.1f ms, Python hashlib (1 thread) %.1f ms, "
              "ratio %.2f (target >= 0.67, one check 20-100 ms)\n",
              cPassWord.Iterations, ours * 1e3, python * 1e3, python / ours);
  return 0;
}
