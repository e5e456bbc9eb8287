// Throughput of the framework's ciphers and hashes on 64 MiB, and of page
// encryption on 4 KiB pages, beside Crypto++ and OpenSSL. A run ends with a
// table of each primitive's ratio to its peers (ours / peer, higher is
// better for us).
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <benchmark/benchmark.h>
#include <crypto++/aes.h>
#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/modes.h>
#include <crypto++/ripemd.h>
#include <crypto++/square.h>
#include <crypto++/twofish.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVCipher.h"
#include "db/core/ORVSecurity.h"

namespace {

// The ciphers and hashes create and key their objects before the timed loop and then work on one
// shared buffer or on a page; OursKeying alone times the construction itself. RegisterAll puts our
// code and its peers under names that end in "/<who>", and RatioReporter splits each name at its
// last slash to set them side by side, so the names are the only link between a result and its
// peers. kBulk is 67,108,864 bytes: whole blocks for 8- and 16-byte ciphers, and within the int
// length OpenSSL takes.
constexpr std::size_t kBulk = std::size_t{64} << 20;
constexpr std::size_t kPage = 4096;

// Filled on first use, so its memory is already touched before a timed loop starts. The ciphers
// encrypt it in place, so later runs find ciphertext here, not 0x5A; only the size may be relied
// on.
std::vector<std::uint8_t>& Bulk() {
  static std::vector<std::uint8_t> buffer(kBulk, 0x5A);
  return buffer;
}

// The same fixed bytes for both sides: 11, 48, 85 and so on, wrapping at 256 (i = 7 gives 270,
// stored as 14). A shorter key is a prefix of a longer one.
std::vector<std::uint8_t> Key(std::size_t n) {
  std::vector<std::uint8_t> key(n);
  for (std::size_t i = 0; i < n; ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return key;
}

// Call it after the timed loop, when iterations() is the full count: 3 iterations of kBulk report
// 201,326,592 bytes. This is what gives a run the bytes_per_second counter that RatioReporter
// looks for.
void Bytes(benchmark::State& state, std::size_t perIteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(perIteration));
}

// ---- ours ----------------------------------------------------------------

void Ours(benchmark::State& state, TCipherClass cls, std::size_t keySize, TCipherMode mode) {
  auto key = Key(keySize);
  auto cipher = cls->Create();
  cipher->SetMode(mode);
  cipher->Init(key.data(), static_cast<int>(key.size()), nullptr);
  auto& data = Bulk();
  for (auto _ : state) {
    // Source and destination are the same buffer, so each iteration encrypts the output of the one
    // before and no copy is timed.
    cipher->EncodeBuffer(data.data(), data.data(), static_cast<std::int64_t>(data.size()));
    benchmark::ClobberMemory();
  }
  Bytes(state, kBulk);
}

void OursHash(benchmark::State& state, THashClass cls) {
  auto hash = cls->Create();
  auto& data = Bulk();
  for (auto _ : state) {
    // Init, Calc and Done together make one whole digest; all three are timed, as CalculateDigest
    // on the peer side also starts, feeds and finishes a hash.
    hash->Init();
    hash->Calc(data.data(), static_cast<std::int64_t>(data.size()));
    hash->Done();
    benchmark::DoNotOptimize(hash->DigestKey());
  }
  Bytes(state, kBulk);
}

// ---- Crypto++ ----------------------------------------------------------

template <class Mode>
void PeerCryptoPP(benchmark::State& state, std::size_t keySize) {
  auto key = Key(keySize);
  std::vector<std::uint8_t> iv(16, 0);
  typename Mode::Encryption e;
  // ECB takes no IV and reports itself as not resynchronizable; CTR needs one, and 16 bytes is the
  // AES block size.
  if (e.IVRequirement() == CryptoPP::SimpleKeyingInterface::NOT_RESYNCHRONIZABLE)
    e.SetKey(key.data(), key.size());
  else
    e.SetKeyWithIV(key.data(), key.size(), iv.data());
  auto& data = Bulk();
  for (auto _ : state) {
    e.ProcessData(data.data(), data.data(), data.size());
    benchmark::ClobberMemory();
  }
  Bytes(state, kBulk);
}

template <class H>
void PeerHash(benchmark::State& state) {
  H h;
  // Room for the largest digest used here: RIPEMD-128 writes 16 bytes, RIPEMD-256 writes 32.
  std::uint8_t digest[64];
  auto& data = Bulk();
  for (auto _ : state) {
    h.CalculateDigest(digest, data.data(), data.size());
    benchmark::DoNotOptimize(digest);
  }
  Bytes(state, kBulk);
}

// ---- OpenSSL -----------------------------------------------------------

void PeerOpenSSL(benchmark::State& state, const char* name, std::size_t keySize) {
  // Blowfish and single DES live in the legacy provider. Loading a provider explicitly stops
  // OpenSSL from loading the default one by itself, so AES needs the second load. Both are static
  // and load once per process.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)standard;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (cipher == nullptr) {
    state.SkipWithError("cipher not available");
    return;
  }
  auto key = Key(keySize);
  std::vector<std::uint8_t> iv(16, 0);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Keyed in two passes because the key length can be changed only once the context has a cipher.
  // Blowfish defaults to 16 key bytes, so without the length call and the second init its 32-byte
  // key would be cut to half and the comparison would be uneven.
  EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr);
  EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(keySize));
  EVP_EncryptInit_ex2(ctx, nullptr, key.data(), iv.data(), nullptr);
  // The buffer is whole blocks and no final call follows, so Update writes exactly as many bytes
  // as it reads and can run in place.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  auto& data = Bulk();
  for (auto _ : state) {
    int out = 0;
    EVP_EncryptUpdate(ctx, data.data(), &out, data.data(), static_cast<int>(data.size()));
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  Bytes(state, kBulk);
}

