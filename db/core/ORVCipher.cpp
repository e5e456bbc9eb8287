/*
 * Provides the digests and the symmetric ciphers of the database layer, plus the list in which
 * ciphers are registered by name. THash and TCipher both extend TProtection, so each can work
 * directly on a buffer or as one step of a chain that is passed an action such as paEncode,
 * paDecode or paCalc. A cipher must be keyed before it codes data: InitKey hashes or takes a key,
 * the schedule lands in FUser, and InitEnd sets the start vector. From then on the coding calls
 * carry FFeedback, or the counter state in cmCTR, from one buffer to the next, and Done puts the
 * feedback back to the start vector. Both directions and the MAC modes share the same work block,
 * FBuffer, so one object cannot serve two streams at once.
 */
#include "db/core/ORVCipher.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/rtl/Format.h"
#include "platform/rtl/Strings.h"

namespace {

// The block helpers and the counter work on little-endian 64-bit words.
static_assert(std::endian::native == std::endian::little);

// Blocks are 8, 16 or 24 bytes: whole 64-bit words.
inline void XorBlock(std::uint8_t* dest, const std::uint8_t* a, const std::uint8_t* b, int size) {
  // Both words are read before the result is stored, so dest may be the same block as a or b; the
  // chains rely on this. memcpy allows any alignment.
  for (int i = 0; i < size; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(dest + i, &x, 8);
  }
}

// Copies one block word by word: fixed-size moves the compiler keeps in
// registers, where a copy of a run-time length would call the library.
inline void CopyBlock(std::uint8_t* dest, const std::uint8_t* source, int size) {
  for (int i = 0; i < size; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, source + i, 8);
    std::memcpy(dest + i, &x, 8);
  }
}

// F moves one byte towards its start and takes `last` as its last byte.
// Word by word from the front: each word reads its next byte before the
// word after it is changed.
inline void ShiftIn(std::uint8_t* f, int size, std::uint8_t last) {
  // With size 8, the bytes 01 02 .. 08 and last = 09 become 02 03 .. 09.
  for (int i = 0; i < size; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, f + i, 8);
    x >>= 8;  // little-endian: byte k + 1 moves to byte k
    // In a 16-byte block, word 0 takes f[8], which is still unchanged here, and word 1 takes
    // `last`.
    const std::uint64_t next = i + 8 < size ? f[i + 8] : last;
    x |= next << 56;
    std::memcpy(f + i, &x, 8);
  }
}

// aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up to 16:
// 17 bytes become 32, and 32 stay 32.
std::size_t UserAllocSize(TCipherClass cls) { return (static_cast<std::size_t>(cls->UserSize) + 15) / 16 * 16; }

}  // namespace

void RaiseCipherException(int errorCode, const std::string& msg) { throw ECipherException(errorCode, msg); }

// ---- THash -----------------------------------------------------------------

THash::~THash() = default;

void THash::TestVector() const { throw Exception(ClassType()->TestVectorMessage); }

std::string THash::DigestStr(int format) {
  return StrToFormat(reinterpret_cast<const char*>(DigestKey()), DigestKeySize(), format);
}

void THash::CodeInit(TPAction action) {
  Init();
  if (action == paWipe) RaiseNotImplemented(12);
  TProtection::CodeInit(action);
}

// After paCalc the digest is finished and can be read. The other actions have already called Done
// for each piece in CodeBuf, so here the hash is only started afresh.
void THash::CodeDone(TPAction action) {
  TProtection::CodeDone(action);
  if (action == paCalc)
    Done();
  else
    Init();
}

