// The ZIP records as this library reads and writes them, and TDirItem, the
// in-memory form of one central entry.
//
// All numbers are little-endian and records are packed. An archive is:
//   [stub: any bytes]
//   per item: local header (30) + name + local extras + item data
//   central directory: per item, entry (46) + name + extras + comment
//   [Zip64 end record (56) + Zip64 locator (20)]
//   end record (22) + archive comment
//
// Local header (TQBZipFileHeader, 30 bytes): u32 signature 0x04034B50,
//   u16 version needed, u16 flags, u16 method, u16 time, u16 date,
//   u32 crc32, u32 compressed size, u32 uncompressed size,
//   u16 name length, u16 extra length.
// Central entry (TQBZipCentralDir, 46 bytes): u32 signature 0x02014B50,
//   u16 versionMadeBy, u16 extractVersion, u16 genPurposeFlag,
//   u16 compMethod, u16 lastModTime, u16 lastModDate, u32 crc32,
//   u32 compSize, u32 unCompSize, u16 nameLength, u16 extraLength,
//   u16 commentLength, u16 diskNumberStart, u16 internalAttr,
//   u32 externalAttr, u32 relOffsetLH.
//   versionMadeBy (APPNOTE 4.4.2): the low byte is the format's version
//   (20, 45), the high byte the host the entry was made on (0 MS-DOS,
//   3 Unix; 11 as written with Options.OEMFileNames off). externalAttr (APPNOTE 4.4.15): its low byte holds the MS-DOS
//   attributes (0x01 read-only, 0x10 folder, 0x20 archive), which this
//   library reads whatever the host; on a Unix host its high 16 bits hold
//   the st_mode (file type and rights, e.g. 0100644 a file, 040755 a
//   folder). A name that is not ASCII is stored as UTF-8 with flag bit 11
//   (0x0800, APPNOTE 4.4.4 and appendix D) in an entry made on Unix: see
//   TDirItem::UseUnixHost.
// End record (TQBZipCentralDirEnd, 22 bytes): u32 signature 0x06054B50,
//   u16 diskNumber, u16 startDiskNumber, u16 entriesOnDisk,
//   u16 entriesCentralDir, u32 centralDirSize, u32 offsetStartDir,
//   u16 commentLength.
// Zip64 end record (56 bytes): u32 signature 0x06064B50,
//   u64 centralDirEndSize (44), u16 versionMadeBy, u16 versionNeeded,
//   u32 diskNumber, u32 startDiskNumber, u64 entriesOnDisk,
//   u64 entriesCentralDir, u64 centralDirSize, u64 offsetStartDir.
// Zip64 locator (20 bytes): u32 signature 0x07064B50, u32 startDiskNumber,
//   u64 offsetStartDirEnd, u32 totalNumberOfDisks.
// Data descriptor (16 bytes, read only): u32 signature 0x08074B50,
//   u32 crc32, u32 compressed size, u32 uncompressed size.
//
// Extra fields: u16 id, u16 size, data. Known ids:
//   1 Zip64: in a central entry, in this order and only for the fields that
//     hold all ones: u64 uncompressed size, u64 compressed size, u64 local
//     header offset, u32 disk number. In a local header both sizes.
//   0x9901 AES: u16 vendor version, "AE", u8 strength (1..3), u16 method.
//   0x554E Unicode name: "NUCX", u32 UTF-16 length, UTF-16LE name.
// Unknown fields are kept and written back unchanged.
//
// Threads: values; one thread per item. Failure: nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/ByteOrder.h"

class TStream;

namespace zip {

inline uint16_t GetLE16(const uint8_t* p) { return rtl::LoadLE<uint16_t>(p); }
inline uint32_t GetLE32(const uint8_t* p) { return rtl::LoadLE<uint32_t>(p); }
inline uint64_t GetLE64(const uint8_t* p) { return rtl::LoadLE<uint64_t>(p); }
inline void PutLE16(uint8_t* p, uint16_t v) { rtl::StoreLE(p, v); }
inline void PutLE32(uint8_t* p, uint32_t v) { rtl::StoreLE(p, v); }
inline void PutLE64(uint8_t* p, uint64_t v) { rtl::StoreLE(p, v); }

}  // namespace zip

