// The protection chain and the byte utilities of the cipher framework.
//
// A TProtection codes buffers, streams, files and strings by an action
// (encode, decode, scramble, calculate, wipe) and may be chained to a further
// protection, which codes the same bytes first when encoding and last when
// decoding. Ciphers and hashes (ORVCipher.h) are protections.
//
// Ownership: a chain holds shared references to its links; the object at
// the head is owned by whoever made it. Streams passed to CodeStream stay
// the caller's.
// Threads: one thread per object. `Progress` is process-wide; set it before
// other threads exist.
// Failure: SetProtection raises EProtection when the new link would close a
// circle; stream and file errors are those of the streams (EInOutError and
// its descendants); the coding errors are the ciphers' and hashes' own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Object.h"

#include "db/core/ORVDecUtilFormats.h"

class TStream;

// What a coding call does. The numbers are part of the set's bit layout.
enum TPAction : int { paEncode = 0, paDecode = 1, paScramble = 2, paCalc = 3, paWipe = 4 };

// A set of actions: bit n stands for the action with value n.
class TPActions {
 public:
  constexpr TPActions() = default;
  constexpr TPActions(std::initializer_list<TPAction> actions) {
    for (TPAction a : actions) bits_ |= Bit(a);
  }
  static constexpr TPActions All() { return {paEncode, paDecode, paScramble, paCalc, paWipe}; }
  constexpr bool Contains(TPAction a) const { return (bits_ & Bit(a)) != 0; }
  constexpr void Include(TPAction a) { bits_ |= Bit(a); }
  constexpr void Exclude(TPAction a) { bits_ &= static_cast<std::uint8_t>(~Bit(a)); }
  constexpr bool Empty() const { return bits_ == 0; }
  friend constexpr bool operator==(TPActions, TPActions) = default;

 private:
  static constexpr std::uint8_t Bit(TPAction a) { return static_cast<std::uint8_t>(1u << a); }
  std::uint8_t bits_ = 0;
};

// A protection whose new link would lead back to itself.
class EProtection : public Exception {
 public:
  using Exception::Exception;
};

class TProtection : public TObject {
 public:
  explicit TProtection(std::shared_ptr<TProtection> protection = nullptr);
  ~TProtection() override;

  // The next link of the chain. Raises EProtection, and keeps the old link,
  // when `value`'s chain leads back to this object.
  void SetProtection(std::shared_ptr<TProtection> value);
  const std::shared_ptr<TProtection>& GetProtection() const { return FProtection; }

  TPActions Actions() const { return FActions; }
  void SetActions(TPActions actions) { FActions = actions; }

  // Forward to the chained protection; descendants code and then forward.
  virtual void CodeInit(TPAction action);
  virtual void CodeDone(TPAction action);
  virtual void CodeBuf(void* buffer, std::int64_t bufferSize, TPAction action);

  // Codes `dataSize` bytes from `source` to `dest` in 4096-byte pieces,
  // from the streams' positions; a negative size codes the whole source
  // from its start. No `dest` (or the same stream) codes in place. paCalc
  // only reads.
  virtual void CodeStream(TStream* source, TStream* dest, std::int64_t dataSize, TPAction action);
  // Codes one file into another, or in place when `dest` is empty (or names
  // the same file). paCalc only reads the source.
  virtual void CodeFile(const std::string& source, const std::string& dest, TPAction action);
  // Codes the bytes of `source`. paDecode takes text in `format` and returns
  // bytes; every other action takes bytes and returns text in `format`.
  virtual std::string CodeString(std::string_view source, TPAction action, int format = fmtDEFAULT);
  // CodeInit, CodeBuf, CodeDone; CodeDone runs even when CodeBuf raises.
  virtual void CodeBuffer(void* buffer, std::int64_t bufferSize, TPAction action);

  // Not implemented: raises "Not implemented 13".
  [[noreturn]] void Identity();

 protected:
  TProtection(const TProtection& other);
  TProtection& operator=(const TProtection&) = delete;

  TPActions FActions = TPActions::All();

 private:
  std::shared_ptr<TProtection> FProtection;
};

// The process-wide progress event of stream coding: (sender, done, total).
// Nothing in the program sets it.
using TProgressEvent = std::function<void(TObject* sender, std::int64_t current, std::int64_t maximal)>;
extern TProgressEvent Progress;
void DoProgress(TObject* sender, std::int64_t current, std::int64_t maximal);

// Byte utilities shared by the ciphers and hashes.
void XORBuffers(const void* i1, const void* i2, std::size_t size, void* dest);
// 0 when equal, else the difference of the first unequal bytes (unsigned).
int MemCompare(const void* p1, const void* p2, std::size_t size);
constexpr std::uint32_t ROL(std::uint32_t value, unsigned shift) {
  shift &= 31;
  return shift == 0 ? value : (value << shift) | (value >> (32 - shift));
}
constexpr std::uint32_t ROR(std::uint32_t value, unsigned shift) {
  shift &= 31;
  return shift == 0 ? value : (value >> shift) | (value << (32 - shift));
}
constexpr std::uint32_t BSwapInt(std::uint32_t value) { return __builtin_bswap32(value); }
constexpr std::uint32_t SwapInteger(std::uint32_t value) { return BSwapInt(value); }
// Not implemented ("Not implemented 8"); no cipher uses it.
[[noreturn]] void SwapIntegerBuffer(const void* source, void* dest, int count);

// Fills `size` bytes with `value` in a way the compiler may not drop even
// when the memory is freed right after: key schedules, digests and key
// copies are wiped with it.
void SecureFill(void* data, std::size_t size, std::uint8_t value);
inline void SecureWipe(void* data, std::size_t size) { SecureFill(data, size, 0); }

// Raises the base exception with "Not implemented <n>".
[[noreturn]] void RaiseNotImplemented(int n);
