/*
 * Keeps the page images needed to undo an interrupted commit in a file beside the database, and
 * judges such a file when it is found again. The file is a checksummed header with the header
 * area, then one record per page: number, image and CRC. Add collects images in memory, Sync
 * writes those not yet written, Finish zeroes the signature, and Restart begins the next journal
 * in the same open file. JudgeJournal reads the layout that EncodeHeader and Sync write, and only
 * reports its verdict; it changes no file.
 */
#include "storage/ABSRollbackJournal.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "security/ABSCRC.h"
#include "storage/ABSLittleEndian.h"
#include "support/ABSException.h"

namespace tarvelon {
namespace {

constexpr uint32_t kLayoutVersion = 1;

// The generator is per thread, so concurrent callers share no state and need no lock.
uint32_t NewNonce() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  return generator();
}

// The CRC starts with the nonce, then runs over the page number and the image. A record left in
// the file by an earlier journal therefore fails the check even when its own bytes are whole.
uint32_t RecordCRC(uint32_t nonce, const uint8_t* record, size_t imageSize) {
  uint8_t seed[4];
  PutUInt32LE(seed, nonce);
  uint32_t crc = CalcCRC32(0, seed, 4);
  return CalcCRC32(crc, record, 4 + imageSize);
}

bool ReadWhole(TABSFileHandle& file, std::vector<uint8_t>& bytes) {
  uint64_t size = 0;
  if (!file.GetSize(&size)) return false;
  bytes.resize(size);
  uint64_t done = 0;
  if (size > 0 && (!file.ReadAt(0, bytes.data(), size, &done) || done != size)) return false;
  return true;
}

}  // namespace

std::string JournalFileName(const std::string& databaseFile) { return databaseFile + "-journal"; }

// Only the name after the last slash counts, so the identity survives a move to another folder but
// changes when the database file is renamed.
uint32_t JournalIdentity(const uint8_t* cryptoHeader, size_t size, const std::string& databaseFile) {
  const size_t slash = databaseFile.find_last_of('/');
  const std::string name = slash == std::string::npos ? databaseFile : databaseFile.substr(slash + 1);
  return CalcCRC32(CalcCRC32(0, cryptoHeader, size), name.data(), name.size());
}

// A file that exists but cannot be opened, or whose first bytes cannot be read, counts as having
// content. So does one of 1 to 15 bytes, since only a full zeroed signature marks a finished
// journal.
bool JournalHasContent(const std::string& path) {
  TABSOpenMode mode;
  mode.write = false;
  std::string error;
  auto file = FileSystem().Open(path, mode, &error);
  if (!file) return FileSystem().Exists(path);
  uint64_t size = 0, done = 0;
  uint8_t signature[16] = {};
  if (!file->GetSize(&size) || size == 0) return false;
  if (!file->ReadAt(0, signature, std::min<uint64_t>(size, 16), &done)) return true;
  return !(size >= 16 && std::all_of(signature, signature + 16, [](uint8_t b) { return b == 0; }));
}

