#include "db/storage/ORVDiskJournal.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "db/core/ORVCompression.h"
#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskFile.h"
#include "db/storage/ORVPageFormat.h"
#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/os/FileSystem.h"

namespace {
constexpr char kMagic[8] = {'K', 'V', '5', '8', 'J', 'R', 'N', 'L'};
// Format 2 keeps whole pages; 3 byte ranges of pages. Both are written.
constexpr std::uint32_t kFormat = 2;
constexpr std::uint32_t kPartsFormat = 3;
constexpr int kHeaderSize = 48;
// An entry's head: the page number, and in format 3 its count of ranges,
// each with a head of its own (offset, length) before its bytes.
constexpr std::size_t EntryHeadSize(std::uint32_t format) { return format >= kPartsFormat ? 8 : 4; }
constexpr std::size_t RangeHeadSize(std::uint32_t format) { return format >= kPartsFormat ? 8 : 0; }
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
  const bool existed = os::StatWithoutTimes(FFileName, st) == 0;
  FFile = std::make_unique<os::File>(FFileName, os::Access::ReadWrite, os::Share::DenyNone,
                                     os::Disposition::OpenAlways);
  if (!existed) {
    // The journal's folder entry must be durable before the database is
    // changed, or a crash could lose the journal but keep half a commit.
    if (int error = os::SyncFolderOf(FFileName, FFileName))
      throw EInOutError("Cannot sync the folder of \"" + FFileName + "\": " + os::ErrorText(error), error);
  }
}

