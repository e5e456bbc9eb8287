// The engine's B-trees: index pages, keys, key paths and the tree
// operations (search, insert with split, delete with merge).
//
// Index page (page type 12; the bytes after the page header the page
// manager delivers), little-endian:
//   0  u8  IsRoot        1 on the root page
//   1  u8  IsLeaf        1 on a leaf page
//   2  i32 LeftPageNo    neighbour on the same level, -1 for none
//   6  i32 RightPageNo   neighbour on the same level, -1 for none
//  10  u8  HasKeys       1 on every page in use
//  11  u8  HasSuffixes   0 when written here; 1: each entry has 6 more bytes
//  12  u16 KeyPrefixSize short key bytes per entry (the tree's short key size)
//  14  u16 EntryCount
//  16  u16 PagePrefixSize bytes between header and first entry (0 here)
// Entries follow at 18 + PagePrefixSize, EntrySize bytes each: short key,
// then the reference (leaf: ReferenceSize bytes, 6 = record ID i32 page +
// u16 item, 2 = u16 page value; node: i32 child page), then the suffix.
// Entries are ascending by (key, reference). In a node, entry 0's key is no
// separator; key i >= 1 is a lower bound of child i's keys and an upper
// bound of child i - 1's.
//
// Record keys: per index column a null-flag byte (1 null, 0 not null), then
// the field's memory data. A column whose MaxIndexedSize is below its
// memory size is cut in the short key to MaxIndexedSize bytes plus two zero
// bytes; comparisons that the cut cannot settle read the records' full
// keys. The value order is the fixed order of CompareValueBuffersForOrder,
// part of the file format. Page keys (page indexes) are one i32 page number.
//
// Cut string parts. The cut never splits a character: a UTF-8 character
// that straddles the cut, the odd byte of a UTF-16 cut and the high half
// of a surrogate pair at its end are left out (zeros), so a text of ASCII
// up to the cut is stored byte for byte as the plain cut would store it.
// Cutting at a character boundary by bytes does not keep the order of two
// texts ("p"x19 "z" sorts before "p"x19 "é", but cuts to more than the
// second's "p"x19), and case-fold partners of other widths (the Kelvin sign
// folds to 'k') shift the boundary between texts that compare equal. So a
// short key is compared by a prefix that never depends on what follows it:
// the stored text up to and including the first character at which its
// weight reaches T = cut - 3 bytes (cut / 2 - 1 units for UTF-16), the
// weight of a character being its width, or in a case-insensitive part
// the widest width in its case-fold class. A text lighter than T is
// complete (it was not cut; its prefix is the whole value); a heavier one
// is compared by its prefix, which is stored whole, and may go on. Since
// the prefix depends only on the text before it, equal prefixes (by the
// part's compare) mark intervals of the order that partition all values:
// different prefixes order their values exactly, equal open prefixes say
// "equal" without full keys, and with full keys the records decide. The
// trees search, bound child ranges and walk equal runs on that, at every
// level. Keys written by a plain byte cut compare the same way.
//
// The root page never changes its number: a root split moves the entries
// into two new pages, and a root with one child absorbs it.
//
// Ownership: a TORVBTree borrows its page manager and key reference; pages
// are fetched for one operation and put back before it returns (also on
// failure). Key paths are plain values.
// Threads: none of its own; the table data's lock serialises callers.
// Failure: EORVException 20025 (delete from an empty page), 20020 / 20024
// (node entry on a leaf), 20028-20034 and 20194 (integrity; also raised
// when a page read from the file has counts, sizes or links out of range),
// 20051 / 20052 (key paths of different shape), 20170 (record for a full
// key unreadable), 20043 / 20044 / 20045 / 20295 (key layout), 20296 (an
// index whose entries leave fewer than two per page). Page manager errors
// pass through.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/core/ORVAsciiWords.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVTypes.h"
#include "db/storage/ORVPageCache.h"

class TORVIndexDef;
class TORVTableData;

constexpr std::uint8_t BTreeKeyIsNull = 1;
constexpr std::uint8_t BTreeKeyIsNotNull = 0;
constexpr int BTreePageHeaderSize = 18;
constexpr int BTreeSuffixSize = 6;
constexpr int BTreeNodeReferenceSize = 4;

enum TORVKeyPathPosition : std::uint8_t { kppUnknown, kppOnKey, kppBeforeKey, kppAfterKey, kppBOF, kppEOF };
enum TORVKeySearchType : std::uint8_t { kstFirst, kstLast, kstAny };

struct TORVKeyPart {
  std::int32_t OffsetInShortKeyBuffer = 0;
  std::int32_t OffsetInFullKeyBuffer = 0;
  std::int32_t OffsetInRecordBuffer = 0;
  std::int32_t FieldNo = 0;
  std::int32_t ShortSize = 0;
  std::int32_t FullSize = 0;
  std::int32_t AddedSize = 0;  // 2 when the short key cuts the value
  TORVBaseFieldType DataType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
};

