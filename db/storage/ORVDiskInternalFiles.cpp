/*
 * Stores small internal files of a database as chains of linked pages, each start page opening
 * with a short header that holds the file's size. Transacted files are read and rewritten whole
 * through page objects and may be compressed. Direct files keep a fixed size and are read, written
 * and locked in place by position. On top of these sit the system directory, which maps a file
 * type to its start page, the table list, and the sessions file, whose bytes serve as lock slots.
 * A file must be created or opened before use, and the lists change in memory until they are
 * saved.
 */
#include "db/storage/ORVDiskInternalFiles.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskPageManager.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Strings.h"

namespace {

// The file header shares the first page with the content, so it is added before rounding up. With
// 100 data bytes a page and a header of 10, 90 stored bytes give (90 + 10 + 99) / 100 = 1 page and
// 91 give 2. An empty file still needs one page. The sum is made in 64 bits so that a size near
// the 32-bit limit cannot overflow it.
std::int32_t PagesNeeded(std::int64_t storedSize, std::int32_t dataSize) {
  return static_cast<std::int32_t>((storedSize + ORVInternalFileHeaderSize + dataSize - 1) / dataSize);
}

// Table names are stored as UTF-8 (the system's 8-bit text), at most 255
// bytes; the table data refuse longer names, and a cut here never splits a
// character.
std::string StoredName(const std::string& utf8) {
  if (utf8.size() <= 255) return utf8;
  // The byte at end is the first one dropped, so the cut is good once that byte starts a
  // character. If a two-byte character fills bytes 254 and 255, byte 255 is a continuation byte,
  // end steps back to 254, and 254 bytes are kept.
  std::size_t end = 255;
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

std::string ShownName(std::string_view stored) { return std::string(stored); }

// The plain forms of the compressed files read last, each under its exact
// stored bytes. A table's definitions are read again on every open of the
// table, and decompressing them was most of that open; decompression gives
// the same plain bytes for the same stored bytes whatever file or database
// they come from, so an entry is right wherever its stored bytes match and
// nothing needs to forget it. Small files only, a few of them, shared by
// every thread under one mutex.
class DecompressedMemo {
 public:
  // Looks for an entry with the same algorithm, plain size and stored bytes, and copies the first
  // count plain bytes to out. The caller may want only a part, so an entry serves if it holds at
  // least count bytes. The copy is made under the mutex, because Keep in another thread may
  // overwrite the entry. On a miss out is left untouched.
  bool Find(std::uint8_t algorithm, std::int32_t plainSize, const std::vector<std::uint8_t>& stored,
            std::uint8_t* out, std::int32_t count) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const Entry& e : entries_) {
      if (e.algorithm == algorithm && e.plainSize == plainSize && e.stored == stored &&
          static_cast<std::int32_t>(e.plain.size()) >= count) {
        std::memcpy(out, e.plain.data(), static_cast<std::size_t>(count));
        return true;
      }
    }
    return false;
  }
  void Keep(std::uint8_t algorithm, std::int32_t plainSize, const std::vector<std::uint8_t>& stored,
            const std::vector<std::uint8_t>& plain) {
    if (stored.size() > kMaxBytes || plain.size() > kMaxBytes) return;
    std::lock_guard<std::mutex> hold(mutex_);
    // Fills the slots first, then replaces them in turn: the 17th entry kept overwrites slot 0,
    // the 18th slot 1. Two threads that miss on the same bytes may both keep them, which costs a
    // slot but does no harm, as Find takes the first match.
    Entry& e = entries_.size() < kEntries ? entries_.emplace_back() : entries_[next_++ % kEntries];
    e.algorithm = algorithm;
    e.plainSize = plainSize;
    e.stored = stored;
    e.plain = plain;
  }

 private:
  // Together the two limits bound the memory held by the entries' contents: 16 entries of at most
  // 64 KiB stored and 64 KiB plain bytes come to 2 MiB.
  static constexpr std::size_t kEntries = 16;
  static constexpr std::size_t kMaxBytes = 64 * 1024;
  struct Entry {
    std::uint8_t algorithm = 0;
    std::int32_t plainSize = 0;  // as the file's header gives it
    std::vector<std::uint8_t> stored, plain;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
};

// The single instance is built on the first call, which C++ makes safe between threads, and is
// then shared by every file object in the process.
DecompressedMemo& Decompressed() {
  static DecompressedMemo memo;
  return memo;
}

// Puts a page back on every way out.
struct PagePut {
  // The page may be null, and it may be changed while the guard lives: the destructor gives back
  // whatever page the pointer names at that moment. Code that puts a page itself must therefore
  // point the guard at another page, or at none, before the scope can end.
  TORVDiskPageManager* pm;
  TORVPage* page;
  ~PagePut() {
    if (page) pm->PutPage(page);
  }
};

}  // namespace

// ---- transacted files

TORVInternalDBTransactedAccessFile::TORVInternalDBTransactedAccessFile(TORVDiskPageManager* pageManager,
                                                                       std::uint16_t pageType)
    : LPageManager(pageManager), FPageTypeID(pageType) {}

void TORVInternalDBTransactedAccessFile::CheckOpened(const char* operation) const {
  if (!IsOpened())
    throw EORVException(ORVErCannotPerformOperationInInternalDBTransactedAccessFileCheckOpened,
                        "Cannot perform this operation (%s) on closed internal file", {operation});
}

std::int32_t TORVInternalDBTransactedAccessFile::PagesFor(std::int32_t storedSize) const {
  return PagesNeeded(storedSize, LPageManager->PageDataSize());
}

// Adds the start page and writes an empty header to it: zero sizes, with the header's own length
// in the first byte. The start page number is set last, so if AddPage throws, the object still
// counts as closed and creation can be tried again.
void TORVInternalDBTransactedAccessFile::CreateFile(std::int32_t sessionID) {
  if (IsOpened())
    throw EORVException(ORVErCannotCreateInternalFileInInternalDBTransactedAccessFileCreateFile,
                        "Cannot create internal file. File already exists. StartPageNo=%d", {FStartPageNo});
  TORVPage* page = LPageManager->AddPage(sessionID, FPageTypeID);
  PagePut put{LPageManager, page};
  std::uint8_t* data = page->GetPageData();
  std::memset(data, 0, ORVInternalFileHeaderSize);
  data[0] = ORVInternalFileHeaderSize;
  FStartPageNo = page->FPageNo;
}

// Reads nothing, so a wrong page number shows only at the first access. Passing -1 keeps the start
// page the object already has.
void TORVInternalDBTransactedAccessFile::OpenFile(std::int32_t startPageNo) {
  if (startPageNo != -1) FStartPageNo = startPageNo;
}

