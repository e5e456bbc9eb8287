/*
 * Converts ZIP records between their packed little-endian bytes and structs, field by field at
 * fixed offsets, so struct padding and the processor's byte order play no part. The Read and Write
 * methods handle just the fixed part of a record and check neither buffer length nor signature,
 * which is left to the caller. Above them, TDirItem hides whether a value sits in the 32-bit
 * directory field or in the Zip64 information, and TUnicodeExtendedInfo packs a name as UTF-16.
 */
#include "zip/QBZipRecords.h"

#include "platform/rtl/CodePage.h"
#include "zip/QBConst.h"

using namespace zip;

// p must give 30 readable bytes; the name and the extra field follow them, with the lengths read
// here.
void TQBZipFileHeader::Read(const uint8_t* p) {
  signature = GetLE32(p);
  versionNeeded = GetLE16(p + 4);
  flags = GetLE16(p + 6);
  method = GetLE16(p + 8);
  lastModTime = GetLE16(p + 10);
  lastModDate = GetLE16(p + 12);
  crc32 = GetLE32(p + 14);
  compSize = GetLE32(p + 18);
  unCompSize = GetLE32(p + 22);
  nameLength = GetLE16(p + 26);
  extraLength = GetLE16(p + 28);
}

void TQBZipFileHeader::Write(uint8_t* p) const {
  PutLE32(p, signature);
  PutLE16(p + 4, versionNeeded);
  PutLE16(p + 6, flags);
  PutLE16(p + 8, method);
  PutLE16(p + 10, lastModTime);
  PutLE16(p + 12, lastModDate);
  PutLE32(p + 14, crc32);
  PutLE32(p + 18, compSize);
  PutLE32(p + 22, unCompSize);
  PutLE16(p + 26, nameLength);
  PutLE16(p + 28, extraLength);
}

// Needs 46 bytes. Offsets run two ahead of the local header's from the flags on, because
// versionMadeBy comes first.
void TQBZipCentralDir::Read(const uint8_t* p) {
  signature = GetLE32(p);
  versionMadeBy = GetLE16(p + 4);
  extractVersion = GetLE16(p + 6);
  genPurposeFlag = GetLE16(p + 8);
  compMethod = GetLE16(p + 10);
  lastModTime = GetLE16(p + 12);
  lastModDate = GetLE16(p + 14);
  crc32 = GetLE32(p + 16);
  compSize = GetLE32(p + 20);
  unCompSize = GetLE32(p + 24);
  nameLength = GetLE16(p + 28);
  extraLength = GetLE16(p + 30);
  commentLength = GetLE16(p + 32);
  diskNumberStart = GetLE16(p + 34);
  internalAttr = GetLE16(p + 36);
  externalAttr = GetLE32(p + 38);
  relOffsetLH = GetLE32(p + 42);
}

void TQBZipCentralDir::Write(uint8_t* p) const {
  PutLE32(p, signature);
  PutLE16(p + 4, versionMadeBy);
  PutLE16(p + 6, extractVersion);
  PutLE16(p + 8, genPurposeFlag);
  PutLE16(p + 10, compMethod);
  PutLE16(p + 12, lastModTime);
  PutLE16(p + 14, lastModDate);
  PutLE32(p + 16, crc32);
  PutLE32(p + 20, compSize);
  PutLE32(p + 24, unCompSize);
  PutLE16(p + 28, nameLength);
  PutLE16(p + 30, extraLength);
  PutLE16(p + 32, commentLength);
  PutLE16(p + 34, diskNumberStart);
  PutLE16(p + 36, internalAttr);
  PutLE32(p + 38, externalAttr);
  PutLE32(p + 42, relOffsetLH);
}

// Needs 22 bytes; the archive comment of commentLength bytes follows.
void TQBZipCentralDirEnd::Read(const uint8_t* p) {
  signature = GetLE32(p);
  diskNumber = GetLE16(p + 4);
  startDiskNumber = GetLE16(p + 6);
  entriesOnDisk = GetLE16(p + 8);
  entriesCentralDir = GetLE16(p + 10);
  centralDirSize = GetLE32(p + 12);
  offsetStartDir = GetLE32(p + 16);
  commentLength = GetLE16(p + 20);
}

void TQBZipCentralDirEnd::Write(uint8_t* p) const {
  PutLE32(p, signature);
  PutLE16(p + 4, diskNumber);
  PutLE16(p + 6, startDiskNumber);
  PutLE16(p + 8, entriesOnDisk);
  PutLE16(p + 10, entriesCentralDir);
  PutLE32(p + 12, centralDirSize);
  PutLE32(p + 16, offsetStartDir);
  PutLE16(p + 20, commentLength);
}

// Needs 56 bytes. Disk numbers grow to 32 bits and counts, size and offset to 64, so the offsets
// differ from the classic end record.
void TQBZip64CentralDirEnd::Read(const uint8_t* p) {
  signature = GetLE32(p);
  centralDirEndSize = GetLE64(p + 4);
  versionMadeBy = GetLE16(p + 12);
  versionNeededToExtract = GetLE16(p + 14);
  diskNumber = GetLE32(p + 16);
  startDiskNumber = GetLE32(p + 20);
  entriesOnDisk = GetLE64(p + 24);
  entriesCentralDir = GetLE64(p + 32);
  centralDirSize = GetLE64(p + 40);
  offsetStartDir = GetLE64(p + 48);
}

