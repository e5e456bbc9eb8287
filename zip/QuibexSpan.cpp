// Multi-volume archives: naming, opening and detecting volumes, reading
// across them (see zip/QBSpan.h).
#include <sys/statvfs.h>

#include <cstdio>
#include <mutex>

#include "platform/os/FileStream.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Process.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Paths.h"
#include "zip/QBConst.h"
#include "zip/QBDirManager.h"
#include "zip/QBErrorCodes.h"
#include "zip/QBExcept.h"
#include "zip/QBSpan.h"
#include "zip/QBStrFunc.h"
#include "zip/Quibex.h"

using namespace zip;

namespace {

// Low VolumeShift bits set. A position in TQBVolumeStream is one number with the volume above
// those bits and the offset within the volume in them; Seek takes it apart with this mask, and
// Encode puts it together.
constexpr int64_t kOffsetMask = (int64_t{1} << TQBVolumeStream::VolumeShift) - 1;

// Guards both hooks below. It is held only while a hook is stored or copied, so a hook runs
// unlocked and may itself call the setters without a deadlock.
std::mutex probeMutex;
std::function<int64_t(const std::string&)> freeSpaceProbe;
std::function<bool(const std::string&, const std::string&)> volumeLabeller;

// Free bytes on the drive that holds `path`, or -1 when statvfs fails.
int64_t StatvfsFree(const std::string& path) {
  std::string folder = path;
  // A file yet to be created is judged by its folder.
  while (!folder.empty() && !::DirectoryExists(folder) && !::FileExists(folder)) {
    std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(folder));
    // A path that is its own parent would keep the loop going for ever.
    if (parent == folder) break;
    folder = parent;
  }
  struct statvfs s;
  // A bare file name has no folder part and ends up empty here, which means the current directory.
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &s) != 0) return -1;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 give 4096000 bytes.
  return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
}

}  // namespace

namespace zip {

// An empty function brings back the statvfs default.
void SetFreeSpaceProbe(std::function<int64_t(const std::string&)> probe) {
  std::lock_guard<std::mutex> lock(probeMutex);
  freeSpaceProbe = std::move(probe);
}

void SetVolumeLabeller(std::function<bool(const std::string&, const std::string&)> labeller) {
  std::lock_guard<std::mutex> lock(probeMutex);
  volumeLabeller = std::move(labeller);
}

bool LabelVolume(const std::string& path, const std::string& label) {
  std::function<bool(const std::string&, const std::string&)> labeller;
  {
    std::lock_guard<std::mutex> lock(probeMutex);
    labeller = volumeLabeller;
  }
  if (labeller) return labeller(path, label);
  // The device mounted under the file's folder, labelled by dosfstools.
  std::string device;
  if (os::RunProcess("findmnt", {"-n", "-o", "SOURCE", "--target", ExtractFilePath(path)}, device, 5000) != 0)
    return false;
  while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
  // Mounts without a device, such as tmpfs, give a source that is no path; there is nothing to
  // label.
  if (device.empty() || device[0] != '/') return false;
  std::string output;
  return os::RunProcess("fatlabel", {device, label}, output, 10000) == 0;
}

}  // namespace zip

int64_t TQBBaseArchiver::GetFreeDriveSpace(const std::string& fileName) {
  std::function<int64_t(const std::string&)> probe;
  {
    std::lock_guard<std::mutex> lock(probeMutex);
    probe = freeSpaceProbe;
  }
  return probe ? probe(fileName) : StatvfsFree(fileName);
}

// Disk numbers above 0xFFFE do not fit the 16-bit field: WriteVolumes stores the marker there and
// the real number in the Zip64 data, so volume 70000 is read from Zip64ExtInfo and volume 3
// straight from the entry.
int ItemStartVolume(const TDirItem& item) {
  return item.CentralDir.diskNumberStart == Zip64Marker16 ? static_cast<int>(item.Zip64ExtInfo->diskNumberStart)
                                                          : item.CentralDir.diskNumberStart;
}

