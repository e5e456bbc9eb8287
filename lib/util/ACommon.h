// The component library's general routines: verified file copy and
// comparison with numbered error codes, recursive file searches into client
// datasets, erasing of file masks with optional progress display, the client
// dataset helpers, small path and number routines, and the program's folder
// globals (set by LoadPathsDocs, ALoadPaths.h).
//
// File masks are matched as FindFirst matches them (FileSystem.h): '*' and
// '?', case-insensitively, "*.*" matching every name. Searches and erases
// never follow symbolic links: a link is listed and deleted as a file, so
// an erase cannot reach outside its folder and a search cannot loop.
//
// Threads: the user-interface thread (the globals, the progress callbacks and
// the user hook's event processing are not shared).
// Failure: FileCopy, FileCompare and EraseFiles report through their
// results and never raise; the client dataset helpers raise EDatabaseError
// (a damaged packet for OpenLoadMDB), SaveMDB reports through its result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/data/ClientDataSet.h"
#include "platform/rtl/StringList.h"

// Folders of the program, without a trailing '/'.
extern std::string AppDir;   // the working folder at start-up
extern std::string SysDir;   // Documents/<company>/<project>
extern std::string DataDir;  // SysDir/Database
extern std::string ProgDir;  // local application data/<company>/<project>

// Setting it stops a running EraseFiles after the file being deleted.
extern bool AbortFunc;

// Result codes of FileCopy and FileCompare; ErrStr receives the text of the
// step that failed (empty on success):
//   FileCopy:   -1 source missing, -3 source not opened, -4 destination not
//               created, -5 not copied (also: source and destination are one
//               file, which is then left untouched);
//   FileCompare: -1/-2 first/second missing, -3/-4 not opened, -6/-7 not
//               read, -8 different sizes, -9 different bytes.
// The destination name is the one passed, or with PathAllCaps its folder part
// upper-cased (with NameAllCaps too the name part), or with only NameAllCaps
// the name part upper-cased. With Verify a successful copy is compared with
// the file written (Full: byte by byte, else the sizes) and the result is
// FileCompare's.
int FileCopy(const std::string& SourceFileName, const std::string& DestFileName, bool PathAllCaps,
             bool NameAllCaps, bool Verify, bool Full, std::string& ErrStr);
// The same with its options named at the call:
// FileCopy(from, to, {.Verify = true, .Full = true}, err).
struct TFileCopyOptions {
  bool PathAllCaps = false;
  bool NameAllCaps = false;
  bool Verify = false;
  bool Full = false;
};
inline int FileCopy(const std::string& SourceFileName, const std::string& DestFileName,
                    const TFileCopyOptions& Options, std::string& ErrStr) {
  return FileCopy(SourceFileName, DestFileName, Options.PathAllCaps, Options.NameAllCaps, Options.Verify,
                  Options.Full, ErrStr);
}
int FileCompare(const std::string& FileName1, const std::string& FileName2, bool Full, std::string& ErrStr);

// Deletes every file matching each mask of EraseNames ("<folder>/<mask>");
// with SubDirs also in subfolders whose names match the mask, which are then
// removed (the mask's own folder stays). Refused (false) when ProgDir is
// empty, the list is empty, or a mask's folder part is empty or the root.
// Progress goes out through the optional callbacks, which a window points at
// its progress bars and status bar: GroupProg gets the percentage of masks
// done, EraseProg that of the folder being erased, EraseStatus the status
// text ("" clears it). Pending events run between files. False also when
// AbortFunc stopped it.
using TProgressProc = std::function<void(int Percent)>;
using TStatusProc = std::function<void(const std::string& Text)>;
bool EraseFiles(const TStrings& EraseNames, const TProgressProc& GroupProg, const TProgressProc& EraseProg,
                bool SubDirs, const TStatusProc& EraseStatus);

// The files matching SearchName ("<folder>/<mask>") in a new dataset with the
// fields NAME (string 1024, full path), INDEX (the folder's number, distinct
// per folder), LOCINDEX (position within the folder, 0 for the folder's own
// row) and PATH (true for a folder row); null when the folder is missing.
// With SubDirs, subfolders matching the mask are searched too. SDCount
// receives the highest folder number (0 without SubDirs). Paths longer than
// the NAME field are left out.
std::unique_ptr<TClientDataSet> FindAllFiles(const std::string& SearchName, int& SDCount, bool SubDirs);
// One level of FindAllFiles's search, appending to MDB.
void FileSearchMDB(const std::string& CurPath, TClientDataSet& MDB, int& SDCount, bool SubDirs);

// Refills MDB, whose first two field definitions must be NAME (string 1024)
// and PATH (Boolean), breadth-first: a row (folder, true) for the searched
// folder and, with SubDirs, every subfolder whatever its name, and a row
// (file, false) for every file matching the mask ("*.*" when none). Does
// nothing when the folder is missing or the fields differ.
void FindAllFilesMDB(TClientDataSet& MDB, const std::string& SearchName, bool SubDirs);

// Re-creates the dataset empty from its field definitions, unfiltered and
// without an index.
void OpenMDB(TClientDataSet& MDB);
// OpenMDB, then loads FileName when it exists (raises EDatabaseError for a
// packet that cannot be read; the dataset is then open and empty).
void OpenLoadMDB(TClientDataSet& MDB, const std::string& FileName);
// Saves the dataset's XML data packet safely (SafeWrite.h). False with the
// reason in *ErrStr when it could not be written; the old file stays.
bool SaveMDB(TClientDataSet& MDB, const std::string& FileName, std::string* ErrStr = nullptr);
void CloseMDB(TClientDataSet& MDB);
// CloseMDB, deletes FileName when given and present; with ReOpen OpenMDB and
// true, else false.
bool EmptyMDB(TClientDataSet& MDB, const std::string& FileName, bool ReOpen);
void FreeMDB(std::unique_ptr<TClientDataSet>& MDB);

// Removes every trailing '/' ("/" gives "").
std::string RemoveTrailingPathDelimiters(const std::string& S);
std::string SED(const std::string& S);

// Leading zeros removed; a leading '$' is kept only with AllowLeadDS and a
// '-' only with AllowLeadNeg (otherwise either empties the result).
std::string StripLZ(const std::string& StrIn, bool AllowLeadNeg, bool AllowLeadDS);
// An optional '$' followed by at least one hexadecimal digit.
bool IsHex(const std::string& S);
// Sets DestInt to the hexadecimal value (32 bits, same bits as the
// unsigned value); false, and 0, when S is not hexadecimal or needs more
// than 32 bits.
bool HexToInt(const std::string& S, std::int32_t& DestInt);
// Non-empty and only ASCII letters, digits and  !#$%&()+-.=^_~@
bool IsValid(const std::string& S);

void ByteToInt(std::uint8_t Value, std::int32_t& Result);
void IntToDWord(std::int32_t Value, std::uint32_t& Result);
void DWordToInt(std::uint32_t Value, std::int32_t& Result);
// Decimal text right-aligned to Width with blanks.
std::string IntToAnsiStr(std::int64_t Val, int Width);
