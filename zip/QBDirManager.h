// TQBDirManager: the central directory of one open archive. It finds and
// reads the end records, loads the central directory into an item array,
// rebuilds the directory from the local headers when it is missing or
// damaged, works out the size of a stub in front of the archive, and writes
// the directory and end records back.
//
// Untrusted input: every length and offset read from the archive is checked
// against the bytes that are really there before it is used; item counts
// are bounded by what the directory's size can hold, and no buffer is sized
// by a declared value alone.
//
// Ownership: the manager does not own the stream or the archiver; the
// archiver owns the manager and outlives it.
// Threads: the archiver's thread.
// Overlapping items: one stream of data named by many entries (a "zip
// bomb" that writes the same bytes again and again) is refused whether or
// not damaged archives are opened. Sorted by local header, each item's
// header, name and data, as the directory declares them, must end at or
// before the next item's header on its volume; items in any order, with
// gaps between them, are fine.
//
// Failure: EQBException (native 35: no local header at all while
// rebuilding; 40: a Zip64 locator without its end record; 44: rebuilding a
// spanned archive; 45: a volume request cancelled while a spanned
// directory is read; 46: a failed write of the directory; 57: a directory
// that does not fit the archive; 68: items that overlap) and the stream's
// own read errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zip/QBDirArray.h"
#include "zip/QBZipRecords.h"

class TQBBaseArchiver;
class TStream;

// True makes LoadDir rebuild every directory from the local headers.
constexpr bool ForceBuildCentralDir = false;
// Whether LoadDir refuses items whose data overlap (native 68). Always on in
// the program; the listing benchmark turns it off to weigh what it costs.
inline bool QBCheckOverlappingItems = true;

class TQBDirManager {
 public:
  TQBDirManager(TStream* stream, TQBBaseArchiver* arc, bool creating, bool isCustomStream = false);

  TStream* FCompressedStream;
  bool FCreate;
  bool FIsCustomStream;
  TQBBaseArchiver* FArc;
  TQBDirArray RBCDir;
  TQBDirArray CDir;
  std::string ArchiveComment;
  TQBZip64CentralDirEndLocator Zip64CentralDirEndLocator;
  TQBZip64CentralDirEnd Zip64CentralDirEnd;
  TQBZipCentralDirEnd CentralDirEnd;
  int64_t StubSize = 0;
  bool FZip64 = false;
  bool Aborted = false;
  // Position of the first central entry; after a rebuild, the archive size.
  int64_t CentralDirOffset = 0;
  // What the last LoadDir found: whether it rebuilt the directory from the
  // local headers, and how many entries the end record (the Zip64 one when
  // present) declared; -1 when no end record was found.
  bool Rebuilt = false;
  int64_t DeclaredEntryCount = -1;

  void InitCentralDirEnd();
  // Reads the directory; rebuilds it from local headers when the end record
  // is missing, or when the directory is damaged and the archiver opens
  // corrupted archives.
  void LoadDir();
  // Writes the directory: over the old one (found by its end record) or, with
  // `recreateCDirEnd` or without an old one, at the end of the stream.
  void SaveDir(bool recreateCDirEnd, TStream* stream = nullptr);

  // Finds the end record nearest the end that passes the checks; fills the
  // record, its position and the archive comment.
  bool GetCentralDirEnd(TQBZipCentralDirEnd& record, int64_t& position, std::string& comment);
  bool HasCentralDirEnd();
  // The first position at or after `from` holding the local header
  // signature with at least 30 bytes after it; -1 when there is none.
  int64_t FindLocalFileHeader(int64_t from);
  void CalculateStubSize(int64_t endPosition);
  bool IsStubOffsetApplied() const;
  void ApplyStubOffset();
  bool IsEncrypted() const;
  bool IsSFXArchive() const;
  // Reads extra fields into the item (Zip64 values, the Unicode name, AES).
  void ReadExtraFields(TDirItem& item, const uint8_t* data, std::size_t size);

 private:
  void ReadCentralDir(TStream& from, int64_t start, int64_t size, uint64_t count);
  // Native 57 when the items' compressed sizes add up to more than the archive.
  void CheckIfCentralDirIsValid();
  // Where an item's local header starts (on which volume) and where its
  // data ends, as the directory declares them.
  struct TItemExtent {
    uint64_t volume = 0, start = 0;
    int64_t end = 0;
    int item = 0;
  };
  TItemExtent ExtentOf(const TDirItem& item, int index) const;
  // Sorts by (volume, start): a radix sort, 11 bits a pass and only as many
  // passes as the largest key needs.
  static void SortExtents(std::vector<TItemExtent>& extents);
  static bool InHeaderOrder(const TItemExtent& a, const TItemExtent& b);
  static bool Overlap(const TItemExtent& a, const TItemExtent& b);
  // Native 68 when an item's declared extent passes the next item's header.
  // Uses what ReadCentralDir noted while the entries were at hand (else the
  // directory's items) and lets it go.
  void CheckOverlappingItems();
  // ReadCentralDir's notes: entries in the order of their headers are
  // checked pair by pair as they are read (the first overlapping pair
  // kept); once one is out of order, every extent is kept for sorting.
  struct TReadNotes {
    bool complete = false;
    bool inOrder = true;
    int overlapAt = -1;  // the later item of the first overlapping pair
    std::size_t expected = 0;
    TItemExtent last;
    std::vector<TItemExtent> extents;
  };
  TReadNotes read_;
  void NoteExtent(const TItemExtent& e);
  // Rebuilds the directory (native 44 for a spanned archive).
  void TryToBuildCentralDir();
  void BuildCentralDirByLocalHeaders();
  // The bytes of the extra fields an entry is written with: the Zip64 field
  // rebuilt from the item's values, then every other kept field.
  std::vector<uint8_t> SaveExtraFields(const TDirItem& item) const;
  int64_t FindSignature(int64_t from, uint32_t signature, int64_t limit);
  bool CheckFile(int64_t position) const;
  int64_t ArchiveSize() const;
};
