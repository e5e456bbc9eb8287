// Checking a password against an encrypted item.
#include <utility>

#include "zip/QBDirManager.h"
#include "zip/QBErrorCodes.h"
#include "zip/QBExcept.h"
#include "zip/QBItemCrypt.h"
#include "zip/Quibex.h"

// Tests a password in two stages: a quick check of the encryption data behind the local header,
// then a full extraction into a stream that keeps nothing. The quick check can only refuse; a
// password that passes it must still extract the item. The archiver's password, event and progress
// settings are swapped for the test and put back on each way out.
bool TQBBaseArchiver::IsFilePasswordValid(const std::string& fileName, const std::string& password) {
  CheckInactive();
  TQBArchiveItem f;
  if (!FindFirst(fileName, f, QBAllAttributes)) throw EQBException(QBNativePasswordItemNotFound, this, {fileName});
  const int itemNo = f.Handle.ItemNo;
  TDirItem& item = dm_->CDir[itemNo];
  std::unique_ptr<TQBItemCrypt> crypt = TQBItemCrypt::ForReading(item);
  // An item that is not encrypted accepts any password.
  if (!crypt) return true;
  if (item.CompressionMethod != 0 && item.CompressionMethod != 8) return false;

  // The quick check first; the items of a multi-volume archive may start
  // on another disk, so for them only the test below decides.
  if (FSpanningMode == smNone || IsCustomStream || !stagingFile_.empty()) {
    TQBVolumeNumberInfo volume;
    volume.SetVolumeNumber(0);
    OpenVolume(volume);
    TStream& archive = *FCompressedStream;
    const int64_t at = item.LocalHeaderOffset();
    uint8_t raw[TQBZipFileHeader::Size];
    if (at < 0 || at + TQBZipFileHeader::Size > archive.Size()) return false;
    archive.Seek(at, soFromBeginning);
    archive.ReadBuffer(raw, sizeof raw);
    TQBZipFileHeader local;
    local.Read(raw);
    // The name and extra lengths come from the local header, since they may differ from those in
    // the central directory.
    archive.Seek(at + TQBZipFileHeader::Size + local.nameLength + local.extraLength, soFromBeginning);
    if (!crypt->LoadAndCheck(archive, password)) return false;
  }

  std::string savedPassword = std::exchange(FPassword, password);
  bool savedSuppress = std::exchange(FSuppressPasswordEvent, true);
  bool savedProgress = std::exchange(FProgressEnabled, false);
  bool ok = true;
  try {
    TNullStream sink;
    ExtractItem(itemNo, sink);
  } catch (const EQBException&) {
    // Any archive error counts as a refusal, damaged data included; other exceptions are passed
    // on.
    ok = false;
  } catch (...) {
    FPassword = std::move(savedPassword);
    FSuppressPasswordEvent = savedSuppress;
    FProgressEnabled = savedProgress;
    throw;
  }
  FPassword = std::move(savedPassword);
  FSuppressPasswordEvent = savedSuppress;
  FProgressEnabled = savedProgress;
  return ok;
}
