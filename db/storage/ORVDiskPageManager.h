// TORVDiskPageManager: the page manager of a database file. It adds to the
// page cache everything that touches the file: creating and opening it with
// its header records (ORVPageFormat.h), the password check, page reads and
// writes with per-page encryption and CRC, the lock bytes (header, tables,
// object ID, bytes inside pages), object IDs, and the commit.
//
// Commit (ApplyChanges) of one session, under the header lock:
//   1. the before-images of the preamble, the file size and every existing
//      page the commit overwrites or frees (the map pages too when it frees
//      any, and those its allocations changed in memory) go to the journal,
//      which is synced (ORVDiskJournal.h); of a page it frees in place or
//      changes in a few places, only the bytes it changes, and it then
//      changes only those (a run of consecutive pages goes out in one
//      write, which gives the bytes between the changed ranges their own
//      values again);
//   2. WriteChangesState 1 is written, with the counts and map pages of
//      allocations held in memory (a growth among them is made durable by
//      the commit's own sync, not one of its own); the dirty pages are
//      written in ascending order, then the removed pages are marked
//      removed and freed, then the free tail is cut;
//   3. State + 1 and WriteChangesState 2 are written, the file is synced and
//      the journal emptied.
// A failure anywhere rolls the file back from the journal at once and
// re-raises; the session keeps its changes and may commit again. Whoever
// takes the header lock first (open, commit, allocation, header read) rolls
// back the journal of a commit that was killed, in this or another process.
// Pages a session added may reach the file before its commit: once its
// dirty pages fill the cache's capacity, those it touched least recently
// are written and kept as clean cached pages (not for multi-user files;
// see SpillAddedPages in the source).
//
// Pages a session adds are marked used in the map at once, outside the
// commit (in memory only, up to the next header write, while no other
// handle can write the file: DefersHeaderWrites). An exclusive handle
// lists them in its journal as it allocates them (and every commit's
// journal lists every session's), so the next exclusive handle to open the
// file after a crash frees those that the crashed handle never committed,
// and settles what a growth cut short left past the header's page count
// (the file's length, pages marked used there): a crash leaks no pages
// (see ORVDiskJournal.h). It also removes the new file of an in-place
// rebuild that was killed (RebuildFileNameFor) and that file's journal,
// unless a handle holds them: a rebuild holds the database file
// exclusively from before it creates its new file until it renames it, so
// while this handle has the file no rebuild of it runs. A crash met by a
// shared handle that is not multi-user leaves those its map writes marked
// used (the sole writer's only from its commit's start); a multi-user
// handle lists its own (below).
//
// A multi-user handle lists the pages its sessions add in a file of its own
// (ORVAddedPagesFile.h) as it allocates them, and marks each one's stored
// State removed, which it keeps until a commit writes it; a rollback of a
// commit marks the commit's added pages so again. Every open for writing
// frees the listed pages of handles that ended without their close (the
// lists no handle holds) that are still marked used and hold that State,
// unless a live handle's list names them: a killed multi-user writer leaks
// no pages either, and no other handle needs to have closed first. What it
// costs: two small writes an allocation (the list entry, the State) and,
// for a commit that allocated, one small write of the list; no sync.
//
// A handle that is the file's only writer from its open to its close (it
// holds the single-user slot: BecomeSoleWriter) leaves its clean cached
// pages to the next open of the file in this process, which takes them
// over only when the file is proven unchanged since (ORVKeptPages.h). Its
// cache holds the file's committed pages as long as nothing but its own
// commits wrote the file, which the header's State (every commit adds 1)
// and the file's times tell; a rollback from the journal, a commit that
// failed, a commit of another handle or pages read while CRC errors were
// ignored keep nothing.
//
// Pages of an encrypted file are enciphered on a copy (the cached page stays
// plain; a failed encryption raises and nothing is written); the CRC32 of
// the plain data area is kept in the page header. Map pages and the pages
// of direct internal files are stored plain.
//
// Waits (TryUsingTimeOut, 4500 x 20 ms for the header and object-ID locks)
// and random values (new page States, the control block, read-only object
// IDs) go through os::GetClock() and os::GetRandom(), so tests inject them.
//
// Ownership: owns its file, free-space map, journal and table-state cache.
// Threads: one at a time (the database data's critical section).
// Errors: EORVException with the codes of the operations below.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/core/ORVSecurity.h"
#include "db/storage/ORVDiskFile.h"
#include "db/storage/ORVDiskFreeSpace.h"
#include "db/storage/ORVDiskTableStates.h"
#include "db/storage/ORVKeptPages.h"
#include "db/storage/ORVPageCache.h"
#include "db/storage/ORVPageFormat.h"

