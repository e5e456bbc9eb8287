// The archiver: TQBBaseArchiver holds the settings, opens one archive (a
// file, a caller's stream or a memory stream), keeps its directory in a
// TQBDirManager and offers the operations on its items; TQuibex is the ZIP
// component programs use.
//
// Reading: OpenArchive(QBModeReadOnly) (or QBModeReadWrite, a caller's
// stream, or OpenArchive(), which creates a missing archive and opens
// another read-write where it may, else read-only), FindFirst / FindNext
// to list, ExtractFiles / TestFiles / ExtractToStream to read the items.
// Creating: OpenArchive(fmCreate) builds the archive in a new file beside
// FileName (a staging file, os::CreateFileBeside), which CloseArchive
// renames over FileName once the directory is written and flushed, so an
// old archive of that name survives any failure before.
//
// Changing: every add, delete, update, rename, attribute or comment change
// is one update transaction (BeginUpdate / EndUpdate nest; the outermost
// EndUpdate commits). Commits to a created archive append to or rewrite its
// staging file in place and roll back from a backup of the changed tail;
// a commit to an existing archive writes a new file beside it and renames
// it over FileName, so the old file is whole until the new one is.
// CancelUpdate drops every change of the transaction.
//
// Encryption: with a Password set, added files are encrypted (PKWARE, or
// AES when EncryptionMethod says so); reading asks OnPassword again until
// the password is right or the item is skipped (zip/QBItemCrypt.h).
//
// Volumes (zip/QBSpan.h): opening detects split and spanned archives and
// reads across their volumes, asking for the ones it needs. A new archive
// with SpanningMode smSplitting or smSpanning is built in a temporary file
// and laid out on its volumes at CloseArchive; it takes one transaction.
//
// Extraction is confined to the target folder (BaseDir): a stored name with
// a ".." component is that item's failure, leading separators and drive
// prefixes are dropped; only a name that OnExtractFile changed may point
// elsewhere. Each file is written to a temporary file beside its
// destination and renamed over it only when its size and CRC check out (or
// ExtractCorruptedFiles is on); links are never created or written through.
// An item whose local header names it otherwise than the directory does is
// damaged or crafted: it fails (native 69), or with OpenCorruptedArchives
// is extracted under the directory's name and logged.
// Folders made for an item that does not land (refused, damaged, skipped)
// are removed again; folders that were there before are never touched.
// A file and a folder of one name ("a/b" and "a/b/" or "a/b/c"): the first
// to land wins, and each later one is that item's failure (native 70: a
// file stands where a folder is needed; 71: a folder where a file goes),
// whose default answer goes on with the other items.
//
// Events are std::function members; an unassigned event runs its default,
// which asks through rtl's user hook (silent: the default answer).
//
// Ownership: the archiver owns its directory manager and the archive stream,
// except a caller's stream, which the caller keeps alive until the archive
// is closed.
// Threads: one archiver per thread; adding and processing items hold one
// process-wide lock (Lock/Unlock), so two archivers never process at once.
// Damage: with OpenCorruptedArchives (the default) an archive without a
// usable directory is opened from its local headers; DirectoryRebuilt()
// tells so, for callers that must refuse such an archive.
// Failure: EQBException with the native numbers named in QBErrorCodes.h
// (their texts in QBConst); stream and file
// errors of the platform (EInOutError) propagate. CloseArchive raises a
// failure of writing the directory, flushing, closing or renaming after it
// has released the archive; the destructor logs it instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Component.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/StringList.h"
#include "zip/QBOptions.h"
#include "zip/QBZipRecords.h"

class TQBDirManager;
class TQBItemCrypt;

enum TQBCompressionLevel { clNone, clFastest, clNormal, clMax };
enum TQBCompressionAlgorithm { caZLIB, caBZIP, caPPM };
enum TQBSpanningMode { smNone, smSpanning, smSplitting };
enum TZip64Mode { zmDisabled, zmAuto, zmAlways };
enum TQBProgressPhase { ppStart, ppProcess, ppEnd };
enum TQBAction { fxaRetry, fxaIgnore, fxaAbort };

