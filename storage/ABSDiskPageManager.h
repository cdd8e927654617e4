// The page manager of a database file: owner of the header area, of page
// addressing and of the file-level byte locks, and the disk variant of the
// page cache (see ABSPageManager.h).
//
// Pages are read, deciphered and checked on the way in, and stamped,
// enciphered and written on the way out (security/ABSCipher.h); map pages
// and the direct-access files stay plain. Commit brackets the writing of a
// session's pages with FileState 1 and 2 in the main header, so a file left
// in state 1 tells that a commit did not finish.
//
// What a commit guarantees. A writable database keeps a rollback journal
// (ABSRollbackJournal.h) from the first change after a commit point to the
// next commit point: before the header area or a page that the file held at
// the commit point is first overwritten, its original image is in the
// journal and the journal is synced. Commit journals the pages it will
// write, syncs the journal, writes FileState 1, the pages, syncs the file,
// writes FileState 2 with ChangeCounter + 1, syncs the file again, and then
// zeroes the journal's signature: that is the commit point. After a crash
// or a power cut at any moment, the next writable open puts the originals
// back from a hot journal, so the file holds either the whole commit or none
// of it, and every commit that returned is there. In multi-user mode the
// journal spans only the commit itself (under the header lock), since the
// maps are shared with the other processes between commits.
//
// Pages allocated but not yet committed. A page number is marked in use in
// the maps when it is allocated, but the page is only written by the
// commit that uses it. Where such a mark can outlive the process without
// the journal undoing it (every allocation in multi-user mode; in
// single-user mode the allocations of a session that are pending when
// another session's commit ends), the manager first holds an allocation
// mark: the file `<file>-alloc-<k>` (k from 0 to kAllocationMarks - 1)
// beside the database, created under the header lock, made durable in its
// folder, and byte-locked by this manager as long as it is open. A clean
// close removes it once no session holds allocated pages (after syncing
// what their rollbacks gave back), unless an undo from the journal (at
// close, or of a failed commit) may have marked such pages in use again
// while it was held. A mark whose lock nobody holds was left by a process
// that died: the next writable opener that finds no mark of
// a living manager gives back, under the journal, every page the maps mark
// in use that no commit wrote (no "ABSP" signature or a WriteCounter no
// write gives, such as the freed mark), and then removes the marks.
// Between commits in multi-user mode the file's growth and the new map
// pages are synced before the main header counts them, and a shrinking
// file is cut only after the synced header stops counting the pages, so
// that a power cut never leaves a header that counts pages the file lacks.
//
// A hot journal that a process which died left is put back by the others
// before their next allocation, release, commit or (through
// SettleInterruptedCommit) record operation.
// With syncing off (SetSynchronous(false)) nothing is synced: the journal
// still undoes a commit a killed process left half-written, but a power cut
// may lose commits that returned, or leave a file that needs repair.
//
// Byte locks, positions relative to the header base: 359 tables lock, 360
// header lock (re-entrant), 361 journal lock (held by the writer of a
// journal while it is not empty), 376 object identifier lock. They are
// attempted 4500 times (tables lock 200 times) with 20 ms pauses.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "security/ABSCipher.h"
#include "storage/ABSDatabaseFile.h"
#include "storage/ABSDatabaseHeader.h"
#include "storage/ABSPageManager.h"
#include "storage/ABSRollbackJournal.h"
#include "support/ABSMemoryManager.h"

namespace tarvelon {

class TABSDatabaseFreeSpaceManager;
class TABSDiskTablePagesCacheManager;

class TABSDiskPageManager : public TABSPageManager {
 public:
  static constexpr int kHeaderLockAttempts = 4500;
  static constexpr int kTablesLockAttempts = 200;
  static constexpr uint32_t kLockPauseMs = 20;
  static constexpr int64_t kJournalLockPosition = 361;
  static constexpr int kAllocationMarks = 64;

  // The name of allocation mark index of the database file fileName.
  static std::string AllocationMarkFileName(const std::string& fileName, int index);
  // The allocation marks beside the database file fileName that processes
  // which died left (nobody holds their lock), for the file tools. Raises
  // nothing.
  static std::vector<std::string> LeftAllocationMarks(const std::string& fileName);