class TORVAddedPagesFile;
class TORVDiskJournal;

// Calls `function` up to tryCount times; true at the first true result.
// Sleeps delayMS after every false result, the last one included.
bool TryUsingTimeOut(int tryCount, int delayMS, const std::function<bool()>& function);

// Key a cipher of the pair and code the buffer in place; false on failure.
bool ORVInternalEncryptBuffer(TORVCryptoAlgorithm algorithm, void* buffer, std::int64_t size,
                              const TORVPassword& password);
bool ORVInternalDecryptBuffer(TORVCryptoAlgorithm algorithm, void* buffer, std::int64_t size,
                              const TORVPassword& password);

constexpr std::int32_t ORVEngineSessionID = -2;
constexpr int ORVLockTryCount = 4500;
constexpr int ORVLockTryDelay = 20;  // ms
// Page images that unjournaled commits keep before they write them (4 MiB
// of 4 KiB pages).
constexpr std::size_t ORVPendingWritePages = 1024;
// The most consecutive freed pages whose state fields a commit writes in one
// read and one write of the bytes between them: a buffer of 128 KiB for 4
// KiB pages, kept for later commits. A delete of a thousand pages then makes
// 64 calls instead of 2,000 (about 8 us each on a loaded machine).
constexpr std::int32_t ORVStateRunPages = 32;
// The most stored page images KeepStoredImage holds until a commit (16 MiB
// of 4 KiB pages); the journal reads the pages of larger changes again.
// They lie in chunks of ORVKeptChunkImages, of which a commit keeps the
// first ORVKeptChunksReused for the next one: copied into memory touched
// before, an image costs little more than its copy.
constexpr std::size_t ORVMostKeptImages = 4096;
constexpr std::size_t ORVKeptChunkImages = 64;
constexpr std::size_t ORVKeptChunksReused = 4;

class TORVDiskPageManager : public TORVPageManager {
 public:
  explicit TORVDiskPageManager(std::int32_t cacheCapacity = -1);
  ~TORVDiskPageManager() override;

  // Creates a new file (an existing one of the name is replaced unless a
  // handle holds it: 30361). The caller creates the internal files and
  // commits them as session -2.
  void CreateAndOpenDatabase(const std::string& fileName, const TORVPassword& password,
                             std::uint16_t pageCountInExtent, std::uint16_t pageSize);
  void OpenDatabase(const std::string& fileName, const TORVPassword& password, bool& multiUser, bool exclusive,
                    bool& repairNeeded, bool& readOnly);
  void CloseDatabase();
  bool IsOpened() const { return FDatabaseFile.IsOpened(); }
  // The new file an in-place rebuild (compact, repair, new password or
  // settings) writes beside the database file and renames over it.
  static std::string RebuildFileNameFor(const std::string& databaseFileName) { return databaseFileName + ".tmp"; }
  // The handle holds the single-user slot from now to its close. Its cache
  // is kept at the close when nothing but its own commits changed the file
  // since the open (checked here and at the close).
  void BecomeSoleWriter();
  void TruncateDatabase();
  void ExtendFile(std::int32_t pageCount);
  // Writes zeros into the grown pages no one has taken (see ExtendFile) and
  // syncs the file, before the header counts the new pages (no sync for
  // unjournaled commits, whose file is synced before anyone sees it).
  void MakeGrowthDurable();
  void TruncateFile(std::int32_t pageCount);

