// Small containers of the engine's base unit: a growable integer array, a
// bit array with its streamed form, the search conditions of a scan, the
// B-tree position cache of a cursor, and unique names of temporary objects.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/ABSMemoryManager.h"

namespace tarvelon {

class TABSStream;
class TABSExpression;
class TABSExprNode;

// Growable array of 32-bit integers. Growing past the capacity doubles the
// growth step (up to the maximum step) and extends the capacity by the step
// or to the requested count; shrinking to more than the shrink step below
// the capacity doubles that step and trims the capacity to the count.
class TABSIntegerArray {
 public:
  explicit TABSIntegerArray(int32_t initialCount = 0, int32_t maxStep = 10000, int32_t initialStep = 10);

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
  // New items (when growing) are 0.
  void SetSize(int32_t newCount);
  void Append(int32_t value);
  // Raises "Invalid item number - ItemNo = %d, ItemCount = %d" (10315).
  void Delete(int32_t index);
  bool Contains(int32_t value) const { return IndexOf(value) >= 0; }
  int32_t IndexOf(int32_t value) const;
  int32_t& operator[](int32_t index) { return items_[static_cast<size_t>(index)]; }
  int32_t operator[](int32_t index) const { return items_[static_cast<size_t>(index)]; }

 private:
  std::vector<int32_t> items_;  // size() is the capacity
  int32_t count_ = 0;
  int32_t maxStep_;
  int32_t growStep_;
  int32_t shrinkStep_;
};

// Array of bits that keeps the number of set bits. Bit i lives in byte
// i div 8 at the value 2^(i mod 8). Streamed as the bit count (4), the
// set-bit count (4) and (count + 7) div 8 bytes.
class TABSBitsArray {
 public:
  explicit TABSBitsArray(int32_t bitCount = 0) { SetSize(bitCount); }

  int32_t Size() const { return bitCount_; }
  int32_t SetBitCount() const { return setCount_; }
  // Keeps the bits below the new size; new bits are clear.
  void SetSize(int32_t bitCount);
  // Out of range raises "Invalid bit no = %d, number of bits = %d" (10344).
  bool GetBit(int32_t i) const;
  void SetBit(int32_t i, bool value);
  void ClearAll();
  const uint8_t* Bytes() const { return bytes_.data(); }

  void SaveToStream(TABSStream& stream) const;
  // A set-bit count that disagrees with the bits raises (10349).
  void LoadFromStream(TABSStream& stream);

 private:
  void CheckBit(int32_t i) const;
  std::vector<uint8_t> bytes_;
  int32_t bitCount_ = 0;
  int32_t setCount_ = 0;
};

// One search condition of a scan: either it stands for a whole expression
// (Expression is set and nothing else is used), or it is a simple index
// condition with its key buffer.
class TABSScanSearchCondition {
 public:
  TABSScanSearchCondition() = default;
  TABSScanSearchCondition(const TABSScanSearchCondition&) = delete;
  TABSScanSearchCondition& operator=(const TABSScanSearchCondition&) = delete;

  // Copies everything; the key buffer becomes an owned copy.
  void Assign(const TABSScanSearchCondition& source);
  // Takes a copy of size bytes as the owned key buffer.
  void SetKeyBuffer(const void* key, int32_t size);
  // Points at a buffer that stays the caller's.
  void BorrowKeyBuffer(uint8_t* key, int32_t size);
  uint8_t* KeyBuffer() const { return key_; }
  int32_t KeyBufferSize() const { return keySize_; }
  bool OwnsKeyBuffer() const { return key_ != nullptr && key_ == owned_.data(); }

  TABSExpression* Expression = nullptr;  // a condition standing for this expression
  uint8_t ConditionKind = 0;             // 1..5, the comparison kinds of the expressions
  int32_t KeyColumnCount = 0;            // key columns used
  int32_t IndexID = -1;
  bool FromExpressionNode = false;
  bool Partial = false;
  // For each contributing node: the expression it belongs to, and the node.
  std::vector<TABSExpression*> NodeExpressions;
  std::vector<TABSExprNode*> Nodes;

 private:
  TABSBuffer owned_;
  uint8_t* key_ = nullptr;
  int32_t keySize_ = 0;
};

class TABSScanSearchConditionArray {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Appends a copy; a condition standing for no expression and naming no
  // index raises "Invalid scan condition - indexID = %d, count = %d" (10388).
  TABSScanSearchCondition* AddCopy(const TABSScanSearchCondition& condition);
  // Appends a condition standing for expression.
  TABSScanSearchCondition* AddExpression(TABSExpression* expression);
  // Out of range raises "Invalid item number - ItemNo = %d, ItemCount = %d"
  // (10413), an emptied slot "Nil pointer occured" (10414).
  void Delete(int32_t index);
  // Hands out the condition and leaves its slot empty (nullptr).
  std::unique_ptr<TABSScanSearchCondition> Take(int32_t index);
  TABSScanSearchCondition* operator[](int32_t index) const { return items_[static_cast<size_t>(index)].get(); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TABSScanSearchCondition>> items_;
};

// The base of a B-tree key path as the position cache keeps it; the B-tree
// (storage/ABSKeyPath.h, TABSKeyPath) derives the path itself from it.
class TABSCachedKeyPath {
 public:
  virtual ~TABSCachedKeyPath() = default;
};

// The record a cached position belongs to: page number and slot.
struct TABSCachedRecordID {
  int32_t PageNo = -1;
  int32_t RecordNo = -1;
  bool operator==(const TABSCachedRecordID&) const = default;
};

// One per cursor: the last key path taken in an index, reused only while
// the index, the record and the index definition's change stamp all match.
class TABSIndexPositionCache {
 public:
  bool Matches(int32_t indexId, const TABSCachedRecordID& record, int32_t changeStamp) const {
    return KeyPath && IndexID == indexId && Record == record && ChangeStamp == changeStamp;
  }
  void Store(std::unique_ptr<TABSCachedKeyPath> path, int32_t indexId, const TABSCachedRecordID& record,
             int32_t changeStamp);
  void Invalidate();

  std::unique_ptr<TABSCachedKeyPath> KeyPath;
  int32_t IndexID = -1;
  TABSCachedRecordID Record;
  int32_t ChangeStamp = -1;
};

// prefix followed by a newly generated GUID in its text form,
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string UniqueName(std::string_view prefix);

}  // namespace tarvelon