// ---- pages ----------------------------------------------------------------

void OursPage(benchmark::State& state, TORVCryptoAlgorithm algorithm) {
  // Built outside the loop, so key setup stays out of the page figure; OursKeying measures it
  // separately.
  TORVPageCipher pages({"a database password", algorithm});
  std::vector<std::uint8_t> page(kPage, 0x33);
  for (auto _ : state) {
    pages.Encrypt(page.data(), static_cast<std::int64_t>(page.size()));
    benchmark::ClobberMemory();
  }
  Bytes(state, kPage);
}

// Constructs and destroys a page cipher in each iteration. It sets no byte count, which is why the
// reporter lists it as a time and not a speed.
void OursKeying(benchmark::State& state, TORVCryptoAlgorithm algorithm) {
  for (auto _ : state) {
    TORVPageCipher pages({"a database password", algorithm});
    benchmark::DoNotOptimize(&pages);
  }
}

// The same chain (F := all 0xFF; per block C = E(P ^ F), F = C ^ F) over
// Crypto++'s block function, keyed once.
void PeerPage(benchmark::State& state, TORVCryptoAlgorithm algorithm) {
  // 32 bytes serve the longest key below; shorter keys use the front part.
  auto key = Key(32);
  std::vector<std::unique_ptr<CryptoPP::BlockTransformation>> layers;
  // The chain advances by our cipher's own block size, so both sides chain over the same units.
  int b = CryptoAlgorithmCipher(algorithm)->BufSize;
  // An algorithm without a case here would leave layers empty, and the loop below would then time
  // nothing but the XORs.
  switch (algorithm) {
    case craRijndael_128: layers.emplace_back(new CryptoPP::AES::Encryption(key.data(), 16)); break;
    case craRijndael_256: layers.emplace_back(new CryptoPP::AES::Encryption(key.data(), 32)); break;
    case craDES_Single: layers.emplace_back(new CryptoPP::DES::Encryption(key.data())); break;
    // Encrypt, decrypt, encrypt with key bytes 0-7, 8-15 and 16-23. The three keys must differ:
    // with equal ones the first two layers cancel and a single DES remains.
    case craDES_Triple:
      layers.emplace_back(new CryptoPP::DES::Encryption(key.data()));
      layers.emplace_back(new CryptoPP::DES::Decryption(key.data() + 8));
      layers.emplace_back(new CryptoPP::DES::Encryption(key.data() + 16));
      break;
    case craBlowfish: layers.emplace_back(new CryptoPP::Blowfish::Encryption(key.data(), 32)); break;
    case craTwofish_128: layers.emplace_back(new CryptoPP::Twofish::Encryption(key.data(), 16)); break;
    case craTwofish_256: layers.emplace_back(new CryptoPP::Twofish::Encryption(key.data(), 32)); break;
    case craSquare: layers.emplace_back(new CryptoPP::Square::Encryption(key.data(), 16)); break;
  }
  std::vector<std::uint8_t> page(kPage, 0x33);
  for (auto _ : state) {
    // Reset for each page, so a page's chain never depends on the page before it.
    std::uint8_t f[24];
    std::memset(f, 0xFF, sizeof f);
    for (std::size_t i = 0; i < kPage; i += static_cast<std::size_t>(b)) {
      std::uint8_t* x = page.data() + i;
      for (int j = 0; j < b; ++j) x[j] ^= f[j];
      if (layers.size() == 1) {
        layers[0]->ProcessBlock(x);
      } else {
        for (std::size_t l = 0; l < layers.size(); ++l) {
          // Between layers, 4-byte words move across the three DES blocks: words 0 1 | 2 3 | 4 5
          // become 0 2 | 1 4 | 3 5. Without this each 8-byte block would be enciphered on its own.
          if (l > 0) {
            std::swap_ranges(x + 4, x + 8, x + 8);
            std::swap_ranges(x + 12, x + 16, x + 16);
          }
          for (int s = 0; s < 3; ++s) layers[l]->ProcessBlock(x + 8 * s);
        }
      }
      // Must follow the encryption, since it combines the old F with the new ciphertext. For the
      // very first block, 0x33 ^ 0xFF = 0xCC is what enters the cipher.
      for (int j = 0; j < b; ++j) f[j] ^= x[j];
    }
    benchmark::ClobberMemory();
  }
  Bytes(state, kPage);
}

