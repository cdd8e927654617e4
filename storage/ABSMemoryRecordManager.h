// Record storage of the tables that live outside the database file.
//
// TABSTemporaryRecordManager keeps the records of a temporary table: append
// only, addressed by their 0-based ordinal, in memory up to a limit fixed at
// creation and then in a temporary file. TABSMemoryRecordManager keeps the
// records of an in-memory table in one array of slots with a deleted-bit
// array, addressed by slot number.
//
// Both keep records in record-buffer form (null bitmap, then the field
// values) of a fixed size. A record identifier holds the ordinal or slot in
// PageNo (SlotNo is 0), so identifiers order as the records do. Records are
// copied in and out; the managers take no lock of their own.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "storage/ABSRecordID.h"
#include "support/ABSMemoryManager.h"

namespace tarvelon {

class TABSFileStream;

// What an index of these tables reads records through.
class TABSRecordSource {
 public:
  virtual ~TABSRecordSource() = default;
  // Copies the record into buffer (nullptr: only test that it exists);
  // false when there is no such record.
  virtual bool ReadRecord(const TABSRecordID& id, uint8_t* buffer) = 0;
  // Every record in identifier order.
  virtual void ForEachRecord(const std::function<void(const TABSRecordID&, const uint8_t*)>& visit) = 0;
};

// A batch of records on their way to the temporary file.
class TABSTemporaryRecordBatch {
 public:
  TABSTemporaryRecordBatch(int32_t recordSize, int32_t capacity);
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  bool Full() const { return count_ == capacity_; }
  // "Invalid record count = %d. Limit is %d" (31912) when the batch would
  // hold more than its capacity.
  void Add(const uint8_t* record);
  void RemoveLast() { if (count_ > 0) --count_; }
  void Clear() { count_ = 0; }
  const uint8_t* Record(int32_t i) const { return data_.data() + static_cast<size_t>(i) * recordSize_; }
  const uint8_t* Data() const { return data_.data(); }

 private:
  int32_t recordSize_;
  int32_t capacity_;
  int32_t count_ = 0;
  TABSBuffer data_;
};

class TABSTemporaryRecordManager : public TABSRecordSource {
 public:
  static constexpr int32_t kGrowStep = 1000;
  static constexpr int32_t kDefaultBatchSize = 10;

  // recordSize 0 (or less) raises "Invalid record size = 0" (31913). The
  // memory limit is available memory (through the file layer) div 10 div
  // recordSize records, unknown memory counting as none; in memory-only
  // mode there is no limit and no file. A batch size below 1 counts as 1.
  TABSTemporaryRecordManager(int32_t recordSize, bool inMemoryOnly, int32_t batchSize = kDefaultBatchSize);
  ~TABSTemporaryRecordManager() override;

  int32_t RecordSize() const { return recordSize_; }
  int64_t RecordCount() const { return count_; }
  int64_t MemoryRecordLimit() const { return memoryLimit_; }
  int64_t MemoryRecordCount() const { return memoryCount_; }
  bool HasFile() const { return file_ != nullptr; }
  bool InMemoryOnly() const { return inMemoryOnly_; }

  // Appends the record; returns its ordinal. A record past the memory limit
  // goes into the current batch, which is written to the file once full:
  // "Cannot create file. FileName = %s" (31914) or "Error writing to
  // stream" (31915, also for a short write) then, and the record is not
  // added. More than 2^31 - 1 records raise "Invalid record count = %d.
  // Limit is %d" (31916).
  int64_t InsertRecord(const uint8_t* record);
  // Temporary records cannot change: always false.
  bool UpdateRecord(int64_t, const uint8_t*) { return false; }
  bool DeleteRecord(int64_t) { return false; }
  // False for an ordinal outside the table; "Error retrieving record"
  // (31917) when the file does not give the record back.
  bool ReadRecord(int64_t ordinal, uint8_t* buffer);
  // Takes the last record back (the undo of a failed insert).
  void RemoveLastRecord();
  // Forgets every record, the file with them.
  void Clear();

