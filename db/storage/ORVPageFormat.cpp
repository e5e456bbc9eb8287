/*
 * Converts the preamble records of a database file between structs and their stored little-endian
 * bytes, prepares page headers, and turns page type numbers into names or errors. Encode zeroes
 * the whole record before storing fields at fixed offsets, so reserved bytes are stored as zeros.
 * The two Decode functions read those same offsets and check nothing, which leaves judging
 * signature, sizes and version to the caller.
 */
#include "db/storage/ORVPageFormat.h"

#include "db/core/ORVConst.h"
#include "db/core/ORVExcept.h"

std::string PageTypeName(std::uint16_t pageType) {
  // Types 0 to 12 pass; ptAnyPage (255) lies above ptLastType and raises here too.
  if (pageType > ptLastType) throw EORVException(ORVErUnknownPageType, "Unknown Page Type: (%d)", {pageType});
  return std::string(ORVPageTypeNames[pageType]);
}

void CheckPageType(std::uint16_t found, std::uint16_t wanted, int nativeError) {
  if (found == wanted) return;
  // Both names are looked up while the exception is being built, so a found type of 300 raises the
  // unknown-type error instead of nativeError.
  throw EORVException(nativeError, "Wrong page type. Found '%s', but expecting: '%s'",
                      {PageTypeName(found), PageTypeName(wanted)});
}

TORVDBHeader TORVDBHeader::New() {
  TORVDBHeader h;
  std::memcpy(h.Signature.data(), ORVDBSignature, ORVDBSignatureSize);
  h.HeaderSize = ORVDBHeaderSize;
  h.Version = ORVDBVersion;
  h.LastUsedPageNo = -1;
  h.WriteChangesState = WriteChangesFinished;
  return h;
}

void TORVDBHeader::Encode(std::uint8_t* out) const {
  std::memset(out, 0, ORVDBHeaderSize);
  std::memcpy(out, Signature.data(), 16);
  StoreLE(out + 16, HeaderSize);
  StoreLE(out + 18, Version);
  // Version takes 8 bytes from offset 18, so PageSize follows at 26 without the padding the struct
  // may have in memory.
  StoreLE(out + 26, PageSize);
  StoreLE(out + 28, PageCountInExtent);
  StoreLE(out + 30, TotalPageCount);
  StoreLE(out + 34, LastUsedPageNo);
  StoreLE(out + 38, State);
  out[42] = WriteChangesState;
  out[43] = Encrypted;
}

TORVDBHeader TORVDBHeader::Decode(const std::uint8_t* in) {
  TORVDBHeader h;
  std::memcpy(h.Signature.data(), in, 16);
  h.HeaderSize = LoadLE<std::int16_t>(in + 16);
  h.Version = LoadLE<double>(in + 18);
  h.PageSize = LoadLE<std::uint16_t>(in + 26);
  h.PageCountInExtent = LoadLE<std::uint16_t>(in + 28);
  h.TotalPageCount = LoadLE<std::int32_t>(in + 30);
  h.LastUsedPageNo = LoadLE<std::int32_t>(in + 34);
  h.State = LoadLE<std::int32_t>(in + 38);
  h.WriteChangesState = in[42];
  h.Encrypted = in[43];
  return h;
}

void TORVCryptoHeader::Encode(std::uint8_t* out) const {
  std::memset(out, 0, ORVCryptoHeaderSize);
  StoreLE(out, CryptoHeaderSize);
  out[2] = CryptoAlgorithm;
  out[3] = CryptoMode;
  std::memcpy(out + 4, ControlBlock.data(), ORVControlBlockSize);
  StoreLE(out + 260, ControlBlockCRC);
}

TORVCryptoHeader TORVCryptoHeader::Decode(const std::uint8_t* in) {
  TORVCryptoHeader h;
  h.CryptoHeaderSize = LoadLE<std::int16_t>(in);
  h.CryptoAlgorithm = in[2];
  h.CryptoMode = in[3];
  std::memcpy(h.ControlBlock.data(), in + 4, ORVControlBlockSize);
  h.ControlBlockCRC = LoadLE<std::uint32_t>(in + 260);
  return h;
}

void TORVLockedBytes::Encode(std::uint8_t* out) const {
  std::memset(out, 0, ORVLockedByteSize);
  StoreLE(out, LockedByteSize);
}

void TORVDiskPageHeader::Init() {
  // Clears the 40 header bytes and leaves the data area behind them as it was.
  std::memset(p_, 0, ORVDiskPageHeaderSize);
  std::memcpy(p_, "ORVP", 4);
  SetNextPageNo(-1);
  SetObjectID(-1);
  SetRecordID({-1, 0});
}