// `volumeNumber` counts from 0 and names from 1. For a split "a.zip", volume 0 is "a.z01" and
// volume 9 "a.z10", or "a_001.zip" and "a_010.zip" with AdvancedNaming. The last volume gets no
// special name here; WriteVolumes renames it to FileName.
std::string TQBBaseArchiver::MakeDefaultVolumeName(int volumeNumber, bool checkIfFileExists) {
  if (FSpanningMode == smNone || volumeNumber < 0) return FileName;
  std::string folder = ExtractFilePath(FileName);
  std::string ext = ExtractFileExt(FileName);
  std::string base = ExtractFileName(FileName);
  base = base.substr(0, base.size() - ext.size());
  bool sfx = IsSFXArchive(FileName) || !SFXStub.empty() || (dm_ && dm_->StubSize > 0);
  char number[16];
  auto advanced = [&] {
    std::snprintf(number, sizeof number, "_%.3u", static_cast<unsigned>(volumeNumber + 1));
    return folder + base + number + (sfx ? std::string(".exe") : ext);
  };
  // The part's extension takes the case of the archive's, as peers look for
  // "a.z01" beside "a.zip" and "a.Z01" beside "a.ZIP".
  bool lower = !ext.empty() && QBLowerCase(ext) == ext;
  auto plain = [&](bool lowerCase) {
    // Disks of a spanned set all carry the same file name, so the number plays no part.
    if (FSpanningMode == smSpanning) return sfx ? folder + base + ".exe" : FileName;
    // The stub lies at the start of the first volume, so that part is the one to run.
    if (volumeNumber == 0 && sfx) return folder + base + ".exe";
    std::snprintf(number, sizeof number, "%s%.2d", lowerCase ? ".z" : ".Z", volumeNumber + 1);
    return folder + base + number;
  };
  std::string first = SpanningOptions.AdvancedNaming ? advanced() : plain(lower);
  // The result may thus follow the naming scheme that is not set. When no candidate exists either,
  // the preferred name is returned, so callers still have to check for the file.
  if (checkIfFileExists && !::FileExists(first)) {
    // Other tools may have named the parts in the other case.
    for (const std::string& other : {plain(!lower), SpanningOptions.AdvancedNaming ? plain(lower) : advanced()})
      if (::FileExists(other)) return other;
  }
  return first;
}

void TQBBaseArchiver::OpenVolume(const TQBVolumeNumberInfo& volume) {
  if (FSpanningMode == smNone || IsCustomStream) {
    // Without volumes the one file is every volume.
    if (!FCompressedStream) {
      ownedStream_ = std::make_unique<TFileStream>(FileName, FileOpenMode);
      FCompressedStream = ownedStream_.get();
      VolumeFileName = FileName;
    }
    if (volume.VolumeNumber() >= 0) FVolumeNumberInfo.SetVolumeNumber(volume.VolumeNumber());
    return;
  }
  const int last = FVolumeNumberInfo.LastVolumeNumber();
  const int wanted = volume.Kind() == vnkLast ? last : volume.VolumeNumber();
  // The open volume keeps its stream and its position; callers that need a certain place seek
  // afterwards.
  if (FCompressedStream && wanted == FVolumeNumberInfo.VolumeNumber()) return;
  for (;;) {
    std::string name = FileName;
    bool cancel = false;
    // Volume 0 is tested first, so an archive whose first volume is also its last raises the
    // first-volume request.
    if (wanted == 0)
      DoOnRequestFirstVolume(name, cancel);
    else if (wanted == last)
      DoOnRequestLastVolume(name, cancel);
    else
      DoOnRequestMiddleVolume(wanted, name, cancel);
    if (cancel) throw EQBException(QBNativeVolumeCancelled, this);
    if (!name.empty() && ::FileExists(name)) {
      ReplaceVolumeStream(std::make_unique<TFileStream>(name, FileOpenMode), name);
      break;
    }
    // A split part that is not there will not appear; a disk may still be
    // inserted.
    if (FSpanningMode != smSpanning) throw EQBException(QBNativeVolumeCancelled, this);
  }
  // Set only once the stream is open, so a cancelled request leaves the number matching the volume
  // still in use.
  FVolumeNumberInfo.SetVolumeNumber(wanted);
}

std::unique_ptr<TStream> TQBBaseArchiver::RequestBlankVolume(int number, std::string& name) {
  TQBVolumeNumberInfo volume;
  if (number == 0)
    volume.SetFirstVolume(true);
  else
    volume.SetVolumeNumber(number);
  const int64_t limit = SpanningOptions.GetVolumeSize(volume);
  for (;;) {
    bool cancel = false;
    DoOnRequestBlankVolume(number, name, cancel);
    if (cancel) throw EQBException(QBNativeVolumeCancelled, this);
    int64_t free = GetFreeDriveSpace(name);
    // A negative limit means none. A split part may start on a drive with less room than its
    // limit, as WriteVolumes also stops at the drive's free space; a spanned disk must hold a full
    // volume. With a limit of 1000000 and 700000 free, splitting goes on and spanning reports a
    // full disk.
    if (free > 65536 && (limit < 0 || FSpanningMode == smSplitting || free >= limit)) break;
    DoOnDiskFull(number, name, cancel);
    if (cancel) throw EQBException(QBNativeVolumeCancelled, this);
  }
  auto stream = std::make_unique<TFileStream>(name, fmCreate);
  if (FSpanningMode == smSpanning) {
    char label[24];
    std::snprintf(label, sizeof label, "pkback# %.3d", number + 1);
    LabelVolume(name, label);  // best effort: an unlabelled disk still reads
  }
  return stream;
}