// The tests run from the file inwards: empty, torn, foreign, stale, and hot only when all of these
// are ruled out. Without a file the report is returned with its default values.
TABSJournalReport JudgeJournal(const std::string& path, int64_t headerBase, uint16_t pageSize, uint32_t identity,
                               int32_t changeCounter) {
  TABSJournalReport report;
  TABSFileSystem& fs = FileSystem();
  if (!fs.Exists(path)) return report;
  auto torn = [&](const char* why) {
    report.Verdict = TABSJournalVerdict::Torn;
    report.Text = "The rollback journal '" + path + "' is torn (" + why +
                  "): it was cut short while it was written, before the database was touched, and is ignored.";
    return report;
  };
  TABSOpenMode mode;
  mode.write = false;
  std::string error;
  auto file = fs.Open(path, mode, &error);
  // The signature first: a finished journal keeps its old bytes behind a
  // zeroed one, and is not read further.
  uint64_t size = 0, done = 0;
  uint8_t signature[16] = {};
  if (!file || !file->GetSize(&size) ||
      (size > 0 && !file->ReadAt(0, signature, std::min<uint64_t>(size, 16), &done)))
    return torn("it cannot be read");
  if (size == 0 || (size >= 16 && std::all_of(signature, signature + 16, [](uint8_t b) { return b == 0; }))) {
    report.Verdict = TABSJournalVerdict::Empty;
    report.Text = "The rollback journal '" + path + "' is empty: the last commit finished.";
    return report;
  }
  std::vector<uint8_t> bytes;
  if (!ReadWhole(*file, bytes)) return torn("it cannot be read");
  if (bytes.size() < kABSJournalHeaderSize || std::memcmp(bytes.data(), kABSJournalSignature, 16) != 0)
    return torn("no journal header");
  const uint8_t* h = bytes.data();
  // The area size is used before the checksum has vouched for it, so it is first held against the
  // file's length; otherwise the CRC could read past the buffer.
  const uint16_t areaSize = GetUInt16LE(h + 30);
  if (GetUInt32LE(h + 16) != kLayoutVersion || bytes.size() < kABSJournalHeaderSize + size_t{areaSize})
    return torn("no journal header");
  // The checksum lies at offset 52 and cannot cover itself: it runs over the 52 bytes before it
  // and carries on over the header area, as in EncodeHeader.
  uint32_t crc = CalcCRC32(0, h, 52);
  crc = CalcCRC32(crc, h + kABSJournalHeaderSize, areaSize);
  if (crc != GetUInt32LE(h + 52)) return torn("the header checksum does not match");
  TABSJournalContent& c = report.Content;
  const uint32_t nonce = GetUInt32LE(h + 20);
  c.ChangeCounter = GetInt32LE(h + 24);
  c.PageSize = GetUInt16LE(h + 28);
  c.HeaderBase = static_cast<int64_t>(GetUInt64LE(h + 32));
  c.FileLength = static_cast<int64_t>(GetUInt64LE(h + 40));
  c.Identity = GetUInt32LE(h + 48);
  c.HeaderArea.assign(h + kABSJournalHeaderSize, h + kABSJournalHeaderSize + areaSize);
  // The records that check, up to the first that does not.
  const size_t recordSize = 4 + size_t{c.PageSize} + 4;
  // With a page size of 4096 each record takes 4104 bytes. A cut or failing record ends the loop
  // without making the journal torn, and the records before it stay in the report.
  for (size_t at = kABSJournalHeaderSize + areaSize; c.PageSize > 0 && at + recordSize <= bytes.size();
       at += recordSize) {
    const uint8_t* r = bytes.data() + at;
    if (RecordCRC(nonce, r, c.PageSize) != GetUInt32LE(r + 4 + c.PageSize)) break;
    const int32_t pageNo = GetInt32LE(r);
    if (pageNo < 0) break;
    c.Pages.emplace(pageNo, std::vector<uint8_t>(r + 4, r + 4 + c.PageSize));
  }
  // Ownership is tested before the counter, because change counters of two different databases may
  // agree by chance. For the right database, a journal with counter 7 is hot while the database
  // still has 7, and stale once it has 8.
  if (c.HeaderBase != headerBase || c.PageSize != pageSize || c.Identity != identity) {
    report.Verdict = TABSJournalVerdict::Foreign;
    report.Text = "The rollback journal '" + path + "' belongs to another database file and is ignored.";
  } else if (c.ChangeCounter != changeCounter) {
    report.Verdict = TABSJournalVerdict::Stale;
    report.Text = "The rollback journal '" + path + "' is left from a commit that finished and is ignored.";
  } else {
    report.Verdict = TABSJournalVerdict::Hot;
    report.Text = "The rollback journal '" + path +
                  "' holds an interrupted commit: an interrupted commit will be undone when the database is next "
                  "opened.";
  }
  return report;
}

// ---------------------------------------------------------------------------

TABSRollbackJournal::TABSRollbackJournal(std::string path, TABSJournalContent content, bool sync)
    : path_(std::move(path)), content_(std::move(content)), sync_(sync), nonce_(NewNonce()) {
  // Opening writes nothing; the first bytes reach the file in Sync.
  TABSFileSystem& fs = FileSystem();
  std::string error;
  TABSOpenMode mode;
  mode.create = true;
  mode.failIfExists = true;
  file_ = fs.Open(path_, mode, &error);
  // Remembers that this object made the file, so that Sync knows the folder entry is new as well.
  created_ = file_ != nullptr;
  if (!file_) {
    // It may be there already (left by the last commit point).
    mode.failIfExists = false;
    mode.create = false;
    std::string openError;
    file_ = fs.Open(path_, mode, &openError);
  }
  // The text reported is that of the first attempt, the one that tried to create the file.
  if (!file_) throw EABSException::CreateFmt(20840, "Cannot create rollback journal '%s': %s", {path_, error});
}

// Finish is not called here, so a journal dropped before its commit ended keeps its signature on
// disk and can still be judged hot.
TABSRollbackJournal::~TABSRollbackJournal() = default;

// The first image of a page wins and a later one is dropped, so the journal keeps the oldest state
// it was given. The image must hold at least PageSize bytes, which Sync copies without looking at
// its size.
void TABSRollbackJournal::Add(int32_t pageNo, std::vector<uint8_t> image) {
  if (content_.Pages.emplace(pageNo, std::move(image)).second) unwritten_.push_back(pageNo);
}

