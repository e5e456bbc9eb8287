#include "db/storage/ORVDiskJournal.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

#include "db/core/ORVCompression.h"
#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskFile.h"
#include "db/storage/ORVPageFormat.h"
#include "platform/os/File.h"
#include "platform/os/FileIO.h"

namespace {
constexpr char kMagic[8] = {'K', 'V', '5', '8', 'J', 'R', 'N', 'L'};
constexpr std::uint32_t kFormat = 2;
constexpr int kHeaderSize = 48;
// The preamble size that marks an allocation record.
constexpr std::int32_t kAllocationRecord = -1;
constexpr int kAllocationEntrySize = 8;

void StoreAllocationEntry(std::uint8_t* p, std::int32_t pageNo) {
  StoreLE(p, pageNo);
  StoreLE(p + 4, CRC32(0, p, 4));
}

bool LoadAllocationEntry(const std::uint8_t* p, std::int32_t& pageNo) {
  pageNo = LoadLE<std::int32_t>(p);
  return pageNo >= 0 && LoadLE<std::uint32_t>(p + 4) == CRC32(0, p, 4);
}
}  // namespace

TORVDiskJournal::TORVDiskJournal(std::string databaseFileName, bool isPrivate)
    : FFileName(NameFor(databaseFileName)), FPrivate(isPrivate) {}

TORVDiskJournal::~TORVDiskJournal() = default;

void TORVDiskJournal::OpenForWriting() {
  if (FFile) return;
  struct stat st {};
  const bool existed = ::stat(FFileName.c_str(), &st) == 0;
  FFile = std::make_unique<os::File>(FFileName, os::Access::ReadWrite, os::Share::DenyNone,
                                     os::Disposition::OpenAlways);
  if (!existed) {
    // The journal's folder entry must be durable before the database is
    // changed, or a crash could lose the journal but keep half a commit.
    if (int error = os::SyncFolderOf(FFileName, FFileName))
      throw EInOutError("Cannot sync the folder of \"" + FFileName + "\": " + os::ErrorText(error), error);
  }
}

void TORVDiskJournal::Write(const Image& image, const PageReader& readPages) {
  // Pages go out in batches of 64, the CRC running over them: one read of
  // the database file fills a batch (its reads take 64 pages at most), and
  // the buffer, kept for every later commit, stays at 256 KiB of 4 KiB
  // pages. A larger one saves only write calls, and its memory stays in
  // the process as long as the database is open.
  constexpr std::size_t kBatchEntries = 64;
  try {
    OpenForWriting();
    if ((!FPrivate || (FContent != Content::Clean && FContent != Content::Allocations)) && FFile->Size() != 0) {
      // Leftovers of unknown content: a new journal is not written over them.
      FFile->SetSize(0);
      FFile->DataSync();
    }
    FContent = Content::Ours;
    FAllocationEntries = 0;
    const std::size_t n = image.PageNumbers.size();
    const std::size_t entrySize = 4 + std::size_t{image.PageSize};
    const std::size_t m = image.AddedPages.size();
    const std::size_t head = kHeaderSize + 4 + 4 * m + 4;
    const std::size_t total = head + image.Preamble.size() + n * entrySize + 4;
    // Not cleared first: every byte written out is filled before.
    const std::size_t outSize = std::min(total, head + image.Preamble.size() + kBatchEntries * entrySize);
    if (FWriteBufferSize < outSize) {
      FWriteBufferSize = 0;
      FWriteBuffer.reset();
      FWriteBuffer.reset(new std::uint8_t[outSize]);
      FWriteBufferSize = outSize;
    }
    const std::unique_ptr<std::uint8_t[]>& out = FWriteBuffer;
    std::uint8_t* p = out.get();
    std::memcpy(p, kMagic, 8);
    StoreLE(p + 8, kFormat);
    StoreLE(p + 12, image.PageSize);
    StoreLE(p + 16, image.PreambleOffset);
    StoreLE(p + 24, static_cast<std::int32_t>(image.Preamble.size()));
    StoreLE(p + 28, image.FirstPageOffset);
    StoreLE(p + 36, image.FileSize);
    StoreLE(p + 44, static_cast<std::int32_t>(n));
    StoreLE(p + kHeaderSize, static_cast<std::int32_t>(m));
    for (std::size_t i = 0; i < m; ++i) StoreLE(p + kHeaderSize + 4 + 4 * i, image.AddedPages[i]);
    StoreLE(p + head - 4, CRC32(0, p, static_cast<std::uint32_t>(head - 4)));
    std::memcpy(p + head, image.Preamble.data(), image.Preamble.size());
    std::size_t used = head + image.Preamble.size();
    std::int64_t written = 0;
    std::uint32_t crc = 0;
    auto flush = [&] {
      crc = CRC32(crc, out.get(), static_cast<std::uint32_t>(used));
      FFile->WriteAt(written, out.get(), used);
      written += static_cast<std::int64_t>(used);
      used = 0;
    };
    std::vector<void*> dests;
    for (std::size_t i = 0; i < n;) {
      if (used + entrySize > outSize) flush();
      // The entries that fit the buffer, their pages read in one call.
      const std::size_t fit = std::min(n - i, (outSize - used) / entrySize);
      dests.clear();
      for (std::size_t k = 0; k < fit; ++k) {
        StoreLE(out.get() + used, image.PageNumbers[i + k]);
        dests.push_back(out.get() + used + 4);
        used += entrySize;
      }
      readPages(i, fit, dests.data());
      i += fit;
    }
    if (used + 4 > outSize) flush();
    crc = CRC32(crc, out.get(), static_cast<std::uint32_t>(used));
    StoreLE(out.get() + used, crc);
    used += 4;
    FFile->WriteAt(written, out.get(), used);
    written += static_cast<std::int64_t>(used);
    // A longer journal of an earlier commit is cut so the size checks out.
    if (FFile->Size() != written) FFile->SetSize(written);
    FFile->DataSync();
  } catch (const EInOutError& e) {
    throw EORVException(ORVErCannotWriteJournal, "Cannot write the journal '%s': %s", {FFileName, e.Message()});
  }
}

