/*
 * Finds, counts and tests record slots through the bitmap at the start of a page's data part, and
 * converts records between buffer and stored form. The slot functions keep no state and cannot see
 * the page, so the caller must pass the slot count that belongs to it. TABSRecordConverter works
 * out its copy pieces once from the field definitions; the free conversion functions build one for
 * a single call.
 */
#include "storage/ABSRecordPage.h"

#include <bit>
#include <cstring>

namespace tarvelon {

int32_t RecordsPerPage(int32_t dataSize, int32_t recordSize) {
  // One byte is held back because the bitmap is rounded up to whole bytes. With D = 4096 and R =
  // 100, 32760 div 801 gives 40 records, which take 5 + 4000 bytes.
  if (dataSize <= 1 || recordSize <= 0) return 0;
  // trunc((D - 1) / (R + 1/8)) in integers: (8 (D - 1)) div (8 R + 1).
  return static_cast<int32_t>((8 * static_cast<int64_t>(dataSize - 1)) / (8 * static_cast<int64_t>(recordSize) + 1));
}

int32_t CountUsedSlots(const uint8_t* data, int32_t count) {
  int32_t n = 0;
  const int32_t whole = count / 8;
  for (int32_t i = 0; i < whole; ++i) n += std::popcount(static_cast<unsigned>(data[i]));
  // Bits past count are masked off: count 12 adds the low four bits of byte 1.
  if (count % 8) n += std::popcount(static_cast<unsigned>(data[whole] & ((1u << (count % 8)) - 1)));
  return n;
}

int32_t NextUsedSlot(const uint8_t* data, int32_t from, int32_t count) {
  if (from < 0) from = 0;
  while (from < count) {
    const unsigned byte = data[from >> 3] >> (from & 7);
    if (byte) {
      const int32_t slot = from + std::countr_zero(byte);
      return slot < count ? slot : -1;
    }
    // Goes to the first slot of the next byte, for example from 10 to 16.
    from = (from | 7) + 1;
  }
  return -1;
}

int32_t PriorUsedSlot(const uint8_t* data, int32_t from) {
  while (from >= 0) {
    // Keeps the bits up to and including from: for slot 10 the mask is 7. For bit 7 it is 255.
    const unsigned byte = data[from >> 3] & ((2u << (from & 7)) - 1);
    if (byte) return (from & ~7) + 31 - std::countl_zero(byte);
    from = (from & ~7) - 1;
  }
  return -1;
}

int32_t FirstFreeSlot(const uint8_t* data, int32_t count) {
  for (int32_t i = 0; i * 8 < count; ++i) {
    if (data[i] == 0xFF) continue;
    const int32_t slot = i * 8 + std::countr_one(static_cast<unsigned>(data[i]));
    return slot < count ? slot : -1;
  }
  return -1;
}

int32_t NthUsedSlot(const uint8_t* data, int32_t k, int32_t count) {
  if (k < 0) return -1;
  for (int32_t slot = NextUsedSlot(data, 0, count); slot >= 0; slot = NextUsedSlot(data, slot + 1, count))
    if (k-- == 0) return slot;
  return -1;
}

bool SlotBitmapTailClear(const uint8_t* data, int32_t count) {
  if (count % 8 == 0) return true;
  return (data[count / 8] >> (count % 8)) == 0;
}

void RecordBufferToStored(const TABSFieldDefs& defs, const uint8_t* buffer, uint8_t* stored) {
  TABSRecordConverter(defs).ToStored(buffer, stored);
}

void StoredToRecordBuffer(const TABSFieldDefs& defs, const uint8_t* stored, uint8_t* buffer) {
  TABSRecordConverter(defs).ToBuffer(stored, buffer);
}

TABSRecordConverter::TABSRecordConverter(const TABSFieldDefs& defs)
    : storedSize_(defs.StoredRecordSize()), bufferSize_(defs.RecordBufferSize()) {
  pieces_.push_back({0, 0, TABSFieldDefs::NullBitmapSize(defs.Count())});
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TABSFieldDef& f = defs[i];
    Piece& last = pieces_.back();
    // Fields whose stored and buffer places both follow on make one copy.
    if (last.StoredOffset + last.Size == f.StoredOffset && last.BufferOffset + last.Size == f.BufferOffset)
      last.Size += f.StoredSize;
    else
      pieces_.push_back({f.StoredOffset, f.BufferOffset, f.StoredSize});
  }
}

void TABSRecordConverter::ToStored(const uint8_t* buffer, uint8_t* stored) const {
  // The zero fill is skipped only when one piece covers the whole target; otherwise gaps between
  // pieces would keep old bytes.
  if (pieces_.size() > 1 || pieces_[0].Size < storedSize_) std::memset(stored, 0, static_cast<size_t>(storedSize_));
  for (const Piece& p : pieces_)
    std::memcpy(stored + p.StoredOffset, buffer + p.BufferOffset, static_cast<size_t>(p.Size));
}

void TABSRecordConverter::ToBuffer(const uint8_t* stored, uint8_t* buffer) const {
  if (pieces_.size() > 1 || pieces_[0].Size < bufferSize_) std::memset(buffer, 0, static_cast<size_t>(bufferSize_));
  for (const Piece& p : pieces_)
    std::memcpy(buffer + p.BufferOffset, stored + p.StoredOffset, static_cast<size_t>(p.Size));
}

}  // namespace tarvelon
