// Writing a multi-volume archive. The archive is first built whole in its
// staging file (the commit's usual path); closing lays it out on the
// volumes: any stub, then per item its local header (kept whole on one
// volume) and its data (split wherever a volume is full), then the central
// directory (each entry whole on one volume) and the end records (together
// on the last volume). Each item's disk number and offset, and the end
// record's volume fields, name the volumes. A volume is full at its size
// limit (SpanningOptions) or when its drive is. The last volume takes the
// archive's own name. Split archives carry no split signature: the
// recorded offsets say where the first local header is.
#include <algorithm>
#include <numeric>

#include "platform/os/FileIO.h"
#include "platform/os/FileStream.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"
#include "zip/QBConst.h"
#include "zip/QBDirManager.h"
#include "zip/QBErrorCodes.h"
#include "zip/QBExcept.h"
#include "zip/QBSpan.h"
#include "zip/Quibex.h"

using namespace zip;

namespace {

constexpr int64_t kCopyBlock = 1000000;

void ReadExactly(TStream& from, int64_t at, uint8_t* data, int64_t count, const TComponent* arc) {
  from.Seek(at, soFromBeginning);
  for (int64_t done = 0; done < count;) {
    int64_t n = from.Read(data + done, count - done);
    if (n <= 0) throw EQBException(QBNativeArchiveUnreadable, arc);
    done += n;
  }
}

}  // namespace