// Follows the links from the start page, holding one page at a time; index 0 is the start page
// itself and index 2 takes two links. The page returned is still held, and the caller must put it
// back.
TORVPage* TORVInternalDBTransactedAccessFile::PageAt(std::int32_t sessionID, std::int32_t index, bool synchronize) {
  TORVPage* page = LPageManager->GetPage(sessionID, FStartPageNo, synchronize, FPageTypeID);
  for (std::int32_t links = 0; links < index; ++links) {
    // The link is copied out before the page is given back, since the page must not be touched
    // after PutPage.
    const std::int32_t next = page->Header().NextPageNo();
    LPageManager->PutPage(page);
    if (next == -1)
      throw EORVException(ORVErCannotGetTableFilePage,
                          "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
                          {links});
    page = LPageManager->GetPage(sessionID, next, synchronize, FPageTypeID);
  }
  return page;
}

// Reads the header at the start of the first page's data: the header length in byte 0, the stored
// size in bytes 1 to 4, the plain size in bytes 5 to 8 and the compression algorithm in byte 9.
// The reloaded flag is that of the start page alone and says nothing of the later pages.
void TORVInternalDBTransactedAccessFile::GetFileSize(std::int32_t sessionID, bool synchronize,
                                                     std::int32_t& storedSize, bool& reloaded,
                                                     std::uint8_t& algorithm, std::int32_t& plainSize) {
  CheckOpened("GetSize");
  TORVPage* page = LPageManager->GetPage(sessionID, FStartPageNo, synchronize, FPageTypeID);
  PagePut put{LPageManager, page};
  const std::uint8_t* data = page->GetPageData();
  storedSize = LoadLE<std::int32_t>(data + 1);
  plainSize = LoadLE<std::int32_t>(data + 5);
  algorithm = data[9];
  reloaded = page->FReloaded;
}

// Gives the plain size, the one callers can ask ReadFile for. The stored size differs from it when
// the file is compressed.
std::int32_t TORVInternalDBTransactedAccessFile::GetSize(std::int32_t sessionID) {
  std::int32_t stored = 0, plain = 0;
  bool reloaded = false;
  std::uint8_t algorithm = 0;
  GetFileSize(sessionID, true, stored, reloaded, algorithm, plain);
  return plain;
}

// Makes the page chain fit the new stored size, then records both sizes and the algorithm in the
// header. It moves no content, so WriteFile must call it before Transfer, which only follows links
// that exist already.
void TORVInternalDBTransactedAccessFile::SetFileSize(std::int32_t sessionID, std::int32_t storedSize,
                                                     std::uint8_t algorithm, std::int32_t plainSize) {
  CheckOpened("SetSize");
  std::int32_t oldStored = 0;
  {
    TORVPage* start = LPageManager->GetPage(sessionID, FStartPageNo, true, FPageTypeID);
    PagePut put{LPageManager, start};
    oldStored = LoadLE<std::int32_t>(start->GetPageData() + 1);
  }
  // A negative old size cannot tell how long the chain is. Taking the new size in its place makes
  // both page counts equal, so neither branch below runs and the chain is left as it was found.
  if (oldStored < 0) oldStored = storedSize;
  const std::int32_t oldPages = PagesFor(oldStored), newPages = PagesFor(storedSize);
  if (newPages > oldPages) {
    TORVPage* last = PageAt(sessionID, oldPages - 1, true);
    // The page held is given back on every path (a page still held when
    // the change is cancelled would keep the cancel from dropping it).
    PagePut put{LPageManager, nullptr};
    // Each round links one new page behind the last one. Growing from 1 page to 3 links the start
    // page to the first new page and that one to the second. The guard is pointed at the current
    // last page before AddPage, the call that may throw while that page is held.
    for (std::int32_t i = oldPages; i < newPages; ++i) {
      put.page = last;
      TORVPage* added = LPageManager->AddPage(sessionID, FPageTypeID);
      last->Header().SetNextPageNo(added->FPageNo);
      last->FIsDirty = true;
      LPageManager->PutPage(last);
      last = added;
    }
    // Hands the final page to the guard, which puts it back as this block ends, before the start
    // page is fetched again below.
    put.page = last;
  } else if (newPages < oldPages) {
    // A shorter file ends its chain and gives the surplus pages back, so
    // they are neither leaked nor linked twice by a later growth.
    TORVPage* last = PageAt(sessionID, newPages - 1, true);
    // The link to the surplus pages must be saved before it is cut, as it is the only way to reach
    // them.
    std::int32_t next = last->Header().NextPageNo();
    last->Header().SetNextPageNo(-1);
    last->FIsDirty = true;
    LPageManager->PutPage(last);
    // Stops early at -1, so a chain shorter than the old size promised is no error here. Inside
    // the loop each page's link is read before the page is removed.
    for (std::int32_t i = newPages; i < oldPages && next != -1; ++i) {
      TORVPage* surplus = LPageManager->GetPage(sessionID, next, true, FPageTypeID);
      const std::int32_t after = surplus->Header().NextPageNo();
      LPageManager->PutPage(surplus);
      LPageManager->RemovePage(sessionID, next);
      next = after;
    }
  }
  // The header is written last, once the chain has its new length. If adding or removing a page
  // throws, the header still carries the old sizes.
  TORVPage* start = LPageManager->GetPage(sessionID, FStartPageNo, true, FPageTypeID);
  PagePut put{LPageManager, start};
  std::uint8_t* data = start->GetPageData();
  StoreLE(data + 1, storedSize);
  StoreLE(data + 5, plainSize);
  data[9] = algorithm;
  start->FIsDirty = true;
}

// Copies count bytes between the buffer and the chain, in either direction. Only the first page
// loses room to the file header: with 100 data bytes a page and a header of 10, a count of 150
// takes 90 bytes from the start page and 60 from the next. The buffer must hold count bytes, and
// for a write the chain must already be long enough.
void TORVInternalDBTransactedAccessFile::Transfer(std::int32_t sessionID, std::uint8_t* bytes, std::int32_t count,
                                                  bool synchronize, bool write) {
  if (count <= 0) return;
  const std::int32_t dataSize = LPageManager->PageDataSize();
  std::int32_t done = 0, offset = ORVInternalFileHeaderSize;
  TORVPage* page = LPageManager->GetPage(sessionID, FStartPageNo, synchronize, FPageTypeID);
  for (std::int32_t pageIndex = 0;; ++pageIndex) {
    const std::int32_t n = std::min(dataSize - offset, count - done);
    if (write) {
      std::memcpy(page->GetPageData() + offset, bytes + done, static_cast<std::size_t>(n));
      page->FIsDirty = true;
    } else {
      std::memcpy(bytes + done, page->GetPageData() + offset, static_cast<std::size_t>(n));
    }
    done += n;
    offset = 0;
    const std::int32_t next = page->Header().NextPageNo();
    LPageManager->PutPage(page);
    // Tested before the link, because the page that completes the count may well be the last of
    // the chain, where a link of -1 is quite in order.
    if (done >= count) return;
    // A chain longer than the file's pages can only be a loop.
    if (next == -1 || pageIndex + 1 >= PagesFor(count)) {
      if (write)
        throw EORVException(ORVErCannotGetTableFilePage,
                            "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
                            {pageIndex + 1});
      throw EORVException(ORVErCannotReadInternalFileInTransfer,
                          "Cannot read internal file: its page chain ends after %d of %d bytes", {done, count});
    }
    page = LPageManager->GetPage(sessionID, next, synchronize, FPageTypeID);
  }
}

