// Record pages (page type 10) and the two forms of a record.
//
// For a stored record of R bytes and a page data size D a record page holds
// N = trunc((D - 1) / (R + 0.125)) records. Its data part starts with the
// slot bitmap, ceil(N / 8) bytes (bit i mod 8 of byte i div 8, least
// significant first, set when slot i holds a record), followed by N slots of
// R bytes: slot i starts at ceil(N / 8) + i x R. The page header's
// OwnerTableID names the table. Bytes after the last slot stay zero.
//
// A stored record is the null bitmap and each field's stored bytes at its
// stored offset; a record buffer has the same bitmap and the fields at their
// buffer offsets (ABSFieldDefs.h). Converting copies the bitmap and each
// field's stored size from one offset to the other, the target zero-filled
// first.
#pragma once
#include <cstdint>
#include <vector>

#include "storage/ABSPage.h"
#include "values/ABSFieldDefs.h"

namespace tarvelon {

inline constexpr int16_t kRecordPageType = 10;

// Records a page of dataSize data bytes holds for stored records of
// recordSize bytes (0 when not even one fits).
int32_t RecordsPerPage(int32_t dataSize, int32_t recordSize);
inline int32_t SlotBitmapSize(int32_t recordsPerPage) { return (recordsPerPage + 7) / 8; }
// Bytes of the data part the bitmap and the slots take.
inline int32_t RecordPageUsedSize(int32_t recordsPerPage, int32_t recordSize) {
  return SlotBitmapSize(recordsPerPage) + recordsPerPage * recordSize;
}

inline bool IsSlotUsed(const uint8_t* data, int32_t slot) { return (data[slot >> 3] >> (slot & 7)) & 1u; }
inline void SetSlotUsed(uint8_t* data, int32_t slot, bool used) {
  const uint8_t mask = static_cast<uint8_t>(1u << (slot & 7));
  if (used) data[slot >> 3] |= mask;
  else data[slot >> 3] &= static_cast<uint8_t>(~mask);
}
// Occupied slots among the first count slots.
int32_t CountUsedSlots(const uint8_t* data, int32_t count);
// The first occupied slot at or after from (below count), -1 when none.
int32_t NextUsedSlot(const uint8_t* data, int32_t from, int32_t count);
// The last occupied slot at or before from, -1 when none.
int32_t PriorUsedSlot(const uint8_t* data, int32_t from);
// The first free slot below count, -1 when none.
int32_t FirstFreeSlot(const uint8_t* data, int32_t count);
// The slot of the k-th (0-based) occupied slot, -1 when there is none.
int32_t NthUsedSlot(const uint8_t* data, int32_t k, int32_t count);
// True when no bit at or beyond count is set in the bitmap's last byte.
bool SlotBitmapTailClear(const uint8_t* data, int32_t count);

// Record buffer -> stored record and back (see above).
void RecordBufferToStored(const TABSFieldDefs& defs, const uint8_t* buffer, uint8_t* stored);
void StoredToRecordBuffer(const TABSFieldDefs& defs, const uint8_t* stored, uint8_t* buffer);

// The same conversions with the layout taken once from the definitions
// (for the record manager, which converts every record it touches).
class TABSRecordConverter {
 public:
  explicit TABSRecordConverter(const TABSFieldDefs& defs);
  void ToStored(const uint8_t* buffer, uint8_t* stored) const;
  void ToBuffer(const uint8_t* stored, uint8_t* buffer) const;

 private:
  struct Piece {
    int32_t StoredOffset, BufferOffset, Size;
  };
  std::vector<Piece> pieces_;  // the null bitmap first; neighbours merged
  int32_t storedSize_;
  int32_t bufferSize_;
};

}  // namespace tarvelon
