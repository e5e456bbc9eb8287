// The rollback journal that makes a commit atomic.
//
// A commit first copies everything it is about to overwrite or free into
// "<database file>-journal" and makes that durable; only then does it touch
// the database file, which it syncs before it empties the journal again
// (without a sync of its own: see Invalidate). A
// journal that is complete and checks out ("hot") therefore means a commit
// was interrupted: whoever next takes the header lock writes the saved
// bytes back, restores the file size, syncs and empties the journal, so the
// database holds exactly the state before that commit. The pages the
// commit's own transaction added keep no copy: nothing committed refers to
// them, so a rollback leaves them unreferenced whatever they hold, and the
// list of added pages below has them freed. An incomplete
// journal means the commit never reached the database file and is ignored.
// The database format itself is unchanged; the journal exists beside it and
// is empty between commits (removed when the database is closed).
//
// A journal is emptied by overwriting it with zeros rather than cutting it:
// a file that keeps its size and blocks is synced without a file-system
// metadata commit, and cutting a file and growing it again (freeing and
// allocating its blocks) made the journal the dearest part of a small
// commit. Journals above ORVJournalZeroLimit bytes are cut as before. A
// zeroed journal is not hot (its magic is gone), so any handle, of this
// process or another, takes it for an empty one. A private journal (the
// database file is open exclusively, so no other process reads or writes
// it) stays open between commits and is known to hold zeros. A shared one
// is closed after each commit (another handle may remove it between
// commits) and is read before it is written over: other handles write it
// too. A journal of unknown content that is not all zeros is cut first, so
// a new journal is only ever written over zeros or nothing as far as the
// file's handles see it. On the medium, zeros a commit left unsynced may
// still be the last commit's journal when the next one is written over
// them: a power cut then leaves the newer journal, the older one (which
// rolls back the last commit whole: its pages were synced, and the newer
// commit had not touched the file yet) or a mix, which the CRCs refuse;
// a mixed head's list of added pages counts only at its own State (below).
//
// Journal layout (little-endian):
//   0   8   "KV58JRNL"
//   8   4   u32 format 2 or 3 (1: no list of added pages; 3: entries with
//           a byte range, below)
//   12  4   u32 page size
//   16  8   i64 offset of the preamble (the database start D)
//   24  4   i32 preamble size (bytes from D to the first page)
//   28  8   i64 offset of page 0
//   36  8   i64 file size before the commit
//   44  4   i32 entry count n
//   48  4   i32 added count m (formats 2 and 3, as the next two)
//   52      m times i32: the pages allocated for work not yet committed
//   52+4m 4 u32 CRC32 (from 0) of bytes 0 .. 52+4m (the list checks out
//           even when the journal was not finished)
//   then    preamble bytes
//   then n times: i32 page number, page size bytes (the page as stored);
//           format 3: i32 page number, u32 range count r (1 ..
//           ORVJournalMaxParts), then r times: u32 offset in the page, u32
//           length, those bytes as stored (ascending, apart, in the page)
//   last 4  u32 CRC32 (from 0) of every byte before it
//
// Format 3 keeps only the bytes of a page that the commit overwrites, where
// it overwrites no others (TORVDiskPageManager): the state field of a page
// it frees, or the changed bytes of a page it writes back in place. A
// delete that frees a thousand one-record pages then journals kilobytes,
// not 4 MiB, and syncs that much less. A page the commit cuts off the
// file's end keeps its whole image, since restoring the size brings it
// back as zeros. Format 2 (whole pages) is written where no range is
// picked.
//
// Allocation is not part of a commit: a page is marked used in the file's
// map when a session adds it. A crash before the commit finishes would
// leave such pages marked but referenced by nothing, so a private journal
// also records them as they are allocated, between commits: the header
// above with preamble size -1 and nothing else, then 8-byte entries {i32
// page, u32 CRC32 (from 0) of those 4 bytes}, ending at the first entry
// that does not check out. The handle that next meets the journal of a
// crashed handle under exclusive access frees the listed pages that are
// still marked used (the rolled-back or unfinished commit never made them
// reachable); see TORVDiskPageManager. A commit's list that is not hot
// counts only while the database header's State is still the one in the
// journal's preamble: a power cut that tears the emptying of a finished
// commit's journal can leave its head, whose list holds the pages that
// commit made reachable.
//
// All I/O goes through os::File and so through the fault-injection point
// (rules name the journal by its own file name).
// Ownership: the disk page manager owns one per open database.
// Threads: used under the header lock only.
// Errors: EORVException 10480 (journal write), 10481 (journal read or
// rollback), 10482 (a hot journal met through a read-only handle).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace os {
class File;
}
class TORVDatabaseFile;

// The largest journal that is emptied by zeroing instead of cut.
constexpr std::int64_t ORVJournalZeroLimit = 1 << 20;
// The most byte ranges a journal keeps of one page.
constexpr std::size_t ORVJournalMaxParts = 4;

class TORVDiskJournal {
 public:
  explicit TORVDiskJournal(std::string databaseFileName, bool isPrivate = false);
  ~TORVDiskJournal();

  static std::string NameFor(const std::string& databaseFileName) { return databaseFileName + "-journal"; }
  const std::string& FileName() const { return FFileName; }