// Refuses a stored size that is negative or larger than all pages of the database could hold, so
// that no buffer is sized from a damaged header. An uncompressed file must also store at least the
// count wanted; a compressed one may store less. The product is made in 64 bits, since pages times
// page size can pass the 32-bit range.
void TORVInternalDBTransactedAccessFile::CheckStoredSize(std::int32_t stored, std::uint8_t algorithm,
                                                         std::int32_t count) const {
  const std::int64_t limit = std::int64_t{LPageManager->GetDbHeader().TotalPageCount} * LPageManager->PageDataSize();
  if (stored < 0 || stored > limit || (algorithm == acaNone && stored < count))
    throw EORVException(ORVErCannotReadInternalFileInTransfer,
                        "Cannot read internal file: stored size %d does not fit the file", {stored});
}

std::vector<std::uint8_t> TORVInternalDBTransactedAccessFile::ReadWhole(std::int32_t sessionID, bool synchronize) {
  CheckOpened("ReadFile");
  std::int32_t stored = 0, plain = 0;
  bool reloaded = false;
  std::uint8_t algorithm = 0;
  GetFileSize(sessionID, synchronize, stored, reloaded, algorithm, plain);
  CheckStoredSize(stored, algorithm, plain);
  // zlib expands at most about 1032 to 1: a plain size beyond that of the
  // stored bytes is damage, refused before the buffer is sized from it.
  constexpr std::int64_t kMaxExpansion = 1032;
  // With 10 stored bytes a compressed file may claim at most 10 * 1032 + 64 = 10384 plain bytes.
  // An uncompressed file needs no such test, because CheckStoredSize has already held its plain
  // size to the stored one.
  if (plain < 0 || (algorithm != acaNone && plain > std::int64_t{stored} * kMaxExpansion + 64))
    throw EORVException(ORVErCannotReadInternalFileInReadWhole, "Cannot read internal file. FileSize=%d. ReadSize=%d",
                        {plain, plain});
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(plain));
  // ReadFile reads the header again, so a file that has become shorter since the first look is
  // refused there. For an empty file it returns before it touches the buffer, whose pointer may
  // then be null.
  ReadFile(sessionID, bytes.data(), synchronize, plain);
  return bytes;
}

// Reads the first count plain bytes into a buffer the caller has sized; count may be less than the
// file holds, but not more. An uncompressed file is copied straight from its pages, while a
// compressed one must be read and decompressed whole even for a short count.
void TORVInternalDBTransactedAccessFile::ReadFile(std::int32_t sessionID, void* buffer, bool synchronize,
                                                  std::int32_t count) {
  CheckOpened("ReadFile");
  std::int32_t stored = 0, plain = 0;
  bool reloaded = false;
  std::uint8_t algorithm = 0;
  GetFileSize(sessionID, synchronize, stored, reloaded, algorithm, plain);
  if (plain < count || count < 0)
    throw EORVException(ORVErCannotReadInternalFileInReadWhole, "Cannot read internal file. FileSize=%d. ReadSize=%d",
                        {plain, count});
  CheckStoredSize(stored, algorithm, count);
  if (count == 0) return;
  if (algorithm == acaNone) {
    Transfer(sessionID, static_cast<std::uint8_t*>(buffer), count, synchronize, false);
    return;
  }
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(stored));
  Transfer(sessionID, packed.data(), stored, synchronize, false);
  // The stored bytes are read from the pages before the memo is asked, so it saves only the
  // decompression. A file that was rewritten has other stored bytes and simply misses.
  if (Decompressed().Find(algorithm, plain, packed, static_cast<std::uint8_t*>(buffer), count)) return;
  std::int32_t outSize = plain;
  std::vector<std::uint8_t> out;
  if (!ORVInternalDecompressBuffer(static_cast<TORVCompressionAlgorithm>(algorithm), packed.data(), stored, outSize,
                                   out) ||
      static_cast<std::int32_t>(out.size()) < count)
    throw EORVException(ORVErTableFileDecompressionError,
                        "Table file decompression error. Possible table corruption (%s)",
                        {ORVCompressionGetLastError()});
  std::memcpy(buffer, out.data(), static_cast<std::size_t>(count));
  // Reached only after decompression has succeeded and given enough bytes, so a failed result
  // never enters the memo.
  Decompressed().Keep(algorithm, plain, packed, out);
}

// Replaces the whole content: compress, fit the chain and header, then copy the stored bytes in.
// Compression comes first, so if it fails the file has not been touched. With no stored bytes the
// chain shrinks to the start page, which still carries the header, and there is nothing to copy.
void TORVInternalDBTransactedAccessFile::WriteFile(std::int32_t sessionID, const void* buffer,
                                                   std::uint8_t compressionMode, TORVCompressionAlgorithm algorithm,
                                                   std::int32_t size) {
  CheckOpened("WriteFile");
  std::vector<std::uint8_t> stored;
  if (algorithm == acaNone) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    stored.assign(p, p + size);
  } else if (!ORVInternalCompressBuffer(algorithm, compressionMode, buffer, size, stored)) {
    throw EORVException(ORVErTableFileCompressionError, "Table file compression error");
  }
  const auto storedSize = static_cast<std::int32_t>(stored.size());
  SetFileSize(sessionID, storedSize, algorithm, size);
  if (storedSize > 0) Transfer(sessionID, stored.data(), storedSize, true, true);
}

