/*
 * Keeps the program's settings and folder names in globals and moves them to and from small files
 * in the data folder. GetSetupInfo comes first: the folder names are built from DataDir, and the
 * settings routines refuse to work while DataDir is empty. It also resets the settings, so
 * LoadSetup and LoadFTP belong after it. Each loader creates a missing file through its saver, and
 * a saver writes whatever the globals hold at that moment. Failures to read or write a file come
 * back as message text or a failed result, while EraseFolder drops them.
 */
#include "app/core/PCommon.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "app/core/FtpDefaults.h"  // generated: the KV58_FTP_* build options
#include "lib/util/ALoadPaths.h"
#include "lib/util/ASpecFldr.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/Fields.h"
#include "platform/drives/Drives.h"
#include "platform/os/Clock.h"
#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/os/FileSystem.h"
#include "platform/os/SafeWrite.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/UserHook.h"

bool Dealer = false;
std::string DealerCode = "0000000000";
char USBDrive = '.';
char USBForceDrive = 0;
std::string FTPHostName = KV58_FTP_HOST;
std::string FTPUserName = KV58_FTP_USER;
std::string FTPPassword = KV58_FTP_PASSWORD;
std::string FTPRootDir = KV58_FTP_DIR;
std::string PDF;
std::string ZUQMusic;
std::string ZUQTemp;
std::string ZUQExport;
TASecurity* FSecurity = nullptr;
bool PLoading = false;

namespace {

// One length byte and 51 cipher bytes. The four records therefore start at offsets 0, 52, 104 and
// 156.
constexpr std::size_t kRecord = 52;
constexpr std::size_t kFTPFileSize = 4 * kRecord;
// ReadDealerFile asks for one byte more than this, so that it can tell a text of exactly 1024
// bytes from a longer one.
constexpr std::size_t kDealerFileMax = 1024;

// FSecurity is looked at on each call, so a cipher set later is used from the next record on. The
// fallback is created at first need and lives until the program ends, which keeps the returned
// reference valid.
TASecurity& Cipher() {
  if (FSecurity != nullptr) return *FSecurity;
  static TASecurity fallback;
  return fallback;
}

std::string FTPFileName() { return DataDir + "/FTP.cfg"; }
std::string SetupFileName() { return DataDir + "/setup1.xml"; }

using appcore::TResult;

// The result says whether the question could be answered, and exists holds the answer. On a
// failure exists keeps the caller's value.
TResult Exists(const std::string& name, bool& exists) {
  // Before GetSetupInfo: never a file at the root.
  if (DataDir.empty()) return TResult::Failed("The data folder is not set.");
  try {
    exists = FileExists(name);
    return {};
  } catch (const Exception& e) {
    return TResult::Failed(e.Message());
  }
}

// The failure keeps the fixed text on its first line and says on the next
// which folder and why, for the user and in the log for a start that fails
// before a window shows.
TResult MakeFolder(const std::string& folder, const char* message) {
  std::string reason;
  try {
    if (DirectoryExists(folder) || CreateDir(folder)) return {};
    // errno is read at once, before another call can overwrite the reason CreateDir left there.
    reason = os::ErrorText(errno);
  } catch (const Exception& e) {
    reason = e.Message();
  }
  const std::string where = folder + ": " + reason;
  // The log takes one line per entry, so a blank joins text and reason here, where the user's
  // message has a line break.
  appcore::LogDetail(std::string(message) + ' ' + where);
  return TResult::Failed(std::string(message) + "\r\n" + where);
}

void PrepareSetupDataSet(TClientDataSet& ds) {
  // Added only to a dataset without definitions. The same dataset serves several loads and saves,
  // and a second NAME field must not be added.
  if (ds.FieldDefs().Count() == 0) ds.FieldDefs().Add("NAME", ftString, 1024);
}

}  // namespace

namespace appcore {

TWorkFolders CurrentFolders() { return {DataDir, ZUQTemp, ZUQMusic, ZUQExport}; }

TFtpSettings CurrentFtpSettings() { return {FTPHostName, FTPUserName, FTPPassword, FTPRootDir}; }

}  // namespace appcore

