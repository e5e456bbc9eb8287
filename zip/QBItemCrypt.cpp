/*
 * Runs one item's payload through either the AES transform or the PKWARE stream cipher; whether
 * aes_ is set decides every call. A reader calls ForReading, LoadAndCheck, Decrypt over the
 * payload in order, then VerifyEnd. A writer calls ForWriting, stores StartBlock, encrypts in
 * order, then stores EndBlock. For PKWARE, keys_ runs on from the header into the payload, so no
 * byte may be skipped or repeated.
 */
#include "zip/QBItemCrypt.h"

#include <cstring>

#include "platform/rtl/Stream.h"
#include "zip/QBConst.h"

using namespace zip;

std::unique_ptr<TQBItemCrypt> TQBItemCrypt::ForReading(const TDirItem& item) {
  const TQBZipCentralDir& cd = item.CentralDir;
  if ((cd.genPurposeFlag & 1) == 0 || cd.extractVersion >= NonZipVersionLimit) return nullptr;
  std::unique_ptr<TQBItemCrypt> crypt(new TQBItemCrypt);
  if (item.QBEncryptionAlgorithm != caPkzipClassic) {
    // Relies on consecutive AES constants: one above caAES_128 gives 128 + 64 = 192, two above
    // gives 256.
    int bits = 128 + 64 * (item.QBEncryptionAlgorithm - caAES_128);
    crypt->aes_ = std::make_unique<TAESCryptoTransform>(bits, 2, item.CompressionMethod);
    crypt->aes_->Initialize(Decryption);
  } else {
    crypt->checkByte_ = ZipCheckByte(cd.crc32, cd.lastModTime, cd.genPurposeFlag);
  }
  return crypt;
}

std::unique_ptr<TQBItemCrypt> TQBItemCrypt::ForWriting(const std::string& password, int aesBits, uint32_t crc,
                                                       uint16_t method) {
  std::unique_ptr<TQBItemCrypt> crypt(new TQBItemCrypt);
  if (aesBits != 0) {
    crypt->aes_ = std::make_unique<TAESCryptoTransform>(aesBits, 2, method);
    crypt->aes_->Initialize(Encryption);
    // The start block carries the password verifier, so the key is generated before the block is
    // fetched.
    crypt->aes_->GenerateKey(password);
    crypt->start_ = crypt->aes_->GetFileStorageStartBlock();
  } else {
    TZipKeyHeader header;
    // Leaves keys_ advanced past the 12 header bytes, where Encrypt must go on.
    ZipMakeHeader(password, crc, crypt->keys_, header);
    crypt->start_.assign(header, header + ZipKeyHeaderSize);
  }
  return crypt;
}

std::size_t TQBItemCrypt::Overhead() const {
  return aes_ ? aes_->GetFileStorageStartBlockSize() + aes_->GetFileStorageEndBlockSize() : ZipKeyHeaderSize;
}

bool TQBItemCrypt::LoadAndCheck(TStream& archive, const std::string& password) {
  if (aes_) {
    // Without a salt GenerateKey only keeps the password: loading the salt
    // derives the keys once.
    aes_->Reset();
    aes_->GenerateKey(password);
    return aes_->LoadFileStorageStartBlock(archive, 0) && aes_->CheckPassword(password);
  }
  TZipKeyHeader header;
  std::size_t done = 0;
  // Read may give fewer bytes than asked, say 5 and then 7; only 0 or a negative count ends the
  // attempt.
  while (done < ZipKeyHeaderSize) {
    int64_t n = archive.Read(header + done, static_cast<int64_t>(ZipKeyHeaderSize - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return ZipCheckHeader(password, header, checkByte_, keys_);
}

void TQBItemCrypt::Decrypt(uint8_t* data, std::size_t count) {
  if (aes_)
    aes_->DecryptBuffer(data, 0, data, 0, count);
  else
    ZipDecryptBuffer(data, count, keys_);
}

bool TQBItemCrypt::VerifyEnd(TStream& archive) {
  // PKWARE stores no code after the payload, so true here means that nothing was compared.
  if (!aes_) return true;
  return aes_->LoadFileStorageEndBlock(archive, 0) && !aes_->IsDirItemCorrupted();
}

void TQBItemCrypt::Encrypt(uint8_t* data, std::size_t count) {
  if (aes_)
    aes_->EncryptBuffer(data, 0, data, 0, count);
  else
    ZipEncryptBuffer(count, 0, data, keys_);
}

std::vector<uint8_t> TQBItemCrypt::EndBlock() { return aes_ ? aes_->GetFileStorageEndBlock() : std::vector<uint8_t>{}; }

TQBExtraFieldDataBlock TQBItemCrypt::ExtraField() const { return aes_ ? aes_->GetExtraFieldData() : TQBExtraFieldDataBlock{}; }