struct TQBZipFileHeader {
  static constexpr int Size = 30;
  uint32_t signature = 0;
  uint16_t versionNeeded = 0, flags = 0, method = 0, lastModTime = 0, lastModDate = 0;
  uint32_t crc32 = 0, compSize = 0, unCompSize = 0;
  uint16_t nameLength = 0, extraLength = 0;

  void Read(const uint8_t* p);
  void Write(uint8_t* p) const;
};

struct TQBZipCentralDir {
  static constexpr int Size = 46;
  uint32_t signature = 0;
  uint16_t versionMadeBy = 0, extractVersion = 0, genPurposeFlag = 0, compMethod = 0;
  uint16_t lastModTime = 0, lastModDate = 0;
  uint32_t crc32 = 0, compSize = 0, unCompSize = 0;
  uint16_t nameLength = 0, extraLength = 0, commentLength = 0, diskNumberStart = 0, internalAttr = 0;
  uint32_t externalAttr = 0, relOffsetLH = 0;

  void Read(const uint8_t* p);
  void Write(uint8_t* p) const;
};

struct TQBZipCentralDirEnd {
  static constexpr int Size = 22;
  uint32_t signature = 0;
  uint16_t diskNumber = 0, startDiskNumber = 0, entriesOnDisk = 0, entriesCentralDir = 0;
  uint32_t centralDirSize = 0, offsetStartDir = 0;
  uint16_t commentLength = 0;

  void Read(const uint8_t* p);
  void Write(uint8_t* p) const;
};

struct TQBZip64CentralDirEnd {
  static constexpr int Size = 56;
  uint32_t signature = 0;
  uint64_t centralDirEndSize = 44;
  uint16_t versionMadeBy = 45, versionNeededToExtract = 45;
  uint32_t diskNumber = 0, startDiskNumber = 0;
  uint64_t entriesOnDisk = 0, entriesCentralDir = 0, centralDirSize = 0, offsetStartDir = 0;

  void Read(const uint8_t* p);
  void Write(uint8_t* p) const;
};

struct TQBZip64CentralDirEndLocator {
  static constexpr int Size = 20;
  uint32_t signature = 0, startDiskNumber = 0;
  uint64_t offsetStartDirEnd = 0;
  uint32_t totalNumberOfDisks = 0;

  void Read(const uint8_t* p);
  void Write(uint8_t* p) const;
};

// Data descriptor: 16 bytes, or 24 when the item's sizes need 64 bits.
struct TQBZipDataDescriptor {
  static constexpr int Size = 16;
  static constexpr int Zip64Size = 24;
  uint32_t signature = 0, crc32 = 0;
  uint64_t compSize = 0, unCompSize = 0;

  void Read(const uint8_t* p, bool zip64);
};

// The AES extra field's data (7 bytes).
struct TQBAESencryptionExtraField {
  static constexpr int Size = 7;
  uint16_t vendorVersion = 2;
  uint8_t vendorID[2] = {'A', 'E'};
  uint8_t strength = 0;  // 1: 128-bit, 2: 192-bit, 3: 256-bit key
  uint16_t compressionMethod = 0;

  void Read(const uint8_t* p);
};

struct TQBExtraFieldDataBlock {
  uint16_t headerID = 0;
  std::vector<uint8_t> data;  // dataSize is data.size()
  bool operator==(const TQBExtraFieldDataBlock&) const = default;
};

struct TQBZip64ExtendedInfo {
  int64_t uncompSize = 0;
  int64_t compSize = 0;
  int64_t relOffsetLH = 0;
  uint32_t diskNumberStart = 0;
  bool operator==(const TQBZip64ExtendedInfo&) const = default;
};

enum TQBCryptoAlgorithm : uint8_t { caPkzipClassic, caAES_128, caAES_192, caAES_256 };
enum TQBProcessOperation : uint8_t {
  poAdd, poMove, poDelete, poUpdate, poExtract, poTest, poRename, poChangeAttr, poChangeComment, poMakeSFX, poMerge
};

// a + b for sizes and offsets that come from an archive, which may hold
// anything up to INT64_MAX: the sum stops at INT64_MAX (INT64_MIN) instead
// of overflowing. No stream reaches such a position, so what reads there
// fails as damage.
inline int64_t AddSizes(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? INT64_MIN : INT64_MAX;
  return sum;
}

