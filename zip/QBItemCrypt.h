// The encryption of one item as the pipeline sees it: PKWARE (a 12-byte
// header before the payload) or AES (salt and verifier before, a 10-byte
// code after; see zip/QBPkzipCrypt.h and zip/QBAESCrypt.h). One object per
// item and direction.
//
// Threads: one thread per object. Failure: ForWriting raises
// EQBInternalError when the system gives no random bytes; the rest answers
// false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zip/QBAESCrypt.h"
#include "zip/QBPkzipCrypt.h"
#include "zip/QBZipRecords.h"

class TStream;

class TQBItemCrypt {
 public:
  // Nullptr for an item without flag bit 0 (or of another format).
  static std::unique_ptr<TQBItemCrypt> ForReading(const TDirItem& item);
  // `aesBits` 0 for PKWARE, else 128, 192 or 256; `crc` the source's CRC-32
  // (PKWARE's header carries its top bytes); `method` the payload's method.
  static std::unique_ptr<TQBItemCrypt> ForWriting(const std::string& password, int aesBits, uint32_t crc,
                                                  uint16_t method);

  bool IsAES() const { return aes_ != nullptr; }
  // Bytes of item data besides the payload.
  std::size_t Overhead() const;

  // Reading: loads the header (or salt and verifier) at the stream's
  // position and checks `password` against it; the stream is left after
  // it either way. False: the password is wrong, or the stream ended.
  bool LoadAndCheck(TStream& archive, const std::string& password);
  void Decrypt(uint8_t* data, std::size_t count);
  // AES: reads the code at the stream's position and compares it; PKWARE:
  // true. False means altered data or a wrong password that passed.
  bool VerifyEnd(TStream& archive);

  // Writing: the bytes before the payload, the payload in place, the bytes
  // after it (AES's code; nothing for PKWARE).
  const std::vector<uint8_t>& StartBlock() const { return start_; }
  void Encrypt(uint8_t* data, std::size_t count);
  std::vector<uint8_t> EndBlock();
  // AES's extra field; nullptr-like (headerID 0) for PKWARE.
  TQBExtraFieldDataBlock ExtraField() const;

 private:
  TQBItemCrypt() = default;

  std::unique_ptr<TAESCryptoTransform> aes_;
  TZipKey keys_{};
  uint8_t checkByte_ = 0;
  std::vector<uint8_t> start_;
};