// Compression mode (0..9: zlib level, 0 stored) and level agree: clNone 0,
// clFastest 1, clNormal 6, clMax 9; modes 1-3 are clFastest, 4-6 clNormal,
// 7-9 clMax.
uint8_t InternalGetCompressionMode(TQBCompressionLevel level);
TQBCompressionLevel InternalGetCompressionLevel(uint8_t mode);
// Bytes the writer deflates at a time: 512 KiB for modes 1-3, 1.5 MiB for
// 7-9, 1 MiB otherwise.
std::size_t InternalGetBlockSize(uint8_t mode);
// The two bytes of a zlib stream header for a mode (0x78 and the level's
// flag byte); {0x78, 0} for a mode outside 0..9.
void GetZlibStreamHeader(uint8_t mode, uint8_t header[2]);

// File modes of OpenArchive besides fmCreate (0xFF00): read-write denying
// writers, and read-only denying nobody.
constexpr uint16_t QBModeReadWrite = 34;
constexpr uint16_t QBModeReadOnly = 64;

struct TInternalSearchRec {
  int ItemNo = 0;
  std::string CFindMask;
  bool FWildCards = false;
  int FFindAttr = 0;
  std::string ExclusionMask;
  bool UseProperties = false;
};

// One found item (FindFirst / FindNext).
struct TQBArchiveItem {
  std::string FileName;    // name part of the stored name
  std::string StoredPath;  // path part, without a trailing "/"
  int64_t CompressedSize = 0;
  int64_t UncompressedSize = 0;
  double CompressionRate = 0;
  bool Encrypted = false;
  uint16_t LastModFileDate = 0;
  uint16_t LastModFileTime = 0;
  int32_t CRC = 0;
  uint32_t ExternalFileAttributes = 0;
  std::string Comment;
  TInternalSearchRec Handle;
};

using TQBFileProgressEvent = std::function<void(TObject* sender, const std::string& fileName, double progress,
                                                TQBProcessOperation operation, TQBProgressPhase phase, bool& cancel)>;
using TQBProgressEvent =
    std::function<void(TObject* sender, double progress, TQBProcessOperation operation, TQBProgressPhase phase,
                       bool& cancel)>;
using TQBCopyTempFileProgressEvent =
    std::function<void(TObject* sender, double progress, TQBProgressPhase phase, bool& cancel)>;
using TQBConfirmOverwriteEvent = std::function<void(TObject* sender, const std::string& sourceFileName,
                                                    std::string& destFileName, bool& confirm)>;
using TQBConfirmProcessFileEvent =
    std::function<void(TObject* sender, const std::string& fileName, TQBProcessOperation operation, bool& confirm)>;
using TQBOnPasswordEvent =
    std::function<void(TObject* sender, const std::string& fileName, std::string& newPassword, bool& skipFile)>;
using TQBProcessFileFailureEvent =
    std::function<void(TObject* sender, const std::string& fileName, TQBProcessOperation operation, int nativeError,
                       int errorCode, const std::string& errorMessage, TQBAction& action)>;
using TQBOnRequestBlankVolumeEvent =
    std::function<void(TObject* sender, int volumeNumber, std::string& volumeFileName, bool& cancel)>;
using TQBOnRequestFirstVolumeEvent =
    std::function<void(TObject* sender, std::string& volumeFileName, bool& cancel)>;
using TQBOnRequestLastVolumeEvent = TQBOnRequestFirstVolumeEvent;
using TQBOnRequestMiddleVolumeEvent = TQBOnRequestBlankVolumeEvent;
using TQBOnDiskFullEvent =
    std::function<void(TObject* sender, int volumeNumber, const std::string& volumeFileName, bool& cancel)>;
using TQBProcessVolumeFailureEvent = std::function<void(TObject* sender, TQBProcessOperation operation,
                                                        int volumeNumber, const std::string& volumeFileName,
                                                        bool& cancel)>;
using TQBOnStoreFileEvent = std::function<void(TObject* sender, std::string& fileName, int32_t& fileAttr,
                                               std::string& comment, const std::string& originalFileName)>;
using TQBOnExtractFileEvent = std::function<void(TObject* sender, std::string& fileName, uint32_t& fileAttr,
                                                 const std::string& comment)>;