  // Holds the header lock for a scope: LockHeader(nativeError) tried up to
  // attempts times, UnlockHeader when the scope ends.
  class HeaderLockGuard {
   public:
    HeaderLockGuard(TABSDiskPageManager& pm, int32_t nativeError, int attempts = kHeaderLockAttempts);
    ~HeaderLockGuard() { pm_.UnlockHeader(); }
    HeaderLockGuard(const HeaderLockGuard&) = delete;
    HeaderLockGuard& operator=(const HeaderLockGuard&) = delete;

   private:
    TABSDiskPageManager& pm_;
  };

  // Holds the object identifier lock for a scope; raises nativeError "Cannot
  // get NextObjectID. File area is Locked." when it is not had.
  class ObjectIDLockGuard {
   public:
    ObjectIDLockGuard(TABSDiskPageManager& pm, int32_t nativeError);
    ~ObjectIDLockGuard() { pm_.UnlockObjectID(); }
    ObjectIDLockGuard(const ObjectIDLockGuard&) = delete;
    ObjectIDLockGuard& operator=(const ObjectIDLockGuard&) = delete;

   private:
    TABSDiskPageManager& pm_;
  };

  // Closed, with the header images holding the creation values.
  TABSDiskPageManager();
  // Settles the journal as CloseDatabase does.
  ~TABSDiskPageManager() override;

  // Every operation below that needs the file raises "Error - database file
  // is not opened." (its own code: 10506, or the one named) while it is
  // closed. The file's own read and write failures ("Cannot Read from
  // file ...", "Cannot Write to file ...") carry the code named.

  // Creates a new database file (an existing one is replaced) with the
  // header area written; pages come with the first allocation. Raises 10504
  // "Error - database file %s is in use." while open, 20309 "Invalid page
  // size: %d" (40 or less), 20312 "Invalid extent page count: %d", 20313 when
  // the object identifier lock is not had, and the file's create and write
  // errors; a failure leaves the manager closed and the partly written file
  // behind.
  void CreateDatabase(const std::string& fileName, const TABSPassword& password, uint16_t pageSize,
                      uint16_t extentPageCount);
  // Opens an existing database; returns NeedRepair (FileState not 2, or a
  // format version below 2.99). May switch multiUser off and readOnly on.
  // First the rollback journal beside the file is judged (unless another
  // opener is writing it): a hot one is put back, the file synced and the
  // journal removed; a torn, stale or foreign one is removed; JournalNote
  // then tells what was done. A writable opener then gives back the pages that
  // processes which died had allocated and not committed (see the top of
  // this file). A read-only opener changes nothing and raises
  // 20844 "Cannot open database read-only: ..." for a hot journal, since
  // the file holds a half-written commit. Putting a journal back raises
  // 20858 / 20859 (reading the file's header), 20848 / 20857 (writing the
  // pages / the header area back), the file's flush error and 20842 "Cannot remove rollback journal '%s'" (neither removed
  // nor marked finished). Raises 10505 "Error - database file %s is in use." while open, 20314
  // "Database is locked", what ReadCheckedMainHeader raises, 30445 "Cannot
  // open database - incorrect password", 10523 / 20310 for impossible crypto
  // and reserved header sizes, and the file's open and read errors. A
  // failure leaves the manager closed and the file unchanged.
  bool OpenDatabase(const std::string& fileName, const TABSPassword& password, bool& multiUser, bool exclusive,
                    bool& readOnly);
  // Closes the file (an error while closing only marks it closed), forgets
  // the password and frees every cached page; raises 10493 "Cannot free
  // non-commited pages" (after closing) when a session held dirty pages.
  // What changed since the last commit point (allocations of uncommitted
  // sessions) is first put back from the journal, and an empty journal is
  // removed; a journal that cannot be put back stays for the next open.
  void CloseDatabase();
  // Whether commits sync (on by default). Off, commits are not durable
  // against a power cut (see the top of this file).
  void SetSynchronous(bool on) { synchronous_ = on; }
  bool Synchronous() const { return synchronous_; }
  // What the last OpenDatabase did about a journal it found; empty when
  // there was none (or an empty one).
  const std::string& JournalNote() const { return journalNote_; }
  // Multi-user: puts back a hot journal that a process which died in its
  // commit left (under the header and journal locks), so that nobody reads
  // or changes the half-written file; true when it did, and the cached
  // copies then follow the file. Cheap when there is none (a look at the
  // journal's signature). Raises 20854 "Database is locked" when the
  // journal lock is not had, and what putting a journal back raises.
  bool SettleInterruptedCommit();
  // Judges the journal of the database file fileName without changing
  // anything (for the file tools). Raises the file's open errors and its
  // read errors 20860 / 20861.
  static TABSJournalReport InspectJournal(const std::string& fileName);
  bool IsOpened() const { return file_.IsOpened(); }