// ---- the ratio table ------------------------------------------------------

// Collects bytes per second by name ("<primitive>/<who>") and prints the
// ratios of "ours" to every peer of the same primitive at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // The bare registered name; the full one also carries suffixes such as the iteration count,
      // which would break the split at the last slash. "AES-128/ECB/ours" gives "AES-128/ECB" and
      // "ours".
      std::string name = run.run_name.function_name;
      auto slash = name.rfind('/');
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end() && slash != std::string::npos) {
        results_[name.substr(0, slash)][name.substr(slash + 1)] = it->second.value;
      } else {
        // Given in the unit the benchmark was registered with, so the "us" printed by Finalize
        // relies on kMicrosecond in RegisterAll.
        times_[name] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %12s  %s\n", "primitive", "ours MB/s", "ratio ours/peer");
    for (const auto& [primitive, who] : results_) {
      auto ours = who.find("ours");
      // A command-line filter can leave out our side; without it there is no ratio to print.
      if (ours == who.end()) continue;
      std::printf("%-22s %12.1f ", primitive.c_str(), ours->second / 1e6);
      for (const auto& [peer, speed] : who) {
        if (peer != "ours") std::printf("  %s %.2f (%.1f MB/s)", peer.c_str(), ours->second / speed, speed / 1e6);
      }
      std::printf("\n");
    }
    std::printf("\nKey setup, ours alone:\n");
    for (const auto& [name, t] : times_) std::printf("%-30s %10.1f us per keying\n", name.c_str(), t);
  }

 private:
  std::map<std::string, std::map<std::string, double>> results_;
  std::map<std::string, double> times_;
};