// The base's step comes first for every action but paDecode, where it comes last. Decoding thus
// undoes the layers in the reverse of the order in which encoding applied them.
void THash::CodeBuf(void* buffer, std::int64_t bufferSize, TPAction action) {
  if (action != paDecode) TProtection::CodeBuf(buffer, bufferSize, action);
  if (FActions.Contains(action) && buffer != nullptr) {
    auto* data = static_cast<std::uint8_t*>(buffer);
    const std::int64_t piece = DigestKeySize();
    switch (action) {
      case paCalc:
        Calc(buffer, bufferSize);
        break;
      case paScramble:
      case paWipe:
        // Each piece becomes the digest obtained after absorbing it.
        for (std::int64_t i = 0; i < bufferSize; i += piece) {
          // With a 32-byte digest, a buffer of 70 bytes is handled as pieces of 32, 32 and 6.
          std::int64_t n = std::min(piece, bufferSize - i);
          Calc(data + i, n);
          Done();
          std::memcpy(data + i, DigestKey(), static_cast<std::size_t>(n));
        }
        break;
      case paEncode:
      case paDecode:
        // A key stream of digests of digests.
        for (std::int64_t i = 0; i < bufferSize; i += piece) {
          std::int64_t n = std::min(piece, bufferSize - i);
          // The whole previous digest is absorbed even for a short piece, and XOR makes encoding
          // and decoding the same operation. The unused rest of a short piece's digest is dropped,
          // so decoding must cut the data into calls as encoding did, unless the cuts fall on
          // multiples of the digest size.
          Calc(DigestKey(), piece);
          Done();
          XORBuffers(data + i, DigestKey(), static_cast<std::size_t>(n), data + i);
        }
        break;
    }
  }
  if (action == paDecode) TProtection::CodeBuf(buffer, bufferSize, action);
}

std::string THash::CalcBuffer(THashClass cls, const void* buffer, std::int64_t bufferSize,
                              std::shared_ptr<TProtection> protection, int format) {
  std::unique_ptr<THash> hash = cls->Create();
  hash->SetProtection(std::move(protection));
  hash->Init();
  hash->Calc(buffer, bufferSize);
  hash->Done();
  return hash->DigestStr(format);
}

std::string THash::CalcStream(THashClass cls, TStream& stream, std::int64_t streamSize,
                              std::shared_ptr<TProtection> protection, int format) {
  std::unique_ptr<THash> hash = cls->Create();
  hash->SetProtection(std::move(protection));
  // Init and Done are not called here because CodeInit and CodeDone make those calls for paCalc.
  hash->CodeStream(&stream, nullptr, streamSize, paCalc);
  return hash->DigestStr(format);
}

std::string THash::CalcString(THashClass cls, std::string_view data, std::shared_ptr<TProtection> protection,
                              int format) {
  return CalcBuffer(cls, data.data(), static_cast<std::int64_t>(data.size()), std::move(protection), format);
}

std::string THash::CalcFile(THashClass cls, const std::string& fileName, std::shared_ptr<TProtection> protection,
                            int format) {
  std::unique_ptr<THash> hash = cls->Create();
  hash->SetProtection(std::move(protection));
  hash->CodeFile(fileName, std::string(), paCalc);
  return hash->DigestStr(format);
}

// A cipher without a hash class of its own turns text keys into key bytes with this digest.
// Another default would give other keys for the same text, and data already encrypted that way
// could no longer be read.
THashClass DefaultHashClass() { return &THash_RipeMD256::Class; }

// ---- TCipher ---------------------------------------------------------------

void TCipher::AlignedFree::operator()(std::uint8_t* p) const { std::free(p); }

TCipher::TCipher(TCipherClass cls, std::shared_ptr<TProtection> protection)
    : TProtection(std::move(protection)),
      FClass(cls),
      FHashClass(DefaultHashClass()),
      FUser(static_cast<std::uint8_t*>(std::aligned_alloc(16, UserAllocSize(cls)))) {
  if (!FUser) throw std::bad_alloc();
  std::memset(FUser.get(), 0, UserAllocSize(cls));
  std::memset(FBuffer, 0, sizeof FBuffer);
  std::memset(ctrMode_EncryptionBlock, 0, sizeof ctrMode_EncryptionBlock);
  // The base's Protect: no descendant part exists yet.
  TCipher::Protect();
  // A position equal to the block size means that no key-stream bytes are left over, so the first
  // CodeCTR call makes a new block.
  ctrMode_Position = cls->BufSize;
}

