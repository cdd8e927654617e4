// The rollback journal of a database file: `<file>-journal` beside it,
// reached through the file layer like every other file.
//
// Between two commit points the journal holds what the database file was at
// the first of them: the header area (main, crypto and reserved header and
// NextObjectID), the file's length, and the original image of every page
// that has been overwritten since. A page's image reaches the journal, and
// the journal is synced, before the page is overwritten, so that after any
// crash the journal holds every original the file has lost. Zeroing the
// journal's signature is the commit point (the file keeps its length, so
// that the next journal overwrites it in place).
//
// Layout (little-endian, packed):
//     0  16  "TARVELON-JOURNAL"
//    16   4  uint32 layout version (1)
//    20   4  uint32 nonce, new for every journal
//    24   4  int32  ChangeCounter of the file when the journal began
//    28   2  uint16 PageSize
//    30   2  uint16 length H of the header area
//    32   8  int64  header base
//    40   8  int64  the file's length
//    48   4  uint32 identity: CRC-32 of the file's crypto header and of
//              the file's name without its folder
//    52   4  uint32 CRC-32 of bytes 0 to 51 and the header area image
//    56   H  the header area image
// then records, each: int32 page number, PageSize bytes of the page as the
// file held it (enciphered pages stay enciphered), uint32 CRC-32 seeded with
// the nonce over the page number and the image. Records are read up to the
// end of the file or the first that does not check: a record is synced
// before its page is touched, so the records lost in a crash are of pages
// still whole in the file.
//
// A journal is hot when its header checks, it names the file's page size,
// header base and identity, and its ChangeCounter is the file's: the commit
// it guarded did not finish, and its images must go back. A journal whose
// header does not check was torn while it was first written, before the
// file was touched; one with another ChangeCounter outlived a finished
// commit; one with another identity belongs to another file. Those are
// removed.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ABSFileSystem.h"

namespace tarvelon {

inline constexpr char kABSJournalSignature[] = "TARVELON-JOURNAL";
inline constexpr int kABSJournalHeaderSize = 56;

// The journal's file name for a database file.
std::string JournalFileName(const std::string& databaseFile);

// What the database file was at the last commit point.
struct TABSJournalContent {
  int32_t ChangeCounter = 0;
  uint16_t PageSize = 0;
  int64_t HeaderBase = 0;
  int64_t FileLength = 0;
  uint32_t Identity = 0;
  std::vector<uint8_t> HeaderArea;
  std::map<int32_t, std::vector<uint8_t>> Pages;  // page number -> original image
};

enum class TABSJournalVerdict {
  Absent,   // no journal file
  Empty,    // no bytes, or a signature zeroed at a commit point
  Torn,     // its header does not check (or it is not a journal at all)
  Foreign,  // a whole journal of another database file
  Stale,    // a whole journal of a commit that finished
  Hot,      // a whole journal of a commit that did not finish
};

struct TABSJournalReport {
  TABSJournalVerdict Verdict = TABSJournalVerdict::Absent;
  std::string Text;  // what the verdict means, in a sentence naming the journal
  TABSJournalContent Content;  // read for Foreign, Stale and Hot
};

// The identity of a database file: the CRC-32 of its 280-byte crypto header
// (random check bytes in an encrypted file), continued over the file's name
// without its folder (so that a journal copied beside another file is not
// taken for its own).
uint32_t JournalIdentity(const uint8_t* cryptoHeader, size_t size, const std::string& databaseFile);

// Whether there is a journal at path that is not Empty (a quick look at its
// signature only). Raises nothing.
bool JournalHasContent(const std::string& path);

// Reads the journal at path and judges it against the file it guards (its
// header base, page size, identity and current ChangeCounter). Raises
// nothing: an unreadable journal is reported Torn.
TABSJournalReport JudgeJournal(const std::string& path, int64_t headerBase, uint16_t pageSize, uint32_t identity,
                               int32_t changeCounter);

// A journal being written between two commit points. Owns its file handle.
class TABSRollbackJournal {
 public:
  // Opens (creating it when needed) the journal file at path and prepares a
  // journal of content (its header area and length; pages added later).
  // Nothing is written yet. Raises 20840 "Cannot create rollback journal
  // '%s': %s" when the file cannot be opened or created (a read-only
  // folder, say).
  TABSRollbackJournal(std::string path, TABSJournalContent content, bool sync);
  ~TABSRollbackJournal();
  TABSRollbackJournal(const TABSRollbackJournal&) = delete;
  TABSRollbackJournal& operator=(const TABSRollbackJournal&) = delete;

  const TABSJournalContent& Content() const { return content_; }
  const std::string& Path() const { return path_; }
  bool Holds(int32_t pageNo) const { return content_.Pages.count(pageNo) != 0; }
  // Whether the original file held the whole page at byte position offset.
  bool Covers(int64_t pageOffset) const { return pageOffset + content_.PageSize <= content_.FileLength; }
  // Keeps the original image of a page (the first image of a page wins);
  // it reaches the file with the next Sync.
  void Add(int32_t pageNo, std::vector<uint8_t> image);
  bool HasUnwritten() const { return !unwritten_.empty() || !headerWritten_; }
  // Writes what is not yet in the file and syncs it (when syncing), and the
  // folder too when the journal file was new. Raises "Cannot write
  // rollback journal '%s': %s" for the write (20841), the sync (20852) and
  // the folder's sync (20853); nothing of the database is touched then.
  void Sync();
  // The commit point: the journal's signature is zeroed. Raises 20841 as
  // Sync does for a write.
  void Finish();
  // Prepares the next journal in the same file (after Finish).
  void Restart(TABSJournalContent content, bool sync);

 private:
  std::vector<uint8_t> EncodeHeader() const;
  void Write(uint64_t offset, const std::vector<uint8_t>& bytes);

  std::string path_;
  TABSJournalContent content_;
  bool sync_;
  bool created_ = false;     // the file did not exist before
  bool headerWritten_ = false;
  uint32_t nonce_ = 0;
  uint64_t end_ = 0;         // bytes in the file so far
  std::vector<int32_t> unwritten_;
  std::unique_ptr<TABSFileHandle> file_;
};

}  // namespace tarvelon