void TORVDiskJournal::Write(const Image& image, const PageReader& readPages, const PartPicker& pickParts) {
  // Pages go out in batches of 32, the CRC running over them: one read of
  // the database file fills a batch. Each entry needs room for its whole
  // page while it is read, though it mostly keeps a few ranges of it, so
  // the buffer holds two batches: the ranges kept pile up in the first
  // while every batch still finds room for all its pages (with room for
  // one batch only, each batch had less than the last, and a delete of a
  // thousand pages read them eight at a time: a read call costs more than
  // the copy of its pages). It is kept for every later commit: 256 KiB of
  // 4 KiB pages, all of it touched only by a commit of that many pages.
  constexpr std::size_t kBatchEntries = 32;
  try {
    OpenForWriting();
    // What the file holds (zeros, or a private journal's allocation
    // records) is written over; see the last entry below.
    std::int64_t keptSize = FFile->Size();
    if (keptSize != 0 && !(FPrivate && (FContent == Content::Clean || FContent == Content::Allocations)) &&
        !HoldsOnlyZeros(keptSize)) {
      // Leftovers of unknown content: a new journal is not written over them.
      FFile->SetSize(0);
      FFile->DataSync();
      keptSize = 0;
    }
    FContent = Content::Ours;
    FAllocationEntries = 0;
    const std::size_t n = image.PageNumbers.size();
    const std::uint32_t format = pickParts ? kPartsFormat : kFormat;
    const std::size_t entryHead = EntryHeadSize(format), rangeHead = RangeHeadSize(format);
    // Room for a whole page per entry, which its read fills; the ranges
    // kept are then moved down to follow the entries before them.
    const std::size_t entrySize = entryHead + rangeHead * ORVJournalMaxParts + std::size_t{image.PageSize};
    const std::size_t m = image.AddedPages.size();
    const std::size_t head = kHeaderSize + 4 + 4 * m + 4;
    const std::size_t total = head + image.Preamble.size() + n * entrySize + 4;
    // Not cleared first: every byte written out is filled before.
    const std::size_t outSize = std::min(total, head + image.Preamble.size() + 2 * kBatchEntries * entrySize);
    if (FWriteBufferSize < outSize) {
      FWriteBufferSize = 0;
      FWriteBuffer.reset();
      FWriteBuffer.reset(new std::uint8_t[outSize]);
      FWriteBufferSize = outSize;
    }
    const std::unique_ptr<std::uint8_t[]>& out = FWriteBuffer;
    std::uint8_t* p = out.get();
    std::memcpy(p, kMagic, 8);
    StoreLE(p + 8, format);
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
    std::vector<const std::uint8_t*> stored;
    // The ranges picked of each entry of a batch, all picked before any is
    // moved into place, so the last batch can pad them (below).
    std::vector<std::array<Image::Part, ORVJournalMaxParts>> picked;
    std::vector<std::size_t> counts;
    for (std::size_t i = 0; i < n;) {
      if (used + std::min(n - i, kBatchEntries) * entrySize > outSize) flush();
      // The entries that fit the buffer, their pages read in one call.
      const std::size_t fit = std::min({n - i, kBatchEntries, (outSize - used) / entrySize});
      dests.clear();
      stored.clear();
      for (std::size_t k = 0; k < fit; ++k) {
        dests.push_back(out.get() + used + (k + 1) * entrySize - image.PageSize);
        stored.push_back(static_cast<const std::uint8_t*>(dests.back()));
      }
      readPages(i, fit, dests.data(), stored.data());
      picked.resize(fit);
      counts.assign(fit, 0);
      std::int64_t end = written + static_cast<std::int64_t>(used) + 4;
      for (std::size_t k = 0; k < fit; ++k) {
        Image::Part* parts = picked[k].data();
        std::size_t r = pickParts ? pickParts(i + k, stored[k], parts) : 0;
        if (r == 0) {
          parts[0] = {0, image.PageSize};
          r = 1;
        }
        if (r > ORVJournalMaxParts)
          throw EORVException(ORVErCannotWriteJournal, "Cannot write the journal '%s': bad range of page %d",
                              {FFileName, image.PageNumbers[i + k]});
        counts[k] = r;
        end += static_cast<std::int64_t>(entryHead);
        for (std::size_t j = 0; j < r; ++j) end += static_cast<std::int64_t>(rangeHead + parts[j].Length);
      }
      if (rangeHead && i + fit == n) {
        // The last entries' last ranges take in as many more bytes of their
        // pages (after each range, then before it down to the range before)
        // as bring the journal to the size of the file it is written over,
        // the last entry first: a journal whose size changes from commit to
        // commit (an UPDATE's journals differ by the odd byte, a DELETE's by
        // a map page) makes each sync write the file's size too, and a
        // shorter one is cut first. The bytes are as stored, so a rollback
        // writes back what the file holds there already. The whole pages
        // (map pages) come first in the list, so the entries that can grow
        // are last.
        for (std::size_t k = fit; k-- > 0 && end < keptSize;) {
          Image::Part* parts = picked[k].data();
          const std::size_t r = counts[k];
          Image::Part& last = parts[r - 1];
          const std::uint32_t from = r > 1 ? parts[r - 2].Offset + parts[r - 2].Length : 0;
          if (from > last.Offset || last.Offset >= image.PageSize || last.Length > image.PageSize - last.Offset)
            continue;
          std::uint32_t grow =
              static_cast<std::uint32_t>(std::min<std::int64_t>(keptSize - end, image.PageSize - from - last.Length));
          end += grow;
          const std::uint32_t after = std::min(grow, image.PageSize - last.Offset - last.Length);
          last.Length += after;
          grow -= after;
          last.Offset -= grow;
          last.Length += grow;
        }
      }
      for (std::size_t k = 0; k < fit; ++k) {
        const std::uint8_t* page = stored[k];
        const Image::Part* parts = picked[k].data();
        const std::size_t r = counts[k];
        std::uint8_t* entry = out.get() + used;
        std::size_t at = entryHead;
        std::uint32_t from = 0;
        for (std::size_t j = 0; j < r; ++j) {
          const Image::Part part = parts[j];
          if (part.Length == 0 || part.Offset < from || part.Offset >= image.PageSize ||
              part.Length > image.PageSize - part.Offset)
            throw EORVException(ORVErCannotWriteJournal, "Cannot write the journal '%s': bad range of page %d",
                                {FFileName, image.PageNumbers[i + k]});
          // Never behind the bytes it moves: the entries and ranges before
          // it took at most their room (a copy the reader held lies
          // elsewhere).
          std::memmove(entry + at + rangeHead, page + part.Offset, part.Length);
          if (rangeHead) {
            StoreLE(entry + at, part.Offset);
            StoreLE(entry + at + 4, part.Length);
          }
          at += rangeHead + part.Length;
          from = part.Offset + part.Length;
        }
        StoreLE(entry, image.PageNumbers[i + k]);
        if (format >= kPartsFormat) StoreLE(entry + 4, static_cast<std::uint32_t>(r));
        used += at;
      }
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
    FEmptyingUnsynced = false;
  } catch (const EInOutError& e) {
    throw EORVException(ORVErCannotWriteJournal, "Cannot write the journal '%s': %s", {FFileName, e.Message()});
  }
}

bool TORVDiskJournal::HoldsOnlyZeros(std::int64_t size) const {
  if (size > ORVJournalZeroLimit) return false;
  std::uint8_t block[16384];
  for (std::int64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, sizeof block));
    // Zero first, and every byte the same as the one before it.
    if (FFile->ReadAt(at, block, want) != want || block[0] != 0 || std::memcmp(block, block + 1, want - 1) != 0)
      return false;
    at += static_cast<std::int64_t>(want);
  }
  return true;
}