using TORVKeyBuffer = std::vector<std::uint8_t>;

// Scratch bytes for keys made during one compare or lookup: on the stack up
// to N bytes, on the heap beyond, so the usual key sizes allocate nothing
// on a path taken once per key. Not zeroed. Lives on the caller's stack.
template <std::size_t N>
class TORVScratchKey {
 public:
  explicit TORVScratchKey(std::size_t size) {
    if (size > N) {
      FLarge.resize(size);
      FData = FLarge.data();
    }
  }
  TORVScratchKey(const TORVScratchKey&) = delete;
  TORVScratchKey& operator=(const TORVScratchKey&) = delete;
  std::uint8_t* Data() { return FData; }

 private:
  std::uint8_t FSmall[N];
  TORVKeyBuffer FLarge;
  std::uint8_t* FData = FSmall;
};

// How a tree compares keys and references.
class TORVBTreeKeyRef {
 public:
  virtual ~TORVBTreeKeyRef() = default;
  virtual void SetPartCount(std::int32_t count);
  std::int32_t GetPartCount() const { return static_cast<std::int32_t>(Parts.size()); }
  // -1, 0, 1. With mayUseFullKeys, equal cut values are settled by the full
  // keys of reference1 (null: the record the last short key was made from)
  // and reference2.
  virtual int CompareShortKeys(const std::uint8_t* key1, const std::uint8_t* key2, bool mayUseFullKeys,
                               std::int32_t sessionID, const std::uint8_t* reference1,
                               const std::uint8_t* reference2) = 0;
  virtual int CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2) = 0;
  // The first part's verdict without a call, when the key ref has marked it
  // as 8-bit text or bytes compared case-sensitively over whole values and
  // the keys differ within its leading words of ASCII (most compares of a
  // search end in the first word), or as a signed integer (a date, a time)
  // that is not null in either key. The same -1, 0, 1 as CompareShortKeys;
  // false when that must decide.
  bool QuickCompare(const std::uint8_t* key1, const std::uint8_t* key2, int& result) const;
  // A search key whose QuickCompare is an integer compare, read once for
  // the many compares of a search: its value, the part's size (2, 4 or 8),
  // whether a null flag comes first, whether the part is the only one
  // compared (an equal value then settles the compare) and its direction.
  struct TQuickInteger {
    std::int64_t Value = 0;
    std::int32_t Size = 0;
    bool Flagged = false, Sole = false, Descending = false;
    // QuickCompare(key, entry)'s verdict, or false when that would not
    // give one (a null entry, equal values before other parts).
    bool Compare(const std::uint8_t* entry, int& result) const {
      if (Flagged) {
        if (entry[0] != BTreeKeyIsNotNull) return false;
        ++entry;
      }
      const std::int64_t v = Size == 4   ? LoadLE<std::int32_t>(entry)
                             : Size == 8 ? LoadLE<std::int64_t>(entry)
                                         : LoadLE<std::int16_t>(entry);
      const int r = (v < Value) - (Value < v);
      if (r == 0 && !Sole) return false;
      result = Descending ? -r : r;
      return true;
    }
  };
  // False when `key`'s compares take no integer fast path (see QuickCompare).
  bool QuickIntegerOf(const std::uint8_t* key, TQuickInteger& quick) const;
  // CompareShortKeys(key, entry, ...) of one search key against the many
  // entries of a search, its integer fast path read once; `entryReference`
  // is the entry's reference on a leaf, else null.
  class TKeyAgainstEntries {
   public:
    TKeyAgainstEntries(TORVBTreeKeyRef& ref, const std::uint8_t* key)
        : FRef(ref), FKey(key), FQuick(ref.QuickIntegerOf(key, FInteger)) {}
    int Compare(const std::uint8_t* entry, bool mayUseFullKeys, std::int32_t sessionID,
                const std::uint8_t* entryReference) const {
      if (FQuick) {
        if (int r; FInteger.Compare(entry, r)) return r;
      } else if (int r; FRef.QuickCompare(FKey, entry, r)) {
        return r;
      }
      return FRef.CompareShortKeys(FKey, entry, mayUseFullKeys, sessionID, nullptr, entryReference);
    }

   private:
    TORVBTreeKeyRef& FRef;
    const std::uint8_t* FKey;
    TQuickInteger FInteger;
    bool FQuick;
  };
  // Writes into `key` (FShortKeySize bytes) the short key of a first part
  // holding `value`, not null, for compares of that part alone (the bytes
  // after it are zero); false, nothing written, when the first part takes
  // no integer fast path or cannot hold the value.
  bool MakeQuickIntegerKey(std::int64_t value, std::uint8_t* key) const;
  // Size 6: record IDs (page signed, then item unsigned); else bytes.
  static int CompareReferences(const std::uint8_t* reference1, const std::uint8_t* reference2, int size);
  TORVKeyBuffer AllocShortKeyBuffer() const { return TORVKeyBuffer(static_cast<std::size_t>(FShortKeySize), 0); }
  TORVKeyBuffer AllocFullKeyBuffer() const { return TORVKeyBuffer(static_cast<std::size_t>(FFullKeySize), 0); }
  bool HasTruncatedParts() const { return FShortKeySize != FFullKeySize; }

  std::int32_t FShortKeySize = 0;
  std::int32_t FFullKeySize = 0;
  std::uint16_t FReferenceSize = 0;
  bool FKeyIsReference = false;
  std::int32_t FCompareFieldCount = 0;
  std::vector<TORVKeyPart> Parts;

 protected:
  // For QuickCompare: the first part's text bytes that it reads in words
  // (0 turns it off, else at least 8), and whether they are its whole value.
  std::int32_t FQuickBytes = 0;
  bool FQuickWhole = false;
  // For QuickCompare: the byte size of a first part that is a signed
  // integer stored whole at the key's start (2, 4 or 8; 0: not one), and
  // whether a null flag byte comes before it.
  std::int32_t FQuickInteger = 0;
  bool FQuickIntegerFlagged = true;

 private:
  bool QuickCompareIntegers(const std::uint8_t* key1, const std::uint8_t* key2, int& result) const;
};

