/*
 * Encrypts and decrypts bytes in place with a key stream that depends on all plaintext before it.
 * The password sets the three keys, the 12-byte header then advances them, and the payload goes on
 * with the same TZipKey. Both directions must therefore handle header and payload once, in order,
 * with one key set.
 */
#include "zip/QBPkzipCrypt.h"

#include <zlib.h>

#include <cstring>

#include "zip/QBHash.h"

namespace {

// The bare table step, without the inversion before and after that a full CRC-32 has.
inline uint32_t CrcStep(uint32_t k, uint8_t c) {
  static const z_crc_t* table = get_crc_table();
  return static_cast<uint32_t>(table[(k ^ c) & 0xFF]) ^ (k >> 8);
}

}  // namespace

void ZipUpdateKeys(uint8_t c, TZipKey& keys) {
  keys.key[0] = CrcStep(keys.key[0], c);
  // Uses key[0] as just updated, and key[2] below uses the new key[1]; the unsigned product wraps
  // at 32 bits.
  keys.key[1] = (keys.key[1] + (keys.key[0] & 0xFF)) * 134775813u + 1;
  keys.key[2] = CrcStep(keys.key[2], static_cast<uint8_t>(keys.key[1] >> 24));
}

uint8_t ZipDecryptByte(const TZipKey& keys) {
  // Both factors fit 16 bits, so the product fits 32. The starting key[2] 0x34567890 gives t =
  // 0x7892 and the key byte 0xAB.
  uint32_t t = (keys.key[2] | 2) & 0xFFFF;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

uint8_t ZipEncryptByte(uint8_t p, TZipKey& keys) {
  // The key byte is taken before the update, as in ZipDecryptBuffer, and both update with the
  // plaintext; otherwise the two directions would drift apart.
  uint8_t k = ZipDecryptByte(keys);
  ZipUpdateKeys(p, keys);
  return static_cast<uint8_t>(p ^ k);
}

void ZipDecryptBuffer(uint8_t* buffer, std::size_t count, TZipKey& keys) {
  for (std::size_t i = 0; i < count; ++i) {
    uint8_t c = static_cast<uint8_t>(buffer[i] ^ ZipDecryptByte(keys));
    ZipUpdateKeys(c, keys);
    buffer[i] = c;
  }
}

void ZipEncryptBuffer(std::size_t count, std::size_t pos, uint8_t* buffer, TZipKey& keys) {
  for (std::size_t i = pos; i < pos + count; ++i) buffer[i] = ZipEncryptByte(buffer[i], keys);
}

void ZipEncryptKeyInit(std::string_view password, TZipKey& keys) {
  keys.key[0] = 0x12345678;
  keys.key[1] = 0x23456789;
  keys.key[2] = 0x34567890;
  for (char c : password) ZipUpdateKeys(static_cast<uint8_t>(c), keys);
}

void ZipKeyInit(std::string_view password, TZipKey& keys, TZipKeyHeader& header) {
  ZipEncryptKeyInit(password, keys);
  ZipDecryptBuffer(header, ZipKeyHeaderSize, keys);
}

void ZipMakeHeader(std::string_view password, uint32_t crc, TZipKey& keys, TZipKeyHeader& header) {
  QBRandomBytes(header, 10);
  // For CRC 0xAABBCCDD, byte 10 is 0xBB and byte 11 is 0xAA.
  header[10] = static_cast<uint8_t>(crc >> 16);
  header[11] = static_cast<uint8_t>(crc >> 24);
  ZipEncryptKeyInit(password, keys);
  ZipEncryptBuffer(ZipKeyHeaderSize, 0, header, keys);
}

uint8_t ZipCheckByte(uint32_t crc, uint16_t lastModTime, uint16_t flags) {
  return (flags & 8) != 0 ? static_cast<uint8_t>(lastModTime >> 8) : static_cast<uint8_t>(crc >> 24);
}

bool ZipCheckHeader(std::string_view password, const TZipKeyHeader& stored, uint8_t checkByte, TZipKey& keys) {
  if (password.empty()) return false;
  TZipKeyHeader header;
  std::memcpy(header, stored, ZipKeyHeaderSize);
  ZipKeyInit(password, keys, header);
  // One byte is compared, so about one wrong password in 256 passes. The keys have moved past the
  // header even when the answer is false.
  return header[11] == checkByte;
}