  // The header images to and from the file, at the positions of the open
  // file. Not opened: 20327, 10507, 10508, 10509, 10511, 10512 in this
  // order; read errors 10526, 10528, 20301; write errors 10527, 10529, 20300.
  // WriteMainHeader(true) in per-operation file mode raises 10525 "Cannot
  // write changes. Database file was modified by external application"
  // when another program's commit is under way.
  void ReadMainHeader();
  void WriteMainHeader(bool checkExternal = false);
  void ReadCryptoHeader();
  void WriteCryptoHeader();
  void ReadReservedHeaderSize();
  void WriteReservedHeader();

  // The header base of an open file: 0 when the file starts with a header,
  // else the first position where one is found, else 0. Raises nothing but
  // the file's size error; unreadable parts count as no header.
  static int64_t LocateHeader(TABSDatabaseFile& file);
  // The main header at base of file, checked. Raises 20331 "File '%s' is too
  // short to be a database: %d bytes, a database has at least %d" for a file
  // that cannot hold the fixed header part behind base, 10522 "Invalid file
  // format. Found signature: '%s', expected: '%s'" (the bytes found, with
  // unprintable bytes escaped), the read error 20329, and "Invalid database format. Impossible %s: %s" naming the first field
  // no sound file has: MainHeaderSize 10524, Version 20701 (not a format
  // version from 1.0 to the current one), PageSize 20702, ExtentPageCount
  // 20703, TotalPageCount 20704, LastUsedPageNo 20705. Used by opening and
  // by the file tools.
  [[nodiscard]] static TABSMainHeader ReadCheckedMainHeader(TABSDatabaseFile& file, int64_t base);
  // Raise "Invalid database format. Impossible %s: %s" (10523, 20310) for a
  // crypto header size other than 280 and a reserved header size below 2.
  static void CheckCryptoHeaderSize(int16_t size);
  static void CheckReservedHeaderSize(int16_t size);

  // The file position of a page; raises 10513 "Invalid PageNo = %d" below 0.
  [[nodiscard]] int64_t GetPageOffset(int32_t pageNo) const;
  // Direct access to part of a page in the file, bypassing the cache.
  // Raise 10514 / 10515 "Error - invalid page offset = %d, page size = %d"
  // outside the page, then the file's read (20304) or write (20305) error.
  void ReadPageBytes(void* buffer, int32_t pageNo, int32_t count, int32_t offset);
  void WritePageBytes(const void* buffer, int32_t pageNo, int32_t count, int32_t offset);

  // The header lock is re-entrant: nested calls count, the outermost locks
  // the byte (a sole writer's counts only). LockHeader raises "Database is locked" under nativeError when
  // the lock is not had (or 10506 while closed); UnlockHeader raises nothing.
  // Prefer HeaderLockGuard.
  void LockHeader(int32_t nativeError = 10510);
  void UnlockHeader();
  // Raise 10516 "Database tables are locked" and 10517 "Cannot unlock
  // database tables".
  void LockTables();
  void UnlockTables();
  // False when the lock is not had; prefer ObjectIDLockGuard.
  [[nodiscard]] bool LockObjectID();
  void UnlockObjectID();
  // Byte locks inside a page (sessions and table locks files); false when
  // not had. Raise only 10513 for a negative page number.
  [[nodiscard]] bool LockPageByte(int32_t pageNo, int32_t offset);
  bool UnlockPageByte(int32_t pageNo, int32_t offset);
  [[nodiscard]] bool IsPageByteLocked(int32_t pageNo, int32_t offset);
  [[nodiscard]] bool IsPageRegionLocked(int32_t pageNo, int32_t offset, int32_t count);