inline bool TORVBTreeKeyRef::QuickCompareIntegers(const std::uint8_t* key1, const std::uint8_t* key2,
                                                  int& result) const {
  if (FCompareFieldCount == 0) return false;
  if (FQuickIntegerFlagged) {
    // A null sorts by its flag, which the part's own compare settles.
    if (key1[0] != BTreeKeyIsNotNull || key2[0] != BTreeKeyIsNotNull) return false;
    ++key1;
    ++key2;
  }
  auto order = [](auto a, auto b) { return (b < a) - (a < b); };
  int r;
  switch (FQuickInteger) {
    case 2: r = order(LoadLE<std::int16_t>(key1), LoadLE<std::int16_t>(key2)); break;
    case 4: r = order(LoadLE<std::int32_t>(key1), LoadLE<std::int32_t>(key2)); break;
    default: r = order(LoadLE<std::int64_t>(key1), LoadLE<std::int64_t>(key2)); break;
  }
  // Equal values settle the compare only when no other part follows.
  if (r == 0 && Parts.size() != 1 && FCompareFieldCount != 1) return false;
  result = Parts[0].Descending ? -r : r;
  return true;
}

inline bool TORVBTreeKeyRef::QuickIntegerOf(const std::uint8_t* key, TQuickInteger& quick) const {
  if (FQuickInteger == 0 || FCompareFieldCount == 0) return false;
  if (FQuickIntegerFlagged) {
    if (key[0] != BTreeKeyIsNotNull) return false;
    ++key;
  }
  quick.Size = FQuickInteger;
  quick.Value = FQuickInteger == 4   ? LoadLE<std::int32_t>(key)
                : FQuickInteger == 8 ? LoadLE<std::int64_t>(key)
                                     : LoadLE<std::int16_t>(key);
  quick.Flagged = FQuickIntegerFlagged;
  quick.Sole = Parts.size() == 1 || FCompareFieldCount == 1;
  quick.Descending = Parts[0].Descending;
  return true;
}

