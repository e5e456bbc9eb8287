// The traditional PKWARE stream cipher of ZIP items.
//
// Three 32-bit keys start at 0x12345678, 0x23456789, 0x34567890 and take in
// each password byte (the password's bytes as they are, no code page):
//   key0 = crc32step(key0, c); key1 = (key1 + (key0 & 0xFF)) * 134775813 + 1;
//   key2 = crc32step(key2, key1 >> 24)
// where crc32step(k, c) = table[(k ^ c) & 0xFF] ^ (k >> 8) with the ZIP CRC
// table. The key byte is ((t * (t ^ 1)) >> 8) & 0xFF with t = (key2 | 2)
// & 0xFFFF; each plaintext byte then updates the keys.
//
// Item data of an encrypted item: a 12-byte encryption header, then the
// encrypted payload. Decrypted, header bytes 0-9 are random and bytes 10
// and 11 are bits 16-23 and 24-31 of the item's CRC-32. A reader checks
// byte 11 only, against the CRC's top byte, or, when the item has flag bit
// 3 (sizes and CRC in a data descriptor), against the high byte of its DOS
// modification time, which is what such writers put there.
//
// Threads: values; one thread per key set. Failure: ZipMakeHeader raises
// EQBInternalError when the system has no random bytes; nothing else
// throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct TZipKey {
  uint32_t key[3];
};

constexpr std::size_t ZipKeyHeaderSize = 12;
using TZipKeyHeader = uint8_t[ZipKeyHeaderSize];

void ZipUpdateKeys(uint8_t c, TZipKey& keys);
uint8_t ZipDecryptByte(const TZipKey& keys);
uint8_t ZipEncryptByte(uint8_t p, TZipKey& keys);
void ZipDecryptBuffer(uint8_t* buffer, std::size_t count, TZipKey& keys);
void ZipEncryptBuffer(std::size_t count, std::size_t pos, uint8_t* buffer, TZipKey& keys);
void ZipEncryptKeyInit(std::string_view password, TZipKey& keys);
// ZipEncryptKeyInit, then decrypts the header in place.
void ZipKeyInit(std::string_view password, TZipKey& keys, TZipKeyHeader& header);

// The writer's header for an item with CRC-32 `crc`: random bytes 0-9 from
// the system (getrandom), the CRC's two top bytes, encrypted with keys made
// from `password`; the keys go on to encrypt the payload.
void ZipMakeHeader(std::string_view password, uint32_t crc, TZipKey& keys, TZipKeyHeader& header);
// The reader's check byte of an item.
uint8_t ZipCheckByte(uint32_t crc, uint16_t lastModTime, uint16_t flags);
// Decrypts a copy of the stored header with `password`: true when byte 11
// equals `checkByte`; the keys then go on to decrypt the payload. An empty
// password is wrong without a look at the header.
bool ZipCheckHeader(std::string_view password, const TZipKeyHeader& stored, uint8_t checkByte, TZipKey& keys);