// Copies the key schedule and the running state, so the copy goes on from the same point in the
// stream but with its own memory. FHash is not taken over; GetHash makes a new one for the copy
// when it is needed.
TCipher::TCipher(const TCipher& other)
    : TProtection(other),
      FClass(other.FClass),
      FMode(other.FMode),
      FHashClass(other.FHashClass),
      FFlags(other.FFlags),
      FUser(static_cast<std::uint8_t*>(std::aligned_alloc(16, UserAllocSize(other.ClassType())))),
      ctrMode_Position(other.ctrMode_Position) {
  if (!FUser) throw std::bad_alloc();
  std::memcpy(FUser.get(), other.FUser.get(), UserAllocSize(other.ClassType()));
  std::memcpy(FBuffer, other.FBuffer, sizeof FBuffer);
  std::memcpy(FVector, other.FVector, sizeof FVector);
  std::memcpy(FFeedback, other.FFeedback, sizeof FFeedback);
  std::memcpy(ctrMode_EncryptionBlock, other.ctrMode_EncryptionBlock, sizeof ctrMode_EncryptionBlock);
  std::memcpy(ctrMode_Nonce, other.ctrMode_Nonce, sizeof ctrMode_Nonce);
}

// Protect leaves the counter mode's key-stream block alone, so it is wiped separately.
TCipher::~TCipher() {
  TCipher::Protect();
  SecureWipe(ctrMode_EncryptionBlock, sizeof ctrMode_EncryptionBlock);
}

void TCipher::Protect() {
  // Clears bit 1, set by InitEnd, and bit 0, set by the InitKey calls: once the schedule is gone
  // the cipher counts as unkeyed.
  FFlags &= ~3u;
  // The same fill sequence as the stored format's writers used; the last
  // fill leaves vector and feedback all 0xFF and the schedule all zero.
  std::size_t userSize = static_cast<std::size_t>(ClassType()->UserSize);
  for (std::uint8_t pattern : {std::uint8_t{0xAA}, std::uint8_t{0x55}}) {
    SecureFill(FVector, sizeof FVector, pattern);
    SecureFill(FFeedback, sizeof FFeedback, pattern);
    SecureFill(FBuffer, sizeof FBuffer, pattern);
    SecureFill(FUser.get(), userSize, pattern);
  }
  // This value is more than a wipe: InitEnd encrypts it to get the start vector when the caller
  // gives none, so changing it would change the output.
  SecureFill(FVector, sizeof FVector, 0xFF);
  SecureFill(FFeedback, sizeof FFeedback, 0xFF);
  SecureFill(FBuffer, sizeof FBuffer, 0x00);
  SecureFill(FUser.get(), userSize, 0x00);
  // CodeCTR raises the counter before using it, so the first block after this encrypts the number
  // 1.
  SecureFill(ctrMode_Nonce, sizeof ctrMode_Nonce, 0x00);
}

void TCipher::SetFlag(int index, bool value) {
  if (value)
    FFlags |= 1u << index;
  else
    FFlags &= ~(1u << index);
}

void TCipher::TestVector() const { throw Exception(ClassType()->TestVectorMessage); }
void TCipher::SelfTest() const { RaiseNotImplemented(14); }

void TCipher::SetHashClass(THashClass value) {
  FHashClass = value != nullptr ? value : DefaultHashClass();
  // Dropping the old object makes GetHash create one of the new class. A key that is already set
  // stays as it is.
  FHash.reset();
}

THash& TCipher::GetHash() {
  // Created on first use. The reference holds only until SetHashClass drops the object.
  if (!FHash) FHash = std::shared_ptr<THash>(FHashClass->Create());
  return *FHash;
}

// Starts keying and returns the number of key bytes to use, held within 0..KeySize(): with a
// 32-byte key size, 40 gives 32 and -1 gives 0. Protect clears FUser, so the schedule must be
// written after this call.
int TCipher::InitBegin(int size) {
  SetFlag(1, false);
  Protect();
  return std::clamp(size, 0, KeySize());
}

// The last step of keying. The schedule must be complete by now, because without a given vector
// the fill that Protect left in FVector is encrypted in place, which makes the start vector depend
// on the key.
void TCipher::InitEnd(const void* iVector) {
  const int b = BufSize();
  if (iVector != nullptr)
    std::memmove(FVector, iVector, static_cast<std::size_t>(b));
  else
    Encode(FVector);
  std::memcpy(FFeedback, FVector, static_cast<std::size_t>(b));
  SetFlag(1, true);
}