  // The next object identifier, advanced in the file when it is writable.
  // Raises 10519 while closed, 10518 when the lock is not had, and the
  // file's read (20302) and write (20303) errors.
  [[nodiscard]] int32_t GetNextObjectID();
  // Change the file's size and TotalPageCount in the header image; only
  // ShrinkFile writes the main header. Raise the file's size errors.
  void GrowFile(int32_t count);
  void ShrinkFile(int32_t count);
  void TrimFile();
  bool IsEncrypted() const { return mainHeader_.Encrypted != 0; }

  // Cache slots (see ABSPageManager.h for what every caller may rely on).
  // In multi-user mode AllocatePage and FreePage (outside a commit) first
  // put back a hot journal that a process which died left, and then raise
  // 20851 (as Commit raises 20845). AllocatePage first holds an allocation mark in
  // multi-user mode (20862, 20863, 20864), and Commit does when other sessions
  // hold allocated pages that its commit point makes permanent.
  // GetTotalPageCount takes the header lock in one attempt (10520 "Database
  // is locked") and re-reads the main header. GetPage (also 10506 while closed)
  // and DeletePage refuse a map page with 10498 "Cannot delete PFS or EAM
  // page. PageNo=%d". ReadPage raises the
  // page's decipher errors (checksum, unknown cipher) unless checks are off.
  // Commit raises 10521 "Database is locked", 20324 (another program's
  // commit under way in per-operation file mode), the journal's errors
  // (20840, 20841, 20852, 20853), 20846 / 20855 / 20856 when an original
  // cannot be read from the file, 20847 "Database is locked" when the
  // journal lock is not had, 20848 / 20857 when an original cannot be
  // written back, the file's flush error, 20845 when a hot journal of
  // another process had to be undone first (the change must be repeated),
  // and what the base commit raises. A commit that fails after the journal
  // was synced puts the originals back at once and refreshes the cached
  // copies of the pages it wrote; when even that fails, the journal stays
  // hot for the next open. A commit that fails before its first write to
  // the file leaves the file to the session's rollback. Every write of the
  // header area and of pages the file held at the last commit point is
  // journaled first. After a failed undo, Commit, AllocatePage and FreePage
  // retry it first (20843 "Cannot write changes. An interrupted commit
  // could not be undone: %s" while it still fails), and any other write
  // raises 20849.
  int32_t GetTotalPageCount() override;
  bool IsPageCacheValid(int32_t session, TABSPage* page) override;
  void SetPageCacheValid(int32_t session, TABSPage* page) override;
  void AllocatePage(TABSPage* page) override;
  void FreePage(int32_t pageNo) override;
  [[nodiscard]] bool ReadPage(TABSPage* page) override;
  void WritePage(TABSPage* page) override;
  void DeletePage(int32_t session, int32_t pageNo) override;
  TABSPage* GetPage(int32_t session, int32_t pageNo, bool checkCache = false,
                    int32_t expectedType = kAnyPageType) override;
  void Commit(int32_t session) override;

  // The header images and positions of the open file; the references live
  // as long as the manager.
  TABSMainHeader& MainHeader() { return mainHeader_; }
  const TABSCryptoHeader& CryptoHeader() const { return cryptoHeader_; }
  int16_t ReservedHeaderSize() const { return reservedHeaderSize_; }
  int64_t HeaderBase() const { return headerBase_; }
  int64_t NextObjectIDPosition() const { return nextObjectIDPosition_; }
  const TABSPassword& Password() const { return password_; }
  bool ReadOnly() const { return readOnly_; }
  bool Exclusive() const { return exclusive_; }
  // Held exclusively for writing (and kept open between operations): no
  // other opener reads or writes the file, so the header image is the
  // file's and the header lock needs no byte.
  bool SoleWriter() const { return exclusive_ && !readOnly_ && !PerOperationFileMode(); }
  TABSDatabaseFile& File() { return file_; }
  // Only while open.
  TABSDatabaseFreeSpaceManager& FreeSpaceManager() { return *freeSpaceManager_; }
  TABSDiskTablePagesCacheManager& TablePagesCacheManager() { return *tableCache_; }

