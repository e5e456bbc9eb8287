// The rollback journal that makes a commit atomic.
//
// A commit first copies everything it is about to overwrite or free into
// "<database file>-journal" and makes that durable; only then does it touch
// the database file, which it syncs before it empties the journal again. A
// journal that is complete and checks out ("hot") therefore means a commit
// was interrupted: whoever next takes the header lock writes the saved
// bytes back, restores the file size, syncs and empties the journal, so the
// database holds exactly the state before that commit. An incomplete
// journal means the commit never reached the database file and is ignored.
// The database format itself is unchanged; the journal exists beside it and
// is empty between commits (removed when the database is closed).
//
// Journal layout (little-endian):
//   0   8   "KV58JRNL"
//   8   4   u32 format 1
//   12  4   u32 page size
//   16  8   i64 offset of the preamble (the database start D)
//   24  4   i32 preamble size (bytes from D to the first page)
//   28  8   i64 offset of page 0
//   36  8   i64 file size before the commit
//   44  4   i32 page count n
//   48      preamble bytes
//   then n times: i32 page number, page size bytes (the page as stored)
//   last 4  u32 CRC32 (from 0) of every byte before it
//
// All I/O goes through os::File and so through the fault-injection point
// (rules name the journal by its own file name).
// Ownership: the disk page manager owns one per open database.
// Threads: used under the header lock only.
// Errors: EORVException 10480 (journal write), 10481 (journal read or
// rollback), 10482 (a hot journal met through a read-only handle).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace os {
class File;
}
class TORVDatabaseFile;

class TORVDiskJournal {
 public:
  explicit TORVDiskJournal(std::string databaseFileName);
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
    std::vector<std::uint8_t> Pages;  // PageNumbers.size() * PageSize bytes
  };

  // Writes the before-images and syncs them (and the folder when the
  // journal file is new).
  void Write(const Image& image);
  // Empties the journal durably and closes it.
  void Invalidate();
  // When a hot journal exists: writes it back into `file`, restores the
  // size, syncs, empties the journal and returns true.
  bool RollBack(TORVDatabaseFile& file);
  // Removes an empty journal file (the database is being closed).
  void RemoveIfEmpty();
  // Removes any journal (a new database replaces the old file).
  void Remove();

 private:
  bool ReadHot(Image& image);
  void OpenForWriting();

  std::string FFileName;
  std::unique_ptr<os::File> FFile;
};