// Keys the cipher with the digest of the text, cut to KeySize() if the digest is longer. A shorter
// digest is passed on with its own length.
void TCipher::InitKey(std::string_view key, const void* iVector) {
  THash& hash = GetHash();
  hash.Init();
  hash.Calc(key.data(), static_cast<std::int64_t>(key.size()));
  hash.Done();
  int n = std::min(hash.DigestKeySize(), KeySize());
  Init(hash.DigestKey(), n, iVector);
  // The digest is kept only in encrypted form.
  EncodeBuffer(hash.DigestKey(), hash.DigestKey(), hash.DigestKeySize());
  // Encrypting the digest moved the feedback on; this puts it back so that the caller's data start
  // from the vector.
  Done();
  SetFlag(0, true);
}

// Uses the key bytes as they are, without hashing, and returns the key encrypted under itself. All
// of it is returned, even the part beyond KeySize(): of a 40-byte key for a 32-byte cipher, 32
// bytes are used and 40 come back.
TSecureBytes TCipher::InitKey(std::span<const std::uint8_t> key, const void* iVector) {
  int length = static_cast<int>(std::min<std::size_t>(key.size(), 0x7FFFFFFF));
  Init(key.data(), std::min(KeySize(), length), iVector);
  TSecureBytes encrypted(key.size());
  EncodeBuffer(key.data(), encrypted.data(), static_cast<std::int64_t>(key.size()));
  Done();
  SetFlag(0, true);
  return encrypted;
}

// Ends a message: the last feedback, which in the MAC modes is the result, is kept in FBuffer, and
// the next message starts from the vector again. If the two are already equal nothing happens, so
// a second Done in a row does not overwrite the kept value. The counter and position of cmCTR are
// not touched.
void TCipher::Done() {
  const auto b = static_cast<std::size_t>(BufSize());
  if (std::memcmp(FVector, FFeedback, b) != 0) {
    std::memcpy(FBuffer, FFeedback, b);
    std::memcpy(FFeedback, FVector, b);
  }
}

void TCipher::CheckInitialized() const {
  if (!Initialized())
    RaiseCipherException(3, Format("%s is not initialized call Init() or InitKey() before.",
                                   {std::string(ClassType()->ClassName)}));
}

void TCipher::CodeInit(TPAction action) {
  CheckInitialized();
  if (action == paWipe) RaiseNotImplemented(12);
  // paCalc is left out here and in CodeDone, so a calculation continues from the current feedback
  // and its result is still in FFeedback afterwards.
  if (action != paCalc) Done();
  TProtection::CodeInit(action);
}

void TCipher::CodeDone(TPAction action) {
  TProtection::CodeDone(action);
  if (action == paWipe) RaiseNotImplemented(12);
  if (action != paCalc) Done();
}

void TCipher::CodeBuf(void* buffer, std::int64_t bufferSize, TPAction action) {
  // The same order as in THash::CodeBuf: the cipher works last when encoding and first when
  // decoding.
  if (action == paDecode) {
    if (FActions.Contains(paDecode)) DecodeBuffer(buffer, buffer, bufferSize);
    TProtection::CodeBuf(buffer, bufferSize, action);
  } else {
    TProtection::CodeBuf(buffer, bufferSize, action);
    if (FActions.Contains(action)) EncodeBuffer(buffer, buffer, bufferSize);
  }
}

void TCipher::EncodeBlocks(std::uint8_t* data, std::size_t count) {
  const auto b = static_cast<std::size_t>(BufSize());
  for (std::size_t i = 0; i < count; ++i) Encode(data + i * b);
}

// Each block is mixed with the feedback and then encrypted. In cmCBC the cipher block becomes the
// next feedback; with `cts` it is XORed into the old feedback, so every earlier block stays mixed
// in. Source and destination may be the same buffer. Only whole blocks are handled; the caller
// deals with the rest.
void TCipher::EncodeChain(const std::uint8_t* s, std::uint8_t* d, std::size_t count, std::uint8_t* feedback,
                          bool cts) {
  const int b = BufSize();
  for (std::size_t i = 0; i < count; ++i, s += b, d += b) {
    XorBlock(d, s, feedback, b);
    Encode(d);
    if (cts)
      XorBlock(feedback, d, feedback, b);
    else
      CopyBlock(feedback, d, b);
  }
}