  TORVDBHeader& GetDbHeader() { return FDBHeader; }
  const TORVCryptoHeader& GetCryptoHeader() const { return FCryptoHeader; }
  bool GetEncrypted() const { return FDBHeader.Encrypted != 0; }
  const TORVPassword& GetPassword() const { return FPassword; }
  bool IsReadOnly() const { return FDatabaseFile.AccessMode() == amReadOnly; }
  // A read-only handle of a file opened single-user: another process may
  // hold the single-user slot and commit while this one reads, taking no
  // table locks. Its reads go through FollowCommits.
  bool FollowsAnotherWriter() const { return IsReadOnly() && !FMultiUser; }
  // Holds the header lock for one read of a handle that
  // FollowsAnotherWriter (the writer commits under it, so the read sees
  // one commit whole) and releases it when it goes; empty for any other
  // handle. Taking it drops every cached page when a commit was made since
  // they were read (the header's State moved): DiscardCount then tells the
  // caller to reload what it keeps of the file. 20236 "Database is locked"
  // when the lock does not come in time.
  class TFollowingRead {
   public:
    explicit TFollowingRead(TORVDiskPageManager* pages) : FPages(pages) {}
    TFollowingRead(const TFollowingRead&) = delete;
    TFollowingRead& operator=(const TFollowingRead&) = delete;
    ~TFollowingRead() {
      if (FPages) FPages->UnlockDBHeader();
    }

   private:
    TORVDiskPageManager* FPages;
  };
  [[nodiscard]] TFollowingRead FollowCommits();
  bool IsExclusive() const { return FExclusive; }
  // The handle holds the single-user slot: no other handle writes the file.
  bool IsSoleWriter() const { return FSoleWriter; }
  std::int64_t DatabaseOffset() const { return FOffsetToDBHeader; }
  std::int64_t FirstPageOffset() const { return FOffsetToFirstPage; }

  // Reads the header; counts changed in memory are written first.
  void LoadDBHeader();
  // Writes the header, after the free-space map's changed map pages and,
  // when the file grew since the last header write, a sync that makes the
  // growth durable first (a header never counts pages the file may lack).
  void SaveDBHeader();
  // True while no other handle can write the file (it is held exclusively,
  // or this handle holds its single-user slot: others open it read-only)
  // and no journal may be hot: allocations then change the header's counts
  // and the map pages in memory only, written by the next SaveDBHeader (a
  // commit, a truncation, the close). A crash in between leaves the file as
  // its last commit left it, as a crash of an allocation did; a reader of
  // the file meanwhile sees the counts and map of that last commit, which
  // name every page it can reach.
  bool DefersHeaderWrites() const { return (FExclusive || FSoleWriter) && !IsReadOnly() && !FJournalMayBeHot; }
  // Writes the counts and map pages held in memory, if any (SaveDBHeader).
  void SaveChangedHeader() {
    if (FHeaderChanged) SaveDBHeader();
  }
  // The free-space map changed the counts or a map page in memory; `grown`
  // when the file grew.
  void NoteHeaderCountsChanged(bool grown) {
    FHeaderChanged = true;
    FGrowthPending = FGrowthPending || grown;
  }
  void WriteZeros(std::int64_t from, std::int64_t to);
  void ZeroUntakenGrowth();
  void LoadCryptoHeader();
  void SaveCryptoHeader();
  void LoadLockedBytes();
  void SaveLockedBytes();

  std::int64_t GetPageOffset(std::int32_t pageNo) const;
  // Raw page bytes, bypassing cache and encryption (direct internal files).
  void ReadPageRegion(void* buffer, std::int32_t pageNo, std::int32_t count, std::int32_t offset);
  void WritePageRegion(const void* buffer, std::int32_t pageNo, std::int32_t count, std::int32_t offset);

