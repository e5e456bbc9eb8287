// The list of pages a multi-user handle took from the free-space map for
// work not yet committed, in a file of the handle's own beside the
// database ("<database file>-added-<process>-<n>").
//
// A page is marked used in the map the moment a session adds it, long
// before its commit, and nothing else records whose it is: a handle that
// dies (killed, a power cut) before its commit ends leaves such pages
// marked used and referenced by nothing. Several processes write the
// file at once, so the shared journal cannot list them; each handle lists
// its own here, under the header lock, before the map marks them (a crash
// in between leaves a page listed and free, never marked and unlisted),
// and marks each such page's stored State "removed" (TORVDiskPageManager):
// the state a page keeps on disk until a commit writes it, and that no
// committed page ever holds. A commit starts the list again with the pages
// other sessions still hold; a clean close removes the file.
//
// The handle keeps its file open until it closes, so a file no handle
// holds (os::FileInUse) was left by one that ended without its close: the
// next open of the database (TORVDiskPageManager::OpenDatabase) frees
// those of its pages that are still marked used, still hold the removed
// state (a page the dead handle committed, or that another commit freed
// and a live handle took again, does not) and that no live handle's list
// names, and removes the file.
//
// Nothing here is synced: a killed process's writes reach the file, and
// what a power cut loses is a list entry (the page leaks, as before) or a
// reset (stale entries name pages a commit wrote, which hold a State of
// their own). The lists cost no sync of any commit.
//
// Layout (little-endian): "KV58ADDP", u32 generation, u32 CRC32 (from 0)
// of those 12 bytes; then 8-byte entries {i32 page, u32 CRC32 of the page's
// 4 bytes from the generation}, ending at the first entry that does not
// check out. A reset writes a new generation, so the old entries after the
// head no longer count.
//
// Ownership: the disk page manager owns the handle's list.
// Threads: used under the header lock only.
// Errors: EORVException 10480 when the list cannot be written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace os {
class File;
}

class TORVAddedPagesFile {
 public:
  TORVAddedPagesFile();
  ~TORVAddedPagesFile();
  TORVAddedPagesFile(const TORVAddedPagesFile&) = delete;
  TORVAddedPagesFile& operator=(const TORVAddedPagesFile&) = delete;

  // Creates this handle's list beside the database, empty, and holds it.
  void Create(const std::string& databaseFileName);
  bool IsOpen() const { return FFile != nullptr; }
  const std::string& FileName() const { return FFileName; }
  // Appends pages.
  void Note(const std::vector<std::int32_t>& pages);
  // Starts the list again with `pages` (nothing is written while the list
  // is empty already).
  void Reset(const std::vector<std::int32_t>& pages);
  // Lets the file go; removes it when `remove` (a handle that keeps no
  // pages).
  void Close(bool remove);

  // Every list beside the database: whether a handle holds it, and the
  // pages it names (none for a file that does not read as a list).
  struct TFound {
    std::string FileName;
    bool Live = false;
    bool Read = true;  // false: a live list that could not be read
    std::vector<std::int32_t> Pages;
  };
  static std::vector<TFound> FindAll(const std::string& databaseFileName);

 private:
  void Write(std::int64_t offset, const std::vector<std::uint8_t>& bytes);

  std::string FFileName;
  std::unique_ptr<os::File> FFile;
  std::uint32_t FGeneration = 0;
  std::int64_t FCount = 0;  // entries since the head
};