void TCipher::DecodeChain(const std::uint8_t* s, std::uint8_t* d, std::size_t count, std::uint8_t* feedback,
                          bool cts) {
  const int b = BufSize();
  alignas(16) std::uint8_t c[kMaxBufSize];
  for (std::size_t i = 0; i < count; ++i, s += b, d += b) {
    // The cipher block is saved first: it is needed for the next feedback, but when decoding in
    // place d overwrites it.
    CopyBlock(c, s, b);
    CopyBlock(d, c, b);
    Decode(d);
    XorBlock(d, d, feedback, b);
    if (cts)
      XorBlock(feedback, c, feedback, b);
    else
      CopyBlock(feedback, c, b);
  }
  SecureWipe(c, sizeof c);
}

// The counter is the little-endian number in the first 8 bytes (every
// block has at least 8); the rest of the block stays zero.
void TCipher::CodeCounterBlocks(std::uint64_t& counter, const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  const auto b = static_cast<std::size_t>(BufSize());
  constexpr std::size_t kBatch = 64;
  alignas(16) std::uint8_t stream[kBatch * kMaxBufSize];
  std::memset(stream, 0, sizeof stream);
  const bool any = count > 0;
  while (count > 0) {
    const std::size_t blocks = std::min(kBatch, count);
    // Only the counter word changes; the zero words stay from the fill.
    for (std::size_t k = 0; k < blocks; ++k) {
      // Raised before use, so `counter` ends as the last number used and the next call goes on
      // without a gap or a repeat. 100 blocks run as batches of 64 and 36.
      const std::uint64_t value = ++counter;
      std::memcpy(stream + k * b, &value, 8);
    }
    EncodeBlocks(stream, blocks);
    const std::size_t bytes = blocks * b;
    XORBuffers(s, stream, bytes, d);
    // The key stream overwrote the zero words: clear the batch again.
    std::memset(stream, 0, bytes);
    s += bytes;
    d += bytes;
    count -= blocks;
  }
  // With no blocks the array held nothing but zeros.
  if (any) SecureWipe(stream, sizeof stream);
}

// Encodes and decodes alike, and the output does not depend on how the data are cut into calls.
// With 16-byte blocks, a first call of 20 bytes uses block 1 and 4 bytes of block 2, leaving the
// position at 4. A second call of 20 bytes takes the 12 left in block 2, then 8 from block 3.
void TCipher::CodeCTR(const std::uint8_t* s, std::uint8_t* d, std::int64_t size) {
  const int b = BufSize();
  std::uint64_t counter;
  std::memcpy(&counter, ctrMode_Nonce, 8);
  // The rest of the last key-stream block first.
  if (ctrMode_Position < b) {
    // The data may be shorter than what is left over; then size drops to 0, both steps below are
    // skipped and the position stays inside the block.
    const std::int64_t n = std::min<std::int64_t>(b - ctrMode_Position, size);
    XORBuffers(s, ctrMode_EncryptionBlock + ctrMode_Position, static_cast<std::size_t>(n), d);
    ctrMode_Position += static_cast<int>(n);
    s += n;
    d += n;
    size -= n;
  }
  if (size >= b) {
    const std::size_t blocks = static_cast<std::size_t>(size / b);
    CodeCounterBlocks(counter, s, d, blocks);
    const std::int64_t bytes = static_cast<std::int64_t>(blocks) * b;
    s += bytes;
    d += bytes;
    size -= bytes;
  }
  if (size > 0) {
    // A part block: its key stream is kept for the next call.
    std::memset(ctrMode_EncryptionBlock, 0, sizeof ctrMode_EncryptionBlock);
    ++counter;
    std::memcpy(ctrMode_EncryptionBlock, &counter, 8);
    Encode(ctrMode_EncryptionBlock);
    XORBuffers(s, ctrMode_EncryptionBlock, static_cast<std::size_t>(size), d);
    ctrMode_Position = static_cast<int>(size);
  }
  std::memcpy(ctrMode_Nonce, &counter, 8);
}

// W := E(F): the key-stream block of the byte modes and the final parts.
void TCipher::EncodeFeedback() {
  CopyBlock(FBuffer, FFeedback, BufSize());
  Encode(FBuffer);
}

