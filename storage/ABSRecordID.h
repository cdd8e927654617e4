// The address of a record of a disk table: the int32 number of its record
// page, then the uint16 slot on that page; 6 bytes, little-endian, wherever
// it is stored (index entries, positions). Identifiers order by page number
// (signed), then slot number (unsigned).
#pragma once
#include <cstdint>

#include "storage/ABSLittleEndian.h"

namespace tarvelon {

inline constexpr int32_t kRecordIDSize = 6;

struct TABSRecordID {
  int32_t PageNo = -1;
  uint16_t SlotNo = 0;

  bool IsValid() const { return PageNo >= 0; }
  bool operator==(const TABSRecordID&) const = default;
};

// -1, 0 or 1.
inline int CompareRecordIDs(const TABSRecordID& a, const TABSRecordID& b) {
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  if (a.SlotNo != b.SlotNo) return a.SlotNo < b.SlotNo ? -1 : 1;
  return 0;
}

// The stored form: kRecordIDSize bytes at p.
inline TABSRecordID ReadRecordID(const uint8_t* p) {
  return TABSRecordID{GetInt32LE(p), GetUInt16LE(p + 4)};
}
inline void WriteRecordID(uint8_t* p, const TABSRecordID& id) {
  PutInt32LE(p, id.PageNo);
  PutUInt16LE(p + 4, id.SlotNo);
}

}  // namespace tarvelon