// Takes ownership and destroys the previous stream. The directory manager keeps a raw pointer to
// the same stream, so it must be changed along with the archiver's or it would dangle.
void TQBBaseArchiver::ReplaceVolumeStream(std::unique_ptr<TStream> stream, const std::string& name) {
  ownedStream_ = std::move(stream);
  FCompressedStream = ownedStream_.get();
  VolumeFileName = name;
  if (dm_) dm_->FCompressedStream = FCompressedStream;
}

void TQBBaseArchiver::DetectSpanning() {
  const TQBZipCentralDirEnd& end = dm_->CentralDirEnd;
  FSpanningMode = smNone;
  if (end.signature != ZipCentralDirEndSignature) {
    // No end record: a spanned archive's disk that is not the last.
    if (IsRemovableDrive(FileName)) FSpanningMode = smSpanning;
    return;
  }
  if (end.diskNumber == 0) return;
  // Must be set before partExists runs: under smNone MakeDefaultVolumeName returns just FileName.
  FSpanningMode = smSplitting;
  // The part before the last, in the current naming (either case).
  auto partExists = [&] {
    std::string name = MakeDefaultVolumeName(end.diskNumber - 1, true);
    // The comparison rejects a part found under the other naming scheme. With diskNumber 2, plain
    // naming and "a_002.zip" on disk, the lookup returns that file, but it differs from "a.z02";
    // the switch of AdvancedNaming below then makes it match.
    return ::FileExists(name) && QBLowerCase(name) == QBLowerCase(MakeDefaultVolumeName(end.diskNumber - 1, false));
  };
  if (partExists()) return;
  SpanningOptions.AdvancedNaming = !SpanningOptions.AdvancedNaming;
  if (partExists()) return;
  // Neither scheme found a part, so the caller's setting is restored.
  SpanningOptions.AdvancedNaming = !SpanningOptions.AdvancedNaming;
  FSpanningMode = IsSFXArchive(FileName) ? smNone : smSpanning;
}

// Reads on across volume ends: with 60 bytes left and 100 wanted, 60 come from this volume and 40
// from the next. The count falls short only when the last volume runs out.
int64_t TQBVolumeStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    int64_t n = arc_.FCompressedStream->Read(static_cast<uint8_t*>(buffer) + done, count - done);
    if (n > 0) {
      done += n;
      continue;
    }
    int volume = arc_.FVolumeNumberInfo.VolumeNumber();
    if (volume >= arc_.FVolumeNumberInfo.LastVolumeNumber()) break;
    TQBVolumeNumberInfo next;
    next.SetVolumeNumber(volume + 1);
    arc_.OpenVolume(next);
    arc_.FCompressedStream->Seek(0, soFromBeginning);
  }
  return done;
}

int64_t TQBVolumeStream::Write(const void*, int64_t) { throw EWriteError("The volumes of an archive are read only"); }

void TQBVolumeStream::SetSize(int64_t) { throw EWriteError("The volumes of an archive are read only"); }

// From the beginning, `offset` is a packed position; from the current place it is a plain byte
// distance. The position lives in the archiver's open stream and volume number, so whatever moves
// those moves this stream too.
int64_t TQBVolumeStream::Seek(int64_t offset, TSeekOrigin origin) {
  int volume = arc_.FVolumeNumberInfo.VolumeNumber();
  int64_t within = arc_.FCompressedStream->Position();
  if (origin == soFromBeginning) {
    volume = static_cast<int>(offset >> VolumeShift);
    within = offset & kOffsetMask;
  } else if (origin == soFromCurrent) {
    within += offset;
  } else {
    throw EReadError("The end of a multi-volume archive is unknown");
  }
  // A relative move back does not cross into the previous volume.
  if (within < 0) throw EReadError("Seek before the start of a volume");
  TQBVolumeNumberInfo wanted;
  wanted.SetVolumeNumber(volume);
  arc_.OpenVolume(wanted);
  // An offset past the volume's end goes on in the next volumes.
  for (int64_t size; within > (size = arc_.FCompressedStream->Size()) &&
                     volume < arc_.FVolumeNumberInfo.LastVolumeNumber();) {
    // With volumes of 100 bytes, offset 250 in volume 0 becomes 150 in volume 1, then 50 in volume
    // 2. An offset equal to the size stays at the volume's end, and the next Read steps over.
    within -= size;
    wanted.SetVolumeNumber(++volume);
    arc_.OpenVolume(wanted);
  }
  arc_.FCompressedStream->Seek(within, soFromBeginning);
  // Packed again, so the result can be handed back to Seek with soFromBeginning.
  return Encode(volume, within);
}