// The final part of the block chains, both directions and the MAC modes:
// output := input xor W (unless `s` is null), F := W xor F.
void TCipher::ChainFinalPart(const std::uint8_t* s, std::uint8_t* d, int rest) {
  // Both directions encrypt the feedback and XOR the result, so a short part keeps its length and
  // Decode is not needed.
  EncodeFeedback();
  if (s != nullptr) XORBuffers(s, FBuffer, static_cast<std::size_t>(rest), d);
  // The new feedback comes from W and the old one, not from the data, so encoder and decoder end
  // in the same state.
  XorBlock(FFeedback, FBuffer, FFeedback, BufSize());
}

// cmCFB and cmOFB, one byte at a time; cmCFB feeds back the cipher byte.
void TCipher::CodeBytes(const std::uint8_t* s, std::uint8_t* d, std::int64_t size, bool decode) {
  const int b = BufSize();
  for (std::int64_t i = 0; i < size; ++i) {
    EncodeFeedback();
    // Read before d[i] is written, because in place they are the same byte and the decoder still
    // needs the cipher byte for the feedback.
    std::uint8_t in = s[i];
    auto out = static_cast<std::uint8_t>(in ^ FBuffer[0]);
    d[i] = out;
    // In cmCFB the cipher byte is the input when decoding and the output when encoding; cmOFB
    // feeds back the key-stream byte, so its direction makes no difference. Each data byte costs
    // one full block encryption.
    ShiftIn(FFeedback, b, FMode == cmOFB ? FBuffer[0] : decode ? in : out);
  }
}

// Encodes dataSize bytes in the current mode and leaves the feedback ready for the next call. In
// the block chains and cmECB a message spread over several calls should be cut at whole blocks: a
// part block in the middle takes the final-part path and changes the result. The MAC modes only
// update the feedback and do not write to dest.
void TCipher::EncodeBuffer(const void* source, void* dest, std::int64_t dataSize) {
  CheckInitialized();
  if (dataSize <= 0) return;
  const int b = BufSize();
  const auto* s = static_cast<const std::uint8_t*>(source);
  auto* d = static_cast<std::uint8_t*>(dest);
  // 40 bytes in 16-byte blocks give whole = 32 and rest = 8.
  const std::int64_t whole = dataSize / b * b;
  const int rest = static_cast<int>(dataSize - whole);
  switch (FMode) {
    case cmCTS:
    case cmCBC:
      EncodeChain(s, d, static_cast<std::size_t>(whole / b), FFeedback, FMode == cmCTS);
      if (rest > 0) ChainFinalPart(s + whole, d + whole, rest);
      break;
    case cmCFB:
    case cmOFB:
      CodeBytes(s, d, dataSize, false);
      break;
    case cmCTR:
      CodeCTR(s, d, dataSize);
      break;
    case cmECB:
      // The blocks are then encoded in place; memmove also copes with buffers that overlap.
      if (s != d) std::memmove(d, s, static_cast<std::size_t>(dataSize));
      EncodeBlocks(d, static_cast<std::size_t>(whole / b));
      if (rest > 0) ECBFinalPart(d + whole, rest);
      break;
    case cmCTSMAC:
    case cmCBCMAC:
      // The same chaining as EncodeChain, but the blocks are built in FBuffer because there is no
      // output.
      for (std::int64_t i = 0; i < whole; i += b) {
        XorBlock(FBuffer, s + i, FFeedback, b);
        Encode(FBuffer);
        if (FMode == cmCTSMAC)
          XorBlock(FFeedback, FBuffer, FFeedback, b);
        else
          CopyBlock(FFeedback, FBuffer, b);
      }
      // The final step does not use the final part's bytes.
      if (rest > 0) ChainFinalPart(nullptr, nullptr, rest);
      break;
    case cmCFBMAC:
      // The feedback takes the cipher byte just as cmCFB does, but that byte is not stored
      // anywhere else.
      for (std::int64_t i = 0; i < dataSize; ++i) {
        EncodeFeedback();
        ShiftIn(FFeedback, b, static_cast<std::uint8_t>(s[i] ^ FBuffer[0]));
      }
      break;
  }
}

