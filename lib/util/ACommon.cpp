/*
 * Copies, compares, lists and erases files, opens and closes client datasets, and converts small
 * texts and numbers. Copy and compare report a numbered code with a matching text, and a copy can
 * end in a compare of the two files. The listing routines write one row per folder and file into a
 * dataset. Erasing builds on such a listing: it groups the rows by folder number and works from
 * the highest number down, so that subfolders go before the folders that hold them. Progress
 * callbacks and a global abort flag let the caller follow an erase and stop it.
 */
#include "lib/util/ACommon.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "platform/data/Fields.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/UserHook.h"
#include "platform/rtl/Wildcard.h"

std::string AppDir;
std::string SysDir;
std::string DataDir;
// EraseFiles refuses to run while this is empty.
std::string ProgDir;
// Set to true while EraseFiles runs, for instance from a progress callback, to end it after the
// current entry. Each run starts by clearing it.
bool AbortFunc = false;

namespace {

// The width of the NAME field. Longer paths are left out of the listings.
constexpr int kNameWidth = 1024;
// Files are read in pieces of 1 MiB, so their size does not decide the memory used.
constexpr std::size_t kChunk = 1 << 20;

// These codes overlap with those of CompareText but carry other texts: -3 is about the source here
// and about the first file there. After a copy with Verify the code belongs to the other table.
const char* CopyText(int code) {
  switch (code) {
    case -1: return "Error, source file\r\ndoes not exist!";
    case -3: return "Error, cannot create\r\nsource file stream!";
    case -4: return "Error, cannot create\r\ndest file stream!";
    case -5: return "Error, cannot\r\ncopy file!";
    default: return "";
  }
}

const char* CompareText(int code) {
  switch (code) {
    case -1: return "Error, first file\r\ndoes not exist!";
    case -2: return "Error, seconds file\r\ndoes not exist!";
    case -3: return "Error, cannot create\r\nfirst file stream!";
    case -4: return "Error, cannot create\r\nsecond file stream!";
    case -6: return "Error, cannot\r\nload first file!";
    case -7: return "Error, cannot\r\nload second file!";
    case -8: return "Error, files are\r\ndifferent sizes!";
    case -9: return "Error, files\r\ndifferent!";
    default: return "";
  }
}

// Existence that never raises: an entry that cannot be examined counts as
// missing for the copy and compare codes.
bool SafeFileExists(const std::string& name) {
  try {
    return FileExists(name);
  } catch (const Exception&) {
    return false;
  }
}

std::string Join(const std::string& folder, const std::string& name) {
  // The root already ends in the delimiter; without this case the result would start with two.
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Applies the two upper-case options separately: "/tmp/a.txt" with nameAllCaps alone gives
// "/tmp/A.TXT".
std::string DestinationName(const std::string& dest, bool pathAllCaps, bool nameAllCaps) {
  if (!pathAllCaps && !nameAllCaps) return dest;
  std::string folder = ExtractFileDir(dest);
  std::string name = ExtractFileName(dest);
  if (pathAllCaps) folder = AnsiUpperCase(folder);
  if (nameAllCaps) name = AnsiUpperCase(name);
  // A bare name must stay bare, as Join would turn it into a path under the root.
  return folder.empty() ? name : Join(folder, name);
}

// Reads the next chunk; throws EReadError through os::File on failure.
std::size_t ReadChunk(const os::File& file, std::int64_t offset, std::vector<char>& buffer) {
  // The result can be less than the buffer size; the callers take 0 as the end of the file.
  return file.ReadAt(offset, buffer.data(), buffer.size());
}

}  // namespace

// Returns 0 when the files are equal, otherwise the negative code of the step that failed. Without
// Full, equal sizes are enough.
int FileCompare(const std::string& FileName1, const std::string& FileName2, bool Full, std::string& ErrStr) {
  int result = -1;
  // Sets the code before the step it belongs to is tried. An exception then needs no handling of
  // its own: the code and text of the step in progress are already in place.
  auto step = [&](int code) {
    result = code;
    ErrStr = CompareText(code);
  };
  try {
    step(-1);
    if (!SafeFileExists(FileName1)) return result;
    step(-2);
    if (!SafeFileExists(FileName2)) return result;
    step(-3);
    os::File first(FileName1, os::Access::Read, os::Share::DenyNone);
    step(-4);
    os::File second(FileName2, os::Access::Read, os::Share::DenyNone);
    step(-6);
    const std::int64_t size1 = first.Size();
    step(-7);
    const std::int64_t size2 = second.Size();
    step(-8);
    if (size1 != size2) return result;
    if (Full) {
      std::vector<char> a(kChunk), b(kChunk);
      for (std::int64_t offset = 0; offset < size1;) {
        // Set again on each pass, because the pass before ended with -9 in place.
        step(-6);
        std::size_t n1 = ReadChunk(first, offset, a);
        step(-7);
        std::size_t n2 = ReadChunk(second, offset, b);
        step(-9);
        // Zero bytes before the expected end means that a file shrank meanwhile. Without this test
        // the offset would stop growing and the loop would never end.
        if (n1 != n2 || n1 == 0 || std::memcmp(a.data(), b.data(), n1) != 0) return result;
        offset += static_cast<std::int64_t>(n1);
      }
    }
    // Reached with equal files only, including two empty ones, for which the loop above does not
    // run.
    step(0);
  } catch (...) {
  }
  return result;
}

// Returns 0 or a negative code, with the text in ErrStr. The code is set ahead of each step, as in
// FileCompare.
int FileCopy(const std::string& SourceFileName, const std::string& DestFileName, bool PathAllCaps,
             bool NameAllCaps, bool Verify, bool Full, std::string& ErrStr) {
  int result = -1;
  auto step = [&](int code) {
    result = code;
    ErrStr = CopyText(code);
  };
  // The name after the upper-case options is the one created, checked against the source and
  // verified.
  const std::string dest = DestinationName(DestFileName, PathAllCaps, NameAllCaps);
  try {
    step(-1);
    if (!SafeFileExists(SourceFileName)) return result;
    step(-3);
    os::File source(SourceFileName, os::Access::Read, os::Share::DenyNone);
    struct stat from {};
    // Asks the open descriptor and not the name, so the identity is that of the file really being
    // read.
    if (::fstat(source.Descriptor(), &from) != 0) return result;
    step(-5);
    // Creating the destination would empty the source when both are one
    // file (the same name, a link, another path to it).
    struct stat to {};
    // Device and inode together identify a file. If the destination cannot be examined, which is
    // the normal case for a new file, the copy goes on.
    if (::stat(dest.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino) return result;
    step(-4);
    // From here on the former content of the destination is gone.
    os::File target(dest, os::Access::Write, os::Share::DenyNone, os::Disposition::CreateAlways);
    step(-5);
    std::vector<char> buffer(kChunk);
    for (std::int64_t offset = 0;;) {
      std::size_t n = ReadChunk(source, offset, buffer);
      if (n == 0) break;
      target.WriteAt(offset, buffer.data(), n);
      offset += static_cast<std::int64_t>(n);
    }
    // Closed inside the try block, so that an error raised by closing still counts as -5, and
    // before the compare opens the file again.
    target.Close();
    step(0);
  } catch (...) {
    // Leaves here so that a failed copy is not verified, which would replace its code.
    return result;
  }
  // From here the code and text are those of FileCompare.
  if (Verify) result = FileCompare(SourceFileName, dest, Full, ErrStr);
  return result;
}

// --- Searches ---------------------------------------------------------------

void FileSearchMDB(const std::string& CurPath, TClientDataSet& MDB, int& SDCount, bool SubDirs) {
  // Adds a row for the folder and then rows for its files, and calls itself for subfolders.
  // SDCount is shared by all levels and never goes down, so a subfolder has a higher number than
  // its parent.
  const std::string folder = ExtractFileDir(CurPath);
  const std::string mask = ExtractFileName(CurPath);
  if (folder.empty() || folder.size() > kNameWidth) return;
  try {
    if (!DirectoryExists(folder)) return;
  } catch (const Exception&) {
    return;
  }
  // Windows lists "." in every folder, so a mask matching it finds even an
  // empty folder (which an erase must then remove).
  TSearchRec rec;
  const bool found = FindFirst(CurPath, faAnyFile, rec) == 0;
  if (!found && !MatchesMask(".", mask)) return;
  SDCount = SDCount + 1;
  // Kept apart, because the calls for subfolders move SDCount on while this folder's files still
  // need its own number.
  const int index = SDCount;
  // The folder row has LOCINDEX 0 and PATH true. Its files follow with 1, 2 and so on, and
  // EraseFiles relies on this.
  MDB.AppendRecord({Variant(folder), Variant(index), Variant(0), Variant(true)});
  int local = 0;
  if (found) do {
    const std::string path = Join(folder, rec.Name);
    // Nothing here skips "." or "..", so the recursion relies on FindFirst and FindNext not
    // returning them.
    if (rec.Attr & faDirectory) {
      if (SubDirs) {
        // The call counts up once more, so the numbers have gaps: below folder 1 the first
        // matching subfolder gets 3. Their order matters, not their sequence.
        SDCount = SDCount + 1;
        FileSearchMDB(Join(path, mask), MDB, SDCount, SubDirs);
      }
    } else if (path.size() <= kNameWidth) {
      // The local number is taken only when a row is added, so a path that is too long leaves no
      // gap.
      MDB.AppendRecord({Variant(path), Variant(index), Variant(++local), Variant(false)});
    }
  } while (FindNext(rec) == 0);
}

// Returns null when the folder is missing or cannot be examined; otherwise the caller owns the
// dataset, which may have no rows. Without SubDirs the count comes back as 0 even if the folder
// was listed.
std::unique_ptr<TClientDataSet> FindAllFiles(const std::string& SearchName, int& SDCount, bool SubDirs) {
  SDCount = 0;
  const std::string folder = ExtractFileDir(SearchName);
  try {
    if (folder.empty() || !DirectoryExists(folder)) return nullptr;
  } catch (const Exception&) {
    return nullptr;
  }
  auto cds = std::make_unique<TClientDataSet>();
  // The order of the fields must match the values that FileSearchMDB passes to AppendRecord.
  cds->FieldDefs().Add("NAME", ftString, kNameWidth);
  cds->FieldDefs().Add("INDEX", ftInteger);
  cds->FieldDefs().Add("LOCINDEX", ftInteger);
  cds->FieldDefs().Add("PATH", ftBoolean);
  cds->CreateDataSet();
  FileSearchMDB(SearchName, *cds, SDCount, SubDirs);
  if (!SubDirs) SDCount = 0;
  return cds;
}

// Fills the caller's dataset level by level, with a queue in place of recursion. If the folder or
// the field definitions do not fit, it returns before the dataset is touched.
void FindAllFilesMDB(TClientDataSet& MDB, const std::string& SearchName, bool SubDirs) {
  std::string folder = ExtractFileDir(SearchName);
  try {
    if (folder.empty() || !DirectoryExists(folder)) return;
  } catch (const Exception&) {
    return;
  }
  const TFieldDefs& defs = MDB.FieldDefs();
  // Rows are appended by position, so the first two fields must be exactly these.
  if (defs.Count() < 2 || !SameText(defs[0].Name, "NAME") || defs[0].DataType != ftString ||
      defs[0].Size != kNameWidth || !SameText(defs[1].Name, "PATH") || defs[1].DataType != ftBoolean)
    return;
  // Rows from an earlier search are dropped here.
  OpenMDB(MDB);
  folder = RemoveTrailingPathDelimiters(folder);
  // The root consists of delimiters alone and was stripped to nothing, so it is put back.
  if (folder.empty()) folder = "/";
  std::string mask = ExtractFileName(SearchName);
  if (mask.empty()) mask = "*.*";

  std::deque<std::string> pending{folder};
  MDB.AppendRecord({Variant(folder), Variant(true)});
  while (!pending.empty()) {
    const std::string current = pending.front();
    pending.pop_front();
    TSearchRec rec;
    // Lists with "*" and not with the mask, so that matching files are also found below folders
    // whose own names do not match.
    if (SubDirs && FindFirst(Join(current, "*"), faAnyFile, rec) == 0) {
      do {
        if (!(rec.Attr & faDirectory)) continue;
        std::string sub = Join(current, rec.Name);
        // Such a folder is not queued either, so everything below it is left out as well.
        if (sub.size() > kNameWidth) continue;
        MDB.AppendRecord({Variant(sub), Variant(true)});
        // Moved last, since the row above still needs the name.
        pending.push_back(std::move(sub));
      } while (FindNext(rec) == 0);
    }
    if (FindFirst(Join(current, mask), faAnyFile, rec) == 0) {
      do {
        std::string file = Join(current, rec.Name);
        if (!(rec.Attr & faDirectory) && file.size() <= kNameWidth) MDB.AppendRecord({Variant(file), Variant(false)});
      } while (FindNext(rec) == 0);
    }
  }
  MDB.SetFiltered(false);
}

// --- Erasing ----------------------------------------------------------------

namespace {

struct Entry {
  std::string name;
  int local;
  bool path;
};

// A mask whose folder is missing, relative or the root would erase the
// working folder or the whole system.
bool SafeMask(const std::string& mask) {
  const std::string folder = ExtractFileDir(mask);
  if (folder.empty() || folder[0] != '/') return false;
  // Expanding resolves steps upwards: "/tmp/.." passes the test above but is the root.
  return ExpandFileName(folder) != "/";
}

void SetProgress(const TProgressProc& progress, int percent) {
  if (progress) progress(percent);
}

}  // namespace

// Erases what each mask finds and, with SubDirs, the subfolders too. False means that it refused
// to start or was aborted, and an abort does not bring back what is already deleted. True means
// that the run reached its end.
bool EraseFiles(const TStrings& EraseNames, const TProgressProc& GroupProg, const TProgressProc& EraseProg,
                bool SubDirs, const TStatusProc& EraseStatus) {
  AbortFunc = false;
  if (ProgDir.empty() || EraseNames.Count() == 0) return false;  // "Error, no data folder detected!"
  // All masks are checked before the first deletion, so one bad mask leaves everything in place.
  for (int i = 0; i < EraseNames.Count(); ++i)
    if (!SafeMask(EraseNames.Strings(i))) return false;
  SetProgress(GroupProg, 0);
  rtl::UserHook& hook = rtl::GetUserHook();
  for (int i = 0; i < EraseNames.Count(); ++i) {
    int count = 0;
    std::unique_ptr<TClientDataSet> cds = FindAllFiles(EraseNames.Strings(i), count, SubDirs);
    if (cds && cds->RecordCount() > 0) {
      if (EraseStatus) EraseStatus("Erasing " + std::to_string(cds->RecordCount()) + " entries, please Wait.");
      // The rows grouped by folder number once, in place of a filter per
      // folder over every row.
      std::map<int, std::vector<Entry>> folders;
      TField* name = cds->FieldByName("NAME");
      TField* index = cds->FieldByName("INDEX");
      TField* local = cds->FieldByName("LOCINDEX");
      TField* path = cds->FieldByName("PATH");
      for (cds->First(); !cds->Eof(); cds->Next())
        folders[index->AsInteger()].push_back({name->AsString(), local->AsInteger(), path->AsBoolean()});
      // Highest folder number first: children have higher numbers than their parents, and a folder
      // can be removed only once it is empty.
      for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        std::vector<Entry>& rows = it->second;
        // Puts the folder row, with local number 0, in front of its files.
        std::sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) { return a.local < b.local; });
        SetProgress(EraseProg, 0);
        hook.ProcessPendingEvents();
        // A group that does not start with its folder row is left alone.
        if (rows.front().local != 0 || !rows.front().path) continue;
        for (std::size_t j = 0; j < rows.size(); ++j) {
          if (!rows[j].path) {
            struct stat st {};
            // lstat: a link is deleted itself, never what it points to.
            if (::lstat(rows[j].name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) DeleteFile(rows[j].name);
          }
          // With five rows the third one gives 2 * 100 / 4 = 50. A folder row on its own would
          // divide by zero, so it counts as 100.
          SetProgress(EraseProg, rows.size() > 1 ? static_cast<int>(j * 100 / (rows.size() - 1)) : 100);
          // Lets waiting events run, so that a handler has the chance to set AbortFunc before it
          // is tested.
          hook.ProcessPendingEvents();
          if (AbortFunc) return false;
        }
        // Number 1 is the folder named in the mask itself, which stays.
        if (it->first > 1) RemoveDir(rows.front().name);
      }
      if (EraseStatus) EraseStatus("");
      SetProgress(EraseProg, 0);
    }
    SetProgress(GroupProg, (i + 1) * 100 / EraseNames.Count());
  }
  return true;
}