class TQBBaseArchiver : public TComponent {
 public:
  explicit TQBBaseArchiver(TComponent* owner = nullptr);
  ~TQBBaseArchiver() override;

  // Settings (plain fields).
  bool ExtractCorruptedFiles = false;
  std::string FileName;
  std::string BaseDir;
  std::string TempDir;
  std::string SFXStub;
  TQBOptions Options;
  TQBSpanningOptions SpanningOptions;
  TStringList FileMasks;
  TStringList ExclusionMasks;
  TStringList NoCompressionMasks;
  bool OpenCorruptedArchives = true;
  bool UnicodeFilenames = false;
  TZip64Mode Zip64Mode = zmAuto;
  TQBCryptoAlgorithm EncryptionMethod = caPkzipClassic;

  // Events.
  TQBFileProgressEvent OnFileProgress;
  TQBProgressEvent OnOverallProgress;
  TQBCopyTempFileProgressEvent OnCopyTempFileProgress;
  TQBConfirmOverwriteEvent OnConfirmOverwrite;
  TQBConfirmProcessFileEvent OnConfirmProcessFile;
  TNotifyEvent AfterOpen;
  TQBOnPasswordEvent OnPassword;
  TQBProcessFileFailureEvent OnProcessFileFailure;
  TQBOnRequestBlankVolumeEvent OnRequestBlankVolume;
  TQBOnRequestFirstVolumeEvent OnRequestFirstVolume;
  TQBOnRequestLastVolumeEvent OnRequestLastVolume;
  TQBOnRequestMiddleVolumeEvent OnRequestMiddleVolume;
  TQBOnDiskFullEvent OnDiskFull;
  TQBOnStoreFileEvent OnStoreFile;
  TQBOnExtractFileEvent OnExtractFile;

  // Properties with setters.
  TQBCompressionLevel CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(TQBCompressionLevel value);
  uint8_t CompressionMode() const { return FCompressionMode; }
  void SetCompressionMode(int value);  // native 5 outside 0..9
  uint16_t CompressionMethod() const { return FCompressionMethod; }
  std::string CurrentVersion() const;
  void SetCurrentVersion(const std::string&) {}
  const std::string& Password() const { return FPassword; }
  virtual void SetPassword(const std::string& value) { FPassword = value; }
  TQBSpanningMode SpanningMode() const { return FSpanningMode; }
  void SetSpanningMode(TQBSpanningMode value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value);
  TQBVolumeNumberInfo& VolumeNumberInfo() { return FVolumeNumberInfo; }
  int64_t Size();
  int FileCount();
  bool Exists() const;
  bool InUpdate() const { return FUpdateCount > 0; }
  bool Active() const { return FActive; }
  void SetActive(bool value);
  std::string Comment() const;
  void SetComment(const std::string& value);
  TQBDirManager* DMHandle() const { return dm_.get(); }
  // Whether opening found no usable directory and rebuilt it from the local
  // headers (no end record, or, with OpenCorruptedArchives, a damaged
  // directory): the items may be fewer than the archive had. Then how many
  // items the rebuild found, and how many the end record declared (-1 when
  // there was none). Set when an archive is opened (and the line
  // "kv58: the directory of the archive ... was rebuilt ..." logged), reset on close.
  bool DirectoryRebuilt() const { return FDirectoryRebuilt; }
  int RebuiltEntryCount() const { return FRebuiltEntryCount; }
  int64_t DeclaredEntryCount() const { return FDeclaredEntryCount; }

  // Opening and closing.
  void OpenArchive();
  void OpenArchive(uint16_t mode);
  void OpenArchive(TStream& stream, bool create);
  void CloseArchive();
  // Gives up an open archive without finishing it: an open transaction is
  // dropped, and a created archive's staging file is removed, so FileName
  // stays as it was before OpenArchive. For the clean-up after an error;
  // never raises.
  void DiscardArchive();
  static bool IsSFXArchive(const std::string& fileName);

  // Searching the directory.
  bool FindFirst(TQBArchiveItem& f);
  bool FindFirst(const std::string& fileMask, TQBArchiveItem& f, int searchAttr,
                 const std::string& exclusionMask = {});
  bool FindNext(TQBArchiveItem& f);