void TQBBaseArchiver::WriteVolumes() {
  TStream& staging = *FCompressedStream;
  TQBDirArray& dir = dm_->CDir;
  std::vector<std::string> created;
  std::unique_ptr<TStream> out;
  std::string name;
  int volume = -1;
  int64_t written = 0, limit = -1;
  // The drive's free space when the volume was begun: asked once a volume,
  // since this run is what fills it (a statvfs at every write cost as much
  // as the write of a directory entry).
  int64_t driveFree = INT64_MAX;

  auto nextVolume = [&] {
    if (out) {
      if (auto* file = dynamic_cast<TFileStream*>(out.get())) {
        if (FSpanningMode == smSpanning || Options.FlushBuffers) file->Handle().Sync();
        file->Handle().Close();
      }
      out.reset();
    }
    ++volume;
    out = RequestBlankVolume(volume, name);
    created.push_back(name);
    written = 0;
    TQBVolumeNumberInfo info;
    if (volume == 0)
      info.SetFirstVolume(true);
    else
      info.SetVolumeNumber(volume);
    limit = SpanningOptions.GetVolumeSize(info);
    FVolumeNumberInfo.SetVolumeNumber(volume);
    driveFree = GetFreeDriveSpace(name);
    if (driveFree < 0) driveFree = INT64_MAX;
  };
  // Bytes the open volume still takes: its limit and its drive's space.
  auto room = [&] {
    int64_t r = driveFree == INT64_MAX ? INT64_MAX : driveFree - written;
    if (limit >= 0) r = std::min(r, limit - written);
    return std::max<int64_t>(r, 0);
  };
  // Writes `count` bytes; `whole` keeps them on one volume.
  auto write = [&](const uint8_t* data, int64_t count, bool whole) {
    while (count > 0) {
      int64_t r = room();
      if (whole ? r < count : r == 0) {
        // Nothing fits even on a fresh volume: the limit is too small.
        if (written == 0) throw EQBException(QBNativeWriteToStream, this);
        nextVolume();
        continue;
      }
      int64_t n = whole ? count : std::min(r, count);
      WriteBufferToStream(*out, data, n);
      written += n;
      data += n;
      count -= n;
    }
  };
  auto copy = [&](int64_t at, int64_t count) {
    std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min(kCopyBlock, std::max<int64_t>(count, 1))));
    for (int64_t done = 0; done < count;) {
      int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(buffer.size()));
      ReadExactly(staging, at + done, buffer.data(), n, this);
      write(buffer.data(), n, false);
      done += n;
    }
  };

  try {
    nextVolume();
    std::vector<int> order(static_cast<std::size_t>(dir.Count()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return dir[a].LocalHeaderOffset() < dir[b].LocalHeaderOffset(); });
    const int64_t dataEnd = dm_->CentralDirOffset;
    int64_t firstHeader = order.empty() ? dataEnd : dir[order[0]].LocalHeaderOffset();
    if (firstHeader > 0) {
      // A self-extractor's stub must fit the first volume.
      if (room() < firstHeader) throw EQBException(QBNativeStubDoesNotFitVolume, this);
      copy(0, firstHeader);
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
      TDirItem& item = dir[order[k]];
      int64_t at = item.LocalHeaderOffset();
      int64_t end = k + 1 < order.size() ? dir[order[k + 1]].LocalHeaderOffset() : dataEnd;
      uint8_t raw[TQBZipFileHeader::Size];
      ReadExactly(staging, at, raw, sizeof raw, this);
      TQBZipFileHeader local;
      local.Read(raw);
      std::vector<uint8_t> header(TQBZipFileHeader::Size + local.nameLength + local.extraLength);
      ReadExactly(staging, at, header.data(), static_cast<int64_t>(header.size()), this);
      write(header.data(), static_cast<int64_t>(header.size()), true);
      // The header is where the item starts.
      item.SetLocalHeaderOffset(written - static_cast<int64_t>(header.size()));
      if (volume > 0xFFFE) {
        item.CentralDir.diskNumberStart = Zip64Marker16;
        item.Zip64ExtInfo->diskNumberStart = static_cast<uint32_t>(volume);
        item.bHugeFile = true;
      } else {
        item.CentralDir.diskNumberStart = static_cast<uint16_t>(volume);
      }
      copy(at + static_cast<int64_t>(header.size()), end - at - static_cast<int64_t>(header.size()));
    }

    // The entries, as the directory manager writes them.
    TMemoryStream entries;
    TStream* own = dm_->FCompressedStream;
    dm_->SaveDir(true, &entries);
    dm_->FCompressedStream = own;
    const uint8_t* p = entries.Memory();
    int64_t dirSize = static_cast<int64_t>(dm_->CentralDirEnd.centralDirSize == Zip64Marker32
                                               ? dm_->Zip64CentralDirEnd.centralDirSize
                                               : dm_->CentralDirEnd.centralDirSize);
    int startVolume = volume, lastEntryVolume = volume;
    int64_t dirStart = written;
    uint64_t onLastVolume = 0;
    for (int64_t pos = 0; pos < dirSize;) {
      TQBZipCentralDir cd;
      cd.Read(p + pos);
      int64_t size = TQBZipCentralDir::Size + cd.nameLength + cd.extraLength + cd.commentLength;
      write(p + pos, size, true);
      if (pos == 0) {
        startVolume = volume;
        dirStart = written - size;
      }
      if (volume != lastEntryVolume) onLastVolume = 0;
      lastEntryVolume = volume;
      ++onLastVolume;
      pos += size;
    }

    // The end records, together on the last volume.
    const uint64_t count = static_cast<uint64_t>(dir.Count());
    std::vector<uint8_t> tail;
    bool zip64 = count >= 0xFFFF || dirStart >= int64_t{Zip64Marker32} || dirSize >= int64_t{Zip64Marker32} ||
                 volume >= 0xFFFF;
    auto endRecords = [&] {
      tail.clear();
      const int64_t position = written;
      if (zip64) {
        TQBZip64CentralDirEnd z;
        z.signature = Zip64CentralDirEndSignature;
        z.diskNumber = static_cast<uint32_t>(volume);
        z.startDiskNumber = static_cast<uint32_t>(startVolume);
        z.entriesOnDisk = volume == lastEntryVolume ? onLastVolume : 0;
        z.entriesCentralDir = count;
        z.centralDirSize = static_cast<uint64_t>(dirSize);
        z.offsetStartDir = static_cast<uint64_t>(dirStart);
        TQBZip64CentralDirEndLocator l;
        l.signature = Zip64CentralDirEndLocatorSignature;
        l.startDiskNumber = static_cast<uint32_t>(volume);
        l.offsetStartDirEnd = static_cast<uint64_t>(position);
        l.totalNumberOfDisks = static_cast<uint32_t>(volume) + 1;
        tail.resize(TQBZip64CentralDirEnd::Size + TQBZip64CentralDirEndLocator::Size);
        z.Write(tail.data());
        l.Write(tail.data() + TQBZip64CentralDirEnd::Size);
      }
      TQBZipCentralDirEnd e;
      e.signature = ZipCentralDirEndSignature;
      e.diskNumber = volume > 0xFFFE ? Zip64Marker16 : static_cast<uint16_t>(volume);
      e.startDiskNumber = startVolume > 0xFFFE ? Zip64Marker16 : static_cast<uint16_t>(startVolume);
      uint64_t onDisk = volume == lastEntryVolume ? onLastVolume : 0;
      e.entriesOnDisk = onDisk > 0xFFFE ? Zip64Marker16 : static_cast<uint16_t>(onDisk);
      e.entriesCentralDir = count > 0xFFFE ? Zip64Marker16 : static_cast<uint16_t>(count);
      e.centralDirSize = dirSize >= int64_t{Zip64Marker32} ? Zip64Marker32 : static_cast<uint32_t>(dirSize);
      e.offsetStartDir = dirStart >= int64_t{Zip64Marker32} ? Zip64Marker32 : static_cast<uint32_t>(dirStart);
      e.commentLength = static_cast<uint16_t>(std::min<std::size_t>(dm_->ArchiveComment.size(), 0xFFFF));
      std::size_t at = tail.size();
      tail.resize(at + TQBZipCentralDirEnd::Size);
      e.Write(tail.data() + at);
      tail.insert(tail.end(), dm_->ArchiveComment.begin(), dm_->ArchiveComment.begin() + e.commentLength);
    };
    endRecords();
    if (room() < static_cast<int64_t>(tail.size())) {
      // The records move to a fresh volume, which holds no entry.
      nextVolume();
      endRecords();
    }
    write(tail.data(), static_cast<int64_t>(tail.size()), true);
    if (auto* file = dynamic_cast<TFileStream*>(out.get())) {
      file->Handle().Sync();
      file->Handle().Close();
    }
    out.reset();
    // The last volume takes the archive's name.
    if (name != FileName) {
      if (int error = os::RenamePath(name, FileName))
        throw EInOutError("Cannot rename \"" + name + "\" to \"" + FileName + "\": " + os::ErrorText(error), error);
      created.back() = FileName;
    }
  } catch (...) {
    // Split parts of a failed run are of no use; disks already taken out
    // are beyond reach.
    out.reset();
    if (FSpanningMode == smSplitting)
      for (const std::string& part : created) os::UnlinkPath(part);
    throw;
  }
}