// LoadFTP calls this before it reads, so a record it cannot use keeps its default.
void SetFTPDefaults() {
  FTPHostName = KV58_FTP_HOST;
  FTPUserName = KV58_FTP_USER;
  FTPPassword = KV58_FTP_PASSWORD;
  FTPRootDir = KV58_FTP_DIR;
}

void RemoveLeftovers() {
  EraseFolder(ZUQTemp);
  // A folder that has no name yet is skipped instead of being passed on as an empty path.
  for (const std::string& folder : {AGetSpecialFolderPath(ftDocs), DataDir, ZUQMusic, ZUQExport, ProgDir})
    if (!folder.empty()) os::RemoveLeftoverStagingFiles(RemoveTrailingPathDelimiters(folder));
}

bool GetSetupInfo(std::string& ErrStr) {
  ErrStr.clear();
  if (!LoadPathsDocs("ZUQ Vorlix", "KV-58 DU3 Rorevur", ErrStr)) return false;
  ZUQTemp = DataDir + "/Temp";
  if (!MakeFolder(ZUQTemp, "Could not create the Temp Folder!").Report(ErrStr)) return false;
  ZUQMusic = DataDir + "/MUSIC";
  if (!MakeFolder(ZUQMusic, "Could not create the Music Folder!").Report(ErrStr)) return false;
  ZUQExport = DataDir + "/EXPORT";
  if (!MakeFolder(ZUQExport, "Could not create the Export Folder!").Report(ErrStr)) return false;
  // Has to follow the three MakeFolder steps: it empties ZUQTemp and searches MUSIC and EXPORT,
  // whose names are set just above.
  RemoveLeftovers();
  // Nothing below can fail. A repeated call drops settings loaded earlier and returns to the
  // values the globals start with.
  Dealer = false;
  DealerCode = "0000000000";
  USBDrive = '.';
  USBForceDrive = 0;
  SetFTPDefaults();
  PLoading = false;
  return true;
}

void StrToBytes(const std::string& S, std::vector<std::uint8_t>& Bytes) { Bytes.assign(S.begin(), S.end()); }

void BytesToStr(const std::vector<std::uint8_t>& Bytes, std::string& S) {
  // Without a zero byte, find returns the end and the whole array becomes the string.
  auto zero = std::find(Bytes.begin(), Bytes.end(), 0);
  S.assign(Bytes.begin(), zero);
}

// All four records are built in memory before the file is touched, so a value that is too long in
// the last one still leaves the old file whole.
bool SaveFTP(std::string& ErrStr) {
  if (DataDir.empty()) {
    ErrStr = "The data folder is not set.";
    return false;
  }
  const std::string* values[4] = {&FTPHostName, &FTPUserName, &FTPPassword, &FTPRootDir};
  // Named by the setup panel's captions; the value itself is not shown (it
  // may be the password).
  const char* const captions[4] = {"FTP Host Name", "FTP User Name", "FTP Password", "FTP Default Dir"};
  std::string file;
  for (int i = 0; i < 4; ++i) {
    const std::string* value = values[i];
    if (value->size() > kFTPValueMax) {
      ErrStr = std::string(captions[i]) + ": the value is " + std::to_string(value->size()) +
               " bytes long; at most 50 bytes can be saved.";
      return false;
    }
    // The buffer has a fixed size whatever the value's length, which keeps the records equally
    // long. LoadFTP depends on that to find them by offset.
    std::vector<std::uint8_t> plain(kFTPValueMax, 0), cipher;
    std::copy(value->begin(), value->end(), plain.begin());
    Cipher().EncBytes(plain, cipher);
    // The length stands outside the ciphered part and tells LoadFTP where the value ends and the
    // padding begins. A 9-byte host name gives the byte 9 and then 51 cipher bytes.
    file += static_cast<char>(value->size());
    file.append(cipher.begin(), cipher.end());
  }
  try {
    os::SaveBytesToFileSafely(FTPFileName(), file);
    return true;
  } catch (const Exception& e) {
    ErrStr = "Cannot save the FTP settings: " + e.Message();
    return false;
  }
}