// --- Client datasets ----------------------------------------------------------

void OpenMDB(TClientDataSet& MDB) {
  // Leaves the dataset open, empty, unfiltered and without indexes. The field definitions stay and
  // must be there already, as CreateDataSet builds from them.
  MDB.Close();
  MDB.SetIndexName("");
  MDB.IndexDefs().Clear();
  MDB.CreateDataSet();
  MDB.SetFiltered(false);
}

void OpenLoadMDB(TClientDataSet& MDB, const std::string& FileName) {
  OpenMDB(MDB);
  // A missing file is no error: the dataset is then open and empty.
  if (FileExists(FileName)) MDB.LoadFromFile(FileName);
}

// Turns an Exception into false. ErrStr may be null and is left unchanged on success.
bool SaveMDB(TClientDataSet& MDB, const std::string& FileName, std::string* ErrStr) {
  try {
    MDB.SaveToFile(FileName);
    return true;
  } catch (const Exception& e) {
    if (ErrStr != nullptr) *ErrStr = e.Message();
    return false;
  }
}

void CloseMDB(TClientDataSet& MDB) {
  MDB.SetIndexName("");
  MDB.IndexDefs().Clear();
  MDB.Close();
}

// The result tells whether the dataset is open again, not whether a file was deleted. An empty
// FileName clears the dataset alone.
bool EmptyMDB(TClientDataSet& MDB, const std::string& FileName, bool ReOpen) {
  CloseMDB(MDB);
  if (!FileName.empty() && FileExists(FileName)) DeleteFile(FileName);
  if (!ReOpen) return false;
  OpenMDB(MDB);
  return true;
}

