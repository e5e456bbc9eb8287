// Internal files inside the database file, and the three the engine keeps
// for itself: the system directory, the table list and the sessions file.
//
// Both kinds of internal file are chains of pages of one page type, linked
// by NextPageNo (-1 ends the chain), from a start page. The byte stream lies
// over the data areas: the start page's data area begins with a 10-byte
// file header, every further page carries stream bytes from its first data
// byte, so stream byte p is in chain page (p + 10) div DataSize at data
// offset (p + 10) mod DataSize, and S bytes take Ceil((S + 10) / DataSize)
// pages. File header:
//   0  u8   10 (the header's length)
//   1  i32  stored size (bytes after the header)
//   5  i32  plain size (before compression); 0 in a direct file
//   9  u8   compression algorithm (0 none); 0 in a direct file
//
// A transacted file is read and written through the page cache within a
// session, so its changes reach others at the session's commit; it may be
// compressed as a whole. A direct file has a fixed size, is written unen-
// ciphered and accessed with raw page I/O, and exists for its lock bytes:
// its file lock is the first byte of its start page, and byte p of its
// stream can be locked at the page position above.
//
// System directory (transacted, page 2, type 4): 5-byte items {u8 file type
//   (1 table list, 2 sessions file), i32 first page}.
// Table list (transacted, type 6): 272-byte items {u8 name length, 255 name
//   bytes (UTF-8), i32 TableID, i32 metadata file page, i32 most-updated
//   file page, i32 locks file page}; names compare without case.
// Sessions file (direct, type 5): N bytes; a connected session holds its
//   byte locked, and the byte's position is the session's number.
//
// A damaged file (sizes past the file, a chain that ends early or loops, a
// wrong page type) raises its error; reads never run past a buffer and
// chain walks are bounded.
// Ownership: the objects borrow the page manager. Threads: one at a time.
// Errors: EORVException with the codes of each operation (10471 for a
// direct file's chain that loops or ends early, 20093-20096, 20155-20159,
// 20187, 20189, 20240, 20241, 20300, 20301, 30383, 30387-30397, 30405,
// 30484).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/core/ORVCompression.h"

class TORVDiskPageManager;
class TORVPage;

constexpr int ORVInternalFileHeaderSize = 10;
constexpr std::int32_t ORVFirstPageNoSystemDirectory = 2;

class TORVInternalDBTransactedAccessFile {
 public:
  TORVInternalDBTransactedAccessFile(TORVDiskPageManager* pageManager, std::uint16_t pageType);

  void CreateFile(std::int32_t sessionID);
  void OpenFile(std::int32_t startPageNo);  // -1 keeps the current one
  void CloseFile() { FStartPageNo = -1; }
  void DeleteFile(std::int32_t sessionID, std::int32_t startPageNo = -1);
  bool IsOpened() const { return FStartPageNo != -1; }
  std::int32_t StartPageNo() const { return FStartPageNo; }

  void GetFileSize(std::int32_t sessionID, bool synchronize, std::int32_t& storedSize, bool& reloaded,
                   std::uint8_t& algorithm, std::int32_t& plainSize);
  std::int32_t GetSize(std::int32_t sessionID);
  void SetFileSize(std::int32_t sessionID, std::int32_t storedSize, std::uint8_t algorithm, std::int32_t plainSize);
  void ReadFile(std::int32_t sessionID, void* buffer, bool synchronize, std::int32_t count);
  // The whole plain content. Sizes read from the start page are checked
  // against what the database file can hold before anything is allocated:
  // damage fails with 30388 (stored size) or 30387 (plain size).
  std::vector<std::uint8_t> ReadWhole(std::int32_t sessionID, bool synchronize);
  void WriteFile(std::int32_t sessionID, const void* buffer, std::uint8_t compressionMode,
                 TORVCompressionAlgorithm algorithm, std::int32_t size);
  bool LockFile();
  bool UnlockFile();
  // Repair: resets the start page's headers (type kept), unmarked.
  void InitFileHeader(std::int32_t sessionID);

 private:
  void CheckOpened(const char* operation) const;
  std::int32_t PagesFor(std::int32_t storedSize) const;
  // Refuses a stored size the database file cannot hold (30388).
  void CheckStoredSize(std::int32_t stored, std::uint8_t algorithm, std::int32_t count) const;
  // The page at chain index `index` (in use: put it back).
  TORVPage* PageAt(std::int32_t sessionID, std::int32_t index, bool synchronize);
  // Moves `count` stream bytes from `stream` offset 0 (reading or writing).
  void Transfer(std::int32_t sessionID, std::uint8_t* bytes, std::int32_t count, bool synchronize, bool write);

  TORVDiskPageManager* LPageManager;
  std::int32_t FStartPageNo = -1;
  std::uint16_t FPageTypeID;
};

class TORVInternalDBDirectAccessFile {
 public:
  TORVInternalDBDirectAccessFile(TORVDiskPageManager* pageManager, std::uint16_t pageType);

  // Adds the pages in session -2 (stored at its commit); returns the start
  // page. Open the file before using it.
  std::int32_t CreateFile(std::int32_t size);
  void OpenFile(std::int32_t startPageNo);
  void CloseFile();
  void DeleteFile(std::int32_t startPageNo = -1);
  bool IsOpened() const { return FStartPageNo != -1; }
  std::int32_t StartPageNo() const { return FStartPageNo; }
  std::int32_t FileSize() const { return FFileSize; }