bool LoadFTP(std::string& ErrStr) {
  bool exists = false;
  if (!Exists(FTPFileName(), exists).Report(ErrStr)) return false;
  // A missing file is written from the globals as they are now and then read back below like any
  // other.
  if (!exists && !SaveFTP(ErrStr)) return false;
  // Reset before reading, so that an early return leaves the defaults and not values from an
  // earlier load.
  SetFTPDefaults();
  std::string bytes;
  try {
    os::File file(FTPFileName(), os::Access::Read, os::Share::DenyWrite);
    if (file.Size() != static_cast<std::int64_t>(kFTPFileSize)) {
      ErrStr = "The FTP settings file is not 208 bytes long; the defaults are used.";
      return false;
    }
    bytes.resize(kFTPFileSize);
    file.ReadExactAt(0, bytes.data(), bytes.size());
  } catch (const Exception& e) {
    ErrStr = "Cannot read the FTP settings: " + e.Message();
    return false;
  }
  std::string* values[4] = {&FTPHostName, &FTPUserName, &FTPPassword, &FTPRootDir};
  for (int i = 0; i < 4; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * kRecord;
    // The cast keeps a byte above 127 from turning negative where char is signed. A stored length
    // of 200 is then cut to 50, the size of the padded buffer.
    const std::size_t n = std::min<std::size_t>(static_cast<std::uint8_t>(bytes[at]), kFTPValueMax);
    std::vector<std::uint8_t> cipher(bytes.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + kRecord)),
        plain;
    Cipher().DecBytes(cipher, plain);
    if (plain.size() < n) continue;  // outside the format: the default stays
    values[i]->assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return true;
}

bool SaveSetup(TClientDataSet& DBStrings1, std::string& ErrStr) {
  if (DataDir.empty()) {
    ErrStr = "The data folder is not set.";
    return false;
  }
  try {
    PrepareSetupDataSet(DBStrings1);
    OpenMDB(DBStrings1);
    // The order of the rows is the format: LoadSetup reads them by position and accepts exactly
    // three.
    DBStrings1.AppendRecord({Variant(Dealer ? "TRUE" : "FALSE")});
    DBStrings1.AppendRecord({Variant(DealerCode)});
    // No forced drive is stored as an empty string and read back as 0, while the letter E is
    // stored as a one-character string.
    DBStrings1.AppendRecord({Variant(USBForceDrive == 0 ? std::string() : std::string(1, USBForceDrive))});
    std::string reason;
    const bool saved = SaveMDB(DBStrings1, SetupFileName(), &reason);
    // Closed before the outcome is looked at, so the dataset does not stay open when SaveMDB
    // returns false.
    CloseMDB(DBStrings1);
    if (!saved) ErrStr = "Cannot save the settings: " + reason;
    return saved;
  } catch (const Exception& e) {
    ErrStr = "Cannot save the settings: " + e.Message();
    return false;
  }
}

appcore::TResult AdoptDealerCode(TClientDataSet& DBStrings1, const std::string& Code) {
  const std::string previous = DealerCode;
  // SaveSetup takes the code from the global, so it has to be set before the save and put back if
  // the save fails.
  DealerCode = Code;
  std::string err;
  if (SaveSetup(DBStrings1, err)) return {};
  DealerCode = previous;
  return appcore::TResult::Failed(err);
}

bool LoadSetup(TClientDataSet& DBStrings1, std::string& ErrStr) {
  bool exists = false;
  if (!Exists(SetupFileName(), exists).Report(ErrStr)) return false;
  if (!exists) return SaveSetup(DBStrings1, ErrStr);
  try {
    PrepareSetupDataSet(DBStrings1);
    OpenLoadMDB(DBStrings1, SetupFileName());
  } catch (const Exception& e) {
    // Unreadable: keep the current values, and the file for the user to see.
    CloseMDB(DBStrings1);
    ErrStr = "The settings file cannot be read; the defaults are used. " + e.Message();
    return false;
  }
  // Counted before a global is changed, so a file with another number of rows is replaced by the
  // current settings. The dataset is closed first because SaveSetup opens it again.
  if (DBStrings1.RecordCount() != 3) {
    CloseMDB(DBStrings1);
    return SaveSetup(DBStrings1, ErrStr);
  }
  TField* name = DBStrings1.FieldByName("NAME");
  DBStrings1.First();
  // Only the exact upper-case text turns dealer mode on; "true" or an empty row reads as off.
  Dealer = name->AsString() == "TRUE";
  DBStrings1.Next();
  DealerCode = name->AsString();
  DBStrings1.Next();
  const std::string drive = name->AsString();
  USBForceDrive = drive.empty() ? 0 : drive[0];
  CloseMDB(DBStrings1);
  return true;
}