// Accepts an empty pointer and leaves the pointer empty.
void FreeMDB(std::unique_ptr<TClientDataSet>& MDB) {
  if (!MDB) return;
  MDB->SetFiltered(false);
  MDB->Close();
  MDB.reset();
}

// --- Small routines -------------------------------------------------------------

std::string RemoveTrailingPathDelimiters(const std::string& S) {
  // "/a//" becomes "/a", and "/" becomes an empty string, which callers that may get the root have
  // to handle.
  std::string result = S;
  while (!result.empty() && result.back() == PathDelim) result.pop_back();
  return result;
}

std::string SED(const std::string& S) { return RemoveTrailingPathDelimiters(S); }

// Removes zeros after an optional "$" and an optional "-", in that order: "-007" gives "-7" and
// "$00FF" gives "$FF". A sign that is not allowed gives an empty string. The remaining characters
// are not checked.
std::string StripLZ(const std::string& StrIn, bool AllowLeadNeg, bool AllowLeadDS) {
  if (StrIn.empty() || StrIn == "-") return {};
  std::string prefix;
  std::size_t pos = 0;
  if (StrIn[pos] == '$') {
    if (!AllowLeadDS) return {};
    prefix += '$';
    ++pos;
  }
  if (pos < StrIn.size() && StrIn[pos] == '-') {
    if (!AllowLeadNeg) return {};
    prefix += '-';
    ++pos;
  }
  pos = StrIn.find_first_not_of('0', pos);
  // Zeros alone give an empty string, not "0".
  if (pos == std::string::npos) return {};
  return prefix + StrIn.substr(pos);
}