void RegisterAll() {
  using namespace CryptoPP;
  // Inside this function the name hides the Bulk() buffer above.
  struct Bulk {
    const char* name;
    TCipherClass cls;
    std::size_t key;
    TCipherMode mode;
    void (*peer)(benchmark::State&, std::size_t);
    // Null where no OpenSSL run is to be registered, as for Twofish and Square.
    const char* openssl;
  };
  const Bulk bulk[] = {
      {"Blowfish/ECB", &TCipher_Blowfish::Class, 32, cmECB, &PeerCryptoPP<ECB_Mode<Blowfish>>, "BF-ECB"},
      {"Twofish/ECB", &TCipher_Twofish::Class, 32, cmECB, &PeerCryptoPP<ECB_Mode<Twofish>>, nullptr},
      {"DES/ECB", &TCipher_1DES::Class, 8, cmECB, &PeerCryptoPP<ECB_Mode<DES>>, "DES-ECB"},
      {"Square/ECB", &TCipher_Square::Class, 16, cmECB, &PeerCryptoPP<ECB_Mode<Square>>, nullptr},
      {"AES-128/ECB", &TCipher_Rijndael::Class, 16, cmECB, &PeerCryptoPP<ECB_Mode<AES>>, "AES-128-ECB"},
      {"AES-256/ECB", &TCipher_Rijndael::Class, 32, cmECB, &PeerCryptoPP<ECB_Mode<AES>>, "AES-256-ECB"},
      {"AES-128/CTR", &TCipher_Rijndael::Class, 16, cmCTR, &PeerCryptoPP<CTR_Mode<AES>>, "AES-128-CTR"},
      {"AES-256/CTR", &TCipher_Rijndael::Class, 32, cmCTR, &PeerCryptoPP<CTR_Mode<AES>>, "AES-256-CTR"},
  };
  // The arguments are copied into each registered benchmark, so they outlive this local table,
  // which is gone when the benchmarks run.
  for (const Bulk& b : bulk) {
    // A fixed count of 3 passes, 192 MiB in all, bounds the time of slow ciphers and gives both
    // sides equal work.
    auto unit = [](benchmark::internal::Benchmark* x) { x->Unit(benchmark::kMillisecond)->Iterations(3); };
    unit(benchmark::RegisterBenchmark((std::string(b.name) + "/ours").c_str(), Ours, b.cls, b.key, b.mode));
    unit(benchmark::RegisterBenchmark((std::string(b.name) + "/Crypto++ (1 thread)").c_str(), b.peer, b.key));
    if (b.openssl)
      unit(benchmark::RegisterBenchmark((std::string(b.name) + "/OpenSSL (1 thread)").c_str(), PeerOpenSSL, b.openssl, b.key));
  }
  auto hashUnit = [](benchmark::internal::Benchmark* x) { x->Unit(benchmark::kMillisecond)->Iterations(3); };
  hashUnit(benchmark::RegisterBenchmark("RIPEMD-128/ours", OursHash, &THash_RipeMD128::Class));
  hashUnit(benchmark::RegisterBenchmark("RIPEMD-128/Crypto++ (1 thread)", PeerHash<RIPEMD128>));
  hashUnit(benchmark::RegisterBenchmark("RIPEMD-256/ours", OursHash, &THash_RipeMD256::Class));
  hashUnit(benchmark::RegisterBenchmark("RIPEMD-256/Crypto++ (1 thread)", PeerHash<RIPEMD256>));
  // Relies on the enumerators running without gaps from craRijndael_128 to craSquare and on
  // CryptoAlgorithmNames being indexed by them. One added after craSquare would not be measured.
  for (int a = craRijndael_128; a <= craSquare; ++a) {
    auto algorithm = static_cast<TORVCryptoAlgorithm>(a);
    std::string name = std::string("Page ") + CryptoAlgorithmNames[a];
    benchmark::RegisterBenchmark((name + "/ours").c_str(), OursPage, algorithm);
    benchmark::RegisterBenchmark((name + "/Crypto++ chain (1 thread)").c_str(), PeerPage, algorithm);
    benchmark::RegisterBenchmark(("Keying " + std::string(CryptoAlgorithmNames[a])).c_str(), OursKeying, algorithm)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  RatioReporter reporter;
  // Calls ReportRuns as results come in and Finalize at the end, which prints the ratio table.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
