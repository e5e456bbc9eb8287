// The byte layout of a database file, and the records that describe it.
//
// A database is one file. All numbers are little-endian; offsets are from
// the start D of the database (0, or further in when the database was
// appended to another file):
//
//   D + 0     76 bytes   TORVDBHeader
//   D + 76   280 bytes   TORVCryptoHeader      (at D + HeaderSize)
//   D + 356   20 bytes   TORVLockedBytes       (crypto offset + CryptoHeaderSize)
//   D + 376    4 bytes   last object ID, i32   (locked offset + LockedByteSize)
//   D + 380   pages      page n at D + 380 + n * PageSize
//
// TORVDBHeader (76): Signature[16] "ORVALITEDATABASE" (no terminator) ·
//   HeaderSize i16 = 76 · Version f64 = 7.94 · PageSize u16 ·
//   PageCountInExtent u16 · TotalPageCount i32 · LastUsedPageNo i32 ·
//   State i32 (commit counter) · WriteChangesState u8 (1 writing, 2 done) ·
//   Encrypted u8 (0xFF / 0) · Reserved[32].
// TORVCryptoHeader (280): CryptoHeaderSize i16 = 280 · CryptoAlgorithm u8 ·
//   CryptoMode u8 = 0 · ControlBlock[256] (enciphered) · ControlBlockCRC u32
//   (CRC32 from 0 of the plain block) · Reserverd[16].
// TORVLockedBytes (20): LockedByteSize i16 = 20 · FSMByte · TablesByte ·
//   DBHeaderByte · Reserved[15]. Only the positions matter: D + 359 is the
//   tables lock, D + 360 the header lock; D + 358 is never locked.
// TORVDiskPageHeader (40, at the start of every page): Signature[4] "ORVP" ·
//   State i32 · PageType u16 · NextPageNo i32 · CRC32 u32 (of the plain data
//   area, encrypted pages only) · CRCType u8 · HashType u8 · Cipherype u8 ·
//   MACType u8 · ObjectID i32 · RecordID {PageNo i32, PageItemNo u16} ·
//   Reserved[8]. The data area is the rest of the page.
//
// The records are plain structs; Encode/Decode move them to and from the
// stored bytes field by field, so no struct is ever overlaid on a buffer.
// Threads: pure data and functions. Failure: CheckPageType and
// PageTypeName raise EORVException as noted.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "db/core/ORVTypes.h"
#include "platform/rtl/ByteOrder.h"

// Little-endian access to stored integers at any offset.
using rtl::LoadLE;
using rtl::StoreLE;

enum TORVPageType : std::uint16_t {
  ptUnknown = 0,
  ptEmpty = 1,
  ptEAM = 2,
  ptPFS = 3,
  ptFileSystemDirectory = 4,
  ptActiveSessionList = 5,
  ptTableList = 6,
  ptTableLocksFile = 7,
  ptTableMetaDataFile = 8,
  ptTableMostUpdatedFile = 9,
  ptTableRecord = 10,
  ptTableBlob = 11,
  ptTableIndex = 12,
};
constexpr std::uint16_t ptLastType = ptTableIndex;
constexpr std::uint16_t ptAnyPage = 255;  // only an argument of type checks

// The names are db/core's ORVPageTypeNames.
// The display name; a type above ptLastType raises 30382.
std::string PageTypeName(std::uint16_t pageType);
// Raises `nativeError` ("Wrong page type. Found '...', but expecting: '...'")
// when the types differ.
void CheckPageType(std::uint16_t found, std::uint16_t wanted, int nativeError);

inline constexpr char ORVDBSignature[] = "ORVALITEDATABASE";
constexpr int ORVDBSignatureSize = 16;
constexpr double ORVDBVersion = 7.94;
constexpr double ORVOldestVersion = 2.99;  // below: an old format to convert

constexpr std::uint8_t WriteChangesStarted = 1;
constexpr std::uint8_t WriteChangesFinished = 2;

constexpr std::int16_t ORVDBHeaderSize = 76;
constexpr std::int16_t ORVCryptoHeaderSize = 280;
constexpr std::int16_t ORVLockedByteSize = 20;
constexpr int ORVLastObjectIDSize = 4;
constexpr int ORVPreambleSize = ORVDBHeaderSize + ORVCryptoHeaderSize + ORVLockedByteSize + ORVLastObjectIDSize;
constexpr int ORVDiskPageHeaderSize = 40;
constexpr int ORVControlBlockSize = 256;

