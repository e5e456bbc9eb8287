// The item pipeline: an item's source bytes to the item data that follows
// its local header, and back.
//
// Item data of an unencrypted item is the payload: the source bytes (method
// 0) or a raw deflate stream (method 8, RFC 1951: no zlib header, no
// Adler-32 trailer). The writer deflates the source in chunks whose size
// follows the compression mode (1-3: 512 KiB, 0 and 4-6: 1 MiB, 7-9:
// 1.5 MiB) at zlib level = mode, ending every chunk but the last with a
// sync flush and the last with finish, so peers and we read it as one
// stream.
//
// An encrypted item's data wraps the payload (zip/QBItemCrypt.h): PKWARE
// puts a 12-byte header before it, AES the salt and verifier before and a
// 10-byte code after it; the compressed size counts all of it. An item is
// encrypted when it has a password; the archiver's EncryptionMethod picks
// the cipher.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"
#include "zip/QBConst.h"
#include "zip/QBDirManager.h"
#include "zip/QBErrorCodes.h"
#include "zip/QBExcept.h"
#include "zip/QBItemCrypt.h"
#include "zip/QBStrFunc.h"
#include "zip/Quibex.h"

using namespace zip;

namespace {

constexpr std::size_t kInflateChunk = 1048576;

// Reads up to `size` bytes; fewer only at the end of the stream.
std::size_t ReadFully(TStream& stream, uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    int64_t n = stream.Read(data + done, static_cast<int64_t>(size - done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

struct Deflater {
  z_stream z{};
  bool open = false;
  ~Deflater() {
    if (open) deflateEnd(&z);
  }
};

struct Inflater {
  z_stream z{};
  bool open = false;
  ~Inflater() {
    if (open) inflateEnd(&z);
  }
};

// The CRC-32 of the whole stream, which is left at its start.
uint32_t CrcOfStream(TStream& source, std::size_t chunk) {
  std::vector<uint8_t> buffer(chunk);
  uint32_t crc = 0;
  source.Seek(0, soFromBeginning);
  for (std::size_t n; (n = ReadFully(source, buffer.data(), buffer.size())) > 0;)
    crc = static_cast<uint32_t>(::crc32(crc, buffer.data(), static_cast<uInt>(n)));
  source.Seek(0, soFromBeginning);
  return crc;
}

// Replaces the item's AES extra field (or adds one).
void SetAESExtraField(TDirItem& item, TQBExtraFieldDataBlock field) {
  for (TQBExtraFieldDataBlock& block : *item.ExtraFields)
    if (block.headerID == AesExtraFieldHeaderID) {
      block = std::move(field);
      return;
    }
  item.ExtraFields->push_back(std::move(field));
}

}  // namespace

std::size_t InternalGetBlockSize(uint8_t mode) {
  if (mode >= 1 && mode <= 3) return 524288;
  if (mode >= 7 && mode <= 9) return 1572864;
  return 1048576;
}

void GetZlibStreamHeader(uint8_t mode, uint8_t header[2]) {
  static const uint8_t flags[10] = {0xDA, 0x01, 0x01, 0x5E, 0x5E, 0x9C, 0x9C, 0xDA, 0xDA, 0xDA};
  header[0] = 0x78;
  header[1] = mode <= 9 ? flags[mode] : 0;
}

void TQBBaseArchiver::WriteBufferToStream(TStream& stream, const void* buffer, int64_t count) {
  try {
    stream.WriteBuffer(buffer, count);
  } catch (const EInOutError&) {
    throw EQBException(QBNativeWriteToStream, this);
  }
}

bool TQBBaseArchiver::WriteToStreamWithOnDiskFull(TStream& stream, const void* buffer, int64_t count) {
  int64_t position = stream.Position();
  for (;;) {
    try {
      if (stream.Write(buffer, count) == count) return true;
    } catch (const EInOutError& e) {
      if (e.ErrorCode() != ENOSPC && e.ErrorCode() != EDQUOT && e.ErrorCode() != EFBIG) throw;
    }
    bool cancel = false;
    DoOnDiskFull(0, FileName, cancel);
    if (cancel) {
      FProgressCancel = true;
      return false;
    }
    stream.Seek(position, soFromBeginning);
  }
}

bool TQBBaseArchiver::ReportFileProgress(const std::string& name, TQBProcessOperation operation) {
  if (!FProgressEnabled || FProgressCancel) return FProgressCancel;
  bool cancel = false;
  double percent = FProgressMax > 0 ? static_cast<double>(FProgress) * 100.0 / static_cast<double>(FProgressMax) : 0;
  DoOnFileProgress(name, std::min(percent, 100.0), operation, ppProcess, cancel);
  if (!cancel) {
    double overall = FProcessedFilesTotalSize > 0 ? static_cast<double>(AddSizes(FProcessedFilesSize, FProgress)) * 100.0 /
                                                      static_cast<double>(FProcessedFilesTotalSize)
                                                : 0;
    DoOnOverallProgress(std::min(overall, 100.0), operation, ppProcess, cancel);
  }
  if (cancel) FProgressCancel = true;
  return FProgressCancel;
}

bool TQBBaseArchiver::InternalCompressFile(TStream& source, TStream& dest, TDirItem& item) {
  TQBZipCentralDir record = item.CentralDir;
  source.Seek(0, soFromBeginning);
  int64_t sourceSize = source.Size();
  int64_t consumed = 0, written = 0;
  uint32_t crc = 0;
  uint8_t mode = item.CompressionMode;
  std::size_t chunk = InternalGetBlockSize(mode);
  // The method decides the payload's form; a stored item is never deflated
  // whatever its mode says.
  bool deflating = item.CompressionMethod == 8 && sourceSize > 0;
  if (sourceSize == 0) item.CompressionMethod = 0;

  std::unique_ptr<TQBItemCrypt> crypt;
  if (!item.Password.empty()) {
    int aesBits = EncryptionMethod == caPkzipClassic ? 0 : 128 + 64 * (EncryptionMethod - caAES_128);
    // PKWARE's header carries the CRC's top bytes: the source is read
    // once before.
    if (aesBits == 0) crc = CrcOfStream(source, chunk);
    crypt = TQBItemCrypt::ForWriting(item.Password, aesBits, crc, item.CompressionMethod);
    const std::vector<uint8_t>& start = crypt->StartBlock();
    if (!WriteToStreamWithOnDiskFull(dest, start.data(), static_cast<int64_t>(start.size()))) return false;
    written += static_cast<int64_t>(start.size());
  }

  Deflater deflater;
  if (deflating) {
    if (deflateInit2(&deflater.z, mode, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw EQBException(QBNativeCompressorInit, this, {sourceSize, consumed});
    deflater.open = true;
  }
  std::vector<uint8_t> in(static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(chunk), sourceSize)));
  // Sized for the largest chunk this source gives, so small items stay cheap.
  std::vector<uint8_t> out(deflating ? compressBound(static_cast<uLong>(in.size())) + 256 : 0);
  FProgressMax = sourceSize;
  while (consumed < sourceSize) {
    FProgress = consumed;
    if (ReportFileProgress(item.SrcFileName, item.Operation)) break;
    std::size_t n = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(chunk), sourceSize - consumed));
    if (ReadFully(source, in.data(), n) != n) break;
    if (!crypt || crypt->IsAES()) crc = static_cast<uint32_t>(::crc32(crc, in.data(), static_cast<uInt>(n)));
    bool last = consumed + static_cast<int64_t>(n) == sourceSize;
    bool ok = true;
    if (deflating) {
      deflater.z.next_in = in.data();
      deflater.z.avail_in = static_cast<uInt>(n);
      int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
      for (;;) {
        deflater.z.next_out = out.data();
        deflater.z.avail_out = static_cast<uInt>(out.size());
        int result = deflate(&deflater.z, flush);
        if (result < 0 && result != Z_BUF_ERROR) CCheck(result);
        std::size_t produced = out.size() - deflater.z.avail_out;
        if (crypt) crypt->Encrypt(out.data(), produced);
        if (produced > 0 && !WriteToStreamWithOnDiskFull(dest, out.data(), static_cast<int64_t>(produced))) {
          ok = false;
          break;
        }
        written += static_cast<int64_t>(produced);
        if (last ? result == Z_STREAM_END : deflater.z.avail_out != 0) break;
      }
    } else {
      if (crypt) crypt->Encrypt(in.data(), n);
      ok = WriteToStreamWithOnDiskFull(dest, in.data(), static_cast<int64_t>(n));
      if (ok) written += static_cast<int64_t>(n);
    }
    if (!ok) break;
    consumed += static_cast<int64_t>(n);
  }
  FProcessedFilesSize = AddSizes(FProcessedFilesSize, sourceSize);
  if (consumed != sourceSize) {
    if (FProgressCancel) return false;
    throw EQBException(QBNativeCompressorInit, this, {sourceSize, consumed});
  }
  if (crypt) {
    std::vector<uint8_t> end = crypt->EndBlock();
    if (!WriteToStreamWithOnDiskFull(dest, end.data(), static_cast<int64_t>(end.size()))) return false;
    written += static_cast<int64_t>(end.size());
    record.genPurposeFlag |= 1;
    item.QBEncryptionAlgorithm = crypt->IsAES() ? EncryptionMethod : caPkzipClassic;
    if (crypt->IsAES()) SetAESExtraField(item, crypt->ExtraField());
  }
  item.bHugeFile = false;
  if (written >= int64_t{Zip64Marker32} || Zip64Mode == zmAlways) {
    record.compSize = Zip64Marker32;
    item.Zip64ExtInfo->compSize = written;
    item.bHugeFile = true;
  } else {
    record.compSize = static_cast<uint32_t>(written);
  }
  if (sourceSize >= int64_t{Zip64Marker32} || Zip64Mode == zmAlways) {
    record.unCompSize = Zip64Marker32;
    item.Zip64ExtInfo->uncompSize = sourceSize;
    item.bHugeFile = true;
  } else {
    record.unCompSize = static_cast<uint32_t>(sourceSize);
  }
  if (item.bHugeFile && Zip64Mode == zmDisabled)
    throw EQBException(QBNativeZip64NotEnabled, this, {item.SrcFileName.empty() ? item.Name : item.SrcFileName});
  record.crc32 = crc;
  record.compMethod = crypt && crypt->IsAES() ? AesCompressionMethod : item.CompressionMethod;
  item.CentralDir = record;
  return true;
}

bool TQBBaseArchiver::InternalDecompressFile(TStream& archive, TStream& dest, int64_t offset, uint32_t count,
                                             TDirItem& item) {
  FSkipFile = false;
  int64_t headerAt = archive.Position();
  uint8_t raw[TQBZipFileHeader::Size];
  if (ReadFully(archive, raw, sizeof raw) != sizeof raw) return false;
  TQBZipFileHeader local;
  local.Read(raw);
  if (local.signature != ZipFileHeaderSignature) return false;
  CheckLocalName(archive, local, item);
  int64_t dataAt = headerAt + TQBZipFileHeader::Size + local.nameLength + local.extraLength;
  archive.Seek(dataAt, soFromBeginning);
  int64_t compressedSize = item.CompressedSize();
  int64_t declaredSize = item.UncompressedSize();
  // The data ends where the directory begins, at the latest.
  int64_t limit = dm_ && !dm_->FIsCustomStream && FSpanningMode == smNone ? dm_->CentralDirOffset : archive.Size();
  limit = std::min(limit, archive.Size());
  compressedSize = std::max<int64_t>(0, std::min(compressedSize, limit - dataAt));
  FProgressMax = count != 0 ? AddSizes(offset, count) : declaredSize;
  if (FProgressMax == 0) FProgressMax = 2;
  uint16_t method = item.CompressionMethod;
  if (method == 9) throw EQBException(QBNativeDeflate64, this);
  if (method != 0 && method != 8) return false;
  std::unique_ptr<TQBItemCrypt> crypt = TQBItemCrypt::ForReading(item);
  if (crypt) {
    // Salt, header or code cut off: damaged, whatever the password.
    if (compressedSize < static_cast<int64_t>(crypt->Overhead())) return false;
    compressedSize -= static_cast<int64_t>(crypt->Overhead());
    if (!AcceptPassword(archive, *crypt, item)) return false;
  }
  uint32_t crc = 0;
  int64_t produced = 0;
  bool ok = ZIPDecompress(archive, dest, compressedSize, declaredSize, offset, count, item, crc, produced, crypt.get());
  if (ok && count == 0 && produced != declaredSize) ok = false;
  if (ok && count == 0) {
    // An AES item is checked by its code, which follows the payload; its
    // CRC may be 0 (the AE-2 convention).
    if (crypt && crypt->IsAES()) {
      archive.Seek(dataAt + static_cast<int64_t>(crypt->Overhead()) - TAESCryptoTransform::AuthenticationCodeSize +
                       compressedSize,
                   soFromBeginning);
      ok = crypt->VerifyEnd(archive);
    } else {
      ok = crc == item.CentralDir.crc32;
    }
  }
  return ok;
}

void TQBBaseArchiver::CheckLocalName(TStream& archive, const TQBZipFileHeader& local, const TDirItem& item) {
  // A pending rename has not reached the local header yet.
  if (item.Modified) return;
  std::string stored(local.nameLength, '\0');
  // A header cut short fails the item's checks later.
  if (ReadFully(archive, reinterpret_cast<uint8_t*>(stored.data()), stored.size()) != stored.size()) return;
  TDirItem probe;
  PatchFileNameForRead(stored, probe.Name);
  if (probe.Name == item.Name) return;
  // The Unicode name field gives the name where a header has one; an item
  // that has it in its central entry alone is judged by that.
  std::vector<uint8_t> extra(local.extraLength);
  extra.resize(ReadFully(archive, extra.data(), extra.size()));
  dm_->ReadExtraFields(probe, extra.data(), extra.size());
  if (probe.Name == item.Name) return;
  auto unicode = [](const TDirItem& i) {
    return std::any_of(i.ExtraFields->begin(), i.ExtraFields->end(),
                       [](const TQBExtraFieldDataBlock& b) { return b.headerID == UnicodeExtraFieldHeaderID; });
  };
  if (unicode(item) && !unicode(probe)) return;
  if (!OpenCorruptedArchives) throw EQBException(QBNativeLocalNameDiffers, this, {item.Name, probe.Name});
  Log("the archive \"" + LogName() + "\" holds item \"" + item.Name +
      "\" under the local name \"" + probe.Name + "\"; the directory's name is used");
}

bool TQBBaseArchiver::AcceptPassword(TStream& archive, TQBItemCrypt& crypt, TDirItem& item) {
  const int64_t at = archive.Position();
  for (;;) {
    if (crypt.LoadAndCheck(archive, FPassword) || FSuppressPasswordEvent) return true;
    bool skip = false;
    std::string password = FPassword;
    DoOnPassword(item.Name, password, skip);
    if (skip) {
      FSkipFile = true;
      return false;
    }
    FPassword = password;
    archive.Seek(at, soFromBeginning);
  }
}

bool TQBBaseArchiver::ZIPDecompress(TStream& archive, TStream& dest, int64_t compressedSize, int64_t declaredSize,
                                    int64_t offset, uint32_t count, TDirItem& item, uint32_t& crc,
                                    int64_t& produced, TQBItemCrypt* crypt) {
  const int64_t windowEnd = count != 0 ? AddSizes(offset, count) : INT64_MAX;
  bool deflated = item.CompressionMethod == 8;
  Inflater inflater;
  if (deflated) {
    if (inflateInit2(&inflater.z, -15) != Z_OK) return false;
    inflater.open = true;
  }
  std::vector<uint8_t> in(static_cast<std::size_t>(std::min<int64_t>(kInflateChunk, std::max<int64_t>(compressedSize, 1))));
  // The output chunk need not pass the item's declared size by much: a
  // chunk of 1 MiB zeroed for every small item cost more than inflating it.
  const std::size_t outSize = declaredSize >= 0 && declaredSize < static_cast<int64_t>(kInflateChunk)
                                  ? std::max<std::size_t>(65536, static_cast<std::size_t>(declaredSize) + 1)
                                  : kInflateChunk;
  std::vector<uint8_t> out(deflated ? outSize : 0);
  bool overflow = false, streamEnd = false;
  // Hands produced bytes on: the CRC sees them all, `dest` only the window.
  auto emit = [&](const uint8_t* data, std::size_t n) -> bool {
    if (produced + static_cast<int64_t>(n) > declaredSize) {
      // More than the directory declares: a damaged item or a bomb. What
      // fits is kept; the rest is never written.
      n = static_cast<std::size_t>(declaredSize - produced);
      overflow = true;
    }
    crc = static_cast<uint32_t>(::crc32(crc, data, static_cast<uInt>(n)));
    int64_t from = std::max(produced, offset), to = std::min(produced + static_cast<int64_t>(n), windowEnd);
    if (from < to && !WriteToStreamWithOnDiskFull(dest, data + (from - produced), to - from)) return false;
    produced += static_cast<int64_t>(n);
    return !overflow;
  };
  int64_t read = 0;
  while (read < compressedSize && !streamEnd && produced < windowEnd) {
    std::size_t n = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(in.size()), compressedSize - read));
    if (ReadFully(archive, in.data(), n) != n) return false;
    if (crypt) crypt->Decrypt(in.data(), n);
    read += static_cast<int64_t>(n);
    if (!deflated) {
      FProgress = produced;
      if (ReportFileProgress(item.Name, item.Operation) || !emit(in.data(), n)) return false;
      continue;
    }
    inflater.z.next_in = in.data();
    inflater.z.avail_in = static_cast<uInt>(n);
    while (!streamEnd) {
      FProgress = produced;
      if (ReportFileProgress(item.Name, item.Operation)) return false;
      inflater.z.next_out = out.data();
      inflater.z.avail_out = static_cast<uInt>(out.size());
      int result = inflate(&inflater.z, Z_NO_FLUSH);
      if (result == Z_BUF_ERROR && inflater.z.avail_in == 0) break;
      if (result < 0 || result == Z_NEED_DICT) return false;
      std::size_t got = out.size() - inflater.z.avail_out;
      if (got > 0 && !emit(out.data(), got)) return false;
      if (produced >= windowEnd) break;
      if (result == Z_STREAM_END) streamEnd = true;
      if (inflater.z.avail_out != 0 && inflater.z.avail_in == 0) break;
    }
  }
  return true;
}