  bool LockDBHeader();
  // A process killed in its commit leaves its journal hot and the file
  // half written, while the table locks that kept other handles out of its
  // tables die with it. A multi-user handle calls this after taking a table
  // lock or the table-list lock, before it reads: the header lock (waiting for a commit that is
  // running) rolls such a journal back and drops the cached pages first
  // (RecoverJournal). 20236 "Database is locked" when the lock does not
  // come in time.
  void SettleInterruptedCommit();
  // LockDBHeader, waiting for another handle's commit to end, then
  // LoadDBHeader; the lock is held on return. 20236 "Database is locked"
  // when the lock does not come in time; a failed read leaves it unlocked.
  void LockAndLoadDBHeader();
  bool UnlockDBHeader();
  bool LockTables();
  bool UnlockTables();
  bool LockLastObjectID();
  bool UnlockLastObjectID();
  bool LockPageByte(std::int32_t pageNo, std::int32_t offset);
  bool UnlockPageByte(std::int32_t pageNo, std::int32_t offset);
  // `count` bytes of one page as one lock (unlocked the same way).
  bool LockPageRegion(std::int32_t pageNo, std::int32_t offset, std::int32_t count);
  bool UnlockPageRegion(std::int32_t pageNo, std::int32_t offset, std::int32_t count);
  bool IsPageByteLocked(std::int32_t pageNo, std::int32_t offset);
  bool IsPageRegionLocked(std::int32_t pageNo, std::int32_t offset, std::int32_t count);

  std::int32_t GetNextObjectID();
  void InitObjectID();

  // Runs the session's work to finish first (SetBeforeCommit).
  void ApplyChanges(std::int32_t sessionID) override;
  // Drops the session's changes, then tells the owners of its work to
  // finish (SetBeforeCommit) that it was dropped with them.
  void CancelChanges(std::int32_t sessionID) override;
  // Work that must reach the session's pages before any commit of them,
  // whoever commits: a table that keeps its counters in memory during a
  // batch writes them here, so that no commit stores records without the
  // counters that count them. One entry per owner and session: `commit`
  // runs at the session's next commit (the entry is removed once it
  // succeeded; a failure fails the commit), `cancelled` after the
  // session's changes were dropped (the entry removed first).
  void SetBeforeCommit(const void* owner, std::int32_t sessionID, std::function<void()> commit,
                       std::function<void()> cancelled);
  void ClearBeforeCommit(const void* owner, std::int32_t sessionID);
  // The header's page count, read under the header lock (waited for as by a
  // commit; 20236 "Database is locked" when it never comes).
  std::int32_t GetPageCount() override;
  TORVPage* GetPage(std::int32_t sessionID, std::int32_t pageNo, bool synchronize, std::uint16_t pageType) override;
  void RemovePage(std::int32_t sessionID, std::int32_t pageNo) override;
  bool IsSafeNotToSyncPage(std::int32_t sessionID, TORVPage* page) override;
  void UpdatePageTableState(std::int32_t sessionID, TORVPage* page) override;
  void SynchronizePage(TORVPage* page) override;

  std::int32_t InternalReadPageState(std::int32_t pageNo);
  void InternalWritePageState(std::int32_t pageNo, std::int32_t state);

  TORVDatabaseFile& DatabaseFile() { return FDatabaseFile; }

