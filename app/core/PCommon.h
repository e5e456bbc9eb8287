// The program's settings and working folders, and the codecs of its three
// small files in the data folder:
//
// setup1.xml  the client dataset DBStrings1 (one string field NAME, 1024
//             bytes) as an XML data packet (ClientDataSet.h) of exactly three
//             rows: "TRUE"/"FALSE" for dealer mode, the dealer code, the
//             forced drive letter (empty for none).
// FTP.cfg     208 bytes: four records of 52 bytes (host, user, password,
//             remote folder), each a length byte (the value's length in
//             bytes, at most 50) and the 51-byte TASecurity::EncBytes output
//             of a 50-byte buffer: the value's UTF-8 bytes, zero-padded.
// DEALER.DAT  the dealer code left-padded with blanks to at least 10
//             characters; no terminator, nothing else.
//
// Every file is written with the safe write of platform/os (a new file
// beside the target, synced, renamed over it): a failed write leaves the old
// file as it was and is reported.
//
// Threads: the user-interface thread (the globals are not shared).
// Failure: the settings routines return false with a message for the user
// in ErrStr, the dealer-code routines a failed TResult (Result.h) with it;
// nothing here raises or shows a dialog (the caller shows the message).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/Result.h"
#include "app/core/WorkflowInputs.h"
#include "lib/util/ACommon.h"
#include "lib/util/ASecurity.h"

class TClientDataSet;
class TComponent;
namespace drives {
class DriveService;
}

extern bool Dealer;
extern std::string DealerCode;  // "0000000000": none
extern char USBDrive;           // '.' when none
extern char USBForceDrive;      // 0 when none
extern std::string FTPHostName;
extern std::string FTPUserName;
extern std::string FTPPassword;
extern std::string FTPRootDir;
extern std::string PDF;
extern std::string ZUQMusic;
extern std::string ZUQTemp;
extern std::string ZUQExport;
// The cipher of FTP.cfg; set by the main window (a default one is used
// while it is null).
extern TASecurity* FSecurity;
extern bool PLoading;

namespace appcore {
// The folder globals and the FTP globals as a workflow's inputs.
TWorkFolders CurrentFolders();
TFtpSettings CurrentFtpSettings();
}  // namespace appcore

// The longest FTP value FTP.cfg can hold, in bytes.
constexpr std::size_t kFTPValueMax = 50;

// Sets the program folders (LoadPathsDocs), creates Temp, MUSIC and EXPORT
// in the data folder, removes what a crash of an earlier run left
// (RemoveLeftovers) and sets the defaults. False with the message when a
// folder is missing or cannot be made; nothing more is created then. For a
// folder that cannot be made the message is the fixed text ("Could not
// create the Temp Folder!", the Music or Export Folder likewise) with the
// folder and the system's reason on the next line, also written to stderr.
bool GetSetupInfo(std::string& ErrStr);

// Empties ZUQTemp and removes the staging files a crashed run left
// (os::RemoveLeftoverStagingFiles: only names of that pattern) in the
// Documents folder, the data folder, MUSIC, EXPORT and the settings folder.
// A folder that cannot be read is left as it is.
void RemoveLeftovers();

// Sets the four FTP globals to the build-time defaults (KV58_FTP_HOST,
// KV58_FTP_USER, KV58_FTP_PASSWORD, KV58_FTP_DIR); nothing is saved.
void SetFTPDefaults();
// Reads FTP.cfg into the four FTP globals, writing the defaults first when
// the file is missing. A file of another size than 208 bytes, or one that
// cannot be read, leaves the defaults (and is reported); a length byte above
// 50 reads 50 bytes.
bool LoadFTP(std::string& ErrStr);
// Writes the four FTP globals to FTP.cfg. Refuses (false, file untouched) a
// value longer than 50 bytes, and reports write failures.
bool SaveFTP(std::string& ErrStr);

// The setup file through the data module's dataset (its field definitions
// are set when it has none). LoadSetup writes the current values when the
// file is missing, rewrites a readable file that does not hold 3 rows, and
// keeps the current values and the file when it cannot be read (false).
bool LoadSetup(TClientDataSet& DBStrings1, std::string& ErrStr);
bool SaveSetup(TClientDataSet& DBStrings1, std::string& ErrStr);
// Makes Code the dealer code (DealerCode) and saves it (SaveSetup); when
// the save fails, the old code is put back and the result says why.
appcore::TResult AdoptDealerCode(TClientDataSet& DBStrings1, const std::string& Code);

// UTF-8 bytes of S.
void StrToBytes(const std::string& S, std::vector<std::uint8_t>& Bytes);
// The bytes up to (not including) the first zero byte.
void BytesToStr(const std::vector<std::uint8_t>& Bytes, std::string& S);

// Empties a folder (everything below it) and makes sure it exists.
void EraseFolder(const std::string& Folder);

// Dealer codes: the normal form (left-padded with blanks to 10 characters
// and cut to 10) and the written form (padded, never cut).
std::string DealerCodeNormalForm(const std::string& code);
std::string DealerCodeWritten(const std::string& code);
// Reads a DEALER.DAT: its bytes before the first zero byte (at most 1 KiB
// is looked at), which must be letters, digits and blanks; Code receives
// the normal form. Failed with the message otherwise (Code unchanged).
appcore::TResult ReadDealerFile(const std::string& FileName, std::string& Code);
appcore::TResult WriteDealerFile(const std::string& FileName, const std::string& code);

// Formats the removable drive DriveChar as FAT32 (FAT32 true) or "FAT"
// (FAT16, FAT12 when the volume is too small) with the label VolLabel,
// through the drive service (Drives; the process's service when null),
// after a 2-second wait on os::Clock during which pending events run.
// SFStrs (a list of its own when null) is cleared and receives the
// service's lines. True only when the service formatted the drive and read
// VolLabel back; a drive that is not listed as removable now, or any step
// the service or the system refuses, gives false with a last line
// "The following error occurred while erasing files:\r\n" and the error.
// The format command's response file (format.cfg) is not read: the drive
// service asks nothing. AOwner is not used (nothing is left to own).
bool FormatDrive(TComponent* AOwner, char DriveChar, bool FAT32, const std::string& VolLabel, TStrings* SFStrs,
                 drives::DriveService* Drives = nullptr);