std::vector<uint8_t> TABSRollbackJournal::EncodeHeader() const {
  std::vector<uint8_t> bytes(kABSJournalHeaderSize + content_.HeaderArea.size());
  uint8_t* h = bytes.data();
  std::memcpy(h, kABSJournalSignature, 16);
  PutUInt32LE(h + 16, kLayoutVersion);
  PutUInt32LE(h + 20, nonce_);
  PutInt32LE(h + 24, content_.ChangeCounter);
  PutUInt16LE(h + 28, content_.PageSize);
  // The field has 16 bits, so the header area may be at most 65535 bytes long.
  PutUInt16LE(h + 30, static_cast<uint16_t>(content_.HeaderArea.size()));
  PutUInt64LE(h + 32, static_cast<uint64_t>(content_.HeaderBase));
  PutUInt64LE(h + 40, static_cast<uint64_t>(content_.FileLength));
  PutUInt32LE(h + 48, content_.Identity);
  std::memcpy(h + kABSJournalHeaderSize, content_.HeaderArea.data(), content_.HeaderArea.size());
  // Every field before offset 52 must be filled in by now, or the stored checksum would not match
  // them.
  uint32_t crc = CalcCRC32(0, h, 52);
  crc = CalcCRC32(crc, h + kABSJournalHeaderSize, content_.HeaderArea.size());
  PutUInt32LE(h + 52, crc);
  return bytes;
}

// A write that stores fewer bytes than asked is a failure too, and gets its own text when the file
// reports none.
void TABSRollbackJournal::Write(uint64_t offset, const std::vector<uint8_t>& bytes) {
  uint64_t done = 0;
  if (!file_->WriteAt(offset, bytes.data(), bytes.size(), &done) || done != bytes.size())
    throw EABSException::CreateFmt(20841, "Cannot write rollback journal '%s': %s",
                                   {path_, done != bytes.size() && file_->ErrorText().empty()
                                               ? std::string("the write was cut short")
                                               : file_->ErrorText()});
}

void TABSRollbackJournal::Sync() {
  if (!HasUnwritten()) return;
  // One write: the header (first time only) and the new records behind it.
  std::vector<uint8_t> bytes;
  // Later calls append at end_. Two new pages of 4096 bytes add 8208 bytes there.
  uint64_t offset = end_;
  if (!headerWritten_) {
    bytes = EncodeHeader();
    offset = 0;
  }
  const size_t recordSize = 4 + size_t{content_.PageSize} + 4;
  bytes.reserve(bytes.size() + unwritten_.size() * recordSize);
  for (int32_t pageNo : unwritten_) {
    const std::vector<uint8_t>& image = content_.Pages.at(pageNo);
    const size_t at = bytes.size();
    bytes.resize(at + recordSize);
    uint8_t* r = bytes.data() + at;
    PutInt32LE(r, pageNo);
    std::memcpy(r + 4, image.data(), content_.PageSize);
    // Comes last because the CRC reads the number and image just placed in the record.
    PutUInt32LE(r + 4 + content_.PageSize, RecordCRC(nonce_, r, content_.PageSize));
  }
  Write(offset, bytes);
  // The state moves on only after Write has returned. If it throws, the same pages are still
  // queued and a repeated call writes them at the same offset.
  end_ = offset + bytes.size();
  headerWritten_ = true;
  unwritten_.clear();
  if (sync_) {
    if (!file_->Flush())
      throw EABSException::CreateFmt(20852, "Cannot write rollback journal '%s': %s", {path_, file_->ErrorText()});
    // A flushed file can still be lost in a power cut when its folder entry is not on disk. One
    // successful folder sync is enough for the life of the object.
    if (created_) {
      if (!FileSystem().SyncFolder(path_))
        throw EABSException::CreateFmt(20853, "Cannot write rollback journal '%s': %s",
                                       {path_, std::string("the folder cannot be synced")});
      created_ = false;
    }
  }
}

void TABSRollbackJournal::Finish() {
  // Not synced: a mark lost in a power cut leaves a journal whose
  // ChangeCounter the finished commit has passed, which is ignored. The
  // file keeps its length, so that the next journal overwrites it in place
  // without a change of size to sync; its old records cannot pass for the
  // next journal's, whose nonce differs.
  const std::vector<uint8_t> zero(16, 0);
  // Covers just the signature, which JudgeJournal looks at first and then reports the journal as
  // empty.
  Write(0, zero);
  // The next Sync must write a header at offset 0 again. The collected pages stay in memory until
  // Restart replaces them.
  end_ = 0;
  headerWritten_ = false;
}

// The file stays open and created_ is left alone, so a folder sync that is still due, because
// earlier journals ran with sync off, is made by the first Sync that has it on.
void TABSRollbackJournal::Restart(TABSJournalContent content, bool sync) {
  content_ = std::move(content);
  sync_ = sync;
  nonce_ = NewNonce();
  end_ = 0;
  headerWritten_ = false;
  unwritten_.clear();
}

}  // namespace tarvelon
