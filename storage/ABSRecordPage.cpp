#include "storage/ABSRecordPage.h"

#include <bit>
#include <cstring>

namespace tarvelon {

int32_t RecordsPerPage(int32_t dataSize, int32_t recordSize) {
  if (dataSize <= 1 || recordSize <= 0) return 0;
  // trunc((D - 1) / (R + 1/8)) in integers: (8 (D - 1)) div (8 R + 1).
  return static_cast<int32_t>((8 * static_cast<int64_t>(dataSize - 1)) / (8 * static_cast<int64_t>(recordSize) + 1));
}

int32_t CountUsedSlots(const uint8_t* data, int32_t count) {
  int32_t n = 0;
  const int32_t whole = count / 8;
  for (int32_t i = 0; i < whole; ++i) n += std::popcount(static_cast<unsigned>(data[i]));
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
    from = (from | 7) + 1;
  }
  return -1;
}

int32_t PriorUsedSlot(const uint8_t* data, int32_t from) {
  while (from >= 0) {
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
  const int32_t bitmap = TABSFieldDefs::NullBitmapSize(defs.Count());
  std::memset(stored, 0, static_cast<size_t>(defs.StoredRecordSize()));
  std::memcpy(stored, buffer, static_cast<size_t>(bitmap));
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TABSFieldDef& f = defs[i];
    std::memcpy(stored + f.StoredOffset, buffer + f.BufferOffset, static_cast<size_t>(f.StoredSize));
  }
}

void StoredToRecordBuffer(const TABSFieldDefs& defs, const uint8_t* stored, uint8_t* buffer) {
  const int32_t bitmap = TABSFieldDefs::NullBitmapSize(defs.Count());
  std::memset(buffer, 0, static_cast<size_t>(defs.RecordBufferSize()));
  std::memcpy(buffer, stored, static_cast<size_t>(bitmap));
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TABSFieldDef& f = defs[i];
    std::memcpy(buffer + f.BufferOffset, stored + f.StoredOffset, static_cast<size_t>(f.StoredSize));
  }
}

}  // namespace tarvelon
