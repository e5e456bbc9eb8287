/*
 * Loads, rebuilds and writes the central directory of a ZIP archive. LoadDir finds the end record,
 * switches to the Zip64 records when a locator precedes it, and fills CDir through ReadCentralDir;
 * when that is impossible it may scan the archive for local headers instead. While entries are
 * read, read_ gathers notes on where each item lies, and CheckOverlappingItems consumes them
 * afterwards, so reading has to come first. Stub detection follows and may shift every offset.
 * SaveDir works the other way, writing the entries, then Zip64 records if needed, then the end
 * record and archive comment.
 */
#include "zip/QBDirManager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Stream.h"
#include "zip/QBConst.h"
#include "zip/QBErrorCodes.h"
#include "zip/QBExcept.h"
#include "zip/QBSpan.h"
#include "zip/QBStrFunc.h"
#include "zip/Quibex.h"

using namespace zip;

namespace {

// Reads up to `size` bytes at `position`; returns how many were there.
std::size_t ReadAt(TStream& stream, int64_t position, void* data, std::size_t size) {
  // The stream is left just behind the last byte read, and the refill in ReadCentralDir depends on
  // that to continue.
  stream.Seek(position, soFromBeginning);
  std::size_t done = 0;
  // One Read may deliver only part of the request. End of stream and failure both end the loop, so
  // callers detect either by a count below the size they asked for.
  while (done < size) {
    int64_t n = stream.Read(static_cast<uint8_t*>(data) + done, static_cast<int64_t>(size - done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// A directory that does not fit the archive.
[[noreturn]] void Damaged(const TQBBaseArchiver* arc) { throw EQBException(QBNativeArchiveDamaged, arc); }

// Whether an end record found at `p` of an archive of `size` bytes is
// consistent with where it lies.
bool CheckCDirEnd(const TQBZipCentralDirEnd& r, int64_t p, int64_t size) {
  // The signature can occur by chance, so the fields must agree with the position: directory
  // before the record, comment within the archive. In a 1000-byte archive a 22-byte record at 978
  // passes only with an empty comment. Values equal to the Zip64 marker are let through, since the
  // real ones are elsewhere. The sum is taken in 64 bits so two 32-bit values cannot wrap.
  int64_t end = p + TQBZipCentralDirEnd::Size;
  return end <= size && r.diskNumber >= r.startDiskNumber && r.entriesCentralDir >= r.entriesOnDisk &&
         (r.centralDirSize == Zip64Marker32 || r.centralDirSize < end) &&
         (r.startDiskNumber < r.diskNumber || r.offsetStartDir == Zip64Marker32 ||
          int64_t{r.offsetStartDir} + r.centralDirSize < end) &&
         r.commentLength <= size - end;
}

// The end record's search window: a 64 KiB comment, the record and slack.
constexpr int64_t kEndSearchWindow = 65600;
constexpr std::size_t kScanBlock = 65536;
// The window a directory is read through: above the largest entry.
constexpr int64_t kDirWindow = 1 << 20;

}  // namespace

// Nothing is read here; CDir stays empty until LoadDir runs.
TQBDirManager::TQBDirManager(TStream* stream, TQBBaseArchiver* arc, bool creating, bool isCustomStream)
    : FCompressedStream(stream), FCreate(creating), FIsCustomStream(isCustomStream), FArc(arc) {
  InitCentralDirEnd();
}

void TQBDirManager::InitCentralDirEnd() {
  CDir.Clear();
  CentralDirEnd = TQBZipCentralDirEnd();
  CentralDirEnd.signature = ZipCentralDirEndSignature;
}

int64_t TQBDirManager::ArchiveSize() const { return FCompressedStream->Size(); }

// The outputs are reset first, so a false result leaves a blank record, position -1 and an empty
// comment. Callers that still need their old record must pass another one, as SaveDir does.
bool TQBDirManager::GetCentralDirEnd(TQBZipCentralDirEnd& record, int64_t& position, std::string& comment) {
  comment.clear();
  record = TQBZipCentralDirEnd();
  position = -1;
  int64_t size = ArchiveSize();
  int64_t n = std::min(size, kEndSearchWindow);
  if (n < TQBZipCentralDirEnd::Size) return false;
  std::vector<uint8_t> tail(static_cast<std::size_t>(n));
  int64_t base = size - n;
  if (ReadAt(*FCompressedStream, base, tail.data(), tail.size()) != tail.size()) return false;
  // Scanning from the back makes the last consistent record win. Starting one record size before
  // the end keeps the reads of tail inside the buffer.
  for (int64_t i = n - TQBZipCentralDirEnd::Size; i >= 0; --i) {
    if (tail[i + 3] != 0x06 || tail[i + 2] != 0x05 || tail[i + 1] != 0x4B || tail[i] != 0x50) continue;
    TQBZipCentralDirEnd r;
    r.Read(tail.data() + i);
    int64_t p = base + i;
    bool ok = CheckCDirEnd(r, p, size);
    if (!ok) continue;
    record = r;
    position = p;
    // CheckCDirEnd has limited commentLength to the bytes behind the record, and tail reaches to
    // the archive's end, so this copy stays within it.
    comment.assign(reinterpret_cast<const char*>(tail.data() + i + TQBZipCentralDirEnd::Size), r.commentLength);
    return true;
  }
  return false;
}

// Overwrites CentralDirEnd and ArchiveComment as a side effect. With OpenCorruptedArchives set the
// answer is true even without an end record, since LoadDir can then turn to the local headers.
bool TQBDirManager::HasCentralDirEnd() {
  int64_t position;
  bool found = GetCentralDirEnd(CentralDirEnd, position, ArchiveComment);
  return found || FArc->OpenCorruptedArchives;
}

// May be called again on the same object: the state that steers loading is reset first. From here
// on endPosition stands for the end of the directory, and it moves towards the front as Zip64
// records are found before the end record.
void TQBDirManager::LoadDir() {
  InitCentralDirEnd();
  StubSize = 0;
  FZip64 = false;
  Rebuilt = false;
  DeclaredEntryCount = -1;
  int64_t endPosition;
  bool endFound = GetCentralDirEnd(CentralDirEnd, endPosition, ArchiveComment);
  // This is the count the archive claims, kept even when the directory is rebuilt, so it can
  // differ from CDir.Count(). It stays -1 when there is no end record.
  if (endFound) DeclaredEntryCount = CentralDirEnd.entriesCentralDir;
  if (!endFound || ForceBuildCentralDir) {
    TryToBuildCentralDir();
    return;
  }
  // A Zip64 locator has a fixed place directly in front of the end record, so one look is enough
  // and no search is needed.
  if (endPosition > TQBZip64CentralDirEndLocator::Size) {
    uint8_t buffer[TQBZip64CentralDirEndLocator::Size];
    if (ReadAt(*FCompressedStream, endPosition - TQBZip64CentralDirEndLocator::Size, buffer, sizeof buffer) ==
            sizeof buffer &&
        GetLE32(buffer) == Zip64CentralDirEndLocatorSignature) {
      Zip64CentralDirEndLocator.Read(buffer);
      FZip64 = true;
      endPosition -= TQBZip64CentralDirEndLocator::Size;
    }
  }
  if (FZip64) {
    uint8_t buffer[TQBZip64CentralDirEnd::Size];
    uint64_t at = Zip64CentralDirEndLocator.offsetStartDirEnd;
    // The order of these tests matters: the first shows the archive is larger than the record, so
    // the subtraction in the second cannot go negative and turn huge in the cast.
    bool ok = endPosition > TQBZip64CentralDirEnd::Size &&
              at <= static_cast<uint64_t>(ArchiveSize() - TQBZip64CentralDirEnd::Size) &&
              ReadAt(*FCompressedStream, static_cast<int64_t>(at), buffer, sizeof buffer) == sizeof buffer &&
              GetLE32(buffer) == Zip64CentralDirEndSignature;
    if (!ok) throw EQBException(QBNativeZip64DirEndMissing, FArc);
    Zip64CentralDirEnd.Read(buffer);
    // With the end record at 1000, a 20-byte locator and this 56-byte record put the end of the
    // directory at 924.
    endPosition -= TQBZip64CentralDirEnd::Size;
    // Capped so that a huge count does not turn negative and look like the -1 for no count.
    DeclaredEntryCount = static_cast<int64_t>(std::min<uint64_t>(Zip64CentralDirEnd.entriesCentralDir, INT64_MAX));
  }
  // The marker says the real count is in a Zip64 record, but no locator was found. With the count
  // unknown, the local headers are the remaining source.
  if (!FZip64 && CentralDirEnd.entriesCentralDir == Zip64Marker16) {
    TryToBuildCentralDir();
    return;
  }
  uint64_t dirSize = FZip64 ? Zip64CentralDirEnd.centralDirSize : CentralDirEnd.centralDirSize;
  uint64_t count = FZip64 ? Zip64CentralDirEnd.entriesCentralDir : CentralDirEnd.entriesCentralDir;
  if (!FIsCustomStream && FArc->SpanningMode() != smNone) {
    // The directory starts at its recorded offset on its own volume and may
    // go on over the next ones. A spanned archive cannot be rebuilt.
    int startVolume = CentralDirEnd.startDiskNumber != Zip64Marker16 ? CentralDirEnd.startDiskNumber
                      : FZip64 ? static_cast<int>(Zip64CentralDirEnd.startDiskNumber)
                               : 0;
    uint64_t offset = FZip64 ? Zip64CentralDirEnd.offsetStartDir : CentralDirEnd.offsetStartDir;
    // Volume and offset are combined into a single 64-bit position below, so an offset too large
    // for that is refused first.
    if (offset > static_cast<uint64_t>(INT64_MAX >> TQBVolumeStream::VolumeShift)) Damaged(FArc);
    TQBVolumeStream volumes(*FArc);
    int64_t start = TQBVolumeStream::Encode(startVolume, static_cast<int64_t>(offset));
    ReadCentralDir(volumes, start, static_cast<int64_t>(dirSize), count);
    CentralDirOffset = start;
    CheckOverlappingItems();
    return;
  }
  try {
    // The directory ends where the end records begin, so an archive with a
    // stub in front reads right whatever its recorded offset says.
    if (dirSize > static_cast<uint64_t>(endPosition)) Damaged(FArc);
    // With the end at 5000 and 300 bytes of directory, reading starts at 4700, even if the record
    // says 4200 because a 500-byte stub was put in front later.
    int64_t start = endPosition - static_cast<int64_t>(dirSize);
    ReadCentralDir(*FCompressedStream, start, static_cast<int64_t>(dirSize), count);
    CentralDirOffset = start;
  } catch (const EQBException&) {
    // Only a failure to read the directory leads to a rebuild. The checks after this block lie
    // outside the try, so their exceptions reach the caller.
    if (!FArc->OpenCorruptedArchives) throw;
    TryToBuildCentralDir();
    return;
  }
  // Runs before the stub offset is applied; a shift common to all items does not change which of
  // them overlap.
  CheckOverlappingItems();
  if (!FArc->OpenCorruptedArchives) CheckIfCentralDirIsValid();
  // These two steps belong together: the stub is measured against the offsets as recorded, and
  // only then are the offsets moved, if they do not include the stub yet.
  CalculateStubSize(endPosition);
  if (!IsStubOffsetApplied()) ApplyStubOffset();
}

void TQBDirManager::ReadCentralDir(TStream& from, int64_t start, int64_t size, uint64_t count) {
  // Each entry takes at least 46 bytes: a count the directory cannot hold is
  // damage, not a reason to allocate.
  if (count > static_cast<uint64_t>(size) / TQBZipCentralDir::Size) Damaged(FArc);
  // The entries are read through a window that slides over the directory,
  // so its bytes are never held whole: the window holds the largest entry
  // (46 bytes and three fields of up to 64 KiB) and is refilled from the
  // stream when the next entry runs past its end.
  std::vector<uint8_t> window(static_cast<std::size_t>(std::min<int64_t>(size, kDirWindow)));
  // Bytes pos to have of the window are loaded but not consumed; unread counts those of the
  // directory still in the stream.
  std::size_t have = 0, pos = 0;
  int64_t unread = size;
  from.Seek(start, soFromBeginning);
  // Makes the next `bytes` bytes available in one piece at pos, or throws when the directory ends
  // before that. A refill moves the remainder to the front, so pointers into the window do not
  // survive a call; the name, extra field and comment are therefore taken only after the last call
  // for an entry.
  auto need = [&](std::size_t bytes) {
    if (have - pos >= bytes) return;
    std::memmove(window.data(), window.data() + pos, have - pos);
    have -= pos;
    pos = 0;
    std::size_t want = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(window.size() - have), unread));
    if (ReadAt(from, from.Position(), window.data() + have, want) != want) Damaged(FArc);
    have += want;
    unread -= static_cast<int64_t>(want);
    if (have < bytes) Damaged(FArc);
  };
  CDir.Clear();
  // Names take at most what the entries leave of the directory; room that
  // is reserved and not used is never touched.
  CDir.Reserve(static_cast<int>(count), static_cast<std::size_t>(size) - count * TQBZipCentralDir::Size);
  read_ = TReadNotes();
  read_.expected = static_cast<std::size_t>(count);
  for (uint64_t i = 0; i < count; ++i) {
    // Two steps are needed because the fixed part holds the lengths of the rest. The second call
    // counts from the same pos: a 12-byte name and 36 bytes of extra field ask for 46 + 48 = 94
    // bytes. Only then does pos advance.
    need(TQBZipCentralDir::Size);
    TDirItem item;
    item.CentralDir.Read(window.data() + pos);
    const TQBZipCentralDir& cd = item.CentralDir;
    if (cd.signature != ZipCentralDirSignature) Damaged(FArc);
    std::size_t variable = std::size_t{cd.nameLength} + cd.extraLength + cd.commentLength;
    need(TQBZipCentralDir::Size + variable);
    pos += TQBZipCentralDir::Size;
    item.CompressionMethod = cd.compMethod;
    // Provisional: bit 0 says only that the item is encrypted. An AES extra field, read below,
    // replaces this choice.
    if ((cd.genPurposeFlag & 1) && cd.extractVersion < NonZipVersionLimit) item.QBEncryptionAlgorithm = caPkzipClassic;
    std::string_view stored(reinterpret_cast<const char*>(window.data() + pos), cd.nameLength);
    PatchFileNameForRead(stored, item.Name);
    pos += cd.nameLength;
    // Has to follow the name, which a Unicode field may replace, and precede NoteExtent, which
    // needs the Zip64 sizes and offset.
    ReadExtraFields(item, window.data() + pos, cd.extraLength);
    pos += cd.extraLength;
    item.Comment.assign(reinterpret_cast<const char*>(window.data() + pos), cd.commentLength);
    pos += cd.commentLength;
    // CDir.Count() is the index the item is about to get. The note is taken before the move below
    // empties the item.
    if (QBCheckOverlappingItems) NoteExtent(ExtentOf(item, CDir.Count()));
    CDir.AppendItem(std::move(item));
  }
  // Reached only when no entry threw, so CheckOverlappingItems does not rely on notes of a partly
  // read directory.
  read_.complete = true;
}

// Stored data cannot add up to more than the archive holds: two items of 600 bytes in a 1000-byte
// archive fail at the second. The total is tested after each item, so the loop stops at the first
// excess.
void TQBDirManager::CheckIfCentralDirIsValid() {
  int64_t total = 0, size = ArchiveSize();
  for (int i = 0; i < CDir.Count(); ++i) {
    total = AddSizes(total, CDir[i].CompressedSize());
    if (total > size) throw EQBException(QBNativeArchiveDamaged, FArc);
  }
}

// A radix sort taking 11 bits per pass, lowest first. The largest key sets the number of passes:
// starts up to 3,000,000 fit in 22 bits and take two, while volumes that are all 0 take none.
void TQBDirManager::SortExtents(std::vector<TItemExtent>& extents) {
  std::vector<TItemExtent> spare(extents.size());
  auto byKey = [&](uint64_t TItemExtent::*key) {
    uint64_t largest = 0;
    for (const TItemExtent& e : extents) largest = std::max(largest, e.*key);
    for (int shift = 0; shift < 64 && (largest >> shift) != 0; shift += 11) {
      // Counts are stored one place up so that the running sum turns them into start positions.
      // For digits 5, 2, 5 the 2 goes to place 0 and the fives to 1 and 2, in their old order.
      // That stability is what lets later passes build on earlier ones.
      std::vector<std::size_t> first(2049, 0);
      for (const TItemExtent& e : extents) ++first[((e.*key >> shift) & 2047) + 1];
      for (std::size_t b = 1; b < first.size(); ++b) first[b] += first[b - 1];
      for (const TItemExtent& e : extents) spare[first[(e.*key >> shift) & 2047]++] = e;
      extents.swap(spare);
    }
  };
  // The less significant key comes first; sorting by volume afterwards keeps this order among
  // equals.
  byKey(&TItemExtent::start);
  byKey(&TItemExtent::volume);  // stable: starts stay in order within a volume
}

// Gives the least space the item can take: local header, name and compressed data. Start 100, an
// 8-byte name and 50 bytes of data give 100 + 30 + 8 + 50 = 188. The local extra field is left
// out, so the end is a lower bound and an overlap found with it is real.
TQBDirManager::TItemExtent TQBDirManager::ExtentOf(const TDirItem& item, int index) const {
  TItemExtent e;
  bool multiVolume = !FIsCustomStream && FArc->SpanningMode() != smNone;
  e.volume = multiVolume ? static_cast<uint32_t>(ItemStartVolume(item)) : 0;
  int64_t start = item.LocalHeaderOffset();
  e.start = static_cast<uint64_t>(start);
  int64_t fixed = int64_t{TQBZipFileHeader::Size} + item.CentralDir.nameLength;
  e.end = AddSizes(AddSizes(start, fixed), item.CompressedSize());
  e.item = index;
  return e;
}

// Equal starts count as ordered, so they reach Overlap, which reports them.
bool TQBDirManager::InHeaderOrder(const TItemExtent& a, const TItemExtent& b) {
  return a.volume < b.volume || (a.volume == b.volume && a.start <= b.start);
}

// The end is exclusive: an item ending at 188 and one starting at 188 do not overlap. Expects a to
// come before b in header order.
bool TQBDirManager::Overlap(const TItemExtent& a, const TItemExtent& b) {
  return a.volume == b.volume && a.end > static_cast<int64_t>(b.start);
}

// While entries arrive in header order, comparing each with the previous one is enough and no list
// is kept. The first one out of order switches to collecting extents for a later sort. Must be
// called before the item is appended, with e.item equal to CDir.Count(), because the earlier
// extents are recomputed from CDir.
void TQBDirManager::NoteExtent(const TItemExtent& e) {
  if (read_.inOrder && e.item > 0) {
    if (!InHeaderOrder(read_.last, e)) {
      // Out of order: from here every extent is kept, the earlier ones too.
      read_.inOrder = false;
      read_.extents.reserve(read_.expected);
      for (int i = 0; i < e.item; ++i) read_.extents.push_back(ExtentOf(CDir[i], i));
    } else if (read_.overlapAt < 0 && Overlap(read_.last, e)) {
      // Only the first overlap is remembered, and its partner is the item just before it.
      read_.overlapAt = e.item;
    }
  }
  if (!read_.inOrder) read_.extents.push_back(e);
  read_.last = e;
}

void TQBDirManager::CheckOverlappingItems() {
  TReadNotes notes;
  // Taking the notes out of read_ makes them usable once and frees their memory on return. A later
  // check, or one after a rebuild, computes the extents from CDir.
  std::swap(notes, read_);
  if (!QBCheckOverlappingItems) return;
  auto refuse = [&](int before, int next) {
    throw EQBException(QBNativeOverlappingItems, FArc, {CDir[before].Name, CDir[next].Name});
  };
  // A stub in front moves every item alike, so what was noted before its
  // offset was applied holds as well.
  bool noted = notes.complete && static_cast<int>(notes.extents.size()) == (notes.inOrder ? 0 : CDir.Count());
  // Everything was in order, so the comparison was already made during reading.
  if (noted && notes.inOrder) {
    if (notes.overlapAt > 0) refuse(notes.overlapAt - 1, notes.overlapAt);
    return;
  }
  std::vector<TItemExtent> extents = std::move(notes.extents);
  if (!noted) {
    extents.clear();
    extents.reserve(static_cast<std::size_t>(CDir.Count()));
    for (int i = 0; i < CDir.Count(); ++i) extents.push_back(ExtentOf(CDir[i], i));
  }
  bool sorted = true;
  for (std::size_t i = 1; i < extents.size() && sorted; ++i) sorted = InHeaderOrder(extents[i - 1], extents[i]);
  if (!sorted) SortExtents(extents);
  // Comparing neighbours is enough in sorted order. If a reaches into c and b lies between them, b
  // starts no later than c, so a reaches into b as well.
  for (std::size_t i = 1; i < extents.size(); ++i)
    if (Overlap(extents[i - 1], extents[i])) refuse(extents[i - 1].item, extents[i].item);
}

// Walks blocks made of a two-byte id, a two-byte length and data. Each block is kept in
// ExtraFields, whether its id is known or not, so that SaveExtraFields can write back the ones it
// does not generate itself.
void TQBDirManager::ReadExtraFields(TDirItem& item, const uint8_t* data, std::size_t size) {
  item.bHugeFile = false;
  std::size_t pos = 0;
  while (size - pos >= 4) {
    TQBExtraFieldDataBlock block;
    block.headerID = GetLE16(data + pos);
    // A length beyond the field is cut to what is left: 100 declared with 20 remaining gives 20.
    // This also keeps pos from passing size, on which the unsigned subtraction in the loop
    // condition depends.
    std::size_t length = std::min<std::size_t>(GetLE16(data + pos + 2), size - pos - 4);
    block.data.assign(data + pos + 4, data + pos + 4 + length);
    pos += 4 + length;
    const uint8_t* d = block.data.data();
    std::size_t left = block.data.size();
    TQBZipCentralDir& cd = item.CentralDir;
    if (block.headerID == Zip64ExtraFieldHeaderID) {
      auto take64 = [&](int64_t& value) {
        if (left < 8) return;
        uint64_t v = GetLE64(d);
        // A value beyond what a stream can address is damage; keep it out.
        value = v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
        d += 8;
        left -= 8;
      };
      // The values have a fixed order but no labels, and only those whose 32-bit field holds the
      // marker are present. If just the offset is marked, the first eight bytes are the offset, so
      // testing in another order would mix them up.
      if (cd.unCompSize == Zip64Marker32) take64(item.Zip64ExtInfo->uncompSize);
      if (cd.compSize == Zip64Marker32) take64(item.Zip64ExtInfo->compSize);
      if (cd.relOffsetLH == Zip64Marker32) take64(item.Zip64ExtInfo->relOffsetLH);
      if (cd.diskNumberStart == Zip64Marker16 && left >= 4) item.Zip64ExtInfo->diskNumberStart = GetLE16(d);
      item.bHugeFile = true;
    } else if (block.headerID == UnicodeExtraFieldHeaderID) {
      TUnicodeExtendedInfo info;
      if (info.Load(d, left)) item.Name = info.Name();
    } else if (block.headerID == AesExtraFieldHeaderID && cd.extractVersion < NonZipVersionLimit &&
               left >= TQBAESencryptionExtraField::Size) {
      TQBAESencryptionExtraField aes;
      aes.Read(d);
      // Strength 1 to 3 selects one of three consecutive algorithms, starting at caAES_128. The
      // compression method comes from this field too and replaces the one copied from the
      // directory entry.
      if (aes.strength >= 1 && aes.strength <= 3) {
        item.QBEncryptionAlgorithm = static_cast<TQBCryptoAlgorithm>(caAES_128 + aes.strength - 1);
        item.CompressionMethod = aes.compressionMethod;
      }
    }
    // The move comes last because d points into the block's data.
    item.ExtraFields->push_back(std::move(block));
  }
}

// Returns the first position at or after `from` where the whole signature lies before `limit`, or
// -1.
int64_t TQBDirManager::FindSignature(int64_t from, uint32_t signature, int64_t limit) {
  uint8_t sig[4];
  PutLE32(sig, signature);
  int64_t size = std::min(ArchiveSize(), limit);
  std::vector<uint8_t> block(kScanBlock);
  while (from >= 0 && from + 4 <= size) {
    std::size_t want = static_cast<std::size_t>(std::min<int64_t>(kScanBlock, size - from));
    std::size_t got = ReadAt(*FCompressedStream, from, block.data(), want);
    // Fewer than four bytes cannot hold a signature. The test also guarantees progress, since
    // stepping on by got - 3 then moves at least one byte.
    if (got < 4) break;
    for (std::size_t i = 0; i + 4 <= got; ++i)
      if (block[i] == sig[0] && std::memcmp(&block[i], sig, 4) == 0) return from + static_cast<int64_t>(i);
    // The next block overlaps by three bytes so a signature across the seam is found.
    from += static_cast<int64_t>(got) - 3;
  }
  return -1;
}

// A signature too close to the end for a full header ends the search, as anything after it would
// have even less room.
int64_t TQBDirManager::FindLocalFileHeader(int64_t from) {
  int64_t p = FindSignature(from, ZipFileHeaderSignature, INT64_MAX);
  if (p >= 0 && ArchiveSize() - p < TQBZipFileHeader::Size) return -1;
  return p;
}

// Rebuilt is set only once the scan has succeeded. The scan reads just the current stream, hence
// the refusal for archives spread over volumes. Overlaps are checked here too, because LoadDir
// returns right after this call.
void TQBDirManager::TryToBuildCentralDir() {
  if (FArc->SpanningMode() != smNone) throw EQBException(QBNativeRebuildSpanned, FArc);
  BuildCentralDirByLocalHeaders();
  Rebuilt = true;
  CheckOverlappingItems();
}

// Makes directory entries out of the local headers in file order. Each hit is read and judged; if
// accepted, the search resumes behind its data, otherwise just behind the signature, so that a
// real header close by is still found.
void TQBDirManager::BuildCentralDirByLocalHeaders() {
  CDir.Clear();
  read_ = TReadNotes();
  int64_t size = ArchiveSize();
  int64_t p = FindLocalFileHeader(0);
  if (p < 0) throw EQBException(QBNativeNoLocalHeader, FArc);
  while (p >= 0) {
    uint8_t raw[TQBZipFileHeader::Size];
    TQBZipFileHeader h;
    if (ReadAt(*FCompressedStream, p, raw, sizeof raw) == sizeof raw) h.Read(raw);
    // A failed read leaves h without the signature, so this test covers that case as well. More
    // than 260 bytes of extra field also disqualify a hit.
    if (h.signature == ZipFileHeaderSignature && h.extraLength <= 260) {
      TDirItem item;
      TQBZipCentralDir& cd = item.CentralDir;
      cd.signature = ZipCentralDirSignature;
      // Local headers carry only the version needed, so it serves for both fields.
      cd.versionMadeBy = cd.extractVersion = h.versionNeeded;
      cd.genPurposeFlag = h.flags;
      cd.compMethod = item.CompressionMethod = h.method;
      cd.lastModTime = h.lastModTime;
      cd.lastModDate = h.lastModDate;
      cd.crc32 = h.crc32;
      cd.compSize = h.compSize;
      cd.unCompSize = h.unCompSize;
      cd.nameLength = h.nameLength;
      cd.extraLength = h.extraLength;
      if ((h.flags & 1) && h.versionNeeded < NonZipVersionLimit) item.QBEncryptionAlgorithm = caPkzipClassic;
      int64_t at = p + TQBZipFileHeader::Size;
      std::string stored(h.nameLength, '\0');
      if (ReadAt(*FCompressedStream, at, stored.data(), stored.size()) == stored.size()) {
        PatchFileNameForRead(stored, item.Name);
      } else {
        cd.nameLength = 0;
      }
      // Steps by the header's own length, not cd.nameLength, which may just have been set to 0.
      at += h.nameLength;
      std::vector<uint8_t> extra(h.extraLength);
      // Cut to the bytes actually read, so that a truncated archive does not have zero padding
      // parsed as extra fields.
      extra.resize(ReadAt(*FCompressedStream, at, extra.data(), extra.size()));
      at += h.extraLength;
      ReadExtraFields(item, extra.data(), extra.size());
      // A header whose data cannot fit the archive is a stray signature;
      // sizes that follow the data are judged by the descriptor instead.
      if (!(h.flags & 8) && item.CompressedSize() >= size) {
        p = FindLocalFileHeader(p + 4);
        continue;
      }
      // Only a name ending in "/" is a folder: an empty file stays a file.
      cd.externalAttr = (!item.Name.empty() && item.Name.back() == '/') ? 0x10 : 0x20;
      item.SetLocalHeaderOffset(p);
      // The search goes on after the item's data: a header inside it (a
      // stored archive, or another entry's bytes quoted) is not an item.
      int64_t next = p + 4;
      // A header at 0 with a 5-byte name, no extra field and 100 bytes of data continues at 30 + 5
      // + 100 = 135. The maximum keeps the search moving forward.
      if (!(h.flags & 8)) next = std::max(next, at + item.CompressedSize());
      if (h.flags & 8) {
        // The sizes follow the data; a Zip64 item records them in 8 bytes.
        int64_t d = FindSignature(at, ZipDataDescriptorSignature, INT64_MAX);
        uint8_t raw[TQBZipDataDescriptor::Zip64Size];
        std::size_t want = item.bHugeFile ? TQBZipDataDescriptor::Zip64Size : TQBZipDataDescriptor::Size;
        // If no complete descriptor follows, the item is still added, with the sizes and checksum
        // of its local header.
        if (d >= 0 && ReadAt(*FCompressedStream, d, raw, want) == want) {
          TQBZipDataDescriptor desc;
          desc.Read(raw, item.bHugeFile);
          cd.crc32 = desc.crc32;
          if (item.bHugeFile) {
            item.Zip64ExtInfo->compSize = static_cast<int64_t>(std::min<uint64_t>(desc.compSize, INT64_MAX));
            item.Zip64ExtInfo->uncompSize = static_cast<int64_t>(std::min<uint64_t>(desc.unCompSize, INT64_MAX));
            // The markers make SaveExtraFields write the 64-bit sizes just stored; without them
            // the sizes would be left out of the new directory.
            cd.compSize = cd.unCompSize = Zip64Marker32;
          } else {
            cd.compSize = static_cast<uint32_t>(desc.compSize);
            cd.unCompSize = static_cast<uint32_t>(desc.unCompSize);
          }
          // A descriptor right after data of the size it gives ends the item.
          if (AddSizes(at, item.CompressedSize()) == d) next = d + static_cast<int64_t>(want);
        }
      }
      CDir.AppendItem(std::move(item));
      p = FindLocalFileHeader(next);
      continue;
    }
    p = FindLocalFileHeader(p + 4);
  }
  // No directory was read, so its offset is put at the archive's end, behind the local headers.
  CentralDirOffset = size;
}

// Decides whether a signature found in front of the directory is the first item's header. Needs at
// least one item in CDir, which CalculateStubSize checks before calling.
bool TQBDirManager::CheckFile(int64_t position) const {
  uint8_t raw[TQBZipFileHeader::Size];
  if (ReadAt(*FCompressedStream, position, raw, sizeof raw) != sizeof raw) return false;
  TQBZipFileHeader h;
  h.Read(raw);
  if (h.signature != ZipFileHeaderSignature) return false;
  if (ArchiveSize() - position - TQBZipFileHeader::Size < h.nameLength) return false;
  // At position 0 there can be no stub in front, so signature and name length are enough.
  // Elsewhere the fields must equal the first item's, because a stub may contain the signature
  // bytes by chance.
  if (position == 0) return true;
  const TQBZipCentralDir& cd = CDir[0].CentralDir;
  return h.crc32 == cd.crc32 && h.versionNeeded == cd.extractVersion && h.method == cd.compMethod &&
         h.lastModTime == cd.lastModTime && h.lastModDate == cd.lastModDate && h.compSize == cd.compSize &&
         h.unCompSize == cd.unCompSize;
}

void TQBDirManager::CalculateStubSize(int64_t endPosition) {
  // With no items, everything in front of the end records counts as stub.
  if (CDir.Count() == 0) {
    StubSize = endPosition;
    return;
  }
  int64_t p = CDir[0].LocalHeaderOffset();
  // Starts at the first item's recorded offset. With a 500-byte stub and a recorded offset of 0
  // the search runs from 0 to the header at 500; if 500 is already recorded, it matches at once.
  // Both give StubSize 500. Without a match StubSize keeps the 0 set by LoadDir.
  while ((p = FindSignature(p, ZipFileHeaderSignature, CentralDirOffset)) >= 0) {
    if (CheckFile(p)) {
      StubSize = p;
      return;
    }
    ++p;
  }
}

// Judged by the first item that has data: with a 500-byte stub an offset of 0 still has to be
// moved, one of 500 does not. When no item has data, the offsets are left alone.
bool TQBDirManager::IsStubOffsetApplied() const {
  for (int i = 0; i < CDir.Count(); ++i)
    if (CDir[i].CentralDir.compSize != 0) return CDir[i].LocalHeaderOffset() >= StubSize;
  return true;
}

void TQBDirManager::ApplyStubOffset() {
  // Every local header moved by the stub, a folder's as well; offsets that
  // then need 64 bits go into the Zip64 field.
  for (int i = 0; i < CDir.Count(); ++i) {
    // Must run once per load, because a second pass would add the stub again; LoadDir asks
    // IsStubOffsetApplied first.
    TDirItem& item = CDir[i];
    item.SetLocalHeaderOffset(AddSizes(item.LocalHeaderOffset(), StubSize));
  }
}

// Looks at the first item only, so an archive whose later items alone are encrypted answers false.
bool TQBDirManager::IsEncrypted() const { return CDir.Count() > 0 && (CDir[0].CentralDir.genPurposeFlag & 1); }

// A first item that does not start at 0 means that something lies in front of it.
bool TQBDirManager::IsSFXArchive() const { return CDir.Count() > 0 && CDir[0].CentralDir.relOffsetLH != 0; }

// Builds the Zip64 field anew from the markers in the entry, in the order ReadExtraFields expects.
// With all four marked its data takes 8 + 8 + 8 + 4 = 28 bytes, and 32 with id and length. Old
// Zip64 blocks are skipped below, or the field would appear twice.
std::vector<uint8_t> TQBDirManager::SaveExtraFields(const TDirItem& item) const {
  const TQBZipCentralDir& cd = item.CentralDir;
  std::vector<uint8_t> zip64;
  auto put64 = [&](int64_t v) {
    uint8_t b[8];
    PutLE64(b, static_cast<uint64_t>(v));
    zip64.insert(zip64.end(), b, b + 8);
  };
  if (cd.unCompSize == Zip64Marker32) put64(item.Zip64ExtInfo->uncompSize);
  if (cd.compSize == Zip64Marker32) put64(item.Zip64ExtInfo->compSize);
  if (cd.relOffsetLH == Zip64Marker32) put64(item.Zip64ExtInfo->relOffsetLH);
  if (cd.diskNumberStart == Zip64Marker16) {
    uint8_t b[4];
    PutLE32(b, item.Zip64ExtInfo->diskNumberStart);
    zip64.insert(zip64.end(), b, b + 4);
  }
  std::vector<uint8_t> out;
  auto putField = [&](uint16_t id, const std::vector<uint8_t>& data) {
    uint8_t h[4];
    PutLE16(h, id);
    PutLE16(h + 2, static_cast<uint16_t>(data.size()));
    out.insert(out.end(), h, h + 4);
    out.insert(out.end(), data.begin(), data.end());
  };
  if (!zip64.empty()) putField(Zip64ExtraFieldHeaderID, zip64);
  for (const TQBExtraFieldDataBlock& block : *item.ExtraFields)
    if (block.headerID != Zip64ExtraFieldHeaderID) putField(block.headerID, block.data);
  return out;
}

// Without recreateCDirEnd the new directory replaces the old one at the end of the archive;
// otherwise it is appended behind whatever is there. A stream passed in stays the current one
// after the call.
void TQBDirManager::SaveDir(bool recreateCDirEnd, TStream* stream) {
  if (stream) FCompressedStream = stream;
  int64_t start = -1;
  if (!recreateCDirEnd) {
    // Read into a separate record because CentralDirEnd still holds the size of the loaded
    // directory, needed below to find its start.
    TQBZipCentralDirEnd old;
    int64_t position;
    std::string comment;
    if (GetCentralDirEnd(old, position, comment)) {
      // The old directory ends where its end records begin: before the
      // Zip64 end record and locator when they are there.
      int64_t endAt = position;
      int64_t size = CentralDirEnd.centralDirSize;
      uint8_t locator[4];
      if (position >= TQBZip64CentralDirEndLocator::Size + TQBZip64CentralDirEnd::Size &&
          ReadAt(*FCompressedStream, position - TQBZip64CentralDirEndLocator::Size, locator, 4) == 4 &&
          GetLE32(locator) == Zip64CentralDirEndLocatorSignature) {
        endAt -= TQBZip64CentralDirEndLocator::Size + TQBZip64CentralDirEnd::Size;
        size = static_cast<int64_t>(Zip64CentralDirEnd.centralDirSize);
      }
      // An end record at 1000 and a 300-byte directory give 700. With Zip64 records, 76 bytes
      // together, the directory ends at 924 and starts at 624.
      start = endAt - size;
    }
  }
  // If no old directory was found, or the computed start lies outside the archive, writing begins
  // at the end and no existing bytes are cut off.
  if (start < 0 || start > ArchiveSize()) start = ArchiveSize();
  // Cutting first keeps remains of a longer old directory from ending up behind the new end
  // record.
  FCompressedStream->SetSize(start);
  FCompressedStream->Seek(start, soFromBeginning);
  // A negative volume number is written as volume 0.
  int32_t volume = std::max(FArc->VolumeNumberInfo().VolumeNumber(), 0);
  uint16_t volume16 = volume > 0xFFFE ? Zip64Marker16 : static_cast<uint16_t>(volume);
  CentralDirEnd.startDiskNumber = volume16;
  // Entries are written in blocks of about 1 MiB, not one by one.
  std::vector<uint8_t> out;
  auto flush = [&] {
    FArc->WriteBufferToStream(*FCompressedStream, out.data(), static_cast<int64_t>(out.size()));
    out.clear();
  };
  for (int i = 0; i < CDir.Count(); ++i) {
    TDirItem& item = CDir[i];
    TQBZipCentralDir& cd = item.CentralDir;
    std::string stored;
    if (PatchFileNameForWrite(item.Name, stored)) {
      cd.genPurposeFlag |= 0x0800;
      // unzip reads the name of an entry made on MS-DOS in an OEM code
      // page, whatever the UTF-8 flag says; made on Unix, the name is read
      // as the bytes it is, in every locale.
      item.UseUnixHost();
    }
    // The lengths in the fixed part are capped at 65535, and the inserts below copy exactly that
    // many bytes. They have to agree, or a reader would look for the next entry in the wrong
    // place. All three are set before cd.Write, which stores them.
    cd.nameLength = static_cast<uint16_t>(std::min<std::size_t>(stored.size(), 0xFFFF));
    std::vector<uint8_t> extra = SaveExtraFields(item);
    cd.extraLength = static_cast<uint16_t>(std::min<std::size_t>(extra.size(), 0xFFFF));
    cd.commentLength = static_cast<uint16_t>(std::min<std::size_t>(item.Comment.size(), 0xFFFF));
    std::size_t at = out.size();
    out.resize(at + TQBZipCentralDir::Size);
    cd.Write(out.data() + at);
    out.insert(out.end(), stored.begin(), stored.begin() + cd.nameLength);
    out.insert(out.end(), extra.begin(), extra.begin() + cd.extraLength);
    out.insert(out.end(), item.Comment.begin(), item.Comment.begin() + cd.commentLength);
    if (out.size() >= 1048576) flush();
  }
  if (!out.empty()) flush();
  // Taken after the last flush, so the difference from start is the full directory size.
  int64_t position = FCompressedStream->Position();
  int64_t size = position - start;
  uint64_t count = static_cast<uint64_t>(CDir.Count());
  // Values too large for the short record become markers: 65534 entries are written as they are,
  // 65535 and more as the marker.
  CentralDirEnd.signature = ZipCentralDirEndSignature;
  CentralDirEnd.entriesOnDisk = CentralDirEnd.entriesCentralDir =
      count > 0xFFFE ? Zip64Marker16 : static_cast<uint16_t>(count);
  CentralDirEnd.centralDirSize = size >= int64_t{Zip64Marker32} ? Zip64Marker32 : static_cast<uint32_t>(size);
  CentralDirEnd.offsetStartDir = start >= int64_t{Zip64Marker32} ? Zip64Marker32 : static_cast<uint32_t>(start);
  CentralDirEnd.commentLength = static_cast<uint16_t>(std::min<std::size_t>(ArchiveComment.size(), 0xFFFF));
  CentralDirEnd.diskNumber = volume16;
  CentralDirOffset = start;
  // The position is start plus size, so if either was marked above, this condition holds and the
  // real values are written. The count limit matches the marker in the same way.
  if (position >= int64_t{Zip64Marker32} || count >= 0xFFFF) {
    TQBZip64CentralDirEnd& z = Zip64CentralDirEnd;
    z = TQBZip64CentralDirEnd();
    z.signature = Zip64CentralDirEndSignature;
    z.diskNumber = z.startDiskNumber = static_cast<uint32_t>(volume);
    z.entriesOnDisk = z.entriesCentralDir = count;
    z.centralDirSize = static_cast<uint64_t>(size);
    z.offsetStartDir = static_cast<uint64_t>(start);
    TQBZip64CentralDirEndLocator& l = Zip64CentralDirEndLocator;
    l.signature = Zip64CentralDirEndLocatorSignature;
    l.startDiskNumber = static_cast<uint32_t>(volume);
    // This is where the Zip64 end record is about to be written. The locator goes directly behind
    // it and the end record behind that, the adjacency on which LoadDir and this method base their
    // arithmetic.
    l.offsetStartDirEnd = static_cast<uint64_t>(position);
    // Volumes count from 0, so volume 2 means three in all.
    l.totalNumberOfDisks = volume <= 0 ? 1 : static_cast<uint32_t>(volume) + 1;
    uint8_t records[TQBZip64CentralDirEnd::Size + TQBZip64CentralDirEndLocator::Size];
    z.Write(records);
    l.Write(records + TQBZip64CentralDirEnd::Size);
    FArc->WriteBufferToStream(*FCompressedStream, records, sizeof records);
    FZip64 = true;
  }
  uint8_t end[TQBZipCentralDirEnd::Size];
  CentralDirEnd.Write(end);
  FArc->WriteBufferToStream(*FCompressedStream, end, sizeof end);
  // Writes the capped length stored in the end record, not the full comment, so that the two
  // agree.
  FArc->WriteBufferToStream(*FCompressedStream, ArchiveComment.data(), CentralDirEnd.commentLength);
}