void TORVDiskJournal::Invalidate() {
  try {
    OpenForWriting();
    const std::int64_t size = FFile->Size();
    if (FPrivate && FContent != Content::Unknown && size <= ORVJournalZeroLimit) {
      if (size > 0) {
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(size));
        FFile->WriteAt(0, zeros.data(), zeros.size());
      }
    } else {
      FFile->SetSize(0);
    }
    FFile->DataSync();
  } catch (const EInOutError& e) {
    FContent = Content::Unknown;
    throw EORVException(ORVErCannotWriteJournal, "Cannot write the journal '%s': %s", {FFileName, e.Message()});
  }
  FContent = Content::Clean;
  if (!FPrivate) FFile.reset();
}

namespace {
// Pages are checked and written back about 1 MiB at a time.
std::size_t EntriesPerBatch(std::uint32_t pageSize) {
  return std::max<std::size_t>(1, (std::size_t{1} << 20) / (4 + std::size_t{pageSize}));
}
}  // namespace

bool TORVDiskJournal::CheckHot(os::File& file, Image& image) {
  std::uint8_t head[kHeaderSize];
  // The magic first: an emptied (zeroed) journal is not read further.
  if (file.ReadAt(0, head, kHeaderSize) != kHeaderSize || std::memcmp(head, kMagic, 8) != 0) return false;
  const std::uint32_t format = LoadLE<std::uint32_t>(head + 8);
  if (format != 1 && format != kFormat) return false;
  image.PageSize = LoadLE<std::uint32_t>(head + 12);
  image.PreambleOffset = LoadLE<std::int64_t>(head + 16);
  const std::int32_t preambleSize = LoadLE<std::int32_t>(head + 24);
  image.FirstPageOffset = LoadLE<std::int64_t>(head + 28);
  image.FileSize = LoadLE<std::int64_t>(head + 36);
  const std::int32_t n = LoadLE<std::int32_t>(head + 44);
  if (preambleSize < 0 || n < 0 || image.PageSize == 0 || image.PageSize > 65535 || image.PreambleOffset < 0 ||
      image.FirstPageOffset < 0 || image.FileSize < 0)
    return false;
  std::uint32_t crc = CRC32(0, head, kHeaderSize);
  std::int64_t preambleAt = kHeaderSize;
  image.AddedPages.clear();
  if (format == kFormat) {
    // The added-page list and its own CRC, which the CRC of the whole
    // journal covers as well.
    std::uint8_t count[4];
    if (file.ReadAt(kHeaderSize, count, 4) != 4) return false;
    const std::int32_t m = LoadLE<std::int32_t>(count);
    if (m < 0 || std::int64_t{m} * 4 > file.Size()) return false;
    std::vector<std::uint8_t> list(4 + 4 * static_cast<std::size_t>(m) + 4);
    if (file.ReadAt(kHeaderSize, list.data(), list.size()) != list.size()) return false;
    crc = CRC32(crc, list.data(), static_cast<std::uint32_t>(list.size() - 4));
    if (crc != LoadLE<std::uint32_t>(list.data() + list.size() - 4)) return false;
    crc = CRC32(crc, list.data() + list.size() - 4, 4);
    for (std::int32_t i = 0; i < m; ++i) image.AddedPages.push_back(LoadLE<std::int32_t>(list.data() + 4 + 4 * i));
    preambleAt += static_cast<std::int64_t>(list.size());
  }
  const std::size_t entry = 4 + std::size_t{image.PageSize};
  const std::uint64_t expected = static_cast<std::uint64_t>(preambleAt) + static_cast<std::uint64_t>(preambleSize) +
                                 static_cast<std::uint64_t>(n) * entry + 4;
  if (expected != static_cast<std::uint64_t>(file.Size())) return false;
  image.Preamble.resize(static_cast<std::size_t>(preambleSize));
  if (file.ReadAt(preambleAt, image.Preamble.data(), image.Preamble.size()) != image.Preamble.size()) return false;
  crc = CRC32(crc, image.Preamble.data(), static_cast<std::uint32_t>(image.Preamble.size()));
  const std::int64_t pagesAt = preambleAt + preambleSize;
  image.PagesAt = pagesAt;
  const std::size_t perBatch = EntriesPerBatch(image.PageSize);
  std::vector<std::uint8_t> batch(std::min<std::size_t>(perBatch, static_cast<std::size_t>(n)) * entry);
  image.PageNumbers.assign(static_cast<std::size_t>(n), 0);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); i += perBatch) {
    const std::size_t count = std::min(perBatch, static_cast<std::size_t>(n) - i), bytes = count * entry;
    if (file.ReadAt(pagesAt + static_cast<std::int64_t>(i * entry), batch.data(), bytes) != bytes) return false;
    crc = CRC32(crc, batch.data(), static_cast<std::uint32_t>(bytes));
    for (std::size_t k = 0; k < count; ++k) {
      image.PageNumbers[i + k] = LoadLE<std::int32_t>(batch.data() + k * entry);
      if (image.PageNumbers[i + k] < 0) return false;
    }
  }
  std::uint8_t stored[4];
  if (file.ReadAt(static_cast<std::int64_t>(expected) - 4, stored, 4) != 4) return false;
  return crc == LoadLE<std::uint32_t>(stored);
}