  // Extracting and testing.
  void ExtractFiles();
  void ExtractFiles(const std::string& fileMask, int searchAttr = QBAllAttributes,
                    const std::string& exclusionMask = {});
  void TestFiles();
  void TestFiles(const std::string& fileMask, int searchAttr = QBAllAttributes,
                 const std::string& exclusionMask = {});
  void ExtractToStream(const std::string& fileName, TStream& stream);
  // Copies bytes [offset, offset + count) of the item into `buffer`;
  // returns how many there were.
  int64_t ExtractToBuffer(const std::string& fileName, void* buffer, int64_t offset, uint32_t count);
  void ExtractToString(const std::string& fileName, std::string& text);
  void TagFiles();
  void TagFiles(const std::string& fileMask, int searchAttr, const std::string& exclusionMask = {});
  void ProcessTaggedFiles(TQBProcessOperation operation, int itemNo = -1);
  bool GetFileCendralDirItemNo(const std::string& fileName, int& itemNo);
  // Whether the closed archive FileName is one: it has an end record, or its
  // items can be found from their local headers and all of them test good.
  // True while an archive is open.
  bool IsValidArchiveFile();
  // Whether `password` opens the first item matching `fileName` (native 42
  // when none does): true for an unencrypted item; otherwise the password
  // must pass the item's check and the item must test good with it. The
  // archiver's own password is kept.
  bool IsFilePasswordValid(const std::string& fileName, const std::string& password);
  // Decompresses item `itemNo` (native 16 outside the directory; native 8
  // when it fails its checks) into `dest`; `count` 0 means the whole item.
  void ExtractItem(int itemNo, TStream& dest, int64_t offset = 0, uint32_t count = 0);

  // The item pipeline.
  // Compresses the whole of `source` into `dest` at its position and fills
  // the item's CRC, sizes and method. False only when the user cancelled
  // (the progress or a full disk); native 34 when the source ends before
  // its size, 43 when the item needs Zip64 and Zip64Mode is zmDisabled.
  bool InternalCompressFile(TStream& source, TStream& dest, TDirItem& item);
  // Reads the item whose local header starts at `archive`'s position and
  // writes bytes [offset, offset + count) of its data to `dest` (all of it
  // when `count` is 0). False when the data is damaged, the method unknown
  // or the output would pass the declared size.
  bool InternalDecompressFile(TStream& archive, TStream& dest, int64_t offset, uint32_t count, TDirItem& item);
  // Writes the whole buffer; on a full disk asks OnDiskFull (unassigned:
  // the user, for a spanned archive, else native 65), and either retries
  // from the same position or, when cancelled, sets the cancel flag and
  // returns false.
  bool WriteToStreamWithOnDiskFull(TStream& stream, const void* buffer, int64_t count);
  // Writes a buffer that must be written whole; native 46 when it cannot be.
  void WriteBufferToStream(TStream& stream, const void* buffer, int64_t count);
  // Bytes available to this user on the volume holding `fileName` (a file
  // yet to be made: its nearest existing folder); -1 when the system cannot
  // tell. Tests replace the probe (zip::SetFreeSpaceProbe).
  static int64_t GetFreeDriveSpace(const std::string& fileName);
  // Makes the wanted volume the archive stream (without volumes: the file
  // FileName). Native 45 when the user cancels, or when a split part
  // named by the answer is not there.
  void OpenVolume(const TQBVolumeNumberInfo& volume);
  std::string MakeDefaultVolumeName(int volumeNumber, bool checkIfFileExists);

  // Update transactions. Changes are made in the directory in memory and
  // written by one commit when the outermost EndUpdate runs. A created
  // archive is changed in place in its staging file (the changed tail is
  // backed up first and restored on failure); an existing archive is
  // written anew beside FileName and renamed over it, so a failure or a
  // crash leaves the old file whole. CancelUpdate drops every change.
  void BeginUpdate();   // native 62, 32
  void EndUpdate();
  void CancelUpdate();
  void ForceUpdate();   // the commit; raises after rolling back
  // A new empty file "FC..." in TempDir (or the system's temporary folder).
  std::string GetTempFileName();
  static int ShareModeToInt(TQBFileShareMode mode);