inline bool TORVBTreeKeyRef::MakeQuickIntegerKey(std::int64_t value, std::uint8_t* key) const {
  if (FQuickInteger == 0 || FShortKeySize < FQuickInteger + (FQuickIntegerFlagged ? 1 : 0)) return false;
  const std::int64_t low = FQuickInteger == 2 ? INT16_MIN : FQuickInteger == 4 ? INT32_MIN : INT64_MIN;
  const std::int64_t high = FQuickInteger == 2 ? INT16_MAX : FQuickInteger == 4 ? INT32_MAX : INT64_MAX;
  if (value < low || value > high) return false;
  std::memset(key, 0, static_cast<std::size_t>(FShortKeySize));
  std::uint8_t* at = key;
  if (FQuickIntegerFlagged) *at++ = BTreeKeyIsNotNull;
  // Little-endian, as LoadLE reads it back.
  const auto bits = static_cast<std::uint64_t>(value);
  for (std::int32_t i = 0; i < FQuickInteger; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return true;
}

inline bool TORVBTreeKeyRef::QuickCompare(const std::uint8_t* key1, const std::uint8_t* key2, int& result) const {
  if (FQuickInteger != 0) return QuickCompareIntegers(key1, key2, result);
  const std::int32_t n = FQuickBytes;
  if (n == 0 || FCompareFieldCount == 0 || key1[0] != BTreeKeyIsNotNull || key2[0] != BTreeKeyIsNotNull)
    return false;
  const bool soleCompared = Parts.size() == 1 || FCompareFieldCount == 1;
  const std::uint8_t* x = key1 + 1;
  const std::uint8_t* y = key2 + 1;
  // Words from the start; the last one ends at byte n and may overlap the
  // one before, whose bytes were equal, ASCII and no end.
  for (std::int32_t i = 0;; i = std::min(i + 8, n - 8)) {
    const std::uint64_t stop = orv_ascii::StopBytes(orv_ascii::LoadWord(x + i), orv_ascii::LoadWord(y + i));
    if (stop != 0) {
      // The first byte that differs, ends both texts or leaves ASCII
      // decides as the part's compare would: by ASCII case fold, then by
      // byte.
      const int j = i + std::countr_zero(stop) / 8;
      const unsigned ca = x[j], cb = y[j];
      if ((ca | cb) >= 0x80) return false;
      int r;
      if (ca == cb) {
        // Both texts end here: equal, and settled when no other part follows.
        if (!soleCompared) return false;
        r = 0;
      } else if (ca == 0 || cb == 0) {
        r = ca == 0 ? -1 : 1;
      } else {
        const unsigned fa = ca - 'A' < 26u ? ca + 32 : ca, fb = cb - 'A' < 26u ? cb + 32 : cb;
        r = fa != fb ? (fa < fb ? -1 : 1) : (ca < cb ? -1 : 1);
      }
      result = Parts[0].Descending ? -r : r;
      return true;
    }
    if (i + 8 >= n) break;
  }
  // Equal bytes to the end: a whole value that fills its field is equal; a
  // cut one may go on past its prefix.
  if (!FQuickWhole || !soleCompared) return false;
  result = 0;
  return true;
}

// Page-index keys: the page number, i32.
class TORVPageKeyRef : public TORVBTreeKeyRef {
 public:
  TORVPageKeyRef();
  int CompareShortKeys(const std::uint8_t* key1, const std::uint8_t* key2, bool mayUseFullKeys,
                       std::int32_t sessionID, const std::uint8_t* reference1,
                       const std::uint8_t* reference2) override;
  int CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2) override;
};

// Reads a record's memory buffer by record ID; false when it cannot.
using TORVRecordReader =
    std::function<bool(std::int32_t sessionID, const TORVPageItemID& recordID, std::vector<std::uint8_t>& buffer)>;

// Record keys built from index columns over memory record buffers.
class TORVRecordKeyRef : public TORVBTreeKeyRef {
 public:
  void SetPartCount(std::int32_t count) override;
  // Rebuilds the parts from the index columns and the table's fields; the
  // reader fetches records for full keys.
  void Assign(const TORVIndexDef& indexDef, TORVTableData* tableData);
  // Appends one part; maxIndexedSize < memoryDataSize cuts it.
  void AddPart(std::int32_t fieldNo, TORVBaseFieldType dataType, std::int32_t offsetInRecordBuffer,
               std::int32_t memoryDataSize, std::int32_t maxIndexedSize, bool descending, bool caseInsensitive);
  void MakeShortKeyFromRecordBuffer(const std::uint8_t* recordBuffer, std::uint8_t* keyBuffer);
  void MakeFullKeyFromRecordBuffer(const std::uint8_t* recordBuffer, std::uint8_t* keyBuffer) const;
  // Whether two record buffers hold the same bytes in the first
  // `partCount` parts (null flags and the bytes a full key takes): their
  // keys are then equal. Differing bytes say nothing (text after its
  // terminator, case), so a false answer needs the full compare.
  bool SameKeyBytes(const std::uint8_t* recordBuffer1, const std::uint8_t* recordBuffer2,
                    std::int32_t partCount) const;
  // Whether every short key holds its whole value: each part is either not
  // cut or 8-bit text cut only at its terminator (a text field of n bytes
  // indexed by n bytes). Compares then settle cut parts from the short keys
  // (MakeFullKeyFromShortKey) instead of reading records.
  bool ShortKeysHoldWholeValues() const;
  // The full key a record gives, from its short key, when
  // ShortKeysHoldWholeValues.
  void MakeFullKeyFromShortKey(const std::uint8_t* shortKey, std::uint8_t* fullKey) const;
  // String parts of a partial compare compare as prefixes of the values in
  // recordBuffer; false switches it off.
  void SetPartialCompare(const std::uint8_t* recordBuffer, bool partialCompare);
  // 20170 "Cannot retrieve record for index" when the record cannot be read.
  void RetrieveFullKeyByRecordID(const TORVPageItemID& recordID, std::uint8_t* fullKey, std::int32_t sessionID);
  int CompareShortKeys(const std::uint8_t* key1, const std::uint8_t* key2, bool mayUseFullKeys,
                       std::int32_t sessionID, const std::uint8_t* reference1,
                       const std::uint8_t* reference2) override;
  int CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2) override;

  const std::uint8_t* LRecordBuffer = nullptr;
  TORVRecordReader FRecordReader;
  std::vector<std::int32_t> FCompareLengths;  // -1: whole values

 private:
  int ComparePart(const TORVKeyPart& part, const std::uint8_t* p1, const std::uint8_t* p2, int compareLength) const;
  // A cut part by its cut prefixes; `settled` is false when they are equal
  // and a value may go on past its prefix.
  int CompareCutPart(const TORVKeyPart& part, const std::uint8_t* p1, const std::uint8_t* p2, int compareLength,
                     bool& settled) const;
  // Sets QuickCompare's fields after the parts or the compare lengths change.
  void UpdateQuickCompare();
};