bool TORVDiskJournal::ReadHot(Image& image, const std::function<void(os::File&)>& use) {
  struct stat st {};
  if (::stat(FFileName.c_str(), &st) != 0 || st.st_size == 0) {
    FContent = Content::Clean;
    return false;
  }
  if (st.st_size < kHeaderSize + 4) return false;
  try {
    os::File file(FFileName, os::Access::Read, os::Share::DenyNone);
    if (!CheckHot(file, image)) return false;
    if (use) use(file);
    return true;
  } catch (const EInOutError& e) {
    throw EORVException(ORVErCannotReadJournal, "Cannot read the journal '%s': %s", {FFileName, e.Message()});
  }
}

bool TORVDiskJournal::RollBack(TORVDatabaseFile& file, std::vector<std::int32_t>* unreferenced) {
  if (FPrivate && (FContent == Content::Clean || FContent == Content::Allocations)) return false;
  // Only a journal some other handle left: the pages this handle's own
  // sessions added are still theirs.
  const bool collect = unreferenced && FPrivate && FContent == Content::Unknown;
  Image image;
  const bool hot = ReadHot(image, [&](os::File& journal) {
    if (file.AccessMode() != amReadWrite)
      throw EORVException(
          ORVErDatabaseFileHoldsInterruptedCommit,
          "The database file '%s' holds an interrupted commit; open it for writing once to roll it back",
          {file.FileName()});
    file.WriteBuffer(image.Preamble.data(), image.PreambleOffset, static_cast<std::int64_t>(image.Preamble.size()),
                     ORVErCannotReadJournal);
    // The pages checked by CheckHot, read again a batch at a time.
    const std::size_t entry = 4 + std::size_t{image.PageSize}, n = image.PageNumbers.size();
    const std::size_t perBatch = EntriesPerBatch(image.PageSize);
    const std::int64_t pagesAt = image.PagesAt;
    std::vector<std::uint8_t> batch(std::min(perBatch, n) * entry);
    for (std::size_t i = 0; i < n; i += perBatch) {
      const std::size_t count = std::min(perBatch, n - i);
      journal.ReadExactAt(pagesAt + static_cast<std::int64_t>(i * entry), batch.data(), count * entry);
      for (std::size_t k = 0; k < count; ++k)
        file.WriteBuffer(batch.data() + k * entry + 4,
                         image.FirstPageOffset + static_cast<std::int64_t>(image.PageNumbers[i + k]) * image.PageSize,
                         image.PageSize, ORVErCannotReadJournal);
    }
  });
  if (!hot) {
    if (collect && FContent == Content::Unknown) {
      try {
        os::File journal(FFileName, os::Access::Read, os::Share::DenyNone);
        ReadAddedPages(journal, file, *unreferenced);
      } catch (const EInOutError& e) {
        throw EORVException(ORVErCannotReadJournal, "Cannot read the journal '%s': %s", {FFileName, e.Message()});
      }
      // Emptied once, so that neither its list nor its leftovers count
      // again.
      Invalidate();
    }
    return false;
  }
  file.SetSize(image.FileSize);
  file.FlushFileBuffers();
  Invalidate();
  if (collect) *unreferenced = image.AddedPages;
  return true;
}