void TORVDiskJournal::Invalidate(bool durable) {
  try {
    OpenForWriting();
    const std::int64_t size = FFile->Size();
    if (FContent != Content::Unknown && size <= ORVJournalZeroLimit) {
      if (size > 0) {
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(size));
        FFile->WriteAt(0, zeros.data(), zeros.size());
      }
    } else {
      FFile->SetSize(0);
    }
    if (durable) FFile->DataSync();
    FEmptyingUnsynced = !durable;
  } catch (const EInOutError& e) {
    FContent = Content::Unknown;
    throw EORVException(ORVErCannotWriteJournal, "Cannot write the journal '%s': %s", {FFileName, e.Message()});
  }
  FContent = Content::Clean;
  if (!FPrivate) FFile.reset();
}

bool TORVDiskJournal::CheckHot(os::File& file, Image& image) {
  std::uint8_t head[kHeaderSize];
  // The magic first: an emptied (zeroed) journal is not read further.
  if (file.ReadAt(0, head, kHeaderSize) != kHeaderSize || std::memcmp(head, kMagic, 8) != 0) return false;
  const std::uint32_t format = LoadLE<std::uint32_t>(head + 8);
  if (format != 1 && format != kFormat && format != kPartsFormat) return false;
  image.Format = format;
  image.PageSize = LoadLE<std::uint32_t>(head + 12);
  image.PreambleOffset = LoadLE<std::int64_t>(head + 16);
  const std::int32_t preambleSize = LoadLE<std::int32_t>(head + 24);
  image.FirstPageOffset = LoadLE<std::int64_t>(head + 28);
  image.FileSize = LoadLE<std::int64_t>(head + 36);
  const std::int32_t n = LoadLE<std::int32_t>(head + 44);
  if (preambleSize < 0 || n < 0 || image.PageSize == 0 || image.PageSize > 65535 || image.PreambleOffset < 0 ||
      image.FirstPageOffset < 0 || image.FileSize < 0)
    return false;
  image.EntryCount = n;
  const std::int64_t size = file.Size();
  std::uint32_t crc = CRC32(0, head, kHeaderSize);
  std::int64_t preambleAt = kHeaderSize;
  image.AddedPages.clear();
  if (format >= kFormat) {
    // The added-page list and its own CRC, which the CRC of the whole
    // journal covers as well.
    std::uint8_t count[4];
    if (file.ReadAt(kHeaderSize, count, 4) != 4) return false;
    const std::int32_t m = LoadLE<std::int32_t>(count);
    if (m < 0 || std::int64_t{m} * 4 > size) return false;
    std::vector<std::uint8_t> list(4 + 4 * static_cast<std::size_t>(m) + 4);
    if (file.ReadAt(kHeaderSize, list.data(), list.size()) != list.size()) return false;
    crc = CRC32(crc, list.data(), static_cast<std::uint32_t>(list.size() - 4));
    if (crc != LoadLE<std::uint32_t>(list.data() + list.size() - 4)) return false;
    crc = CRC32(crc, list.data() + list.size() - 4, 4);
    for (std::int32_t i = 0; i < m; ++i) image.AddedPages.push_back(LoadLE<std::int32_t>(list.data() + 4 + 4 * i));
    preambleAt += static_cast<std::int64_t>(list.size());
  }
  // Whole pages give the size at once; ranges at least a byte each.
  const std::uint64_t entriesFrom = static_cast<std::uint64_t>(preambleAt) + static_cast<std::uint64_t>(preambleSize);
  const std::uint64_t least =
      entriesFrom +
      static_cast<std::uint64_t>(n) * (EntryHeadSize(format) + RangeHeadSize(format) +
                                       (format >= kPartsFormat ? 1 : image.PageSize)) +
      4;
  if (format >= kPartsFormat ? least > static_cast<std::uint64_t>(size) : least != static_cast<std::uint64_t>(size))
    return false;
  image.Preamble.resize(static_cast<std::size_t>(preambleSize));
  if (file.ReadAt(preambleAt, image.Preamble.data(), image.Preamble.size()) != image.Preamble.size()) return false;
  crc = CRC32(crc, image.Preamble.data(), static_cast<std::uint32_t>(image.Preamble.size()));
  image.PagesAt = static_cast<std::int64_t>(entriesFrom);
  if (!ForEachEntry(file, image, crc, nullptr)) return false;
  std::uint8_t stored[4];
  if (file.ReadAt(size - 4, stored, 4) != 4) return false;
  return crc == LoadLE<std::uint32_t>(stored);
}