struct TORVKeyPathItem {
  std::int32_t PageNo = -1;
  std::int32_t EntryNo = 0;
  std::int32_t EntryCount = 0;
};

// A position in a tree: the entries taken from the root (level 0) down.
// It grows as deep as the tree is.
class TORVKeyPath {
 public:
  void Clear() {
    Items.clear();
    ItemNo = 0;
  }
  void Assign(const TORVKeyPath& source) { *this = source; }
  // Stores the item at level ItemNo and moves on a level.
  void AddItem(std::int32_t pageNo, std::int32_t entryNo, std::int32_t entryCount);
  void DeleteLastItem();
  void IncLevel() { ++ItemNo; }
  void DecLevel() { --ItemNo; }
  std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }
  bool PageExists(std::int32_t pageNo) const;
  // 20051 / 20052 "Invalid index key path" for paths of different shape.
  int Compare(const TORVKeyPath& other) const;
  // The position as a fraction in [0, 1).
  double GetApproxRecNoInPercents() const;
  // The bit number of the position in an index-based bitmap: digits
  // EntryNo + 1 in base maxEntriesPerPage + 1. Empty when it does not fit
  // in 63 bits (callers then number by record ID).
  std::optional<std::int64_t> GetBitmapRecNoByIndexPosition(std::int32_t maxEntriesPerPage) const;
  // The largest such number in a tree `depth` levels deep:
  // (maxEntriesPerPage + 1)^depth - 1; empty when it does not fit in 63 bits.
  static std::optional<std::int64_t> GetMaxBitmapRecNo(std::int32_t depth, std::int32_t maxEntriesPerPage);
  void FillItemsByBitmapRecNo(std::int64_t recordNo, std::int32_t maxEntriesPerPage);

  std::vector<TORVKeyPathItem> Items;
  std::int32_t ItemNo = 0;
  TORVKeyPathPosition PositionType = kppUnknown;
  std::int32_t IndexState = 0;
};

// Typed access to an index page held for one operation.
class TORVBTreePage : public TORVPageController {
 public:
  TORVBTreePage(TORVPage* page, TORVBTreeKeyRef* keyRef) : TORVPageController(page), LKeyRef(keyRef) {}

  std::uint8_t* Data() const { return GetPageData(); }
  bool IsRoot() const { return Data()[0] != 0; }
  void SetIsRoot(bool v) { Data()[0] = v ? 1 : 0; }
  bool IsLeaf() const { return Data()[1] != 0; }
  void SetIsLeaf(bool v) { Data()[1] = v ? 1 : 0; }
  std::int32_t LeftPageNo() const;
  void SetLeftPageNo(std::int32_t v);
  std::int32_t RightPageNo() const;
  void SetRightPageNo(std::int32_t v);
  bool HasKeys() const { return Data()[10] != 0; }
  bool HasSuffixes() const { return Data()[11] != 0; }
  int KeyPrefixSize() const;
  int EntryCount() const;
  void SetEntryCount(int v);
  int PagePrefixSize() const;
  int ReferenceSize() const { return IsLeaf() ? LKeyRef->FReferenceSize : BTreeNodeReferenceSize; }
  int EntrySize() const { return KeyPrefixSize() + ReferenceSize() + (HasSuffixes() ? BTreeSuffixSize : 0); }
  int EntriesOffset() const { return BTreePageHeaderSize + PagePrefixSize(); }

  void Init();
  void InitAsRoot();
  std::uint8_t* GetPKey(int position) const { return Data() + EntriesOffset() + position * EntrySize(); }
  std::uint8_t* GetPReference(int position) const { return GetPKey(position) + KeyPrefixSize(); }
  std::int32_t ChildPageNo(int position) const;
  void UpdateKey(int position, const std::uint8_t* key);
  void UpdateReference(int position, const std::uint8_t* reference);
  bool CanAddEntry() const;
  bool CanUnderflow() const;
  bool CanMergeWithPage(const TORVBTreePage& other) const;
  // Raises 20028 when the stored header is out of range for this tree.
  void Validate() const;
  void MarkDirty() { SetIsDirty(true); }

  TORVBTreeKeyRef* LKeyRef;
};