constexpr int OffsetToFreeSpaceManagerLockByte = 2;
constexpr int OffsetToTablesLockByte = 3;
constexpr int OffsetToDBHeaderLockByte = 4;

// State of a removed page (and of a page whose read failed).
constexpr std::int32_t ORVRemovedPageState = 0x7FFFFFFF;
// A new page's State is random below this.
constexpr std::int32_t ORVNewPageStateRange = 0x3FFFFFFF;

struct TORVDBHeader {
  std::array<char, 16> Signature{};
  std::int16_t HeaderSize = 0;
  double Version = 0;
  std::uint16_t PageSize = 0;
  std::uint16_t PageCountInExtent = 0;
  std::int32_t TotalPageCount = 0;
  std::int32_t LastUsedPageNo = 0;
  std::int32_t State = 0;
  std::uint8_t WriteChangesState = 0;
  std::uint8_t Encrypted = 0;

  // A new file's header: signature, header size, version, no pages
  // (LastUsedPageNo -1), WriteChangesState 2; the caller sets the page
  // sizes.
  static TORVDBHeader New();
  void Encode(std::uint8_t* out) const;  // 76 bytes
  static TORVDBHeader Decode(const std::uint8_t* in);
  std::string SignatureText() const { return std::string(Signature.data(), Signature.size()); }
};

struct TORVCryptoHeader {
  std::int16_t CryptoHeaderSize = ORVCryptoHeaderSize;
  std::uint8_t CryptoAlgorithm = 0;
  std::uint8_t CryptoMode = 0;
  std::array<std::uint8_t, ORVControlBlockSize> ControlBlock{};
  std::uint32_t ControlBlockCRC = 0;

  void Encode(std::uint8_t* out) const;  // 280 bytes
  static TORVCryptoHeader Decode(const std::uint8_t* in);
};

struct TORVLockedBytes {
  std::int16_t LockedByteSize = ORVLockedByteSize;
  void Encode(std::uint8_t* out) const;  // 20 bytes, zeros after the size
};

// Field offsets inside the stored page header.
namespace PageHeaderAt {
constexpr int Signature = 0, State = 4, PageType = 8, NextPageNo = 10, CRC32 = 14, CRCType = 18, HashType = 19,
              Cipherype = 20, MACType = 21, ObjectID = 22, RecordPageNo = 26, RecordItemNo = 30, Reserved = 32;
}

// Typed access to the header at the start of a page image.
class TORVDiskPageHeader {
 public:
  explicit TORVDiskPageHeader(std::uint8_t* page) : p_(page) {}
  // The header of a fresh page: "ORVP", State 0, type 0, no next page,
  // ObjectID and RecordID.PageNo -1, everything else 0.
  void Init();

  std::int32_t State() const { return LoadLE<std::int32_t>(p_ + PageHeaderAt::State); }
  void SetState(std::int32_t v) { StoreLE(p_ + PageHeaderAt::State, v); }
  std::uint16_t PageType() const { return LoadLE<std::uint16_t>(p_ + PageHeaderAt::PageType); }
  void SetPageType(std::uint16_t v) { StoreLE(p_ + PageHeaderAt::PageType, v); }
  std::int32_t NextPageNo() const { return LoadLE<std::int32_t>(p_ + PageHeaderAt::NextPageNo); }
  void SetNextPageNo(std::int32_t v) { StoreLE(p_ + PageHeaderAt::NextPageNo, v); }
  std::uint32_t CRC32() const { return LoadLE<std::uint32_t>(p_ + PageHeaderAt::CRC32); }
  void SetCRC32(std::uint32_t v) { StoreLE(p_ + PageHeaderAt::CRC32, v); }
  std::uint8_t Cipherype() const { return p_[PageHeaderAt::Cipherype]; }
  void SetCipherype(std::uint8_t v) { p_[PageHeaderAt::Cipherype] = v; }
  std::int32_t ObjectID() const { return LoadLE<std::int32_t>(p_ + PageHeaderAt::ObjectID); }
  void SetObjectID(std::int32_t v) { StoreLE(p_ + PageHeaderAt::ObjectID, v); }
  TORVPageItemID RecordID() const {
    return {LoadLE<std::int32_t>(p_ + PageHeaderAt::RecordPageNo),
            LoadLE<std::uint16_t>(p_ + PageHeaderAt::RecordItemNo)};
  }
  void SetRecordID(TORVPageItemID v) {
    StoreLE(p_ + PageHeaderAt::RecordPageNo, v.PageNo);
    StoreLE(p_ + PageHeaderAt::RecordItemNo, v.PageItemNo);
  }

 private:
  std::uint8_t* p_;
};