bool IsHex(const std::string& S) {
  // One leading "$" is allowed, but at least one digit must follow it.
  std::size_t pos = !S.empty() && S[0] == '$' ? 1 : 0;
  if (pos >= S.size()) return false;
  return std::all_of(S.begin() + static_cast<std::ptrdiff_t>(pos), S.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Accepts up to 32 bits. DestInt is 0 whenever the result is false.
bool HexToInt(const std::string& S, std::int32_t& DestInt) {
  DestInt = 0;
  if (!IsHex(S)) return false;
  std::uint64_t value = 0;
  for (char c : S) {
    if (c == '$') continue;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
    // Leading zeros do no harm.
    if (value > 0xFFFFFFFFu) return false;
  }
  // The upper half of the range turns negative: "FFFFFFFF" gives -1.
  DestInt = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  return true;
}

bool IsValid(const std::string& S) {
  if (S.empty()) return false;
  static const char kOthers[] = " !#$%&()+-.=^_~@";
  return std::all_of(S.begin(), S.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The zero character is excluded first, because strchr would find the end mark of the list and
    // accept it. The limit of 0x80 keeps the locale from admitting other letters.
    return u != 0 && u < 0x80 && (std::isalnum(u) || std::strchr(kOthers, c) != nullptr);
  });
}

void ByteToInt(std::uint8_t Value, std::int32_t& Result) { Result = Value; }
// Keeps the bits, so -1 becomes 4294967295; DWordToInt turns it back.
void IntToDWord(std::int32_t Value, std::uint32_t& Result) { Result = static_cast<std::uint32_t>(Value); }
void DWordToInt(std::uint32_t Value, std::int32_t& Result) { Result = static_cast<std::int32_t>(Value); }

// Pads with spaces on the left: 42 with width 5 gets three of them. A longer number is never cut,
// and a minus sign counts towards the width.
std::string IntToAnsiStr(std::int64_t Val, int Width) {
  std::string text = std::to_string(Val);
  if (Width > 0 && static_cast<int>(text.size()) < Width) text.insert(0, static_cast<std::size_t>(Width) - text.size(), ' ');
  return text;
}