  // Commits without the journal and without fdatasync, for a file no one
  // else can see yet (a rebuild's new file, renamed into place only after
  // its owner has synced it). A commit that fails then leaves the file torn:
  // it is marked failed and every later commit is refused (20297).
  //
  // Such commits also keep the page images they store in memory (the
  // newest image of each page) and write them in runs of consecutive pages
  // once ORVPendingWritePages have piled up: a copy that commits row by row
  // rewrites the same few pages (the last record page, index leaves, the
  // table's counters) at every commit, and the file gets each of them once
  // per batch. Reads of a pending page are served from its image; raw page
  // access, a sync, a close and the end of unjournaled commits write them
  // all first, and a truncation drops those past the new end. Ending
  // unjournaled commits (false) raises when those writes fail.
  void SetUnjournaledCommits(bool value);
  bool UnjournaledCommitFailed() const { return FUnjournaledFailed; }
  // Writes the pending page images (see above); a failure marks the file
  // failed and raises.
  void FlushPendingWrites();
  TORVDatabaseFreeSpaceManager& FreeSpaceManager() { return *FDatabaseFreeSpaceManager; }
  TORVDiskTablePagesCacheManager& TablePagesCacheManager() { return FTablePagesCacheManager; }
  // The file's changes through this handle, staged page images and pages
  // thrown away; 0 for files other processes may change.
  std::uint64_t StoreStamp() override {
    return FMultiUser ? 0 : 1 + FDatabaseFile.ChangeCount() + FStagedImages + DiscardCount();
  }
  // The size and page chain of a direct-access internal file (a table's
  // locks file, opened at every first open of its table), read from the
  // file once and taken again while they cannot have changed: this handle
  // alone writes the file (IsSoleWriter) and its StoreStamp is what it was
  // when they were read. Any thread; defined beside the file's reader
  // (ORVDiskInternalFiles.cpp).
  struct TDirectFileChain {
    std::uint16_t PageType = 0;
    std::int32_t FileSize = 0;
    std::vector<std::int32_t> Pages;
  };
  bool FindDirectFileChain(std::int32_t startPageNo, std::uint16_t pageType, TDirectFileChain& chain);
  void RememberDirectFileChain(std::int32_t startPageNo, const TDirectFileChain& chain);
  void ForgetDirectFileChain(std::int32_t startPageNo);
  // Copies the clean cached page while this handle's cache is known to hold
  // the file's own bytes (the handle is the file's only writer, its cache
  // trusted as for keeping it past the close; a journalled commit of a
  // plain file; up to ORVMostKeptImages pages): the commit's journal then
  // takes the page's stored bytes from the copy, as long as no commit has
  // changed the file since (the header's state says). Every commit and a
  // cancel of the session drop the copies.
  void KeepStoredImage(std::int32_t sessionID, const TORVPage* page) override;
  // The pages whose stored bytes this handle's commits read from the file
  // for their journals, ever: not those taken from a copy (above) or, for
  // a freed page, from the session's copy of its state field (WriteJournal).
  std::uint64_t JournalPageReads() const { return FJournalPageReads; }

 protected:
  void InternalAddPage(TORVPage* page) override;
  void InternalRemovePage(std::int32_t pageNo) override;
  bool InternalReadPage(TORVPage* page) override;
  // One read of the file for the whole run.
  void InternalReadPages(TORVPage* const* pages, std::int32_t count, bool* ok) override;
  // One batch of reads of the file for all the pages.
  void InternalReadPagesAt(TORVPage* const* pages, std::int32_t count, bool* ok) override;
  // Plain pages are read in part; encrypted ones whole, to be decrypted
  // and checked.
  void InternalReadPagePrefixesAt(TORVPage* const* pages, std::int32_t count, std::int32_t bytes,
                                  bool* ok) override;
  void InternalWritePage(TORVPage* page) override;
  // One write of the file for the whole run.
  void InternalWritePages(TORVPage* const* pages, std::int32_t count) override;
  bool SpillsDirtyPages() const override { return !FMultiUser && FCacheCapacity > 0; }

 private:
  friend class TORVDatabaseFreeSpaceManager;