struct TORVBTreeStats {
  std::int32_t Depth = 0;
  std::int64_t PageCount = 0;
  std::int64_t EntryCount = 0;
  std::int64_t EmptyPageCount = 0;  // non-root pages without entries
};

// Builds a tree from entries handed over in any order, instead of one
// insert per entry: the entries are gathered in runs of `runEntries`, each
// run is sorted when it is full, the runs are merged, and the pages are
// written bottom-up from the merged order (each level's pages filled evenly
// and linked left to right, the top level written into the root page, whose
// number stays). The tree's entries and their order are those that single
// inserts of the same entries give; only the pages' fill differs (full
// pages here, about two thirds after random inserts), so a build writes
// fewer pages, each once.
//
// Order: (key, reference) as the tree orders them, with full keys where cut
// values are equal (the key reference reads the records by reference).
// An index of few values built in record order (the references ascending,
// the keys not cut) is not sorted entry by entry: the entries are grouped
// by their key bytes as they come, only the distinct keys are sorted, and
// the entries are laid out group after group, each in the order it came.
// The first entry out of reference order or a key past kGroupedKeys
// distinct ones turns back to sorted runs.
// Memory: the entries, 4 bytes of order per entry and one first key per
// page written; while grouping, 4 bytes of group per entry and the
// distinct keys.
// Ownership: borrows the page manager and key reference. Threads: as the
// tree. Failure: page manager and key reference errors pass through; pages
// already added stay with the session's changes, which the caller cancels.
class TORVBTreeBuilder {
 public:
  TORVBTreeBuilder(TORVPageManager* pageManager, TORVBTreeKeyRef* keyRef, std::int32_t sessionID,
                   std::size_t runEntries = 65536);
  // Room for `count` entries, when the caller knows how many will come.
  void Reserve(std::int64_t count);
  void Add(const std::uint8_t* key, const std::uint8_t* reference);
  std::int64_t Count() const { return static_cast<std::int64_t>(FOrder.size()); }
  // Makes WriteTo raise `error` when two entries' keys compare equal, for a
  // unique index built over stored records.
  void RefuseEqualKeys(EORVException error) { FEqualKeysError = std::move(error); }
  // Writes the entries into the tree at rootPageNo, an empty root leaf as
  // CreateRoot leaves it (20028 otherwise).
  void WriteTo(std::int32_t rootPageNo);

 private:
  const std::uint8_t* EntryAt(std::uint32_t index) const {
    return FEntries.data() + static_cast<std::size_t>(index) * FEntrySize;
  }
  bool Less(std::uint32_t a, std::uint32_t b) const;
  void SortRun(std::size_t begin, std::size_t end);
  // Groups the entry just added; false when grouping no longer applies.
  bool Group(std::uint32_t index);
  // Leaves grouping: the runs filled so far are sorted.
  void StopGrouping();
  // FOrder from the groups: distinct keys in order, equal ones together.
  void OrderGroups();

  TORVPageManager* LPageManager;
  TORVBTreeKeyRef* LKeyRef;
  std::int32_t FSessionID;
  std::size_t FRunEntries;
  std::size_t FEntrySize;
  std::vector<std::uint8_t> FEntries;  // key, then reference, per entry
  std::vector<std::uint32_t> FOrder;   // each run's entries, sorted once the run is full
  std::size_t FSortedUpTo = 0;
  // Grouping by key bytes (see above); FGroupOf holds each entry's group,
  // FGroups the index of each group's first entry.
  static constexpr std::size_t kGroupedKeys = 4096;
  bool FGrouping = true;
  bool FSingleRun = false;  // FOrder is sorted whole
  std::optional<EORVException> FEqualKeysError;
  std::vector<std::uint32_t> FGroupOf;
  std::vector<std::uint32_t> FGroups;
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> FGroupByKey;
};

// One B-tree over a page manager, rooted at a fixed page.
class TORVBTree {
 public:
  TORVBTree(TORVPageManager* pageManager, TORVBTreeKeyRef* keyRef, std::int32_t rootPageNo)
      : LPageManager(pageManager), LKeyRef(keyRef), FRootPageNo(rootPageNo) {}

  // A new root page (an empty leaf); returns its number. 20296 when fewer
  // than two entries would fit a page.
  static std::int32_t CreateRoot(std::int32_t sessionID, TORVPageManager* pageManager, TORVBTreeKeyRef* keyRef);
  std::int32_t RootPageNo() const { return FRootPageNo; }