bool TORVDiskJournal::ReadAddedPages(os::File& file, TORVDatabaseFile& database, std::vector<std::int32_t>& pages) {
  pages.clear();
  std::uint8_t head[kHeaderSize + 4];
  if (file.ReadAt(0, head, sizeof head) != sizeof head || std::memcmp(head, kMagic, 8) != 0 ||
      LoadLE<std::uint32_t>(head + 8) != kFormat)
    return false;
  const std::int64_t size = file.Size();
  if (LoadLE<std::int32_t>(head + 24) == kAllocationRecord) {
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(size - kHeaderSize));
    entries.resize(file.ReadAt(kHeaderSize, entries.data(), entries.size()));
    std::int32_t pageNo = 0;
    for (std::size_t at = 0; at + kAllocationEntrySize <= entries.size(); at += kAllocationEntrySize) {
      if (!LoadAllocationEntry(entries.data() + at, pageNo)) break;
      pages.push_back(pageNo);
    }
    return true;
  }
  const std::int32_t m = LoadLE<std::int32_t>(head + kHeaderSize);
  if (m < 0 || kHeaderSize + 8 + std::int64_t{m} * 4 > size) return false;
  std::vector<std::uint8_t> list(kHeaderSize + 4 + 4 * static_cast<std::size_t>(m) + 4);
  if (file.ReadAt(0, list.data(), list.size()) != list.size() ||
      CRC32(0, list.data(), static_cast<std::uint32_t>(list.size() - 4)) !=
          LoadLE<std::uint32_t>(list.data() + list.size() - 4))
    return false;
  // The commit's own session's pages are in the list too. A commit that
  // finished made them its own, and its journal can still hold its head
  // when a power cut tore the journal's emptying: the list counts only
  // while the database file's header holds the State the commit started
  // from (the preamble's). Otherwise the other sessions' pages leak rather
  // than committed pages being freed.
  const std::int32_t preambleSize = LoadLE<std::int32_t>(head + 24);
  const std::int64_t preambleOffset = LoadLE<std::int64_t>(head + 16);
  std::uint8_t started[ORVDBHeaderSize], now[ORVDBHeaderSize];
  if (preambleSize < ORVDBHeaderSize ||
      file.ReadAt(static_cast<std::int64_t>(list.size()), started, sizeof started) != sizeof started ||
      !database.ReadBuffer(now, preambleOffset, sizeof now) ||
      TORVDBHeader::Decode(started).State != TORVDBHeader::Decode(now).State)
    return false;
  for (std::int32_t i = 0; i < m; ++i) pages.push_back(LoadLE<std::int32_t>(list.data() + kHeaderSize + 4 + 4 * i));
  return true;
}

void TORVDiskJournal::NoteAllocation(std::int32_t pageNo) { NoteAllocations({pageNo}); }

void TORVDiskJournal::NoteAllocations(const std::vector<std::int32_t>& pages) {
  if (pages.empty() || !FPrivate || (FContent != Content::Clean && FContent != Content::Allocations)) return;
  // The entries of the whole list in one write (after the record's header
  // when the journal is empty).
  std::vector<std::uint8_t> out(kHeaderSize + kAllocationEntrySize * pages.size(), 0);
  std::size_t used = 0;
  std::int64_t offset = kHeaderSize + std::int64_t{kAllocationEntrySize} * FAllocationEntries;
  if (FContent == Content::Clean) {
    std::memcpy(out.data(), kMagic, 8);
    StoreLE(out.data() + 8, kFormat);
    StoreLE(out.data() + 24, kAllocationRecord);
    used = kHeaderSize;
    offset = 0;
    FAllocationEntries = 0;
  }
  for (std::int32_t pageNo : pages) {
    StoreAllocationEntry(out.data() + used, pageNo);
    used += kAllocationEntrySize;
  }
  try {
    OpenForWriting();
    FFile->WriteAt(offset, out.data(), used);
  } catch (const EInOutError& e) {
    FContent = Content::Unknown;
    throw EORVException(ORVErCannotWriteJournal, "Cannot write the journal '%s': %s", {FFileName, e.Message()});
  }
  FContent = Content::Allocations;
  FAllocationEntries += static_cast<std::int64_t>(pages.size());
}

void TORVDiskJournal::RemoveIfNotHot() {
  FFile.reset();
  Image image;
  if ((FPrivate && FContent == Content::Clean) || !ReadHot(image, nullptr)) os::UnlinkPath(FFileName);
}

void TORVDiskJournal::Remove() {
  FFile.reset();
  FContent = Content::Unknown;
  os::UnlinkPath(FFileName);
}