namespace zip {

// A value that costs one pointer while it holds its default (T{}): for the
// item fields that most items of a loaded directory leave at their default.
// Reading never allocates; writing through a non-const -> or * makes the
// value, and clear() or assigning the default lets it go again.
template <typename T>
class TSparse {
 public:
  TSparse() = default;
  TSparse(const TSparse& other) { *this = other; }
  TSparse(TSparse&&) noexcept = default;
  TSparse& operator=(const TSparse& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  TSparse& operator=(TSparse&&) noexcept = default;
  TSparse& operator=(T value) {
    if (value == T{})
      value_.reset();
    else
      value_ = std::make_unique<T>(std::move(value));
    return *this;
  }

  const T& operator*() const { return value_ ? *value_ : Default(); }
  const T* operator->() const { return &**this; }
  T& operator*() {
    if (!value_) value_ = std::make_unique<T>();
    return *value_;
  }
  T* operator->() { return &**this; }
  void clear() { value_.reset(); }

 private:
  static const T& Default() {
    static const T value{};
    return value;
  }
  std::unique_ptr<T> value_;
};

// A string that costs one pointer while it is empty: the text of the item
// fields that the items of a loaded directory leave empty (a comment, what
// an add or rename brings) lives out of line. It reads as a const
// std::string.
class TSparseString {
 public:
  TSparseString& operator=(std::string text) {
    text_ = std::move(text);
    return *this;
  }

  const std::string& str() const { return *text_; }
  operator const std::string&() const { return str(); }
  bool empty() const { return str().empty(); }
  std::size_t size() const { return str().size(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  void assign(const char* data, std::size_t size) { *this = std::string(data, size); }
  void clear() { text_.clear(); }

 private:
  TSparse<std::string> text_;
};

}  // namespace zip

// One item of the directory. Its fields are laid out largest first, and the
// ones most items leave empty are sparse, for the size of a large directory.
struct TDirItem {
  TQBZipCentralDir CentralDir;
  std::string Name;  // stored name, "/" separators, UTF-8
  zip::TSparse<std::vector<TQBExtraFieldDataBlock>> ExtraFields;
  zip::TSparse<TQBZip64ExtendedInfo> Zip64ExtInfo;
  std::shared_ptr<TStream> Stream;  // source of an item added from a stream
  zip::TSparseString OldName;       // previous name while a rename is pending
  zip::TSparseString Comment;       // comment bytes as stored
  zip::TSparseString Password;
  zip::TSparseString SrcFileName;
  int32_t Position = 0;
  uint16_t CompressionMethod = 0;
  uint8_t CompressionMode = 0;
  TQBCryptoAlgorithm QBEncryptionAlgorithm = caPkzipClassic;
  TQBProcessOperation Operation = poAdd;
  bool bHugeFile = false;
  bool Modified = false;
  bool Tagged = false;
  bool UseOldRijndael = false;

  // The true values behind all-ones fields.
  int64_t UncompressedSize() const;
  int64_t CompressedSize() const;
  int64_t LocalHeaderOffset() const;
  // Sets relOffsetLH, moving it into the Zip64 field when it needs 64 bits.
  void SetLocalHeaderOffset(int64_t offset);
  bool IsFolder() const;  // 0x10 in the attributes or a name ending in "/"
  // Makes the central entry one made on Unix (host 3, the version kept),
  // with the st_mode its MS-DOS attributes mean in the attributes' high 16
  // bits: 040755 a folder, 0100644 a file, without the write rights when
  // read-only. The low 16 bits stay. An entry made on Unix that has a mode
  // keeps it.
  void UseUnixHost();
  uint32_t DosDateTime() const { return (uint32_t{CentralDir.lastModDate} << 16) | CentralDir.lastModTime; }
};

// The Unicode name extra field's data: "NUCX", u32 length, UTF-16LE.
class TUnicodeExtendedInfo {
 public:
  // True when the data starts with "NUCX" and holds the whole name; the
  // name is then Name() (UTF-8). Otherwise the name is left unchanged.
  bool Load(const uint8_t* data, std::size_t size);
  std::vector<uint8_t> Save() const;
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  std::string name_;
};