  void InsertLeafEntry(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* reference);
  // False (nothing changed) when no entry has this key and reference.
  // `leafPageNo` and `entryNo` (when given) receive the leaf the entry was
  // taken from and its place there; the leaf is still one of this tree's
  // when FreedPageCount did not change.
  bool DeleteLeafEntry(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* reference,
                       std::int32_t* leafPageNo = nullptr, int* entryNo = nullptr);
  // Takes the entry with this key and reference (null: the entry of this
  // key, in a tree whose keys are unique and stored whole; false for one
  // that cuts them) out of leaf `pageNo`
  // without a search from the root, where that leaf holds it and keeps
  // enough entries after it that no page above it changes (not the root,
  // no merge, not emptied): a statement deleting keys in order finds them
  // one after the other in the leaf it used last, where the entry it took
  // out was (`entryNo`: that place in, this entry's place out). False, with
  // nothing changed, otherwise. The caller vouches that `pageNo` was one of
  // this tree's leaves and that no tree page was freed since.
  bool DeleteLeafEntryIn(std::int32_t sessionID, std::int32_t pageNo, const std::uint8_t* key,
                         const std::uint8_t* reference, int& entryNo);
  // Counts the pages the trees of this process have given back: a leaf
  // remembered while the count stays the same is still its tree's page
  // (a page changes trees only through being freed).
  static std::uint64_t FreedPageCount();
  // The entry with this key (null: any) and reference.
  bool FindEntry(std::int32_t sessionID, const std::uint8_t* key, TORVKeyPath& position,
                 const std::uint8_t* reference);
  bool GetFirstPosition(std::int32_t sessionID, TORVKeyPath& position);
  bool GetLastPosition(std::int32_t sessionID, TORVKeyPath& position);
  // Neighbour-link steps; empty pages are skipped. False at the end.
  bool GetNextPosition(std::int32_t sessionID, TORVKeyPath& position);
  bool GetPriorPosition(std::int32_t sessionID, TORVKeyPath& position);
  // The first (or last) entry whose key meets `op` against `key`.
  bool FindByCondition(std::int32_t sessionID, bool first, const std::uint8_t* key, TORVSearchCondition op,
                       TORVKeyPath& position);
  // Key and reference of a leaf position.
  void GetEntry(std::int32_t sessionID, const TORVKeyPath& position, std::uint8_t* key, std::uint8_t* reference);
  // Hands `visit` the stored key and reference of each entry from the leaf
  // position on, in order, until it returns false (`position` then names
  // that entry) or the entries end (false). Each leaf is fetched once, not
  // once per entry as GetEntry and GetNextPosition would; the leaf stays
  // held while `visit` runs, so it may read other pages but must not change
  // the tree.
  // From a leaf position whose entry before it compares below `key` (a
  // walk of a lower key stopped there), the first entry not below `key`
  // on that leaf, without a descent from the root: 1 when it equals `key`,
  // 0 when it is greater (no entry has the key), both with `position` on
  // it; -1, `position` unchanged, when the leaf cannot tell (the position
  // is a leaf's first entry, the entry before does not compare below, or
  // every entry on it does). With `walk`, a key found (1) is walked at once
  // as WalkEntries walks it, from its first entry and on the leaf already
  // held; `more` is then what WalkEntries answers.
  using TEntryVisitor = std::function<bool(const std::uint8_t* key, const std::uint8_t* reference)>;
  int FindOnLeafFrom(std::int32_t sessionID, const std::uint8_t* key, TORVKeyPath& position,
                     const TEntryVisitor* walk = nullptr, bool* more = nullptr);
  bool WalkEntries(std::int32_t sessionID, TORVKeyPath& position, const TEntryVisitor& visit);
  // For each of `count` short keys (FShortKeySize bytes each, from `keys`)
  // in turn, hands `found` the key's number and the reference of every
  // entry whose key equals it (by CompareKeys with full keys), in entry
  // order. A key above the one before that lies on the leaf where that one
  // ended is sought on that leaf alone, which stays held from one key to
  // the next; any other key is sought from the root. Keys in ascending
  // order thus walk the tree about once; any order gives the same answer.
  // `found` may read other pages but must not change the tree.
  using TFoundEntry = std::function<void(std::size_t keyNo, const std::uint8_t* reference)>;
  void FindEqualEntries(std::int32_t sessionID, const std::uint8_t* keys, std::size_t count, const TFoundEntry& found);
  void SetReference(std::int32_t sessionID, const TORVKeyPath& position, const std::uint8_t* reference);
  // Reads and rewrites a leaf position's reference in one access to its
  // page: `change` gets the entry's key and its reference to rewrite in
  // place, and answers whether it did (the page is then marked changed).
  // Raises as GetEntry does for a position that names no entry.
  void ChangeReference(std::int32_t sessionID, const TORVKeyPath& position,
                       const std::function<bool(const std::uint8_t* key, std::uint8_t* reference)>& change);
  // The stored keys of every entry of the leaf of `position`, in entry
  // order, `keySize` bytes each, read in one access to the page (for walks
  // that visit a whole leaf); from entry `first` on, at most `count` of
  // them when count >= 0.
  void GetLeafKeys(std::int32_t sessionID, const TORVKeyPath& position, std::vector<std::uint8_t>& keys,
                   int& keySize, int first = 0, int count = -1);
  // The same for the references (`referenceSize` bytes each).
  void GetLeafReferences(std::int32_t sessionID, const TORVKeyPath& position, std::vector<std::uint8_t>& references,
                         int& referenceSize);
  // Frees every page; the root stays as an empty leaf when keepRootPage.
  void FreeAllPages(std::int32_t sessionID, bool keepRootPage);
  // Raises the integrity errors; a diagnostic. With `pages`, the tree's
  // page numbers are appended to it.
  TORVBTreeStats CheckIntegrity(std::int32_t sessionID, std::vector<std::int32_t>* pages = nullptr);
  // Entries per leaf walk (number of entries in the tree).
  std::int64_t CountEntries(std::int32_t sessionID);