  // The engine-wide per-operation file mode (off by default): only then does
  // WriteMainHeader(true) check for a change made by another program.
  static void SetPerOperationFileMode(bool on);
  static bool PerOperationFileMode();

 protected:
  void RefreshPage(TABSPage* page) override;

 private:
  void CheckFileOpened(int32_t nativeError = 10506) const;
  void TakeHeaderLock(int attempts, int32_t nativeError);
  void SetPositions(int64_t headerBase);
  [[nodiscard]] bool RetryLock(int attempts, int64_t position);
  void CloseAfterFailure();
  // The rollback journal (see the top of this file).
  void GuardChange(int32_t pageNo = -1);
  void BeginJournal();
  void JournalCommitPages(int32_t session);
  void FinishJournal();
  void UndoFromJournal();
  // Undoes a failed commit from the journal; if even that fails, the undo
  // is left pending for the next change or open.
  void UndoOrDefer();
  void RetryUndo();
  void SettlePendingUndo();
  void SettleOthersJournal();
  void ForgetJournal();
  void SettleJournalAtClose();
  [[nodiscard]] std::vector<uint8_t> ReadRaw(int64_t position, int64_t count, int32_t nativeError);
  // Judges and settles a journal left by another opener; true when a hot
  // one was put back.
  bool SettleLeftJournal(bool atOpen);
  void RestoreContent(const TABSJournalContent& content);
  void FollowRestoredFile(const std::vector<int32_t>& restored);
  // Allocation marks (see the top of this file). HoldAllocationMark raises
  // 20862 "Cannot create allocation mark '%s': %s" (20864 when its folder
  // cannot be synced) and 20863 when every mark is taken.
  void HoldAllocationMark();
  void ReleaseAllocationMark();
  void SweepUnwrittenAllocations();
  // Between commits in multi-user mode: nothing journals the change.
  bool Unguarded() const { return journaling_ && !journal_; }

  TABSDatabaseFile file_;
  TABSMainHeader mainHeader_;
  TABSCryptoHeader cryptoHeader_;
  int16_t reservedHeaderSize_ = kABSReservedHeaderSize;
  TABSPassword password_;
  int64_t headerBase_ = 0;
  int64_t cryptoHeaderPosition_ = kABSCryptoHeaderPosition;
  int64_t reservedHeaderPosition_ = kABSReservedHeaderPosition;
  int64_t nextObjectIDPosition_ = kABSNextObjectIDPosition;
  int64_t firstPagePosition_ = kABSFirstPagePosition;
  int32_t headerLockCount_ = 0;
  bool exclusive_ = false;
  bool readOnly_ = false;
  std::unique_ptr<TABSDatabaseFreeSpaceManager> freeSpaceManager_;
  std::unique_ptr<TABSDiskTablePagesCacheManager> tableCache_;
  TABSBuffer writeImage_;  // a page as it goes to the file when enciphered
  bool synchronous_ = true;
  bool journaling_ = false;  // a writable database opened (not one being made)
  bool inCommit_ = false;
  bool undoPending_ = false;  // a failed commit's originals are not back yet
  std::unique_ptr<TABSRollbackJournal> journal_;  // between a change and the commit point
  std::unique_ptr<TABSRollbackJournal> idleJournal_;  // its file kept open while held exclusively
  std::string journalNote_;
  std::unique_ptr<TABSFileHandle> allocationMark_;  // held (byte-locked) while allocations may be pending
  std::string allocationMarkPath_;
  bool keepAllocationMark_ = false;  // an undo may have marked given-back pages in use again
  bool unsyncedGrowth_ = false;  // unguarded growth not yet synced before the header counts it
  // Pages a commit wrote since it last asked the medium to start on them.
  static constexpr int64_t kWritebackBytes = 1 << 20;
  int64_t writebackFrom_ = 0, writebackTo_ = 0, writebackBytes_ = 0;
  // Pages a commit wrote that wait, as one run of neighbours, for their
  // one write to the file (before anything else of the commit reaches it).
  static constexpr int64_t kStagedBytes = 256 << 10;
  void WriteStagedPages();
  std::vector<uint8_t> staged_;
  int64_t stagedFrom_ = 0, stagedBytes_ = 0;
};

}  // namespace tarvelon