  // Adding: one transaction each. A mask that starts with "/" is absolute;
  // others are taken in BaseDir. Wildcards match case-insensitively; links
  // to folders are never followed; the archive and staging files (the
  // file layer's, os::IsStagingFileName) are never added. Masks that find
  // no file or folder to add raise EQBException (native 15, naming them)
  // and add nothing. Moving deletes the sources once the commit stands; a
  // source that cannot be deleted is reported through OnProcessFileFailure.
  void AddFiles();
  void AddFiles(const std::string& fileMask, int searchAttr = QBAllAttributes,
                const std::string& exclusionMask = {});
  void MoveFiles();
  void MoveFiles(const std::string& fileMask, int searchAttr = QBAllAttributes,
                 const std::string& exclusionMask = {});
  // One item from memory under `fileName`; `fileDate` is a TDateTime (0:
  // now). With `copyToBuffer` the bytes [position, position + count) (all
  // when count is 0) are copied now; otherwise the whole stream is read at
  // the commit and the caller keeps it alive until then.
  void AddFromStream(const std::string& fileName, TStream& stream, bool copyToBuffer, int64_t position,
                     int64_t count, int32_t fileAttr, double fileDate);
  void AddFromBuffer(const std::string& fileName, const void* buffer, int64_t count, int32_t fileAttr,
                     double fileDate);
  void AddFromString(const std::string& fileName, const std::string& text, int32_t fileAttr, double fileDate);

  // Changing items: one transaction each.
  void DeleteFiles();
  void DeleteFiles(const std::string& fileMask, int searchAttr = QBAllAttributes,
                   const std::string& exclusionMask = {});
  void UpdateFiles();
  void UpdateFiles(const std::string& fileMask, int searchAttr = QBAllAttributes,
                   const std::string& exclusionMask = {});
  void DeleteItem(int itemNo);                               // native 21, 22
  void UpdateItem(int itemNo, const std::string& fileName);  // native 24, 25
  // Renames an item; renaming a folder renames everything below it.
  void RenameFile(const std::string& oldName, const std::string& newName);  // native 30
  void ChangeFilesAttr(const std::string& fileMask, uint32_t newAttr);        // native 31
  void ChangeFilesIntAttr(const std::string& fileMask, uint16_t newAttr);     // native 38
  void ChangeFilesComment(const std::string& fileMask, const std::string& newComment);  // native 31

  // Rebuilds the closed archive FileName into `outputFileName`, or, when it
  // is empty, into a new file renamed over FileName. Items keep their
  // times and attributes; items that cannot be read are left out.
  void RepairArchive(const std::string& outputFileName = {});  // native 36, 37
  // Appends every item of another archive; names present here follow
  // Options.OverwriteMode (a declined question skips that item only).
  void MergeWith(const std::string& archiveFileName);
  // Writes SFXStub followed by the archive, with offsets that count the stub.
  void MakeSFX(const std::string& sfxFileName);  // native 17, 18, 36, 49, 50, 56
  // Appends all of `in` to `out`; false on a short read or write.
  bool FastFileAppend(TStream& out, TStream& in, const std::string& fileName);

  // The log of what the library tells nobody in particular (a rebuilt
  // directory, a failure of the destructor's close): one line
  // "kv58: <text>" on the standard error.
  static void Log(const std::string& text);

  static void Lock();
  static void Unlock();
  // Holds the process-wide lock for a scope.
  struct TQBLockGuard {
    TQBLockGuard();
    ~TQBLockGuard();
    TQBLockGuard(const TQBLockGuard&) = delete;
    TQBLockGuard& operator=(const TQBLockGuard&) = delete;
  };