  void InitHeaders();
  void SetOffsets(std::int64_t databaseOffset);
  void CheckOpened(int errorCode) const;
  const TORVPageCipher& Cipher(std::uint8_t algorithm);
  bool IsMapPage(std::int32_t pageNo) const;
  // `ownCommit`: called by a commit of this handle that failed, whose
  // sessions keep their added pages.
  void RecoverJournal(bool ownCommit = false);
  // At the open for writing: frees the pages that handles which ended
  // without their close listed (ORVAddedPagesFile.h) and, for a multi-user
  // handle, starts its own list.
  void ReclaimAbandonedPages(const std::string& fileName);
  // Called by the free-space map before it marks a page used.
  void NoteAllocation(std::int32_t pageNo);
  // The pages the sessions added and have not committed.
  std::vector<std::int32_t> SessionsAddedPages(std::int32_t exceptSessionID);
  // Frees the pages a crashed handle's journal listed (FUnreferencedPages)
  // that no session of this handle holds.
  void FreeUnreferencedPages();
  void SpillAddedPages(std::int32_t sessionID);
  void WriteJournal(TORVSessionPageInfo& info);
  // The stored images KeepStoredImage copied for `sessionID` that the file
  // still holds, by page number.
  std::vector<std::pair<std::int32_t, const std::uint8_t*>> KeptImagesOf(std::int32_t sessionID) const;
  // Gives back the copies of one session, or all of them.
  void DropKeptImages(std::int32_t sessionID = INT32_MIN);
  // A removed page's own part of its removal (InternalRemovePage): no
  // cached copy of it stays, and its state field says removed, written now
  // or, within a commit, with the others (WriteFreedStates).
  void MarkRemoved(std::int32_t pageNo);
  // RemoveSessionPages within a commit, the freed pages' state fields
  // written together afterwards (WriteFreedStates).
  void RemoveCommittedPages(TORVSessionPageInfo& info);
  void WriteFreedStates();
  void ApplyChangesUnjournaled(TORVSessionPageInfo& info);
  // Deciphers a page just read and checks its CRC; false when either fails
  // (unless CRC errors are ignored).
  bool DecodeReadPage(TORVPage* page);
  // Stamps the page's next state (and, when it is enciphered, its cipher
  // and CRC) and returns the bytes to store: the page's buffer, or
  // `scratch` (a page's size) holding the enciphered copy.
  const std::uint8_t* PageImage(TORVPage* page, std::uint8_t* scratch);
  // Keeps the page's image for a later write (unjournaled commits).
  void StagePageImage(TORVPage* page);
  // The byte ranges of a page in the file that its image to be written
  // changes (its state field among them), at most `most`, into `ranges`;
  // 0 when there are more or they add up to over half the page.
  std::size_t ChangedRanges(TORVPage* page, const std::uint8_t* stored, std::pair<std::uint32_t, std::uint32_t>* ranges,
                            std::size_t most);
  // Writes images of consecutive pages in one gathered write (of a page in
  // FPartialWrites at either end, from or up to its changed ranges).
  void WritePageRun(TORVPage* const* pages, std::int32_t count);

  std::unique_ptr<TORVDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
  TORVDatabaseFile FDatabaseFile;
  std::unique_ptr<TORVDiskJournal> FJournal;
  // The pages this multi-user handle's sessions added, listed for the next
  // open should the handle die (none for other handles).
  std::unique_ptr<TORVAddedPagesFile> FAddedPages;
  TORVDBHeader FDBHeader;
  TORVCryptoHeader FCryptoHeader;
  TORVLockedBytes FLockedBytes;
  TORVPassword FPassword;
  std::array<std::unique_ptr<TORVPageCipher>, 8> FCiphers;
  std::vector<void*> FReadAheadBuffers;  // the page buffers of one read-ahead
  std::vector<std::uint8_t> FWriteBuffer;  // enciphered page images of one write
  std::map<std::int32_t, std::vector<std::uint8_t>> FPendingWrites;  // by page number
  // The stored images KeepStoredImage copied, each with the session that
  // asked and the header's state then, in FKeptChunks: image `Slot` lies in
  // chunk Slot / ORVKeptChunkImages. Slots are taken in turn and all
  // handed back when no image is left.
  struct TKeptImage {
    std::int32_t PageNo, SessionID, State;
    std::size_t Slot;
  };
  std::vector<TKeptImage> FKeptImages;
  std::vector<std::unique_ptr<std::uint8_t[]>> FKeptChunks;
  std::size_t FKeptSlots = 0;  // slots taken since the images were last all dropped
  std::uint8_t* KeptImage(std::size_t slot) const {
    return FKeptChunks[slot / ORVKeptChunkImages].get() +
           slot % ORVKeptChunkImages * static_cast<std::size_t>(FPageSize);
  }
  // The pages of the commit under way of which its journal keeps only the
  // changed ranges, so that no other byte is changed: from the first
  // changed byte to the end of the last, in ascending page number once the
  // journal is written (a flat list: a tree of them cost an allocation a
  // page, a twentieth of an UPDATE's commit).
  struct TPartialWrite {
    std::int32_t PageNo;
    std::uint32_t From, To;
  };
  std::vector<TPartialWrite> FPartialWrites;
  const TPartialWrite* FindPartialWrite(std::int32_t pageNo) const;
  std::uint64_t FStagedImages = 0;  // images staged ever, for StoreStamp
  std::vector<std::int32_t> FUnreferencedPages;
  struct TBeforeCommit {
    std::function<void()> Commit, Cancelled;
  };
  std::map<std::pair<const void*, std::int32_t>, TBeforeCommit> FBeforeCommit;
  // The database and crypto headers as stored, for ORVKeptPages.
  std::vector<std::uint8_t> EncodedHeaders() const;
  // Under the header lock at the close: whether the cache holds the file's
  // committed pages and the file is settled (then `state` is filled).
  bool CanKeepPages(TORVKeptFileState& state);
  void TakeKeptPages();