 private:
  class PageHold;
  PageHold Get(std::int32_t sessionID, std::int32_t pageNo);
  // Gives a page of this tree back, counted by FreedPageCount.
  void FreePage(std::int32_t sessionID, std::int32_t pageNo);
  PageHold Add(std::int32_t sessionID);

  int CompareKeys(bool mayUseFullKeys, std::int32_t sessionID, const std::uint8_t* key, TORVBTreePage& page,
                  int index);
  int CompareEntries(std::int32_t sessionID, const std::uint8_t* key,
                     const std::uint8_t* reference, TORVBTreePage& page, int index);
  int GetKeyPosition(bool mayUseFullKeys, std::int32_t sessionID, const std::uint8_t* key,
                     const std::uint8_t* reference, int startPosition, TORVKeyPathPosition* positionType,
                     TORVKeySearchType searchType, TORVBTreePage& page);
  int ChooseChild(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* reference,
                  TORVBTreePage& page);
  void GetChildPagesToCheck(std::int32_t sessionID, const std::uint8_t* key, int& startEntryNo, int& endEntryNo,
                            TORVSearchCondition condition, TORVBTreePage& page);
  bool FindEntryIn(std::int32_t sessionID, std::int32_t pageNo, const std::uint8_t* key, TORVKeyPath& position,
                   const std::uint8_t* reference);
  bool FindByConditionIn(std::int32_t sessionID, std::int32_t pageNo, bool first, const std::uint8_t* key,
                         TORVSearchCondition op, TORVKeyPath& position);
  bool FindOnLeaf(std::int32_t sessionID, bool first, const std::uint8_t* key, TORVSearchCondition op,
                  TORVBTreePage& page, int& entry);
  bool EdgePosition(std::int32_t sessionID, TORVKeyPath& position, bool last);
  bool Step(std::int32_t sessionID, TORVKeyPath& position, bool forward);
  // Step past the position's page, over empty pages; the position is
  // unchanged when there is no entry that way.
  bool StepAcrossPages(std::int32_t sessionID, TORVKeyPath& position, bool forward);
  void InsertEntry(TORVBTreePage& page, const std::uint8_t* key, const std::uint8_t* reference, int position,
                   std::int32_t sessionID, TORVKeyPath& path, int level);
  // Moves entries [middle, count) to a new right neighbour (the root: both
  // halves to two new pages).
  void Split(std::int32_t sessionID, TORVBTreePage& page, std::vector<std::uint8_t>& entries, int count, int middle,
             TORVKeyPath& path, int level);
  bool ShiftToNeighbour(std::int32_t sessionID, TORVBTreePage& page, const std::vector<std::uint8_t>& entries,
                        int count, const TORVKeyPath& path, int level, bool toLeft);
  void InsertNodeEntry(std::int32_t sessionID, TORVKeyPath& path, int level, const std::uint8_t* key,
                       std::int32_t childPageNo);
  void AfterEntryRemoved(std::int32_t sessionID, TORVBTreePage& page, TORVKeyPath& path, int level);
  void RemoveChildEntry(std::int32_t sessionID, TORVKeyPath& path, int level, bool mergedLeft,
                        const TORVKeyBuffer* movedFirstKey);
  void Unlink(std::int32_t sessionID, TORVBTreePage& page);
  void GetFirstKey(std::int32_t sessionID, std::int32_t pageNo, std::uint8_t* key);
  void GetLastEntry(std::int32_t sessionID, std::int32_t pageNo, std::uint8_t* key, std::uint8_t* reference);
  void GetFirstEntry(std::int32_t sessionID, std::int32_t pageNo, std::uint8_t* key, std::uint8_t* reference);
  void CheckPage(std::int32_t sessionID, std::int32_t pageNo, TORVKeyPath& path,
                 std::vector<std::vector<std::int32_t>>& levels, TORVBTreeStats& stats);
  void FreeSubtree(std::int32_t sessionID, std::int32_t pageNo, std::int32_t depth);
  std::int32_t MaxDepth() const;

  TORVPageManager* LPageManager;
  TORVBTreeKeyRef* LKeyRef;
  std::int32_t FRootPageNo;
};