  std::int32_t GetSize();  // from the file each time
  void ReadBuffer(void* buffer, std::int32_t count, std::int32_t position);
  void WriteBuffer(const void* buffer, std::int32_t count, std::int32_t position);
  bool LockFile();
  bool UnlockFile();
  bool LockByte(std::int32_t byteNo);
  bool UnlockByte(std::int32_t byteNo);
  bool IsByteLocked(std::int32_t byteNo);
  bool IsRegionLocked(std::int32_t byteNo, std::int32_t byteCount);
  // The bytes as one lock per page they lie on: all or none are taken.
  // UnlockRegion takes the same bytes off again.
  bool LockRegion(std::int32_t byteNo, std::int32_t byteCount);
  bool UnlockRegion(std::int32_t byteNo, std::int32_t byteCount);

  // The page number and page offset of stream byte p.
  void Locate(std::int32_t position, std::int32_t& pageNo, std::int32_t& pageOffset) const;
  // Calls run(pageNo, pageOffset, count) for the part of the bytes on each
  // page, in order, until it returns false; false then.
  template <typename Run>
  bool ForEachPageRun(std::int32_t byteNo, std::int32_t byteCount, Run run) const;

 private:
  void CheckOpened(const char* operation) const;
  void Move(std::uint8_t* bytes, std::int32_t count, std::int32_t position, bool write);
  std::uint16_t ReadPageType(std::int32_t pageNo, std::int32_t& nextPageNo);

  TORVDiskPageManager* LPageManager;
  std::int32_t FStartPageNo = -1;
  std::uint16_t FPageTypeID;
  std::int32_t FFileSize = 0;
  std::vector<std::int32_t> FFilePages;
};

enum TORVDBFileType : std::uint8_t { dbftUnknown = 0, dbftTablesList = 1, dbftActiveSessionsList = 2 };

struct TORVSystemDirectoryListItem {
  TORVDBFileType FileID = dbftUnknown;
  std::int32_t FirstPageNo = -1;
};

class TORVSystemDirectory {
 public:
  explicit TORVSystemDirectory(TORVDiskPageManager* pageManager);
  void CreateDirectory();
  void LoadDirectory();
  void SaveDirectory();
  void CreateFile(TORVDBFileType fileType, std::int32_t firstPageNo);
  std::int32_t GetFileFirstPageNo(TORVDBFileType fileType) const;
  const std::vector<TORVSystemDirectoryListItem>& Items() const { return FFileList; }

 private:
  TORVDiskPageManager* LPageManager;
  TORVInternalDBTransactedAccessFile FHandle;
  std::vector<TORVSystemDirectoryListItem> FFileList;
};

struct TORVTableListItem {
  std::string TableName;  // UTF-8, in memory and on disk
  std::int32_t TableID = 0;
  std::int32_t MetaDataFilePageNo = -1;
  std::int32_t MostUpdatedFilePageNo = -1;
  std::int32_t LocksFilePageNo = -1;
};

class TORVTableListFile {
 public:
  explicit TORVTableListFile(TORVDiskPageManager* pageManager);
  std::int32_t CreateFile();
  void OpenFile(std::int32_t startPageNo);
  void CloseFile();
  void Load();
  void Save();
  void AddTable(std::int32_t tableID, const std::string& tableName, std::int32_t locksFilePageNo,
                std::int32_t mostUpdatedFilePageNo, std::int32_t metadataFilePageNo);
  void OpenTable(const std::string& tableName, std::int32_t& tableID, std::int32_t& locksFilePageNo,
                 std::int32_t& mostUpdatedFilePageNo, std::int32_t& metadataFilePageNo) const;
  void RemoveTable(const std::string& tableName);
  void RenameTable(const std::string& tableName, const std::string& newTableName);
  bool TableExists(const std::string& tableName) const;
  std::vector<std::string> GetTablesList();
  const std::vector<TORVTableListItem>& Items() const { return FTableList; }

 private:
  std::int32_t Find(const std::string& tableName) const;
  TORVDiskPageManager* LPageManager;
  TORVInternalDBTransactedAccessFile FHandle;
  std::vector<TORVTableListItem> FTableList;
};

class TORVActiveSessionsFile {
 public:
  explicit TORVActiveSessionsFile(TORVDiskPageManager* pageManager);
  std::int32_t CreateFile(std::int32_t maxSessionCount);
  void OpenFile(std::int32_t startPageNo);
  std::int32_t MultiUserConnect();
  void MultiUserDisconnect(std::int32_t sessionNo);
  bool SingleUserConnect();
  void SingleUserDisconnect();
  std::int32_t GetDBFileConnectionsCount();
  std::int32_t MaxSessionCount() const { return FMaxSessionCount; }
  TORVInternalDBDirectAccessFile& Handle() { return FHandle; }

 private:
  // Waits for the file lock; true when it was obtained (and must be let go).
  bool WaitForFileLock();
  void ReleaseFileLock(bool taken, int errorCode);

  TORVDiskPageManager* LPageManager;
  TORVInternalDBDirectAccessFile FHandle;
  std::int32_t FMaxSessionCount = 0;
};

// The internal files of a new database: the system directory naming a
// sessions file of `maxSessionCount` bytes and an empty table list, as
// changes of the page manager's session -2 (the caller applies them).
void ORVCreateInternalFiles(TORVDiskPageManager& pageManager, std::int32_t maxSessionCount);