 protected:
  virtual void SetCompMethod() { FCompressionMethod = 0xFFFF; }
  virtual void DoOnOverallProgress(double progress, TQBProcessOperation operation, TQBProgressPhase phase,
                                   bool& cancel);
  virtual void DoOnFileProgress(const std::string& fileName, double progress, TQBProcessOperation operation,
                                TQBProgressPhase phase, bool& cancel);
  virtual void DoOnCopyTempFileProgress(double progress, TQBProgressPhase phase, bool& cancel);
  virtual void DoOnConfirmOverwrite(const std::string& sourceFileName, std::string& destFileName, bool& confirm);
  virtual void DoOnConfirmProcessFile(const std::string& fileName, TQBProcessOperation operation, bool& confirm);
  virtual void DoOnPassword(const std::string& fileName, std::string& newPassword, bool& skipFile);
  virtual void DoOnProcessFileFailure(const std::string& fileName, TQBProcessOperation operation, int nativeError,
                                      int errorCode, const std::string& errorMessage, TQBAction& action);
  virtual void DoOnRequestBlankVolume(int volumeNumber, std::string& volumeFileName, bool& cancel);
  virtual void DoOnRequestFirstVolume(std::string& volumeFileName, bool& cancel);
  virtual void DoOnRequestLastVolume(std::string& volumeFileName, bool& cancel);
  virtual void DoOnRequestMiddleVolume(int volumeNumber, std::string& volumeFileName, bool& cancel);
  virtual void DoOnDiskFull(int volumeNumber, const std::string& volumeFileName, bool& cancel);
  virtual void DoOnProcessVolumeFailure(TQBProcessOperation operation, int volumeNumber,
                                        const std::string& volumeFileName, bool& cancel);
  virtual void DoOnStoreFile(std::string& fileName, int32_t& fileAttr, std::string& comment,
                             const std::string& originalFileName);
  virtual void DoOnExtractFile(std::string& fileName, uint32_t& fileAttr, const std::string& comment);
  void DoAfterOpen();

  void CheckInactive() const;
  void CheckInUpdate() const;
  void CheckModifySpanning() const;

  std::string FCurrentDir;
  int FAddFound = 0;  // files and folders the running add found on disk
  int FUpdateCount = 0;
  bool isZIPFormat = false;
  bool IsCustomStream = false;
  std::string VolumeFileName;
  uint16_t FileOpenMode = 0;
  int FProcessedFileNo = 0;
  int FProcessedFileCount = 0;
  int64_t FProcessedFilesTotalSize = 0;
  int64_t FProcessedFilesSize = 0;
  bool FProgressCancel = false;
  bool FProgressEnabled = false;
  bool FSkipFile = false;
  int64_t FProgress = 0;
  int64_t FProgressMax = 0;
  bool FSuppressPasswordEvent = false;
  bool FUpdated = false;
  uint16_t FCompressionMethod = 0xFFFF;
  TQBCompressionAlgorithm FCompressionAlgorithm = caZLIB;
  uint8_t FCompressionMode = 1;
  TQBCompressionLevel FCompressionLevel = clFastest;
  std::string FPassword;
  TStream* FCompressedStream = nullptr;  // owned by ownedStream_ unless a caller's

