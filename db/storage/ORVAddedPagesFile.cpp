/*
 * Writes, restarts and reads back a checksummed list of page numbers in a file next to the
 * database. Create has to come first: before it, and after Close, Note and Reset return without
 * writing. FGeneration and FCount mirror what the file holds, so Note finds the end of the list
 * without reading it, and Reset makes the old entries void by raising the generation. FindAll
 * needs no instance: it searches by the name pattern Create uses and parses each match with
 * ReadPages.
 */
#include "db/storage/ORVAddedPagesFile.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "db/core/ORVCompression.h"
#include "db/core/ORVExcept.h"
#include "db/storage/ORVPageFormat.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"

namespace {
constexpr char kMagic[8] = {'K', 'V', '5', '8', 'A', 'D', 'D', 'P'};
constexpr int kHeadSize = 16;
constexpr int kEntrySize = 8;
// Tries of a file name of this process before the open gives up (names
// of a dead process of the same number are removed at the open first).
constexpr int kNameTries = 64;

// Create and FindAll both build names from this, so a change here hides lists written under the
// old pattern.
std::string Prefix(const std::string& databaseFileName) { return databaseFileName + "-added-"; }

void StoreHead(std::uint8_t* p, std::uint32_t generation) {
  std::memcpy(p, kMagic, 8);
  StoreLE(p + 8, generation);
  // The checksum covers the magic and the generation, so both must be in place before it is
  // computed.
  StoreLE(p + 12, CRC32(0, p, 12));
}

void StoreEntry(std::uint8_t* p, std::uint32_t generation, std::int32_t pageNo) {
  StoreLE(p, pageNo);
  // Seeding with the generation ties the entry to one run of the list.
  StoreLE(p + 4, CRC32(generation, p, 4));
}

// The pages a list names; none when its head does not check out.
std::vector<std::int32_t> ReadPages(const os::File& file) {
  std::vector<std::int32_t> pages;
  const std::int64_t size = file.Size();
  if (size < kHeadSize) return pages;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  // Cut to the bytes really read, so that a short read is not parsed as zero-filled entries.
  bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
  if (bytes.size() < kHeadSize || std::memcmp(bytes.data(), kMagic, 8) != 0 ||
      LoadLE<std::uint32_t>(bytes.data() + 12) != CRC32(0, bytes.data(), 12))
    return pages;
  const auto generation = LoadLE<std::uint32_t>(bytes.data() + 8);
  // An incomplete entry at the end is ignored: with 45 bytes, entries at 16, 24 and 32 are read,
  // and the one at 40 would need 48.
  for (std::size_t at = kHeadSize; at + kEntrySize <= bytes.size(); at += kEntrySize) {
    const auto pageNo = LoadLE<std::int32_t>(bytes.data() + at);
    if (pageNo < 0 || LoadLE<std::uint32_t>(bytes.data() + at + 4) != CRC32(generation, bytes.data() + at, 4)) break;
    pages.push_back(pageNo);
  }
  return pages;
}
}  // namespace

TORVAddedPagesFile::TORVAddedPagesFile() = default;
TORVAddedPagesFile::~TORVAddedPagesFile() = default;

void TORVAddedPagesFile::Create(const std::string& databaseFileName) {
  // Shared by all lists of the process, so two handles on one database get different names.
  static std::atomic<unsigned> next{0};
  for (int tries = 0;; ++tries) {
    const std::string name = Prefix(databaseFileName) + std::to_string(::getpid()) + "-" + std::to_string(next++);
    try {
      FFile = std::make_unique<os::File>(name, os::Access::ReadWrite, os::Share::DenyWrite,
                                         os::Disposition::CreateNew);
      FFileName = name;
      break;
    } catch (const EInOutError& e) {
      // Any failure to create the file moves on to the next number; the 64th one raises.
      if (tries + 1 >= kNameTries)
        throw EORVException(ORVErCannotWriteJournal, "Cannot write the journal '%s': %s", {name, e.Message()});
    }
  }
  FGeneration = 1;
  FCount = 0;
  std::vector<std::uint8_t> head(kHeadSize);
  StoreHead(head.data(), FGeneration);
  Write(0, head);
}

void TORVAddedPagesFile::Note(const std::vector<std::int32_t>& pages) {
  if (!FFile || pages.empty()) return;
  std::vector<std::uint8_t> bytes(pages.size() * kEntrySize);
  for (std::size_t i = 0; i < pages.size(); ++i) StoreEntry(bytes.data() + i * kEntrySize, FGeneration, pages[i]);
  // With three entries already listed the new ones go to 16 + 3 * 8 = 40. FCount grows only after
  // the write, so entries of a failed append are not counted and the next one starts at the same
  // offset.
  Write(kHeadSize + FCount * kEntrySize, bytes);
  FCount += static_cast<std::int64_t>(pages.size());
}

void TORVAddedPagesFile::Reset(const std::vector<std::int32_t>& pages) {
  if (!FFile || (FCount == 0 && pages.empty())) return;
  // The head and the entries in one write.
  const std::uint32_t generation = FGeneration + 1;
  std::vector<std::uint8_t> bytes(kHeadSize + pages.size() * kEntrySize);
  StoreHead(bytes.data(), generation);
  for (std::size_t i = 0; i < pages.size(); ++i)
    StoreEntry(bytes.data() + kHeadSize + i * kEntrySize, generation, pages[i]);
  Write(0, bytes);
  // Taken over only once the write has succeeded.
  FGeneration = generation;
  FCount = static_cast<std::int64_t>(pages.size());
}

void TORVAddedPagesFile::Close(bool remove) {
  if (!FFile) return;
  FFile.reset();
  // A list left behind is read as a dead handle's at the next open.
  if (remove) ::DeleteFile(FFileName);
  FFileName.clear();
}

void TORVAddedPagesFile::Write(std::int64_t offset, const std::vector<std::uint8_t>& bytes) {
  try {
    FFile->WriteAt(offset, bytes.data(), bytes.size());
  } catch (const EInOutError& e) {
    throw EORVException(ORVErCannotWriteJournal, "Cannot write the journal '%s': %s", {FFileName, e.Message()});
  }
}

std::vector<TORVAddedPagesFile::TFound> TORVAddedPagesFile::FindAll(const std::string& databaseFileName) {
  std::vector<TFound> found;
  const std::string prefix = Prefix(databaseFileName);
  const std::size_t slash = prefix.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
  // For "/data/shop.orv" the folder is "/data/" and this is "shop.orv-added-", which is compared
  // with the bare names the search returns.
  const std::string namePrefix = prefix.substr(folder.size());
  TSearchRec rec;
  for (int error = FindFirst(prefix + "*", faArchive, rec); error == 0; error = FindNext(rec)) {
    // The mask compares without case; the prefix must be the database's.
    if (rec.Name.compare(0, namePrefix.size(), namePrefix) != 0) continue;
    TFound list;
    list.FileName = folder + rec.Name;
    try {
      // Settled before the file is opened, because the handler below needs it when the open or the
      // read fails.
      list.Live = os::FileInUse(list.FileName);
      os::File file(list.FileName, os::Access::Read, os::Share::DenyNone);
      list.Pages = ReadPages(file);
    } catch (const EInOutError&) {
      // Gone meanwhile (a handle closed): it names nothing. A live one
      // that cannot be read names pages no one may free.
      if (!list.Live) continue;
      // Tells the caller that the empty Pages means unknown here, not that the handle holds no
      // pages.
      list.Read = false;
    }
    found.push_back(std::move(list));
  }
  FindClose(rec);
  return found;
}
