// Adding files: selecting files and folders on disk by mask (or taking data
// from a caller's stream, buffer or string), deciding each item's stored
// name, attributes and time, and creating or replacing the item in the
// directory. The commit writes the data (QuibexUpdate.cpp).
//
// Masks on Linux: one starting with "/" is absolute and anchored as it
// stands; "./x" and masks with a ".." component are anchored in the start
// folder; any other mask is relative to the start folder and is carried
// into subfolders when recursing. "\" counts as "/". Wildcards compare
// case-insensitively. A link is taken as the file it points to, but a link
// to a folder is never followed (a loop would not end).
#include <sys/stat.h>

#include <ctime>
#include <memory>

#include "platform/os/FileIO.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Paths.h"
#include "zip/QBConst.h"
#include "zip/QBDirManager.h"
#include "zip/QBErrorCodes.h"
#include "zip/QBExcept.h"
#include "zip/QBStrFunc.h"
#include "zip/Quibex.h"

using namespace zip;

namespace {

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Works on its own copy, so callers can compare the result with the mask they passed in. Masks and
// stored names go through it before any test for "/".
std::string Slashed(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The size test keeps a lone "/" intact, so the root folder never turns into an empty string.
std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The full mask of `mask` searched from `start`; `relative` tells whether
// it may be carried into subfolders.
std::string GetFullMask(const std::string& mask, const std::string& start, bool& relative) {
  // Order matters here: the absolute and "./" forms return before the ".." tests, and only what
  // falls through is relative. From the start folder "/home/u", "sub/../a.txt" gives
  // "/home/u/a.txt" and stays anchored, while "sub/a.txt" gives "/home/u/sub/a.txt" and is
  // relative.
  std::string m = Slashed(mask);
  std::string folder = WithoutTrailingSlash(start);
  relative = false;
  if (!m.empty() && m[0] == '/') return ExpandFileName(m);
  if (m.compare(0, 2, "./") == 0) return ExpandFileName(folder + "/" + m.substr(2));
  // The four tests find ".." only as a whole path component: alone, leading, in the middle or at
  // the end. A name that merely contains two dots, such as "a..b", stays relative.
  if (m == ".." || m.compare(0, 3, "../") == 0 || m.find("/../") != std::string::npos ||
      (m.size() >= 3 && m.compare(m.size() - 3, 3, "/..") == 0))
    return ExpandFileName(folder + "/" + m);
  relative = true;
  return ExpandFileName(folder + "/" + m);
}

// A link (or anything) that leads to a folder.
bool IsLinkToFolder(const std::string& path) {
  struct stat l, s;
  // lstat describes the link itself and stat what it leads to, so both are needed. A broken link
  // makes stat fail and returns false.
  return ::lstat(path.c_str(), &l) == 0 && S_ISLNK(l.st_mode) && ::stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

uint32_t DosNow() { return UnixToDosDateTime(static_cast<int64_t>(std::time(nullptr))); }

}  // namespace

// Ties Lock and Unlock to a scope, so an exception thrown during a search still releases the lock.
// It has to be a named local to last for the whole block.
TQBBaseArchiver::TQBLockGuard::TQBLockGuard() { Lock(); }
TQBBaseArchiver::TQBLockGuard::~TQBLockGuard() { Unlock(); }

void TQBBaseArchiver::AddFiles() {
  CheckInactive();
  CheckModifySpanning();
  InternalAddFiles(FileMasks, Options.SearchAttr, ExclusionMasks, false);
}

// Takes one mask and its own attributes in place of the FileMasks and SearchAttr settings. An
// empty exclusion mask adds no entry, and ExclusionMasks is not consulted.
void TQBBaseArchiver::AddFiles(const std::string& fileMask, int searchAttr, const std::string& exclusionMask) {
  CheckInactive();
  CheckModifySpanning();
  TStringList masks, exclusions;
  masks.Add(fileMask);
  if (!exclusionMask.empty()) exclusions.Add(exclusionMask);
  InternalAddFiles(masks, searchAttr, exclusions, false);
}

// Runs the same search as AddFiles; the only differences are the operation shown to the confirm
// event and the poMove mark that ProcessFile puts on the item. No file is deleted here.
void TQBBaseArchiver::MoveFiles() {
  CheckInactive();
  CheckModifySpanning();
  InternalAddFiles(FileMasks, Options.SearchAttr, ExclusionMasks, true);
}

void TQBBaseArchiver::MoveFiles(const std::string& fileMask, int searchAttr, const std::string& exclusionMask) {
  CheckInactive();
  TStringList masks, exclusions;
  masks.Add(fileMask);
  if (!exclusionMask.empty()) exclusions.Add(exclusionMask);
  InternalAddFiles(masks, searchAttr, exclusions, true);
}

// Compares plain strings, so fullName must already be a full path in the form ExpandFileName
// gives. The names that may be empty are tested first and then skipped.
bool TQBBaseArchiver::IsOwnFile(const std::string& fullName) const {
  // The archive, its staging file and the new file of a commit are never
  // added (moving them in would delete the archive), nor another writer's
  // staging file, which is no content.
  if (os::IsStagingFileName(ExtractFileName(fullName))) return true;
  std::string own = ExpandFileName(FileName);
  if (fullName == own || (!VolumeFileName.empty() && fullName == ExpandFileName(VolumeFileName))) return true;
  return (!stagingFile_.empty() && fullName == ExpandFileName(stagingFile_)) ||
         (!ownStaging_.empty() && fullName == ExpandFileName(ownStaging_));
}

// Runs every mask inside one update, so that either all masks take effect through EndUpdate or an
// exception cancels the whole batch.
void TQBBaseArchiver::InternalAddFiles(const TStringList& masks, int searchAttr, const TStringList& exclusions,
                                       bool move) {
  BeginUpdate();
  std::string savedDir = FCurrentDir;
  try {
    TQBLockGuard lock;
    // ProcessFile and the mask matching read FCurrentDir, so it must hold the resolved base folder
    // during the search. Both the normal and the exception path put the saved value back.
    FCurrentDir = WithoutTrailingSlash(GetFullFileName(BaseDir, "", FCurrentDir));
    std::vector<std::string> excluded;
    for (int i = 0; i < exclusions.Count(); ++i) excluded.push_back(exclusions.Strings(i));
    FAddFound = 0;
    std::string searched;
    for (int i = 0; i < masks.Count(); ++i)
      if (!masks.Strings(i).empty()) {
        RecursiveProcess(masks.Strings(i), FCurrentDir, searchAttr, excluded, move, Options.Recurse);
        // Joins the masks with quote, comma, quote, without the outermost quotes: the masks a and
        // b become a", "b.
        searched += (searched.empty() ? "" : "\", \"") + masks.Strings(i);
      }
    // Masks that find nothing to add are the caller's mistake (a relative
    // path taken from the wrong folder, say): never an empty archive and
    // success.
    if (FAddFound == 0) throw EQBException(QBNativeItemNotFound, this, {searched});
    FCurrentDir = savedDir;
    EndUpdate();
  } catch (...) {
    // Unwinding has already released the lock when this handler starts, so CancelUpdate runs
    // without this guard's hold on it.
    FCurrentDir = savedDir;
    CancelUpdate();
    throw;
  }
}

// Handles one mask in one folder: first the matching files, then the subfolders, calling itself
// for each one that has to be entered. The mask is resolved again against each new start folder.
void TQBBaseArchiver::RecursiveProcess(const std::string& mask, const std::string& startDir, int searchAttr,
                                       const std::vector<std::string>& exclusions, bool move, bool recurse) {
  bool relative = false;
  std::string full = GetFullMask(mask, startDir, relative);
  bool taken = false;
  if (!relative && !HasWildcards(full)) {
    // One named file or folder.
    int32_t attr = QBGetFileAttr(full);
    // A missing path returns quietly; the caller notices through FAddFound if no other mask found
    // something either.
    if (attr < 0 || IsLinkToFolder(full)) return;
    bool isDir = (attr & 0x10) != 0;
    // A leading dot marks a name as hidden, so it needs bit 0x02 in searchAttr, just as a folder
    // needs bit 0x10.
    bool hidden = ExtractFileName(full).compare(0, 1, ".") == 0;
    if ((isDir && !(searchAttr & 0x10)) || (hidden && !(searchAttr & 0x02))) return;
    ProcessFile(full, isDir, searchAttr, exclusions, move, taken);
    return;
  }
  std::string folder = ExtractFilePath(full);
  std::string namePart = ExtractFileName(full);
  // A mask ending in "." wants names without an extension.
  bool noExtension = namePart.size() > 1 && namePart.back() == '.' && namePart != "..";
  // For "*." the disk is searched with "*", and the loop then drops the names that have an
  // extension.
  std::string searched = noExtension ? folder + namePart.substr(0, namePart.size() - 1) : full;
  TSearchRec rec;
  for (int r = ::FindFirst(searched, searchAttr & (faAnyFile & ~faDirectory), rec); r == 0; r = ::FindNext(rec)) {
    if (rec.Attr & faDirectory) continue;
    // The search for a dot starts at the second character, so ".profile" counts as having no
    // extension while "a.txt" is dropped.
    if (noExtension && rec.Name.find('.', 1) != std::string::npos) continue;
    std::string path = folder + rec.Name;
    if (IsLinkToFolder(path)) continue;
    if ((rec.Attr & searchAttr) != 0) ProcessFile(path, false, searchAttr, exclusions, move, taken);
  }
  ::FindClose(rec);
  // Subfolders matter in two cases: they may be added as items themselves (bit 0x10), or the
  // search has to go down into them.
  if (!(searchAttr & 0x10) && !recurse) return;
  // The names are collected first so that this folder's search is closed before the recursion
  // starts, instead of one staying open for each level.
  std::vector<std::string> subfolders;
  for (int r = ::FindFirst(folder + "*", faDirectory | faHidden, rec); r == 0; r = ::FindNext(rec))
    if ((rec.Attr & faDirectory) && !IsLinkToFolder(folder + rec.Name)) subfolders.push_back(rec.Name);
  ::FindClose(rec);
  std::string slashed = Slashed(mask);
  for (const std::string& name : subfolders) {
    std::string path = folder + name;
    bool excluded = false;
    // Testing the folder here keeps an excluded folder's whole tree from being entered, not just
    // its own entry from being added.
    for (const std::string& ex : exclusions) excluded = excluded || IsExternalFileMatchMask(path, ex, true);
    if (excluded) continue;
    if ((searchAttr & 0x10) &&
        (IsStrMatchPattern(name, namePart, true) || IsStrMatchPattern(name + ".", namePart, true))) {
      ProcessFile(path, true, searchAttr, exclusions, move, taken);
      // Below a folder that was taken, the search goes on with recursion forced on, even if the
      // caller had it off. If ProcessFile did not take the folder, nothing under it is visited.
      if (taken) RecursiveProcess(namePart, path, searchAttr, exclusions, move, true);
      continue;
    }
    if (!recurse) continue;
    if (slashed.find('/') == std::string::npos)
      RecursiveProcess(mask, path, searchAttr, exclusions, move, recurse);
    else if (HasWildcards(slashed))
      RecursiveProcess(namePart, path, searchAttr, exclusions, move, recurse);
  }
}

// Turns one path found on disk into a directory item. `taken` becomes true only once the item
// exists, which RecursiveProcess uses to decide whether to enter a folder.
void TQBBaseArchiver::ProcessFile(const std::string& fullName, bool isDir, int searchAttr,
                                  const std::vector<std::string>& exclusions, bool move, bool& taken) {
  (void)searchAttr;
  taken = false;
  if (IsOwnFile(fullName)) return;
  for (const std::string& ex : exclusions)
    if (IsExternalFileMatchMask(fullName, ex, isDir)) return;
  // Counted before the confirm event and the overwrite check, so files the user declines still
  // count as found and do not raise the "not found" error.
  ++FAddFound;
  bool confirm = true;
  DoOnConfirmProcessFile(isDir ? fullName + "/" : fullName, move ? poMove : poAdd, confirm);
  if (!confirm) return;
  // The zero date and attributes are placeholders: with fromDisk set, both are read from the file.
  int index = AddFileInit(fullName, FCurrentDir, 0, 0, true);
  if (index < 0) return;
  taken = true;
  TDirItem& item = dm_->CDir[index];
  if (move) item.Operation = poMove;
  for (int i = 0; i < NoCompressionMasks.Count(); ++i)
    if (IsExternalFileMatchMask(fullName, NoCompressionMasks.Strings(i), isDir)) {
      item.CompressionMode = 0;
      // Methods 0 and 8 become 0, which is stored data in the ZIP format; any other method becomes
      // 255. The central record is changed too, because FillDirItem has already copied the earlier
      // method into it.
      item.CompressionMethod = item.CompressionMethod == 0 || item.CompressionMethod == 8 ? 0 : 255;
      item.CentralDir.compMethod = item.CompressionMethod;
      break;
    }
  PresetSize(item, isDir ? 0 : std::max<int64_t>(0, ::FileSize(fullName)));
}

// Call it after FillDirItem, which resets the fields set here. A size equal to the marker also
// takes the 64-bit path, since in the 32-bit field it would mean that the real size is in the
// extended information.
void TQBBaseArchiver::PresetSize(TDirItem& item, int64_t size) {
  if (size >= int64_t{Zip64Marker32} || Zip64Mode == zmAlways) {
    item.bHugeFile = true;
    item.CentralDir.unCompSize = Zip64Marker32;
    item.Zip64ExtInfo->uncompSize = size;
  } else {
    item.CentralDir.unCompSize = static_cast<uint32_t>(size);
  }
}

// Returns the item's index, or -1 when an item of that name exists and is to be kept. The item
// describes the source only; its size is set afterwards by the caller through PresetSize.
int TQBBaseArchiver::AddFileInit(const std::string& fileName, const std::string& baseDir, uint32_t fileDate,
                                 int32_t fileAttr, bool fromDisk) {
  std::string stored;
  int32_t attr = fileAttr;
  if (fromDisk) {
    attr = QBGetFileAttr(fileName);
    if (attr < 0) attr = 0x20;
    stored = GetZipFileName(fileName, baseDir, Options.StorePath, FCurrentDir);
  } else {
    stored = WithoutTrailingSlash(Slashed(fileName));
    if (stored == "/") stored.clear();
  }
  // The folder bit alone decides the trailing slash, so a memory item named "docs/" without that
  // bit is stored as the file "docs".
  if ((attr & 0x10) && !stored.empty() && stored.back() != '/') stored += '/';
  std::string comment;
  DoOnStoreFile(stored, attr, comment, fileName);
  // Normalised again because the event may have changed the name. An empty name, whether from the
  // event or from a bare "/", ends in the exception below.
  stored = Slashed(stored);
  if (stored.empty()) throw EQBException(QBNativeItemNotFound, this, {fileName});
  uint32_t when = fileDate;
  if (fromDisk) {
    int64_t age = QBFileAge(fileName);
    when = age < 0 ? DosNow() : static_cast<uint32_t>(age);
  }
  TQBDirArray& dir = dm_->CDir;
  int index = -1;
  if (dir.FileExists(stored, index)) {
    TDirItem& existing = dir[index];
    bool replace = false;
    switch (Options.OverwriteMode) {
      case omPrompt: {
        std::string dest = stored;
        DoOnConfirmOverwrite(fileName, dest, replace);
        break;
      }
      case omAlways: replace = true; break;
      case omNever: replace = false; break;
      // DOS values hold the date in the high half and the time in the low half, so a plain number
      // comparison follows time order. Equal times keep the existing item in both this mode and
      // the next.
      case omIfNewer: replace = when > existing.DosDateTime(); break;
      case omIfOlder: replace = when < existing.DosDateTime(); break;
    }
    if (!replace) return -1;
    // An item new in this transaction stays new.
    bool isNew = existing.Modified && (existing.Operation == poAdd || existing.Operation == poMove);
    FillDirItem(existing, fromDisk ? fileName : std::string(), when, attr, fromDisk);
    existing.Operation = isNew ? poAdd : poUpdate;
    dir.SetItemName(index, stored);
  } else {
    TDirItem item;
    item.Name = stored;
    FillDirItem(item, fromDisk ? fileName : std::string(), when, attr, fromDisk);
    item.Operation = poAdd;
    dir.AppendItem(std::move(item));
    index = dir.Count() - 1;
  }
  TDirItem& item = dir[index];
  item.Comment = comment;
  // Clamped because the field has 16 bits: a cast alone would turn a length of 70000 into 4464.
  item.CentralDir.commentLength = static_cast<uint16_t>(std::min<std::size_t>(comment.size(), 0xFFFF));
  item.CentralDir.externalAttr = static_cast<uint32_t>(attr);
  return index;
}

// Resets an item to a fresh, unsized state, so nothing of a replaced entry (extra fields, 64-bit
// sizes, stream, old name) carries over. Name, Operation and Comment are left to AddFileInit.
void TQBBaseArchiver::FillDirItem(TDirItem& item, const std::string& fileName, uint32_t dosDate, int32_t attr,
                                  bool fromDisk) {
  bool isDir = (attr & 0x10) != 0;
  item.Modified = true;
  // Files are encrypted when the archiver has a password; folders hold no data.
  item.Password = isDir ? std::string() : FPassword;
  item.SrcFileName = fromDisk ? fileName : std::string();
  item.CompressionMode = isDir ? 0 : FCompressionMode;
  item.CompressionMethod = isDir ? 0 : FCompressionMethod;
  // Replaces the whole central record, so the assignments to its fields have to come after this
  // line.
  item.CentralDir = TQBZipCentralDir();
  item.CentralDir.signature = ZipCentralDirSignature;
  item.CentralDir.compMethod = item.CompressionMethod;
  item.CentralDir.versionMadeBy = item.CentralDir.extractVersion =
      Options.OEMFileNames ? ZipVersion : ZipVersionNoOEM;
  item.CentralDir.genPurposeFlag = isDir ? 2 : item.Password.empty() ? 0 : 1;
  // The packed value splits into time and date: 0x586553C0 gives the time 0x53C0 and the date
  // 0x5865.
  item.CentralDir.lastModTime = static_cast<uint16_t>(dosDate & 0xFFFF);
  item.CentralDir.lastModDate = static_cast<uint16_t>(dosDate >> 16);
  item.CentralDir.crc32 = isDir ? 0 : 0xFFFFFFFFu;
  item.CentralDir.externalAttr = static_cast<uint32_t>(attr);
  item.ExtraFields.clear();
  item.bHugeFile = false;
  item.Zip64ExtInfo = TQBZip64ExtendedInfo();
  item.Stream.reset();
  item.Position = 0;
  item.OldName.clear();
  item.UseOldRijndael = false;
  item.QBEncryptionAlgorithm = caPkzipClassic;
}

// Decides whether a path falls under an exclusion or no-compression mask. Relative masks are
// compared by name or by the path below the base folder, anchored ones by their full path.
bool TQBBaseArchiver::IsExternalFileMatchMask(const std::string& fileName, const std::string& mask,
                                              bool isDir) const {
  if (mask == "*.*") return true;
  std::string m = Slashed(mask);
  if (m.empty()) return false;
  // Removing the slash lets a folder be compared by its own name; with it, the name part would be
  // empty.
  std::string name = WithoutTrailingSlash(fileName);
  bool relative = false;
  std::string full = GetFullMask(WithoutTrailingSlash(m), FCurrentDir.empty() ? GetCurrentDir() : FCurrentDir,
                                 relative);
  if (relative) {
    // A mask without a folder compares the name alone; one with a folder
    // the path below the base folder.
    std::string base = IncludeTrailingPathDelimiter(FCurrentDir);
    std::string rel = name.compare(0, base.size(), base) == 0 ? name.substr(base.size()) : name;
    std::string plain = WithoutTrailingSlash(m);
    if (plain.find('/') == std::string::npos) return IsStrMatchPattern(ExtractFileName(name), plain, true);
    return IsStrMatchPattern(rel, plain, true);
  }
  std::string maskFolder = ExtractFilePath(full);
  std::string nameFolder = ExtractFilePath(name);
  if (QBLowerCase(maskFolder) == QBLowerCase(nameFolder)) return IsStrMatchPattern(name, full, true);
  // "folder/*.*" takes the whole tree below the folder.
  if (ExtractFileName(full) == "*.*" || ExtractFileName(full) == "*")
    return QBLowerCase(nameFolder).compare(0, maskFolder.size(), QBLowerCase(maskFolder)) == 0;
  (void)isDir;
  return false;
}

// Adding from memory.

void TQBBaseArchiver::AddFromOwnedStream(const std::string& fileName, std::shared_ptr<TStream> stream,
                                         int32_t fileAttr, double fileDate) {
  CheckInactive();
  CheckModifySpanning();
  BeginUpdate();
  try {
    // A fileDate of 0 stands for the current time.
    uint32_t when = fileDate == 0 ? DosNow() : UnixToDosDateTime(DateTimeToUnix(fileDate));
    int index = AddFileInit(fileName, std::string(), when, fileAttr, false);
    // If an existing item is kept, the stream is simply let go and the update still ends normally.
    if (index >= 0) {
      TDirItem& item = dm_->CDir[index];
      item.Stream = std::move(stream);
      item.Position = 0;
      PresetSize(item, item.Stream->Size());
    }
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

void TQBBaseArchiver::AddFromStream(const std::string& fileName, TStream& stream, bool copyToBuffer,
                                    int64_t position, int64_t count, int32_t fileAttr, double fileDate) {
  if (!copyToBuffer) {
    // The caller's stream is read whole at the commit and stays the caller's.
    AddFromOwnedStream(fileName, std::shared_ptr<TStream>(&stream, [](TStream*) {}), fileAttr, fileDate);
    return;
  }
  auto copy = std::make_shared<TMemoryStream>();
  // The caller's stream gets its position back whether the copy succeeds or throws.
  int64_t saved = stream.Position();
  try {
    if (count == 0) {
      copy->CopyFrom(stream, 0);
    } else {
      // The position is applied only together with a non-zero count; the branch above does not use
      // it.
      stream.Seek(position, soFromBeginning);
      copy->CopyFrom(stream, count);
    }
  } catch (...) {
    stream.Seek(saved, soFromBeginning);
    throw;
  }
  stream.Seek(saved, soFromBeginning);
  AddFromOwnedStream(fileName, std::move(copy), fileAttr, fileDate);
}

void TQBBaseArchiver::AddFromBuffer(const std::string& fileName, const void* buffer, int64_t count,
                                    int32_t fileAttr, double fileDate) {
  auto copy = std::make_shared<TMemoryStream>();
  // With a count of zero or less the buffer is not touched and the item is added empty.
  if (count > 0) copy->WriteBuffer(buffer, count);
  AddFromOwnedStream(fileName, std::move(copy), fileAttr, fileDate);
}

void TQBBaseArchiver::AddFromString(const std::string& fileName, const std::string& text, int32_t fileAttr,
                                    double fileDate) {
  AddFromOwnedStream(fileName, std::make_shared<TStringStream>(text), fileAttr, fileDate);
}
