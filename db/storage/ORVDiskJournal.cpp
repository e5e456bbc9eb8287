#include "db/storage/ORVDiskJournal.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "db/core/ORVCompression.h"
#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskFile.h"
#include "db/storage/ORVPageFormat.h"
#include "platform/os/File.h"
#include "platform/os/FileIO.h"

namespace {
constexpr char kMagic[8] = {'K', 'V', '5', '8', 'J', 'R', 'N', 'L'};
constexpr std::uint32_t kFormat = 1;
constexpr int kHeaderSize = 48;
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

void TORVDiskJournal::Write(const Image& image, const PageReader& readPage) {
  // Pages go out in batches of about 1 MiB, the CRC running over them.
  constexpr std::size_t kBatchBytes = 1 << 20;
  try {
    OpenForWriting();
    if ((!FPrivate || FContent != Content::Clean) && FFile->Size() != 0) {
      // Leftovers of unknown content: a new journal is not written over them.
      FFile->SetSize(0);
      FFile->DataSync();
    }
    FContent = Content::Ours;
    const std::size_t n = image.PageNumbers.size();
    const std::size_t entrySize = 4 + std::size_t{image.PageSize};
    const std::size_t total = kHeaderSize + image.Preamble.size() + n * entrySize + 4;
    std::vector<std::uint8_t> out(std::min(total, std::max(kBatchBytes, kHeaderSize + image.Preamble.size() + entrySize)));
    std::uint8_t* p = out.data();
    std::memcpy(p, kMagic, 8);
    StoreLE(p + 8, kFormat);
    StoreLE(p + 12, image.PageSize);
    StoreLE(p + 16, image.PreambleOffset);
    StoreLE(p + 24, static_cast<std::int32_t>(image.Preamble.size()));
    StoreLE(p + 28, image.FirstPageOffset);
    StoreLE(p + 36, image.FileSize);
    StoreLE(p + 44, static_cast<std::int32_t>(n));
    std::memcpy(p + kHeaderSize, image.Preamble.data(), image.Preamble.size());
    std::size_t used = kHeaderSize + image.Preamble.size();
    std::int64_t written = 0;
    std::uint32_t crc = 0;
    auto flush = [&] {
      crc = CRC32(crc, out.data(), static_cast<std::uint32_t>(used));
      FFile->WriteAt(written, out.data(), used);
      written += static_cast<std::int64_t>(used);
      used = 0;
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (used + entrySize > out.size()) flush();
      StoreLE(out.data() + used, image.PageNumbers[i]);
      readPage(i, out.data() + used + 4);
      used += entrySize;
    }
    if (used + 4 > out.size()) flush();
    crc = CRC32(crc, out.data(), static_cast<std::uint32_t>(used));
    StoreLE(out.data() + used, crc);
    used += 4;
    FFile->WriteAt(written, out.data(), used);
    written += static_cast<std::int64_t>(used);
    // A longer journal of an earlier commit is cut so the size checks out.
    if (FFile->Size() != written) FFile->SetSize(written);
    FFile->DataSync();
  } catch (const EInOutError& e) {
    throw EORVException(10480, "Cannot write the journal '%s': %s", {FFileName, e.Message()});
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
    throw EORVException(10480, "Cannot write the journal '%s': %s", {FFileName, e.Message()});
  }
  FContent = Content::Clean;
  if (!FPrivate) FFile.reset();
}

bool TORVDiskJournal::ReadHot(Image& image) {
  struct stat st {};
  if (::stat(FFileName.c_str(), &st) != 0 || st.st_size == 0) {
    FContent = Content::Clean;
    return false;
  }
  if (st.st_size < kHeaderSize + 4) return false;
  std::vector<std::uint8_t> in;
  try {
    os::File file(FFileName, os::Access::Read, os::Share::DenyNone);
    // The magic first: an emptied (zeroed) journal is not read whole.
    in.resize(kHeaderSize);
    if (file.ReadAt(0, in.data(), in.size()) != in.size() || std::memcmp(in.data(), kMagic, 8) != 0) return false;
    in.resize(static_cast<std::size_t>(file.Size()));
    in.resize(file.ReadAt(0, in.data(), in.size()));
  } catch (const EInOutError& e) {
    throw EORVException(10481, "Cannot read the journal '%s': %s", {FFileName, e.Message()});
  }
  if (in.size() < kHeaderSize + 4 || std::memcmp(in.data(), kMagic, 8) != 0) return false;
  const std::uint8_t* p = in.data();
  if (LoadLE<std::uint32_t>(p + 8) != kFormat) return false;
  image.PageSize = LoadLE<std::uint32_t>(p + 12);
  image.PreambleOffset = LoadLE<std::int64_t>(p + 16);
  const std::int32_t preambleSize = LoadLE<std::int32_t>(p + 24);
  image.FirstPageOffset = LoadLE<std::int64_t>(p + 28);
  image.FileSize = LoadLE<std::int64_t>(p + 36);
  const std::int32_t n = LoadLE<std::int32_t>(p + 44);
  if (preambleSize < 0 || n < 0 || image.PageSize == 0 || image.PageSize > 65535 || image.PreambleOffset < 0 ||
      image.FirstPageOffset < 0 || image.FileSize < 0)
    return false;
  const std::uint64_t expected = static_cast<std::uint64_t>(kHeaderSize) + static_cast<std::uint64_t>(preambleSize) +
                                 static_cast<std::uint64_t>(n) * (4 + image.PageSize) + 4;
  if (expected != in.size()) return false;
  if (CRC32(0, in.data(), static_cast<std::uint32_t>(in.size() - 4)) != LoadLE<std::uint32_t>(in.data() + in.size() - 4))
    return false;
  p += kHeaderSize;
  image.Preamble.assign(p, p + preambleSize);
  p += preambleSize;
  image.PageNumbers.resize(static_cast<std::size_t>(n));
  image.Pages.resize(static_cast<std::size_t>(n) * image.PageSize);
  for (std::int32_t i = 0; i < n; ++i) {
    image.PageNumbers[static_cast<std::size_t>(i)] = LoadLE<std::int32_t>(p);
    if (image.PageNumbers[static_cast<std::size_t>(i)] < 0) return false;
    std::memcpy(image.Pages.data() + static_cast<std::size_t>(i) * image.PageSize, p + 4, image.PageSize);
    p += 4 + image.PageSize;
  }
  return true;
}

bool TORVDiskJournal::RollBack(TORVDatabaseFile& file) {
  if (FPrivate && FContent == Content::Clean) return false;
  Image image;
  if (!ReadHot(image)) return false;
  if (file.AccessMode() != amReadWrite)
    throw EORVException(10482,
                        "The database file '%s' holds an interrupted commit; open it for writing once to roll it back",
                        {file.FileName()});
  file.WriteBuffer(image.Preamble.data(), image.PreambleOffset, static_cast<std::int64_t>(image.Preamble.size()),
                   10481);
  for (std::size_t i = 0; i < image.PageNumbers.size(); ++i)
    file.WriteBuffer(image.Pages.data() + i * image.PageSize,
                     image.FirstPageOffset + static_cast<std::int64_t>(image.PageNumbers[i]) * image.PageSize,
                     image.PageSize, 10481);
  file.SetSize(image.FileSize);
  file.FlushFileBuffers();
  Invalidate();
  return true;
}

void TORVDiskJournal::RemoveIfNotHot() {
  FFile.reset();
  Image image;
  if ((FPrivate && FContent == Content::Clean) || !ReadHot(image)) os::UnlinkPath(FFileName);
}

void TORVDiskJournal::Remove() {
  FFile.reset();
  FContent = Content::Unknown;
  os::UnlinkPath(FFileName);
}