void TQBZip64CentralDirEnd::Write(uint8_t* p) const {
  PutLE32(p, signature);
  PutLE64(p + 4, centralDirEndSize);
  PutLE16(p + 12, versionMadeBy);
  PutLE16(p + 14, versionNeededToExtract);
  PutLE32(p + 16, diskNumber);
  PutLE32(p + 20, startDiskNumber);
  PutLE64(p + 24, entriesOnDisk);
  PutLE64(p + 32, entriesCentralDir);
  PutLE64(p + 40, centralDirSize);
  PutLE64(p + 48, offsetStartDir);
}

void TQBZip64CentralDirEndLocator::Read(const uint8_t* p) {
  signature = GetLE32(p);
  startDiskNumber = GetLE32(p + 4);
  offsetStartDirEnd = GetLE64(p + 8);
  totalNumberOfDisks = GetLE32(p + 16);
}

void TQBZip64CentralDirEndLocator::Write(uint8_t* p) const {
  PutLE32(p, signature);
  PutLE32(p + 4, startDiskNumber);
  PutLE64(p + 8, offsetStartDirEnd);
  PutLE32(p + 16, totalNumberOfDisks);
}

// Nothing in the record tells its width, so the caller must know it: 16 bytes with 32-bit sizes,
// 24 with zip64. The signature is taken to be present.
void TQBZipDataDescriptor::Read(const uint8_t* p, bool zip64) {
  signature = GetLE32(p);
  crc32 = GetLE32(p + 4);
  compSize = zip64 ? GetLE64(p + 8) : GetLE32(p + 8);
  unCompSize = zip64 ? GetLE64(p + 16) : GetLE32(p + 12);
}

// Needs 7 bytes. The one-byte strength puts compressionMethod at the odd offset 5.
void TQBAESencryptionExtraField::Read(const uint8_t* p) {
  vendorVersion = GetLE16(p);
  vendorID[0] = p[2];
  vendorID[1] = p[3];
  strength = p[4];
  compressionMethod = GetLE16(p + 5);
}

// The marker means the real value is in Zip64ExtInfo, which must then exist. Each of the three
// getters tests its own field, so an item can have small sizes and a Zip64 offset.
int64_t TDirItem::UncompressedSize() const {
  return CentralDir.unCompSize == Zip64Marker32 ? Zip64ExtInfo->uncompSize : CentralDir.unCompSize;
}

int64_t TDirItem::CompressedSize() const {
  return CentralDir.compSize == Zip64Marker32 ? Zip64ExtInfo->compSize : CentralDir.compSize;
}

int64_t TDirItem::LocalHeaderOffset() const {
  return CentralDir.relOffsetLH == Zip64Marker32 ? Zip64ExtInfo->relOffsetLH : CentralDir.relOffsetLH;
}

void TDirItem::SetLocalHeaderOffset(int64_t offset) {
  // The comparison includes equality because an offset equal to the marker would be read back as a
  // reference to Zip64ExtInfo.
  if (offset >= static_cast<int64_t>(Zip64Marker32)) {
    CentralDir.relOffsetLH = Zip64Marker32;
    Zip64ExtInfo->relOffsetLH = offset;
    bHugeFile = true;
  } else {
    CentralDir.relOffsetLH = static_cast<uint32_t>(offset);
  }
}

bool TDirItem::IsFolder() const {
  return (CentralDir.externalAttr & 0x10) != 0 || (!Name.empty() && Name.back() == '/');
}

// Leaves an entry alone when it already names Unix and carries a mode. Otherwise the host goes
// into the high byte of versionMadeBy and a default mode into the high half of externalAttr, with
// both low parts kept.
void TDirItem::UseUnixHost() {
  TQBZipCentralDir& cd = CentralDir;
  if ((cd.versionMadeBy >> 8) == UnixHost && (cd.externalAttr >> 16) != 0) return;
  cd.versionMadeBy = static_cast<uint16_t>((UnixHost << 8) | (cd.versionMadeBy & 0xFF));
  uint32_t mode = IsFolder() ? 040755 : 0100644;
  // A read-only file goes from 0100644 to 0100444, a read-only folder from 040755 to 040555.
  if (cd.externalAttr & 0x01) mode &= ~uint32_t{0222};
  cd.externalAttr = (mode << 16) | (cd.externalAttr & 0xFFFF);
}

// The layout is a 4-byte signature, a 4-byte count of UTF-16 units, then the units. On false,
// name_ keeps its previous value.
bool TUnicodeExtendedInfo::Load(const uint8_t* data, std::size_t size) {
  if (size < 8 || GetLE32(data) != UnicodeAdditionalSignature) return false;
  // Held in 64 bits so that doubling cannot wrap: a count of 0x80000000 doubled in 32 bits would
  // be 0 and pass the size check.
  uint64_t count = GetLE32(data + 4);
  if (count * 2 > size - 8) return false;
  std::u16string wide(static_cast<std::size_t>(count), u'\0');
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = GetLE16(data + 8 + 2 * i);
  try {
    name_ = rtl::Utf16ToUtf8(wide);
  } catch (...) {
    return false;  // a lone surrogate: not a name we can hold
  }
  return true;
}

// The count is in UTF-16 units, not characters or UTF-8 bytes: "é" gives 1 unit and 10 bytes in
// all, and a character above U+FFFF counts as 2.
std::vector<uint8_t> TUnicodeExtendedInfo::Save() const {
  std::u16string wide = rtl::Utf8ToUtf16(name_);
  std::vector<uint8_t> out(8 + 2 * wide.size());
  PutLE32(out.data(), UnicodeAdditionalSignature);
  PutLE32(out.data() + 4, static_cast<uint32_t>(wide.size()));
  for (std::size_t i = 0; i < wide.size(); ++i) PutLE16(out.data() + 8 + 2 * i, wide[i]);
  return out;
}