 private:
  bool InternalFind(TQBArchiveItem& f);
  bool IsItemMatches(const TDirItem& item, const TQBArchiveItem& f) const;
  void OpenExisting();
  void ReleaseArchive();
  void PublishCreatedArchive();
  void ExtractTaggedFile(int itemNo, const std::string& targetDir);
  void TestTaggedFile(int itemNo);
  // Raises the progress events of a copy loop; true when the user cancelled.
  bool ReportFileProgress(const std::string& name, TQBProcessOperation operation);
  // The checks and lookup of the in-memory extractions (native 15).
  int ItemForMemoryExtract(const std::string& fileName, bool progress);
  // The commit (QuibexUpdate.cpp).
  void CommitChanges();
  bool AddFromNewSource(struct TQBCommit& commit, int itemNo);
  void AddFromFileRest(struct TQBCommit& commit, int itemNo, int oldNo);
  // Copies the entry (local header and data) of `oldItem` found at `at` in
  // `from` to `out`, giving `item` its new offset; a pending rename gets a
  // new local header.
  void CopyEntry(TStream& out, TStream& from, int64_t at, const TDirItem& oldItem, TDirItem& item);
  void RunChange(TQBProcessOperation operation);
  void RollBack(struct TQBCommit& commit);
  void PublishReplacement(struct TQBCommit& commit);
  void DeleteMovedSources();
  // Adding (QuibexAdd.cpp).
  void InternalAddFiles(const TStringList& masks, int searchAttr, const TStringList& exclusions, bool move);
  void RecursiveProcess(const std::string& mask, const std::string& startDir, int searchAttr,
                        const std::vector<std::string>& exclusions, bool move, bool recurse);
  void ProcessFile(const std::string& fullName, bool isDir, int searchAttr,
                   const std::vector<std::string>& exclusions, bool move, bool& taken);
  int AddFileInit(const std::string& fileName, const std::string& baseDir, uint32_t fileDate, int32_t fileAttr,
                  bool fromDisk);
  void FillDirItem(TDirItem& item, const std::string& fileName, uint32_t dosDate, int32_t attr, bool fromDisk);
  void PresetSize(TDirItem& item, int64_t size);
  void AddFromOwnedStream(const std::string& fileName, std::shared_ptr<TStream> stream, int32_t fileAttr,
                          double fileDate);
  bool IsExternalFileMatchMask(const std::string& fileName, const std::string& mask, bool isDir) const;
  bool IsOwnFile(const std::string& fullName) const;
  void DeleteTaggedFile(int itemNo);
  void UpdateTaggedFile(int itemNo, const std::string& targetDir);
  void ChangeTagged(const std::string& fileMask, int notFoundNative, const std::function<void(TDirItem&)>& change,
                    TQBProcessOperation operation);
  void RenameItem(int itemNo, const std::string& oldName, const std::string& newName);
  bool ZIPDecompress(TStream& archive, TStream& dest, int64_t compressedSize, int64_t declaredSize, int64_t offset,
                     uint32_t count, TDirItem& item, uint32_t& crc, int64_t& produced, TQBItemCrypt* crypt);
  // Checks the archiver's password against the item's header (the stream
  // at it) and asks again until it is right; false when the user skipped
  // the item (FSkipFile). With FSuppressPasswordEvent a wrong password goes
  // on, to fail the item's checks.
  bool AcceptPassword(TStream& archive, TQBItemCrypt& crypt, TDirItem& item);
  // Compares the name in the item's local header (the stream just after
  // its fixed part) with the directory's, both decoded alike. A difference
  // is native 69, or with OpenCorruptedArchives a line in the log; the
  // directory's name is the one used.
  void CheckLocalName(TStream& archive, const TQBZipFileHeader& local, const TDirItem& item);
  // Volumes (zip/QBSpan.h): classifying an opened archive, making a volume
  // the archive stream, and asking for a blank volume to write.
  friend class TQBVolumeStream;
  void DetectSpanning();
  void ReplaceVolumeStream(std::unique_ptr<TStream> stream, const std::string& name);
  std::unique_ptr<TStream> RequestBlankVolume(int number, std::string& name);
  // Writes the archive built in the staging file as volumes (at close).
  void WriteVolumes();

  // Takes the directory's verdict over once an archive is open.
  void NoteLoadedDirectory();
  // The archive as the log names it.
  std::string LogName() const;

  bool FActive = false;
  bool FInMemory = false;
  bool FDirectoryRebuilt = false;
  int FRebuiltEntryCount = 0;
  int64_t FDeclaredEntryCount = -1;
  TQBSpanningMode FSpanningMode = smNone;
  TQBVolumeNumberInfo FVolumeNumberInfo;
  std::unique_ptr<TStream> ownedStream_;
  std::unique_ptr<TQBDirManager> dm_;
  std::string stagingFile_;  // the new file of a created archive, until published
  std::string rbComment_;    // the archive comment when the transaction began
  std::string ownStaging_;   // the new file of a running commit (never added)
};

// The ZIP component: deflate for new items unless the mode is 0.
class TQuibex : public TQBBaseArchiver {
 public:
  explicit TQuibex(TComponent* owner = nullptr);

 protected:
  void SetCompMethod() override { FCompressionMethod = FCompressionMode != 0 ? 8 : 0; }
};

// The sink of testing: accepts and discards everything.
class TNullStream : public TStream {
 public:
  int64_t Read(void*, int64_t count) override { return count; }
  int64_t Write(const void*, int64_t count) override { return count; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  void SetSize(int64_t) override {}
};