// A final part in cmECB goes through the work block in both directions and
// cannot be decoded.
void TCipher::ECBFinalPart(std::uint8_t* d, int rest) {
  std::memcpy(FBuffer, d, static_cast<std::size_t>(rest));
  Encode(FBuffer);
  // Only the first `rest` bytes of the encrypted block are kept, and Decode would need all of it.
  std::memcpy(d, FBuffer, static_cast<std::size_t>(rest));
}

// Mirrors EncodeBuffer and must start from the same vector with the same cuts. The byte modes,
// cmCTR and the final parts run Encode here too; only whole blocks of cmCBC, cmCTS and cmECB go
// through Decode.
void TCipher::DecodeBuffer(const void* source, void* dest, std::int64_t dataSize) {
  CheckInitialized();
  if (dataSize <= 0) return;
  const int b = BufSize();
  const auto* s = static_cast<const std::uint8_t*>(source);
  auto* d = static_cast<std::uint8_t*>(dest);
  const std::int64_t whole = dataSize / b * b;
  const int rest = static_cast<int>(dataSize - whole);
  switch (FMode) {
    case cmCTS:
    case cmCBC:
      DecodeChain(s, d, static_cast<std::size_t>(whole / b), FFeedback, FMode == cmCTS);
      if (rest > 0) ChainFinalPart(s + whole, d + whole, rest);
      break;
    case cmCFB:
    case cmOFB:
      CodeBytes(s, d, dataSize, true);
      break;
    case cmCTR:
      CodeCTR(s, d, dataSize);
      break;
    case cmECB:
      if (s != d) std::memmove(d, s, static_cast<std::size_t>(dataSize));
      for (std::int64_t i = 0; i < whole; i += b) Decode(d + i);
      if (rest > 0) ECBFinalPart(d + whole, rest);
      break;
    case cmCTSMAC:
    case cmCBCMAC:
    case cmCFBMAC:
      // A MAC has no inverse, so both directions calculate the same value over the source.
      EncodeBuffer(source, dest, dataSize);
      break;
  }
}

// ---- Registry --------------------------------------------------------------

namespace {

// Drops a leading T, then everything up to the first underscore: "TCipher_Rijndael" becomes
// "Rijndael", and a name without an underscore loses only the T.
std::string DefaultCipherName(const char* className) {
  std::string name = className;
  if (!name.empty() && name[0] == 'T') name.erase(0, 1);
  auto pos = name.find('_');
  if (pos != std::string::npos) name.erase(0, pos + 1);
  return name;
}

std::mutex& RegistryLock() {
  // A local static is set up on first use, so registrations made while other units' globals are
  // being constructed find the lock ready.
  static std::mutex lock;
  return lock;
}

// The caller must hold RegistryLock. The list is made on first use with Rijndael already in it,
// and is never deleted, so it outlasts the destructors that run at exit.
TStringList& CipherListUnlocked() {
  static TStringList* list = [] {
    auto* l = new TStringList;
    l->AddObject(DefaultCipherName(TCipher_Rijndael::Class.ClassName) + "=",
                 const_cast<TCipherClassInfo*>(&TCipher_Rijndael::Class));
    return l;
  }();
  return *list;
}

}  // namespace

TStringList& CipherList() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  return CipherListUnlocked();
}

// Adds a cipher as "name=description", or replaces its line if that class is already listed; a
// null class gives false. The name is trimmed, and a blank one is taken from the class name.
bool RegisterCipher(TCipherClass cipher, std::string name, const std::string& description) {
  if (cipher == nullptr) return false;
  std::lock_guard<std::mutex> guard(RegistryLock());
  name = Trim(name);
  if (name.empty()) name = DefaultCipherName(cipher->ClassName);
  TStringList& list = CipherListUnlocked();
  std::string line = name + "=" + description;
  // The search goes by class, not by name. Registering one class as "A" and then as "B" leaves the
  // single line "B=...", while two classes with the same name both stay in the list.
  int index = list.IndexOfObject(cipher);
  if (index >= 0)
    list.SetStrings(index, line);
  else
    list.AddObject(line, const_cast<TCipherClassInfo*>(cipher));
  return true;
}
