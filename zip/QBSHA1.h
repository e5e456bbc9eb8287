// SHA-1 (FIPS 180-4), HMAC-SHA1 (RFC 2104) and PBKDF2-HMAC-SHA1 (RFC 2898):
// the tree's one SHA-1. The shortcuts in namespace zip are what programs
// use (the application hashes its build-time secrets with Pbkdf2HmacSha1);
// SHA1_Desc and the three descriptor procedures serve the hash registry of
// zip/QBHash.h, in which SHA-1 is registered as "SHA1".
//
// Threads: any thread; each Sha1 object on one thread.
// Failure: nothing throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zip/QBHash.h"

extern const THashDesc SHA1_Desc;
void SHA1Init(THashContext& context);
void SHA1UpdateXL(THashContext& context, const void* message, std::size_t length);
void SHA1FinalEx(THashContext& context, THashDigest& digest);
// PBKDF2-HMAC-SHA1 (what kdf2 computes over SHA1_Desc) on the compression
// function directly: every HMAC after the first of an output block is two
// compressions of ready-padded blocks. `iterations` 0 gives zero bytes.
void SHA1Pbkdf2(const void* password, std::size_t passwordLength, const void* salt, std::size_t saltLength,
                uint32_t iterations, void* dk, std::size_t dkLen);

namespace zip {

constexpr std::size_t Sha1DigestSize = 20;
using Sha1Digest = std::array<uint8_t, Sha1DigestSize>;

// Incremental SHA-1: Update any number of times, then Final once (which
// wipes the state; the object is then fresh again).
class Sha1 {
 public:
  Sha1() { SHA1Init(context_); }
  void Update(std::span<const uint8_t> data) { SHA1UpdateXL(context_, data.data(), data.size()); }
  Sha1Digest Final();

 private:
  THashContext context_;
};

Sha1Digest Sha1Of(std::span<const uint8_t> data);
Sha1Digest HmacSha1(std::span<const uint8_t> key, std::span<const uint8_t> message);
// Whether SHA-1 may use the processor's SHA instructions where present
// (the default); off, it runs the portable code. For tests and comparisons.
void SetSha1ProcessorInstructions(bool allowed);
// `length` bytes derived from the password's bytes and the salt.
std::vector<uint8_t> Pbkdf2HmacSha1(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations,
                                    std::size_t length);

}  // namespace zip