void EraseFolder(const std::string& Folder) {
  const std::string folder = RemoveTrailingPathDelimiters(Folder);
  if (folder.empty()) return;
  try {
    if (DirectoryExists(folder)) {
      TStringList masks;
      masks.Add(folder + "/*.*");
      EraseFiles(masks, nullptr, nullptr, true, nullptr);
      // Puts the folder back in case the erase removed it along with its contents.
      if (!DirectoryExists(folder)) CreateDir(folder);
    } else {
      CreateDir(folder);
    }
  } catch (const Exception&) {
    // The next use of the folder reports what is wrong with it.
  }
}

// The code "AB12" gets six blanks in front, while one of 12 characters stays as it is.
std::string DealerCodeWritten(const std::string& code) {
  return code.size() >= 10 ? code : std::string(10 - code.size(), ' ') + code;
}

// Padding comes before cutting, so the result has exactly 10 characters: a 12-character code loses
// its last two.
std::string DealerCodeNormalForm(const std::string& code) { return DealerCodeWritten(code).substr(0, 10); }

appcore::TResult ReadDealerFile(const std::string& FileName, std::string& Code) {
  using appcore::TResult;
  std::string bytes(kDealerFileMax + 1, '\0');
  try {
    os::File file(FileName, os::Access::Read, os::Share::DenyWrite);
    // ReadAt gives the number of bytes it got, and the buffer shrinks to that, so a short file
    // brings no filler bytes along.
    bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
  } catch (const Exception& e) {
    return TResult::Failed("Cannot read the dealer code file: " + e.Message());
  }
  std::string code;
  BytesToStr(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), code);
  // Tested after the cut at the first zero byte. A long file with an early zero passes, while 1025
  // bytes without one are refused.
  if (code.size() > kDealerFileMax) return TResult::Failed("The dealer code file is too long to hold a dealer code.");
  if (!std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
      }))
    return TResult::Failed("The dealer code file holds characters other than letters, digits and blanks.");
  // Code is assigned only after every check. An empty file passes them too and yields ten blanks.
  Code = DealerCodeNormalForm(code);
  return {};
}

appcore::TResult WriteDealerFile(const std::string& FileName, const std::string& code) {
  try {
    // The code is written uncut, so one of 12 characters is whole in the file, but ReadDealerFile
    // gives back its first 10.
    os::SaveBytesToFileSafely(FileName, DealerCodeWritten(code));
    return {};
  } catch (const Exception& e) {
    return appcore::TResult::Failed("Cannot write the dealer code file: " + e.Message());
  }
}

bool FormatDrive(TComponent* /*AOwner*/, char DriveChar, bool FAT32, const std::string& VolLabel, TStrings* SFStrs,
                 drives::DriveService* Drives) {
  TStringList own;
  // With a list of its own to fall back on, the rest of the routine needs no null checks.
  TStrings& lines = SFStrs != nullptr ? *SFStrs : own;
  lines.Clear();
  // The system needs a moment after the last writes before the volume is
  // taken away; the window stays responsive meanwhile.
  for (int i = 0; i < 20; ++i) {
    os::GetClock().Sleep(100);
    rtl::GetUserHook().ProcessPendingEvents();
  }
  std::vector<std::string> out;
  bool result = false;
  std::string error;
  try {
    drives::DriveService& service = Drives != nullptr ? *Drives : drives::DriveService::Instance();
    service.Format(DriveChar, FAT32, VolLabel, out);
    result = true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Copied after the try block, so lines the service produced before it failed still reach the
  // caller, ahead of the error text.
  for (const std::string& line : out) lines.Add(line);
  if (!result) lines.Add("The following error occurred while erasing files:\r\n" + error);
  return result;
}