  struct Image {
    std::int64_t PreambleOffset = 0;
    std::vector<std::uint8_t> Preamble;
    std::int64_t FirstPageOffset = 0;
    std::int64_t FileSize = 0;
    std::uint32_t PageSize = 0;
    std::vector<std::int32_t> PageNumbers;
    // A byte range of a page.
    struct Part {
      std::uint32_t Offset = 0, Length = 0;
    };
    // Pages allocated for uncommitted work (every session's).
    std::vector<std::int32_t> AddedPages;
    // Set by a read: the format, the entries and where they start.
    std::uint32_t Format = 0;
    std::int32_t EntryCount = 0;
    std::int64_t PagesAt = 0;
  };
  // Fills dests[k] (PageSize bytes each) with the stored page
  // PageNumbers[first + k], for k < count: the pages of a batch are asked
  // for at once, so that a run of consecutive pages is read in one go
  // (whole pages also where only parts are kept). Where the reader holds
  // a copy of a stored page already, it may instead point stored[k] (which
  // starts as dests[k]) at that copy, which must stay until Write returns.
  using PageReader =
      std::function<void(std::size_t first, std::size_t count, void* const* dests, const std::uint8_t** stored)>;
  // Given the stored page `stored` of PageNumbers[index]: writes the byte
  // ranges of it to keep (ascending, apart, at most ORVJournalMaxParts)
  // into `parts` and returns their count, 0 for the whole page.
  using PartPicker = std::function<std::size_t(std::size_t index, const std::uint8_t* stored, Image::Part* parts)>;

  // Writes the preamble and the pages `readPages` gives for
  // image.PageNumbers (a batch at a time: memory stays small however many
  // pages a commit overwrites), or with `pickParts` the ranges it picks of
  // them (format 3), and syncs them (and the folder when the journal file
  // is new).
  void Write(const Image& image, const PageReader& readPages, const PartPicker& pickParts = nullptr);
  // Empties the journal (a shared journal is closed): durably, or with
  // `durable` false without a sync of its own. A commit empties it so: its
  // pages are synced by then, and the journal left on the medium until the
  // zeros reach it can only roll that one commit back whole. The next
  // journal written over it (synced before any page is touched) or
  // RemoveIfNotHot makes the emptying durable.
  void Invalidate(bool durable = true);
  // When a hot journal exists: writes it back into `file` (a batch of pages
  // at a time), restores the size, syncs, empties the journal and returns
  // true. With `unreferenced` (a private journal only), a journal left by
  // another handle also gives the pages its commit or its allocation
  // record lists, hot or not, and is emptied. With `markAdded`, the
  // rolled-back commit's added pages that stay in the file get the removed
  // State (written before the sync): the commit may have written them, and
  // an allocation list (ORVAddedPagesFile.h) frees only pages that hold it.
  bool RollBack(TORVDatabaseFile& file, std::vector<std::int32_t>* unreferenced = nullptr, bool markAdded = false);
  // Records a page about to be marked used for uncommitted work (a private
  // journal between commits only; not synced: a killed process's writes
  // reach the file).
  void NoteAllocation(std::int32_t pageNo);
  // Starts the allocation record again with `pages` (after a commit emptied
  // the journal while other sessions still hold added pages).
  void NoteAllocations(const std::vector<std::int32_t>& pages);
  // Removes a journal that is not hot (the database is being closed),
  // after syncing an emptying that was not synced yet: a closed database
  // keeps its last commit whatever becomes of the removal.
  void RemoveIfNotHot();
  // Removes any journal (a new database replaces the old file).
  void Remove();

 private:
  // True when the journal is hot: its header, preamble and page numbers
  // are in `image`, checked (sizes, page numbers, CRC) a batch of pages at
  // a time, and `use` (when given) has run on the open journal.
  bool ReadHot(Image& image, const std::function<void(os::File&)>& use);
  static bool CheckHot(os::File& file, Image& image);
  // Calls `visit` with each entry of a journal whose head CheckHot read
  // (page number, offset and length in the page, the stored bytes), a
  // batch of about 1 MiB read at a time, and folds the entries' bytes into
  // `crc`; false when an entry does not check out or they do not end
  // where the journal's CRC starts.
  using EntryVisit =
      std::function<void(std::int32_t pageNo, std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes)>;
  static bool ForEachEntry(const os::File& file, const Image& image, std::uint32_t& crc, const EntryVisit& visit);
  // The added-page list of a journal that is not hot: a commit's head
  // (while `database` is still at the State the commit started from) or an
  // allocation record; false when neither checks out.
  static bool ReadAddedPages(os::File& file, TORVDatabaseFile& database, std::vector<std::int32_t>& pages);
  void OpenForWriting();
  // True when the open journal's `size` bytes are all zeros (false above
  // ORVJournalZeroLimit, whose journals are cut).
  bool HoldsOnlyZeros(std::int64_t size) const;

  std::string FFileName;
  std::unique_ptr<os::File> FFile;
  bool FPrivate;
  // What the file holds as far as this handle knows. Clean: absent, empty
  // or all zeros, durably (a private journal then has nothing to roll back
  // and is not read). Ours: a journal this handle wrote, or part of one over
  // zeros (zeroing empties it). Allocations: this handle's allocation
  // record over zeros (a journal is written over it). Unknown: anything
  // else (it is cut).
  enum class Content { Unknown, Clean, Ours, Allocations };
  Content FContent = Content::Unknown;
  // This handle emptied the journal without a sync, and no journal has
  // been synced over it since.
  bool FEmptyingUnsynced = false;
  std::int64_t FAllocationEntries = 0;
  // The batch buffer of Write, kept from one commit to the next (the head,
  // the preamble and two batches of 32 entries, each with room for a whole
  // page; Write says why two): a fresh one is mapped anew by the allocator
  // each time, and touching its pages cost more than the commit's checksum.
  std::unique_ptr<std::uint8_t[]> FWriteBuffer;
  std::size_t FWriteBufferSize = 0;
};