// Removes the chain that begins at the given page, or the object's own for -1, and leaves the
// object closed in both cases. A chain cannot have more pages than the database, so reaching that
// bound means the links form a loop. The bound is taken once, before the removals, so that they
// cannot change it.
void TORVInternalDBTransactedAccessFile::DeleteFile(std::int32_t sessionID, std::int32_t startPageNo) {
  std::int32_t no = startPageNo == -1 ? FStartPageNo : startPageNo;
  const std::int32_t bound = LPageManager->GetDbHeader().TotalPageCount;
  for (std::int32_t visited = 0; no != -1; ++visited) {
    if (visited >= bound)
      throw EORVException(ORVErCannotGetTableFilePage,
                          "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
                          {visited});
    TORVPage* page = LPageManager->GetPage(sessionID, no, true, FPageTypeID);
    const std::int32_t next = page->Header().NextPageNo();
    LPageManager->PutPage(page);
    LPageManager->RemovePage(sessionID, no);
    no = next;
  }
  FStartPageNo = -1;
}

// The file lock is byte 0 of the start page, inside the page header. Locks on content bytes lie
// behind that header, so the two kinds never meet on the same byte.
bool TORVInternalDBTransactedAccessFile::LockFile() {
  CheckOpened("LockFile");
  return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TORVInternalDBTransactedAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

void TORVInternalDBTransactedAccessFile::InitFileHeader(std::int32_t sessionID) {
  if (!IsOpened()) throw EORVException(ORVErInvalidPageNumberInInitFileHeader, "Invalid page number");
  // The flag belongs to the page manager, which other files use too, so its old value is put back
  // on both the normal and the failing path. Checksum errors may be ignored for this one read
  // because the page's header is about to be written anew.
  const bool ignore = LPageManager->FIgnoreCRCErrors;
  LPageManager->FIgnoreCRCErrors = true;
  TORVPage* page = nullptr;
  try {
    page = LPageManager->GetPage(sessionID, FStartPageNo, false, FPageTypeID);
  } catch (...) {
    LPageManager->FIgnoreCRCErrors = ignore;
    throw;
  }
  LPageManager->FIgnoreCRCErrors = ignore;
  PagePut put{LPageManager, page};
  page->InitHeader();
  page->Header().SetPageType(FPageTypeID);
  std::uint8_t* data = page->GetPageData();
  data[0] = ORVInternalFileHeaderSize;
  StoreLE<std::int32_t>(data + 1, 0);
  data[9] = 0;
}

// ---- direct files

TORVInternalDBDirectAccessFile::TORVInternalDBDirectAccessFile(TORVDiskPageManager* pageManager,
                                                               std::uint16_t pageType)
    : LPageManager(pageManager), FPageTypeID(pageType) {}

void TORVInternalDBDirectAccessFile::CheckOpened(const char* operation) const {
  if (!IsOpened())
    throw EORVException(ORVErCannotPerformOperationInInternalDBDirectAccessFileCheckOpened,
                        "Cannot perform this operation (%s) on closed internal file", {operation});
}

// Builds a chain long enough for size bytes and returns its start page number. The object itself
// stays closed, so the caller must pass the number to OpenFile before using the file. The size is
// fixed from here on, as writes beyond it are refused.
std::int32_t TORVInternalDBDirectAccessFile::CreateFile(std::int32_t size) {
  if (IsOpened())
    throw EORVException(ORVErCannotCreateInternalFileInInternalDBDirectAccessFileCreateFile,
                        "Cannot create internal file. File already exists. StartPageNo=%d", {FStartPageNo});
  const std::int32_t pages = PagesNeeded(size, LPageManager->PageDataSize());
  // The page held is given back on every path (a page still held when the
  // creation is cancelled would keep the cancel from dropping it).
  PagePut previous{LPageManager, nullptr};
  std::int32_t start = -1;
  for (std::int32_t i = 0; i < pages; ++i) {
    TORVPage* page = LPageManager->AddPage(ORVEngineSessionID, FPageTypeID);
    page->FEncryptionEnabled = false;
    if (i == 0) {
      start = page->FPageNo;
      page->GetPageData()[0] = ORVInternalFileHeaderSize;
      StoreLE(page->GetPageData() + 1, size);
    } else {
      // From the second page on, previous.page is the page added one round earlier. It is linked
      // and put back, then the guard takes over the new page; the last page is put back when the
      // function returns.
      previous.page->Header().SetNextPageNo(page->FPageNo);
      LPageManager->PutPage(previous.page);
    }
    previous.page = page;
  }
  // Chains are remembered by start page number, and this number may have belonged to a file
  // deleted earlier. An old entry under it would lead OpenFile to the wrong pages.
  LPageManager->ForgetDirectFileChain(start);
  return start;
}

std::uint16_t TORVInternalDBDirectAccessFile::ReadPageType(std::int32_t pageNo, std::int32_t& nextPageNo) {
  // The header without its first byte, which may be the file lock.
  std::uint8_t raw[ORVDiskPageHeaderSize];
  // The bytes go to raw + 1 so that each header field keeps its offset within raw. Here the count
  // comes before the offset in the page, whereas the page lock calls take the offset first.
  LPageManager->ReadPageRegion(raw + 1, pageNo, ORVDiskPageHeaderSize - 1, 1);
  const TORVDiskPageHeader header(raw);
  if (header.PageType() != FPageTypeID)
    throw EORVException(ORVErInvalidPageTypeFound, "Invalid PageType found: %d but expecting: %d",
                        {header.PageType(), FPageTypeID});
  nextPageNo = header.NextPageNo();
  return header.PageType();
}

// Gives a remembered chain only while this is the sole writer, the store's stamp is the one the
// chain was read at, and the page type matches. Otherwise OpenFile must walk the pages. A stamp of
// 0 never matches. The chain is copied out under the lock, so the caller's copy stays good if the
// entry is dropped later.
bool TORVDiskPageManager::FindDirectFileChain(std::int32_t startPageNo, std::uint16_t pageType,
                                              TDirectFileChain& chain) {
  if (!IsSoleWriter()) return false;
  const std::uint64_t stamp = StoreStamp();
  std::lock_guard lock(FDirectFileChainsLock);
  const auto it = FDirectFileChains.find(startPageNo);
  if (it == FDirectFileChains.end() || it->second.first != stamp || stamp == 0 ||
      it->second.second.PageType != pageType)
    return false;
  chain = it->second.second;
  return true;
}

void TORVDiskPageManager::RememberDirectFileChain(std::int32_t startPageNo, const TDirectFileChain& chain) {
  if (!IsSoleWriter()) return;
  const std::uint64_t stamp = StoreStamp();
  if (stamp == 0) return;
  std::lock_guard lock(FDirectFileChainsLock);
  // Chains read at an older stamp are of no use any more.
  std::erase_if(FDirectFileChains, [&](const auto& entry) { return entry.second.first != stamp; });
  FDirectFileChains[startPageNo] = {stamp, chain};
}

// Works whether or not this is the sole writer, so creating or deleting a file drops an old entry
// in either case.
void TORVDiskPageManager::ForgetDirectFileChain(std::int32_t startPageNo) {
  std::lock_guard lock(FDirectFileChainsLock);
  FDirectFileChains.erase(startPageNo);
}

// Collects the numbers of the file's pages in chain order, which lets Locate go from a position
// straight to its page. A remembered chain saves the whole walk. The start page must be set first,
// since GetSize refuses a closed file; if anything fails, the object is closed again.
void TORVInternalDBDirectAccessFile::OpenFile(std::int32_t startPageNo) {
  FStartPageNo = startPageNo;
  FFilePages.clear();
  if (TORVDiskPageManager::TDirectFileChain known; LPageManager->FindDirectFileChain(startPageNo, FPageTypeID, known)) {
    FFileSize = known.FileSize;
    FFilePages = std::move(known.Pages);
    return;
  }
  try {
    FFileSize = GetSize();
    const std::int32_t dataSize = LPageManager->PageDataSize();
    const std::int32_t total = LPageManager->GetDbHeader().TotalPageCount;
    // The size comes from the page as it stands, so it is checked against the pages the database
    // has before it decides how many links to follow.
    if (FFileSize < 0 || PagesNeeded(FFileSize, dataSize) > total)
      throw EORVException(ORVErSeekPositionBiggerFileSize,
                          "Seek position bigger than file size. FileSize=%d. Position=%d", {FFileSize, 0});
    const std::int32_t count = PagesNeeded(FFileSize, dataSize);
    std::int32_t no = startPageNo;
    for (std::int32_t i = 0; i < count; ++i) {
      if (no < 0) throw EORVException(ORVErInvalidPageNo, "Invalid PageNo = %d", {no});
      std::int32_t next = -1;
      ReadPageType(no, next);
      FFilePages.push_back(no);
      // A start page with no successor can hold only what fits behind the file header, so a larger
      // size is cut to that. With 100 data bytes a page and a header of 10, a size of 500 becomes
      // 90, while a size of 60 stays. If a longer chain ends too soon, the next round throws on
      // the negative page number.
      if (i == 0 && next == -1) {
        FFileSize = std::min(FFileSize, dataSize - ORVInternalFileHeaderSize);
        break;
      }
      no = next;
    }
  } catch (...) {
    FStartPageNo = -1;
    FFilePages.clear();
    throw;
  }
  // Remembered only after the walk has ended well, so a broken chain is checked anew at each open.
  LPageManager->RememberDirectFileChain(startPageNo, {FPageTypeID, FFileSize, FFilePages});
}

void TORVInternalDBDirectAccessFile::CloseFile() {
  FStartPageNo = -1;
  FFilePages.clear();
  FFileSize = 0;
}

// The remembered chain is dropped before the first page goes, so even a deletion that fails
// halfway leaves no entry for it. ReadPageType checks each page before its removal: a link that
// leads to a page of another type throws, and that page is kept.
void TORVInternalDBDirectAccessFile::DeleteFile(std::int32_t startPageNo) {
  std::int32_t no = startPageNo == -1 ? FStartPageNo : startPageNo;
  LPageManager->ForgetDirectFileChain(no);
  const std::int32_t bound = LPageManager->GetDbHeader().TotalPageCount;
  for (std::int32_t visited = 0; no != -1; ++visited) {
    if (visited >= bound) throw EORVException(ORVErInvalidPageNo, "Invalid PageNo = %d", {no});
    std::int32_t next = -1;
    ReadPageType(no, next);
    LPageManager->RemovePage(ORVEngineSessionID, no);
    no = next;
  }
  CloseFile();
}

// Reads the size from the page on every call, whereas FFileSize holds what OpenFile found. The
// size follows the one-byte header length, hence the 1 after the page header.
std::int32_t TORVInternalDBDirectAccessFile::GetSize() {
  CheckOpened("GetSize");
  std::uint8_t raw[4];
  LPageManager->ReadPageRegion(raw, FStartPageNo, 4, ORVDiskPageHeaderSize + 1);
  return LoadLE<std::int32_t>(raw);
}

// Turns a position in the content into a page and an offset within it. With 100 data bytes a page
// and a file header of 10, position 95 is byte 105 of the chain: page index 1, data byte 5, and
// the page header is added to that. The offset thus counts from the start of the page, as the
// region and lock calls expect. Positions are bounded by the known pages, not by the file size.
void TORVInternalDBDirectAccessFile::Locate(std::int32_t position, std::int32_t& pageNo,
                                            std::int32_t& pageOffset) const {
  const std::int32_t dataSize = LPageManager->PageDataSize();
  const std::int64_t p = std::int64_t{position} + ORVInternalFileHeaderSize;
  const auto index = static_cast<std::size_t>(p / dataSize);
  if (position < 0 || index >= FFilePages.size())
    throw EORVException(ORVErSeekPositionBiggerFileSize,
                        "Seek position bigger than file size. FileSize=%d. Position=%d", {FFileSize, position});
  pageNo = FFilePages[index];
  pageOffset = static_cast<std::int32_t>(p % dataSize) + ORVDiskPageHeaderSize;
}

void TORVInternalDBDirectAccessFile::Move(std::uint8_t* bytes, std::int32_t count, std::int32_t position,
                                          bool write) {
  if (position > FFileSize || position < 0)
    throw EORVException(ORVErSeekPositionBiggerFileSize,
                        "Seek position bigger than file size. FileSize=%d. Position=%d", {FFileSize, position});
  if (count <= 0) return;
  if (write) {
    // Writes are held to the size now in the page, because a direct file never grows. The sum is
    // made in 64 bits so that a large position and count cannot wrap round and pass.
    const std::int32_t size = GetSize();
    if (std::int64_t{position} + count > size)
      throw EORVException(ORVErCannotWriteAfterEndFile,
                          "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                          {size, position, count});
  }
  std::int32_t pageNo = -1, offset = 0;
  Locate(position, pageNo, offset);
  const std::int32_t pageSize = LPageManager->PageSize();
  std::int32_t done = 0;
  for (std::size_t pages = 0; done < count; ++pages) {
    // The start comes from Locate, but the walk then follows the links in the pages, so this bound
    // ends it if they run in a circle.
    if (pages > FFilePages.size()) throw EORVException(ORVErInvalidPageNo, "Invalid PageNo = %d", {pageNo});
    std::int32_t next = -1;
    ReadPageType(pageNo, next);
    const std::int32_t n = std::min(pageSize - offset, count - done);
    if (write) LPageManager->WritePageRegion(bytes + done, pageNo, n, offset);
    else LPageManager->ReadPageRegion(bytes + done, pageNo, n, offset);
    done += n;
    offset = ORVDiskPageHeaderSize;
    // When the chain ends too soon, a read fills the rest of the buffer with zeros and succeeds,
    // but a write throws. The parts written to earlier pages by then stay written.
    if (done < count && next == -1) {
      if (write) throw EORVException(ORVErInvalidPageNo, "Invalid PageNo = %d", {next});
      std::memset(bytes + done, 0, static_cast<std::size_t>(count - done));
      return;
    }
    pageNo = next;
  }
}

void TORVInternalDBDirectAccessFile::ReadBuffer(void* buffer, std::int32_t count, std::int32_t position) {
  CheckOpened("DirectReadBuffer");
  Move(static_cast<std::uint8_t*>(buffer), count, position, false);
}

void TORVInternalDBDirectAccessFile::WriteBuffer(const void* buffer, std::int32_t count, std::int32_t position) {
  CheckOpened("DirectWriteBuffer");
  // Move takes one pointer type for both directions; with write set it does not change the buffer,
  // so the const may be cast away.
  Move(static_cast<std::uint8_t*>(const_cast<void*>(buffer)), count, position, true);
}

bool TORVInternalDBDirectAccessFile::LockFile() {
  CheckOpened("LockFile");
  return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TORVInternalDBDirectAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

// Locks the place of one content byte and leaves its value alone. The sessions file uses such
// locks as its slots.
bool TORVInternalDBDirectAccessFile::LockByte(std::int32_t byteNo) {
  CheckOpened("LockByte");
  std::int32_t pageNo = -1, offset = 0;
  Locate(byteNo, pageNo, offset);
  return LPageManager->LockPageByte(pageNo, offset);
}

bool TORVInternalDBDirectAccessFile::UnlockByte(std::int32_t byteNo) {
  CheckOpened("UnlockByte");
  std::int32_t pageNo = -1, offset = 0;
  Locate(byteNo, pageNo, offset);
  return LPageManager->UnlockPageByte(pageNo, offset);
}

bool TORVInternalDBDirectAccessFile::IsByteLocked(std::int32_t byteNo) {
  CheckOpened("IsByteLocked");
  std::int32_t pageNo = -1, offset = 0;
  Locate(byteNo, pageNo, offset);
  return LPageManager->IsPageByteLocked(pageNo, offset);
}

// Splits a byte range into one run per page and stops at the first run that returns false. With
// 100 data bytes a page and a header of 10, 30 bytes from position 80 become 10 bytes at the end
// of the first page and 20 at the start of the second. The count must be at least 1, which the
// callers check.
template <typename Run>
bool TORVInternalDBDirectAccessFile::ForEachPageRun(std::int32_t byteNo, std::int32_t byteCount, Run run) const {
  const std::int32_t pageSize = LPageManager->PageSize();
  std::int32_t firstPage = -1, firstOffset = 0, lastPage = -1, lastOffset = 0;
  // Both ends are located before any run is made, so a range that leaves the file throws before a
  // single lock is taken.
  Locate(byteNo, firstPage, firstOffset);
  Locate(byteNo + byteCount - 1, lastPage, lastOffset);
  if (firstPage == lastPage) return run(firstPage, firstOffset, byteCount);
  const std::int32_t dataSize = LPageManager->PageDataSize();
  const auto firstIndex = static_cast<std::size_t>((std::int64_t{byteNo} + ORVInternalFileHeaderSize) / dataSize);
  const auto lastIndex =
      static_cast<std::size_t>((std::int64_t{byteNo} + byteCount - 1 + ORVInternalFileHeaderSize) / dataSize);
  for (std::size_t i = firstIndex; i <= lastIndex; ++i) {
    const std::int32_t from = i == firstIndex ? firstOffset : ORVDiskPageHeaderSize;
    // lastOffset names the last byte of the range itself, so 1 is added to get the end behind it.
    const std::int32_t to = i == lastIndex ? lastOffset + 1 : pageSize;
    if (!run(FFilePages[i], from, to - from)) return false;
  }
  return true;
}

bool TORVInternalDBDirectAccessFile::IsRegionLocked(std::int32_t byteNo, std::int32_t byteCount) {
  CheckOpened("IsRegionLocked");
  if (byteCount <= 0) return false;
  // The test is turned round twice: a run returns false when its part is locked, which ends the
  // walk, and the final negation makes that true for the caller.
  return !ForEachPageRun(byteNo, byteCount, [this](std::int32_t pageNo, std::int32_t offset, std::int32_t count) {
    return !LPageManager->IsPageRegionLocked(pageNo, offset, count);
  });
}

// Takes one lock per page and notes each one. If a later page refuses, the locks noted are
// released again, so a false result leaves none of them behind. An empty range also gives false.
bool TORVInternalDBDirectAccessFile::LockRegion(std::int32_t byteNo, std::int32_t byteCount) {
  CheckOpened("LockRegion");
  if (byteCount <= 0) return false;
  struct Run {
    std::int32_t pageNo, offset, count;
  };
  std::vector<Run> taken;
  const bool all = ForEachPageRun(byteNo, byteCount, [&](std::int32_t pageNo, std::int32_t offset, std::int32_t count) {
    if (!LPageManager->LockPageRegion(pageNo, offset, count)) return false;
    taken.push_back({pageNo, offset, count});
    return true;
  });
  if (!all)
    for (const Run& r : taken) LPageManager->UnlockPageRegion(r.pageNo, r.offset, r.count);
  return all;
}

bool TORVInternalDBDirectAccessFile::UnlockRegion(std::int32_t byteNo, std::int32_t byteCount) {
  CheckOpened("UnlockRegion");
  if (byteCount <= 0) return false;
  bool all = true;
  ForEachPageRun(byteNo, byteCount, [&](std::int32_t pageNo, std::int32_t offset, std::int32_t count) {
    // The unlock stands before the && so that it is made even after an earlier one failed. The run
    // returns true in any case, which carries the walk on to the last page.
    all = LPageManager->UnlockPageRegion(pageNo, offset, count) && all;
    return true;
  });
  return all;
}

// ---- system directory

TORVSystemDirectory::TORVSystemDirectory(TORVDiskPageManager* pageManager)
    : LPageManager(pageManager), FHandle(pageManager, ptFileSystemDirectory) {}

// LoadDirectory finds the directory by a fixed page number, so a new one must land on exactly that
// page, or creation fails. The handle is closed first because CreateFile refuses an open one.
void TORVSystemDirectory::CreateDirectory() {
  FHandle.CloseFile();
  FHandle.CreateFile(ORVEngineSessionID);
  if (FHandle.StartPageNo() != ORVFirstPageNoSystemDirectory)
    throw EORVException(ORVErCreatingSystemDirectory,
                        "Error creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                        {ORVFirstPageNoSystemDirectory, FHandle.StartPageNo()});
  FFileList.clear();
}

void TORVSystemDirectory::LoadDirectory() {
  FHandle.OpenFile(ORVFirstPageNoSystemDirectory);
  const std::vector<std::uint8_t> bytes = FHandle.ReadWhole(ORVEngineSessionID, true);
  FFileList.clear();
  // Each entry takes 5 bytes, the file type and then the page number in little-endian order. An
  // incomplete entry at the end is ignored: 12 bytes give entries at 0 and 5, and the last 2 bytes
  // are dropped.
  for (std::size_t at = 0; at + 5 <= bytes.size(); at += 5)
    FFileList.push_back({static_cast<TORVDBFileType>(bytes[at]), LoadLE<std::int32_t>(bytes.data() + at + 1)});
}

void TORVSystemDirectory::SaveDirectory() {
  std::vector<std::uint8_t> bytes(FFileList.size() * 5);
  for (std::size_t i = 0; i < FFileList.size(); ++i) {
    bytes[i * 5] = FFileList[i].FileID;
    StoreLE(bytes.data() + i * 5 + 1, FFileList[i].FirstPageNo);
  }
  FHandle.WriteFile(ORVEngineSessionID, bytes.data(), 0, acaNone, static_cast<std::int32_t>(bytes.size()));
}

// Adds the entry in memory only; SaveDirectory must follow to store it.
void TORVSystemDirectory::CreateFile(TORVDBFileType fileType, std::int32_t firstPageNo) {
  FFileList.push_back({fileType, firstPageNo});
}

// If a type is listed twice the first entry wins. A result of -1 means the type is not listed.
std::int32_t TORVSystemDirectory::GetFileFirstPageNo(TORVDBFileType fileType) const {
  for (const auto& item : FFileList)
    if (item.FileID == fileType) return item.FirstPageNo;
  return -1;
}

// ---- table list

constexpr std::size_t kTableItemSize = 272;

TORVTableListFile::TORVTableListFile(TORVDiskPageManager* pageManager)
    : LPageManager(pageManager), FHandle(pageManager, ptTableList) {}

// Works through a handle of its own, so this object stays closed. The page number returned must be
// recorded by the caller, as ORVCreateInternalFiles does in the directory.
std::int32_t TORVTableListFile::CreateFile() {
  TORVInternalDBTransactedAccessFile file(LPageManager, ptTableList);
  file.CreateFile(ORVEngineSessionID);
  return file.StartPageNo();
}

// Opens the handle but leaves the list empty until Load is called.
void TORVTableListFile::OpenFile(std::int32_t startPageNo) {
  if (FHandle.IsOpened()) throw EORVException(ORVErTableListFileAlreadyOpened, "Table list file already opened.");
  FHandle.OpenFile(startPageNo);
}

void TORVTableListFile::CloseFile() {
  FHandle.CloseFile();
  FTableList.clear();
}

// Each item is 272 bytes: the name's length in byte 0, room for 255 name bytes, then four 32-bit
// numbers from byte 256 on. The old list is cleared only after the read has succeeded.
void TORVTableListFile::Load() {
  const std::vector<std::uint8_t> bytes = FHandle.ReadWhole(ORVEngineSessionID, true);
  FTableList.clear();
  for (std::size_t at = 0; at + kTableItemSize <= bytes.size(); at += kTableItemSize) {
    const std::uint8_t* p = bytes.data() + at;
    TORVTableListItem item;
    item.TableName = ShownName(std::string_view(reinterpret_cast<const char*>(p + 1), p[0]));
    item.TableID = LoadLE<std::int32_t>(p + 256);
    item.MetaDataFilePageNo = LoadLE<std::int32_t>(p + 260);
    item.MostUpdatedFilePageNo = LoadLE<std::int32_t>(p + 264);
    item.LocksFilePageNo = LoadLE<std::int32_t>(p + 268);
    FTableList.push_back(item);
  }
}

// The buffer starts out as zeros, so the bytes behind a short name are zero. StoredName keeps the
// length within 255, which both the length byte and the room for the name depend on. The offsets
// must stay the same as in Load.
void TORVTableListFile::Save() {
  std::vector<std::uint8_t> bytes(FTableList.size() * kTableItemSize);
  for (std::size_t i = 0; i < FTableList.size(); ++i) {
    std::uint8_t* p = bytes.data() + i * kTableItemSize;
    const std::string name = StoredName(FTableList[i].TableName);
    p[0] = static_cast<std::uint8_t>(name.size());
    std::memcpy(p + 1, name.data(), name.size());
    StoreLE(p + 256, FTableList[i].TableID);
    StoreLE(p + 260, FTableList[i].MetaDataFilePageNo);
    StoreLE(p + 264, FTableList[i].MostUpdatedFilePageNo);
    StoreLE(p + 268, FTableList[i].LocksFilePageNo);
  }
  FHandle.WriteFile(ORVEngineSessionID, bytes.data(), 0, acaNone, static_cast<std::int32_t>(bytes.size()));
}

// Compares upper-case UTF-16 forms, so names that differ only in case are the same table. The
// index returned holds only until the list changes; -1 means not found.
std::int32_t TORVTableListFile::Find(const std::string& tableName) const {
  const std::u16string wanted = WideUpperCase(rtl::Utf8ToUtf16(tableName));
  for (std::size_t i = 0; i < FTableList.size(); ++i)
    if (WideUpperCase(rtl::Utf8ToUtf16(FTableList[i].TableName)) == wanted) return static_cast<std::int32_t>(i);
  return -1;
}

void TORVTableListFile::AddTable(std::int32_t tableID, const std::string& tableName, std::int32_t locksFilePageNo,
                                 std::int32_t mostUpdatedFilePageNo, std::int32_t metadataFilePageNo) {
  if (Find(tableName) >= 0)
    throw EORVException(ORVErCannotCreateTableInAddTable, "Cannot create table. Table '%s' already exists",
                        {tableName});
  // Names are kept as they will be stored.
  FTableList.push_back({ShownName(StoredName(tableName)), tableID, metadataFilePageNo, mostUpdatedFilePageNo,
                        locksFilePageNo});
}

void TORVTableListFile::OpenTable(const std::string& tableName, std::int32_t& tableID, std::int32_t& locksFilePageNo,
                                  std::int32_t& mostUpdatedFilePageNo, std::int32_t& metadataFilePageNo) const {
  const std::int32_t i = Find(tableName);
  if (i < 0) throw EORVException(ORVErTableDoesNotExistInOpenTable, "Table '%s' does not exist.", {tableName});
  const TORVTableListItem& item = FTableList[static_cast<std::size_t>(i)];
  tableID = item.TableID;
  locksFilePageNo = item.LocksFilePageNo;
  mostUpdatedFilePageNo = item.MostUpdatedFilePageNo;
  metadataFilePageNo = item.MetaDataFilePageNo;
}

void TORVTableListFile::RemoveTable(const std::string& tableName) {
  const std::int32_t i = Find(tableName);
  if (i < 0) throw EORVException(ORVErTableDoesNotExistInRemoveTable, "Table '%s' does not exist.", {tableName});
  FTableList.erase(FTableList.begin() + i);
}

void TORVTableListFile::RenameTable(const std::string& tableName, const std::string& newTableName) {
  const std::int32_t i = Find(tableName);
  if (i < 0) throw EORVException(ORVErTableDoesNotExistInRenameTable, "Table '%s' does not exist.", {tableName});
  FTableList[static_cast<std::size_t>(i)].TableName = ShownName(StoredName(newTableName));
}

bool TORVTableListFile::TableExists(const std::string& tableName) const { return Find(tableName) >= 0; }

// Loads the list from the file first, which discards changes in memory that were not saved.
std::vector<std::string> TORVTableListFile::GetTablesList() {
  Load();
  std::vector<std::string> names;
  for (const auto& item : FTableList) names.push_back(item.TableName);
  return names;
}

// ---- sessions file

TORVActiveSessionsFile::TORVActiveSessionsFile(TORVDiskPageManager* pageManager)
    : LPageManager(pageManager), FHandle(pageManager, ptActiveSessionList) {}

// The file has one byte for each possible session, so its size in bytes is the number of slots.
std::int32_t TORVActiveSessionsFile::CreateFile(std::int32_t maxSessionCount) {
  TORVInternalDBDirectAccessFile file(LPageManager, ptActiveSessionList);
  return file.CreateFile(maxSessionCount);
}

void TORVActiveSessionsFile::OpenFile(std::int32_t startPageNo) {
  FHandle.OpenFile(startPageNo);
  // OpenFile may have cut the size to what the pages can hold. Taking the smaller number keeps
  // every slot within the pages that Locate knows.
  FMaxSessionCount = std::min(FHandle.GetSize(), FHandle.FileSize());
}

// Gives false if the lock was not obtained within the tries allowed. Callers must pass the result
// on to ReleaseFileLock.
bool TORVActiveSessionsFile::WaitForFileLock() {
  return TryUsingTimeOut(ORVLockTryCount, ORVLockTryDelay, [this] { return FHandle.LockFile(); });
}

// The file lock is let go only by whoever took it: a release of a lock
// never obtained would fail and leave the session's byte behind.
void TORVActiveSessionsFile::ReleaseFileLock(bool taken, int errorCode) {
  if (taken && !FHandle.UnlockFile()) throw EORVException(errorCode, "Cannot unlock sessions file");
}

// The session number is the first slot whose byte can be locked: with slots 0 and 1 taken it is 2.
// That lock is kept until MultiUserDisconnect and is what marks the slot as used. The file lock
// covers only the search and is released before a failure is reported. A database not in
// multi-user mode takes no lock and gets number 0.
std::int32_t TORVActiveSessionsFile::MultiUserConnect() {
  if (!LPageManager->FMultiUser) return 0;
  const bool taken = WaitForFileLock();
  std::int32_t number = -1;
  try {
    for (std::int32_t i = 0; i < FMaxSessionCount && number < 0; ++i)
      if (FHandle.LockByte(i)) number = i;
  } catch (...) {
    ReleaseFileLock(taken, ORVErCannotUnlockSessionsFileInMultiUserConnect);
    throw;
  }
  ReleaseFileLock(taken, ORVErCannotUnlockSessionsFileInMultiUserConnect);
  if (number < 0)
    throw EORVException(ORVErCannotConnectSession,
                        "Cannot connect session. Maximum connections quantity exceeded or database is open in "
                        "single-user mode");
  return number;
}

void TORVActiveSessionsFile::MultiUserDisconnect(std::int32_t sessionNo) {
  if (!LPageManager->FMultiUser) return;
  const bool taken = WaitForFileLock();
  // The range is tested first because Locate may throw for a number outside the file, and the file
  // lock would then stay held.
  const bool unlocked = sessionNo >= 0 && sessionNo < FMaxSessionCount && FHandle.UnlockByte(sessionNo);
  ReleaseFileLock(taken, ORVErCannotUnlockSessionsFileInMultiUserDisconnect);
  if (!unlocked) throw EORVException(ORVErCannotDisconnectSession, "Cannot disconnect session");
}

// Succeeds only if no slot is locked, so one connected session is enough to refuse it. Once it
// holds all the slots, MultiUserConnect finds no byte to lock and reports that it cannot connect.
bool TORVActiveSessionsFile::SingleUserConnect() {
  const bool taken = WaitForFileLock();
  bool connected = false;
  try {
    // Every session slot at once: one lock per page of the slots, all or
    // none, so a refused connection holds nothing.
    if (!FHandle.IsRegionLocked(0, FMaxSessionCount)) connected = FHandle.LockRegion(0, FMaxSessionCount);
  } catch (...) {
    ReleaseFileLock(taken, ORVErCannotUnlockSessionsFileInSingleUserConnect);
    throw;
  }
  ReleaseFileLock(taken, ORVErCannotUnlockSessionsFileInSingleUserConnect);
  return connected;
}

void TORVActiveSessionsFile::SingleUserDisconnect() {
  const bool taken = WaitForFileLock();
  FHandle.UnlockRegion(0, FMaxSessionCount);
  ReleaseFileLock(taken, ORVErCannotUnlockSessionsFileInSingleUserDisconnect);
}

// Counts the slots found locked; nothing stored in the file is consulted. Sessions may come and go
// once the file lock is released, so the number can be out of date by the time it is used.
std::int32_t TORVActiveSessionsFile::GetDBFileConnectionsCount() {
  const bool taken = WaitForFileLock();
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < FMaxSessionCount; ++i)
    if (FHandle.IsByteLocked(i)) ++count;
  ReleaseFileLock(taken, ORVErCannotUnlockSessionsFileInGetDBFileConnectionsCount);
  return count;
}

// The directory is created first because it must receive its fixed page number. Each further file
// is created within the call that lists its start page, and the directory is saved last, when both
// entries are in it.
void ORVCreateInternalFiles(TORVDiskPageManager& pageManager, std::int32_t maxSessionCount) {
  TORVSystemDirectory directory(&pageManager);
  directory.CreateDirectory();
  TORVActiveSessionsFile sessions(&pageManager);
  directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(maxSessionCount));
  TORVTableListFile tables(&pageManager);
  directory.CreateFile(dbftTablesList, tables.CreateFile());
  directory.SaveDirectory();
}