  bool ReadRecord(const TABSRecordID& id, uint8_t* buffer) override { return ReadRecord(id.PageNo, buffer); }
  void ForEachRecord(const std::function<void(const TABSRecordID&, const uint8_t*)>& visit) override;

 private:
  void GrowMemory();
  void WriteBatch();

  int32_t recordSize_;
  bool inMemoryOnly_;
  int64_t memoryLimit_;
  int64_t count_ = 0;
  int64_t memoryCount_ = 0;
  int64_t memoryCapacity_ = 0;
  int64_t fileCount_ = 0;  // records written to the file
  // The records in memory: blocks of 2^blockShift_ records each; the first
  // block grows by half up to that size, later blocks come whole, so that
  // growing never moves the records already held.
  uint8_t* MemoryRecord(int64_t ordinal) const {
    return blocks_[static_cast<size_t>(ordinal >> blockShift_)].data() +
           static_cast<size_t>(ordinal & ((int64_t{1} << blockShift_) - 1)) * static_cast<size_t>(recordSize_);
  }
  int blockShift_ = 0;
  std::vector<TABSBuffer> blocks_;
  TABSTemporaryRecordBatch batch_;
  std::unique_ptr<TABSFileStream> file_;
};

class TABSMemoryRecordManager : public TABSRecordSource {
 public:
  static constexpr int32_t kGrowStep = 1000;

  // recordSize 0 (or less) raises "Invalid record size = 0" (31918).
  explicit TABSMemoryRecordManager(int32_t recordSize, int32_t growStep = kGrowStep);
  ~TABSMemoryRecordManager() override;

  int32_t RecordSize() const { return recordSize_; }
  int64_t RecordCount() const { return live_; }
  // Slots used so far: a new record takes slot UsedSlots().
  int32_t UsedSlots() const { return used_; }
  int32_t Capacity() const { return capacity_; }
  // Advances with every insert, update and delete.
  int32_t ChangeCounter() const { return changeCounter_; }
  // Lowest and highest live slot (both 0 without records).
  int32_t LowestSlot() const { return lowest_; }
  int32_t HighestSlot() const { return highest_; }
  bool IsLive(int32_t slot) const;

  // Appends after the highest slot used; returns the slot. "Invalid record
  // count = %d. Limit is %d" (31919) past 2^31 - 1 slots.
  int32_t InsertRecord(const uint8_t* record);
  // False when the slot holds no live record.
  bool UpdateRecord(int32_t slot, const uint8_t* record);
  bool DeleteRecord(int32_t slot);
  bool ReadRecord(int32_t slot, uint8_t* buffer);
  // Frees the array: no records, slots from 0 again.
  void EmptyTable();

  // Slot order, skipping deleted slots; false at the ends.
  bool FirstRecord(int32_t& slot) const;
  bool LastRecord(int32_t& slot) const;
  bool NextRecord(int32_t& slot) const;
  bool PriorRecord(int32_t& slot) const;
  // The 0-based n-th live slot; false beyond the end.
  bool SlotAtOrdinal(int64_t n, int32_t& slot) const;
  // The 0-based ordinal of a live slot, -1 when it is not live.
  int64_t OrdinalOf(int32_t slot) const;

  bool ReadRecord(const TABSRecordID& id, uint8_t* buffer) override { return ReadRecord(id.PageNo, buffer); }
  void ForEachRecord(const std::function<void(const TABSRecordID&, const uint8_t*)>& visit) override;

 private:
  uint8_t* Slot(int32_t slot) const { return data_.data() + static_cast<size_t>(slot) * recordSize_; }

  int32_t recordSize_;
  int32_t growStep_;
  int32_t capacity_ = 0;
  int32_t used_ = 0;
  int64_t live_ = 0;
  int32_t lowest_ = 0;
  int32_t highest_ = 0;
  int32_t changeCounter_ = 0;
  TABSBuffer data_;
  std::vector<bool> deleted_;
};

}  // namespace tarvelon
