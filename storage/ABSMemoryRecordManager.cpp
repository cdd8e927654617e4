/*
 * Keeps fixed-size records in two kinds of store. The temporary manager adds and removes only at
 * the end: records go to memory up to a limit, then through a batch buffer to a temporary file, so
 * ordinals run through memory, file and batch in that order and the three counts add up to the
 * total. The memory manager keeps a growing array of slots where a delete only sets a flag, so the
 * other records keep their slot numbers until the table is emptied.
 */
#include "storage/ABSMemoryRecordManager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "security/ABSFileStream.h"
#include "storage/ABSTemporaryFile.h"
#include "support/ABSException.h"

namespace tarvelon {

namespace {

constexpr int64_t kMaxRecords = std::numeric_limits<int32_t>::max();

void CheckRecordSize(int32_t recordSize, int32_t code) {
  if (recordSize <= 0) throw EABSException(code, "Invalid record size = 0");
}

[[noreturn]] void TooManyRecords(int32_t code, int64_t count) {
  throw EABSException::CreateFmt(code, "Invalid record count = %d. Limit is %d", {count, kMaxRecords});
}

}  // namespace

// ---------------------------------------------------------------------------
// TABSTemporaryRecordBatch

TABSTemporaryRecordBatch::TABSTemporaryRecordBatch(int32_t recordSize, int32_t capacity)
    : recordSize_(recordSize), capacity_(std::max(capacity, 1)) {}

void TABSTemporaryRecordBatch::Add(const uint8_t* record) {
  if (count_ >= capacity_)
    throw EABSException::CreateFmt(31912, "Invalid record count = %d. Limit is %d", {count_ + 1, capacity_});
  // The buffer is made at full capacity on the first Add, so a manager whose records all fit in
  // memory never allocates it.
  if (!data_.data()) data_ = TABSBuffer(static_cast<uint64_t>(capacity_) * static_cast<uint64_t>(recordSize_));
  std::memcpy(data_.data() + static_cast<size_t>(count_) * recordSize_, record, static_cast<size_t>(recordSize_));
  ++count_;
}

// ---------------------------------------------------------------------------
// TABSTemporaryRecordManager

TABSTemporaryRecordManager::TABSTemporaryRecordManager(int32_t recordSize, bool inMemoryOnly, int32_t batchSize)
    : recordSize_((CheckRecordSize(recordSize, 31913), recordSize)),
      inMemoryOnly_(inMemoryOnly),
      memoryLimit_(kMaxRecords),
      batch_(recordSize, batchSize) {
  // Blocks of about 1 MB (at least one record).
  while (blockShift_ < 30 && (int64_t{recordSize_} << (blockShift_ + 1)) <= (int64_t{1} << 20)) ++blockShift_;
  if (!inMemoryOnly) {
    const int64_t available = MemoryManager().GetAvailableMemory();
    // A tenth of the available memory, in records: 1000000000 bytes and 100-byte records give
    // 1000000. When the available memory is zero or less, the limit is 0 and every record goes
    // through the batch.
    memoryLimit_ = available <= 0 ? 0 : std::min<int64_t>(available / 10 / recordSize, kMaxRecords);
  }
}

TABSTemporaryRecordManager::~TABSTemporaryRecordManager() = default;

// Called only when the capacity is used up but still below memoryLimit_, so each call adds room
// for at least one record. Every block but the last holds exactly 2^blockShift_ records, and a
// capacity cut short by the limit ends the growth.
void TABSTemporaryRecordManager::GrowMemory() {
  const int64_t block = int64_t{1} << blockShift_;
  if (memoryCapacity_ < block) {
    // The first block grows by half (at least kGrowStep records), so that
    // filling costs linear time and a small table stays small.
    const int64_t capacity = std::min<int64_t>(
        {std::max<int64_t>(memoryCapacity_ + kGrowStep, memoryCapacity_ * 3 / 2), block, memoryLimit_});
    if (blocks_.empty()) blocks_.emplace_back();
    blocks_[0].Resize(static_cast<uint64_t>(capacity) * static_cast<uint64_t>(recordSize_));
    memoryCapacity_ = capacity;
    return;
  }
  const int64_t capacity = std::min<int64_t>(block, memoryLimit_ - memoryCapacity_);
  blocks_.emplace_back(static_cast<uint64_t>(capacity) * static_cast<uint64_t>(recordSize_));
  memoryCapacity_ += capacity;
}

void TABSTemporaryRecordManager::WriteBatch() {
  if (!file_) file_ = CreateTemporaryFile(31914);
  const int64_t bytes = static_cast<int64_t>(batch_.Count()) * recordSize_;
  // The position comes from fileCount_, which moves only after a full write, so a retry after a
  // failure overwrites the partial batch.
  file_->SetPosition(fileCount_ * recordSize_);
  int64_t written = 0;
  try {
    written = file_->Write(batch_.Data(), bytes);
  } catch (const EABSException&) {
    written = -1;
  }
  if (written != bytes) throw EABSException(31915, "Error writing to stream");
  fileCount_ += batch_.Count();
  batch_.Clear();
}

int64_t TABSTemporaryRecordManager::InsertRecord(const uint8_t* record) {
  if (count_ >= kMaxRecords) TooManyRecords(31916, count_ + 1);
  // Memory takes a record only while none has gone past it; otherwise the ordinals would no longer
  // run on from memory into the file and the batch.
  if (memoryCount_ == count_ && memoryCount_ < memoryLimit_) {
    if (memoryCount_ == memoryCapacity_) GrowMemory();
    std::memcpy(MemoryRecord(memoryCount_), record, static_cast<size_t>(recordSize_));
    ++memoryCount_;
    return count_++;
  }
  batch_.Add(record);
  if (batch_.Full()) {
    try {
      WriteBatch();
    } catch (...) {
      // The record leaves the batch again and count_ is untouched, so a failed insert keeps the
      // earlier records and leaves room for a retry.
      batch_.RemoveLast();
      throw;
    }
  }
  return count_++;
}

bool TABSTemporaryRecordManager::ReadRecord(int64_t ordinal, uint8_t* buffer) {
  if (ordinal < 0 || ordinal >= count_) return false;
  // Without a buffer the call only tells whether the ordinal exists.
  if (!buffer) return true;
  if (ordinal < memoryCount_) {
    std::memcpy(buffer, MemoryRecord(ordinal), static_cast<size_t>(recordSize_));
    return true;
  }
  // With 1000 records in memory and 512 in the file, ordinal 1600 gives 600, which is past the
  // file and is record 88 of the batch.
  const int64_t inFile = ordinal - memoryCount_;
  if (inFile >= fileCount_) {
    std::memcpy(buffer, batch_.Record(static_cast<int32_t>(inFile - fileCount_)), static_cast<size_t>(recordSize_));
    return true;
  }
  file_->SetPosition(inFile * recordSize_);
  int64_t done = -1;
  try {
    done = file_->Read(buffer, recordSize_);
  } catch (const EABSException&) {
  }
  if (done != recordSize_) throw EABSException(31917, "Error retrieving record");
  return true;
}

void TABSTemporaryRecordManager::RemoveLastRecord() {
  if (count_ == 0) return;
  --count_;
  if (count_ < memoryCount_) {
    memoryCount_ = count_;
  } else if (batch_.Count() > 0) {
    batch_.RemoveLast();
  } else if (fileCount_ > 0) {
    // The record went to the file with a full batch: its batch comes back
    // so that the next insert continues it.
    --fileCount_;
    // The file held whole batches, so the remainder is what is left of the last one. With a
    // capacity of 4 and 8 records in the file, the count drops to 7, keep is 3, the file count
    // becomes 4 and records 4 to 6 return to the batch.
    const int32_t keep = static_cast<int32_t>(std::min<int64_t>(fileCount_ % batch_.Capacity(), fileCount_));
    std::vector<uint8_t> record(static_cast<size_t>(recordSize_));
    fileCount_ -= keep;
    for (int32_t i = 0; i < keep; ++i) {
      file_->SetPosition((fileCount_ + i) * recordSize_);
      if (file_->Read(record.data(), recordSize_) != recordSize_) throw EABSException(31920, "Error retrieving record");
      batch_.Add(record.data());
    }
  }
}

void TABSTemporaryRecordManager::Clear() {
  count_ = memoryCount_ = memoryCapacity_ = fileCount_ = 0;
  blocks_.clear();
  batch_.Clear();
  file_.reset();
}

void TABSTemporaryRecordManager::ForEachRecord(
    const std::function<void(const TABSRecordID&, const uint8_t*)>& visit) {
  std::vector<uint8_t> record(static_cast<size_t>(recordSize_));
  for (int64_t i = 0; i < count_; ++i) {
    // One buffer serves all records, so visit must copy what it wants to keep.
    ReadRecord(i, record.data());
    visit(TABSRecordID{static_cast<int32_t>(i), 0}, record.data());
  }
}

// ---------------------------------------------------------------------------
// TABSMemoryRecordManager

TABSMemoryRecordManager::TABSMemoryRecordManager(int32_t recordSize, int32_t growStep)
    : recordSize_((CheckRecordSize(recordSize, 31918), recordSize)), growStep_(std::max(growStep, 1)) {}

TABSMemoryRecordManager::~TABSMemoryRecordManager() = default;

bool TABSMemoryRecordManager::IsLive(int32_t slot) const {
  // Slots from used_ on are spare and may carry a false flag too, so the flag alone would take
  // them for live.
  return slot >= 0 && slot < used_ && !deleted_[static_cast<size_t>(slot)];
}

int32_t TABSMemoryRecordManager::InsertRecord(const uint8_t* record) {
  // Deleted slots count too, as they are not filled again before EmptyTable.
  if (used_ >= kMaxRecords) TooManyRecords(31919, static_cast<int64_t>(used_) + 1);
  if (used_ == capacity_) {
    // Grows by half (at least growStep records), so that filling costs linear time.
    const int64_t grown = std::max<int64_t>(static_cast<int64_t>(capacity_) + growStep_, static_cast<int64_t>(capacity_) * 3 / 2);
    const int32_t capacity = static_cast<int32_t>(std::min<int64_t>(grown, kMaxRecords));
    data_.Resize(static_cast<uint64_t>(capacity) * static_cast<uint64_t>(recordSize_));
    deleted_.resize(static_cast<size_t>(capacity), false);
    capacity_ = capacity;
  }
  const int32_t slot = used_++;
  std::memcpy(Slot(slot), record, static_cast<size_t>(recordSize_));
  deleted_[static_cast<size_t>(slot)] = false;
  if (live_ == 0) lowest_ = slot;
  // A new slot lies above all used ones, so it becomes the highest live slot.
  highest_ = slot;
  ++live_;
  ++changeCounter_;
  return slot;
}

bool TABSMemoryRecordManager::UpdateRecord(int32_t slot, const uint8_t* record) {
  if (!IsLive(slot)) return false;
  std::memcpy(Slot(slot), record, static_cast<size_t>(recordSize_));
  ++changeCounter_;
  return true;
}

bool TABSMemoryRecordManager::DeleteRecord(int32_t slot) {
  if (!IsLive(slot)) return false;
  deleted_[static_cast<size_t>(slot)] = true;
  --live_;
  ++changeCounter_;
  if (live_ == 0) {
    lowest_ = highest_ = 0;
  } else if (slot == lowest_) {
    // The flag is already set, so the search from the old bound finds the nearest live slot, and
    // live_ above 0 ensures there is one. With 2, 5 and 9 live, deleting 2 moves lowest_ to 5.
    NextRecord(lowest_);
  } else if (slot == highest_) {
    PriorRecord(highest_);
  }
  return true;
}

bool TABSMemoryRecordManager::ReadRecord(int32_t slot, uint8_t* buffer) {
  if (!IsLive(slot)) return false;
  if (buffer) std::memcpy(buffer, Slot(slot), static_cast<size_t>(recordSize_));
  return true;
}

void TABSMemoryRecordManager::EmptyTable() {
  data_.Reset();
  deleted_.clear();
  capacity_ = used_ = 0;
  live_ = 0;
  lowest_ = highest_ = 0;
  ++changeCounter_;
}

bool TABSMemoryRecordManager::FirstRecord(int32_t& slot) const {
  if (live_ == 0) return false;
  slot = lowest_;
  return true;
}

bool TABSMemoryRecordManager::LastRecord(int32_t& slot) const {
  if (live_ == 0) return false;
  slot = highest_;
  return true;
}

bool TABSMemoryRecordManager::NextRecord(int32_t& slot) const {
  if (live_ == 0) return false;
  // The given slot need not be live: -1 leads to the first record. It is left unchanged when no
  // record follows.
  for (int32_t s = std::max(slot + 1, lowest_); s <= highest_; ++s)
    if (!deleted_[static_cast<size_t>(s)]) {
      slot = s;
      return true;
    }
  return false;
}

bool TABSMemoryRecordManager::PriorRecord(int32_t& slot) const {
  if (live_ == 0) return false;
  for (int32_t s = std::min(slot - 1, highest_); s >= lowest_; --s)
    if (!deleted_[static_cast<size_t>(s)]) {
      slot = s;
      return true;
    }
  return false;
}

bool TABSMemoryRecordManager::SlotAtOrdinal(int64_t n, int32_t& slot) const {
  if (n < 0 || n >= live_) return false;
  int32_t s = lowest_;
  // As n is below live_, each step finds a record; with 2, 5 and 9 live, ordinal 2 gives slot 9.
  // The cost grows with the slots passed.
  for (int64_t i = 0; i < n; ++i) NextRecord(s);
  slot = s;
  return true;
}

int64_t TABSMemoryRecordManager::OrdinalOf(int32_t slot) const {
  if (!IsLive(slot)) return -1;
  int64_t n = 0;
  for (int32_t s = lowest_; s < slot; ++s)
    if (!deleted_[static_cast<size_t>(s)]) ++n;
  return n;
}

void TABSMemoryRecordManager::ForEachRecord(const std::function<void(const TABSRecordID&, const uint8_t*)>& visit) {
  // Here visit gets a pointer into the table's own storage, which an insert may move by growing
  // data_.
  for (int32_t s = 0; s < used_; ++s)
    if (!deleted_[static_cast<size_t>(s)]) visit(TABSRecordID{s, 0}, Slot(s));
}

}  // namespace tarvelon