bool TORVDiskJournal::ForEachEntry(const os::File& file, const Image& image, std::uint32_t& crc,
                                   const EntryVisit& visit) {
  const std::size_t entryHead = EntryHeadSize(image.Format), rangeHead = RangeHeadSize(image.Format);
  const std::int64_t end = file.Size() - 4;
  // About 1 MiB, less for a smaller journal, and room for a whole page.
  std::vector<std::uint8_t> batch(std::max<std::size_t>(
      entryHead + rangeHead + image.PageSize,
      static_cast<std::size_t>(std::clamp<std::int64_t>(end - image.PagesAt, 0, std::int64_t{1} << 20))));
  std::size_t at = 0, have = 0;
  std::int64_t next = image.PagesAt;
  // True when `bytes` are in the batch from `at` on, reading on as needed.
  const auto need = [&](std::size_t bytes) {
    if (have - at >= bytes) return true;
    std::memmove(batch.data(), batch.data() + at, have - at);
    have -= at;
    at = 0;
    const std::size_t more = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(batch.size() - have), std::max<std::int64_t>(end - next, 0)));
    if (more > 0) {
      if (file.ReadAt(next, batch.data() + have, more) != more) return false;
      next += static_cast<std::int64_t>(more);
      have += more;
    }
    return have - at >= bytes;
  };
  const auto consume = [&](std::size_t bytes) {
    crc = CRC32(crc, batch.data() + at, static_cast<std::uint32_t>(bytes));
    at += bytes;
  };
  for (std::int32_t i = 0; i < image.EntryCount; ++i) {
    if (!need(entryHead)) return false;
    const std::int32_t pageNo = LoadLE<std::int32_t>(batch.data() + at);
    const std::uint32_t ranges = rangeHead ? LoadLE<std::uint32_t>(batch.data() + at + 4) : 1;
    if (pageNo < 0 || ranges == 0 || ranges > ORVJournalMaxParts) return false;
    consume(entryHead);
    std::uint32_t from = 0;
    for (std::uint32_t j = 0; j < ranges; ++j) {
      std::uint32_t offset = 0, length = image.PageSize;
      if (rangeHead) {
        if (!need(rangeHead)) return false;
        offset = LoadLE<std::uint32_t>(batch.data() + at);
        length = LoadLE<std::uint32_t>(batch.data() + at + 4);
        consume(rangeHead);
      }
      // Ascending and apart, inside the page.
      if (length == 0 || offset < from || offset >= image.PageSize || length > image.PageSize - offset) return false;
      if (!need(length)) return false;
      if (visit) visit(pageNo, offset, length, batch.data() + at);
      consume(length);
      from = offset + length;
    }
  }
  return at == have && next == end;
}

bool TORVDiskJournal::ReadHot(Image& image, const std::function<void(os::File&)>& use) {
  struct stat st {};
  if (os::StatWithoutTimes(FFileName, st) != 0 || st.st_size == 0) {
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

bool TORVDiskJournal::RollBack(TORVDatabaseFile& file, std::vector<std::int32_t>* unreferenced, bool markAdded) {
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
    // The entries checked by CheckHot, read again a batch at a time.
    std::uint32_t crc = 0;
    if (!ForEachEntry(journal, image, crc,
                      [&](std::int32_t pageNo, std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) {
                        file.WriteBuffer(bytes,
                                         image.FirstPageOffset + std::int64_t{pageNo} * image.PageSize + offset,
                                         length, ORVErCannotReadJournal);
                      }))
      throw EORVException(ORVErCannotReadJournal, "Cannot read the journal '%s': it changed during the rollback",
                          {FFileName});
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
  if (markAdded) {
    std::uint8_t removed[4];
    StoreLE(removed, ORVRemovedPageState);
    for (std::int32_t pageNo : image.AddedPages) {
      const std::int64_t at = image.FirstPageOffset + std::int64_t{pageNo} * image.PageSize;
      if (pageNo >= 0 && at + image.PageSize <= image.FileSize)
        file.WriteBuffer(removed, at + PageHeaderAt::State, 4, ORVErCannotReadJournal);
    }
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
      (LoadLE<std::uint32_t>(head + 8) != kFormat && LoadLE<std::uint32_t>(head + 8) != kPartsFormat))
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
  if (FEmptyingUnsynced) {
    // Cut power could undo the removal and bring back what the medium
    // holds of the file: its zeros, once synced, not the last commit's
    // journal. A failed sync keeps the file; the next opener reads it.
    try {
      if (!FFile)
        FFile = std::make_unique<os::File>(FFileName, os::Access::ReadWrite, os::Share::DenyNone,
                                           os::Disposition::OpenExisting);
      FFile->DataSync();
      FEmptyingUnsynced = false;
    } catch (const EInOutError&) {
      FFile.reset();
      return;
    }
  }
  FFile.reset();
  Image image;
  if ((FPrivate && FContent == Content::Clean) || !ReadHot(image, nullptr)) os::UnlinkPath(FFileName);
}

void TORVDiskJournal::Remove() {
  FFile.reset();
  FContent = Content::Unknown;
  os::UnlinkPath(FFileName);
}