  std::int32_t FLockDBHeaderCount = 0;
  bool FExclusive = false;
  bool FInCommit = false;  // removals leave the truncation to the commit's end
  // A journaled commit of this handle failed (its pages' copies may hold
  // states the file does not; see WriteJournal). It stays set for the
  // handle's life, as FKeepable stays cleared: the failed session keeps
  // its changes, stamped copies among them, for a retry or a cancel, and a
  // good commit of another session in between proves nothing of them.
  // What it costs is the reads of freed pages a delete's commit made
  // before (JournalPageReads).
  bool FCommitFailed = false;
  std::uint64_t FJournalPageReads = 0;
  // The pages a commit frees, whose state fields are still to be written,
  // and the bytes of one run of them.
  std::vector<std::int32_t> FFreedStates;
  std::vector<std::uint8_t> FStateRunBuffer;
  bool FUnjournaled = false;
  bool FUnjournaledFailed = false;
  // Header counts or map pages changed in memory and not yet written, and
  // whether the file grew since the last header write (see
  // DefersHeaderWrites).
  bool FHeaderChanged = false;
  bool FGrowthPending = false;
  // The first page of a growth whose untaken pages are not zeroed yet, or
  // -1 (see ExtendFile).
  std::int32_t FUnzeroedFrom = -1;
  // Allocations not yet recorded in the journal: recorded, all in one
  // write, before the map pages that mark them are written.
  std::vector<std::int32_t> FPendingAllocationNotes;
  // Between a commit's journal and its sync: a growth needs no sync of its
  // own (MakeGrowthDurable).
  bool FJournalCovers = false;
  // The allocations held in memory when a commit began (DefersHeaderWrites),
  // taken back when that commit is rolled back in this process: they
  // belong to the sessions, which keep their pages.
  struct TDeferredAllocations {
    std::int32_t TotalPageCount, LastUsedPageNo;
    bool GrowthPending;
    std::int32_t UnzeroedFrom;
    std::vector<TORVDatabaseFreeSpaceManager::ChangedMapPage> MapPages;
  };
  std::optional<TDeferredAllocations> FAllocationsBeforeCommit;
  // A commit's rollback failed: its journal may still be hot, and the next
  // holder of the header lock retries it, so allocations take the lock
  // again.
  bool FJournalMayBeHot = false;
  // Keeping the cache for the next open: the file as this handle opened
  // it, the header State its cache matches, and whether only this
  // handle's commits changed the file since.
  TORVFileIdentity FOpenIdentity;
  std::int32_t FTrustedState = 0;
  // The header State the cached pages of a handle that
  // FollowsAnotherWriter were read under.
  std::int32_t FFollowedState = 0;
  bool FKeepable = false;
  bool FSoleWriter = false;
  bool FPagesSuspect = false;  // a page was read while CRC errors were ignored
  // Direct files' chains by start page, with the StoreStamp they were read at.
  std::mutex FDirectFileChainsLock;
  std::map<std::int32_t, std::pair<std::uint64_t, TDirectFileChain>> FDirectFileChains;
  TORVDiskTablePagesCacheManager FTablePagesCacheManager;
  std::int64_t FOffsetToDBHeader = 0;
  std::int64_t FOffsetToCryptoHeader = ORVDBHeaderSize;
  std::int64_t FOffsetToLockedBytes = ORVDBHeaderSize + ORVCryptoHeaderSize;
  std::int64_t FOffsetToLastObjectID = ORVDBHeaderSize + ORVCryptoHeaderSize + ORVLockedByteSize;
  std::int64_t FOffsetToFirstPage = ORVPreambleSize;
};
