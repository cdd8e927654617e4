/*
 * Keeps the bookkeeping behind an integer list, a counted bit set, scan conditions with their key
 * bytes, a cursor's remembered B-tree position and generated names. Both arrays pass size changes
 * through their own SetSize, which keeps count and storage in step. A scan condition owns its key
 * bytes or points at the caller's, while the condition array owns its conditions and hands out raw
 * pointers. Deletes, bit access and stream loading report bad input by EABSException, but Take
 * answers a bad index with nullptr.
 */
#include "values/ABSContainers.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <random>

#include "support/ABSException.h"
#include "support/ABSStream.h"
#include "values/ABSMetaObjectDef.h"

namespace tarvelon {

// ---------------------------------------------------------------------------
// TABSIntegerArray

TABSIntegerArray::TABSIntegerArray(int32_t initialCount, int32_t maxStep, int32_t initialStep)
    : maxStep_(std::max(1, maxStep)),
      growStep_(std::max(1, std::min(initialStep, maxStep_))),
      shrinkStep_(growStep_) {
  SetSize(std::max(0, initialCount));
}

void TABSIntegerArray::SetSize(int32_t newCount) {
  newCount = std::max(0, newCount);
  const int32_t capacity = Capacity();
  if (newCount > capacity) {
    // With the default steps the first Append finds capacity 0, doubles the step from 10 to 20 and
    // gets 20 slots; the 21st item doubles it to 40 and gives 60. The maximum with newCount covers
    // a jump larger than one step.
    growStep_ = std::min(growStep_ * 2, maxStep_);
    items_.resize(static_cast<size_t>(std::max<int64_t>(int64_t(capacity) + growStep_, newCount)), 0);
  } else if (newCount < capacity - shrinkStep_) {
    // With capacity 60 and step 10, a count of 50 leaves the storage alone, while 49 trims it to
    // 49 and raises the step to 20.
    shrinkStep_ = std::min(shrinkStep_ * 2, maxStep_);
    items_.resize(static_cast<size_t>(newCount));
    items_.shrink_to_fit();
  }
  // Slots past count_ may still hold deleted items, because a small shrink keeps the storage, so
  // they are zeroed as they come back into use.
  if (newCount > count_) std::fill(items_.begin() + count_, items_.begin() + newCount, 0);
  count_ = newCount;
}

void TABSIntegerArray::Append(int32_t value) {
  SetSize(count_ + 1);
  items_[static_cast<size_t>(count_ - 1)] = value;
}

void TABSIntegerArray::Delete(int32_t index) {
  if (index < 0 || index >= count_)
    throw EABSException::CreateFmt(10315, "Invalid item number - ItemNo = %d, ItemCount = %d", {index, count_});
  // This must run before SetSize, which may cut the storage. For the last item the copied range is
  // empty.
  std::copy(items_.begin() + index + 1, items_.begin() + count_, items_.begin() + index);
  SetSize(count_ - 1);
}

int32_t TABSIntegerArray::IndexOf(int32_t value) const {
  // The search stops at count_, since spare slots would otherwise yield false matches.
  const auto end = items_.begin() + count_;
  const auto it = std::find(items_.begin(), end, value);
  return it == end ? -1 : static_cast<int32_t>(it - items_.begin());
}

// ---------------------------------------------------------------------------
// TABSBitsArray

void TABSBitsArray::SetSize(int32_t bitCount) {
  bitCount = std::max(0, bitCount);
  // Drop bits that fall outside before resizing, so the set count stays exact.
  for (int32_t i = bitCount; i < bitCount_; ++i) SetBit(i, false);
  // Rounds up, so 9 bits take 2 bytes; the 64-bit sum cannot overflow. Unused bits of the last
  // byte are already clear, so later growth exposes zeros.
  bytes_.resize(static_cast<size_t>((int64_t(bitCount) + 7) / 8), 0);
  bitCount_ = bitCount;
}

void TABSBitsArray::CheckBit(int32_t i) const {
  if (i < 0 || i >= bitCount_)
    throw EABSException::CreateFmt(10344, "Invalid bit no = %d, number of bits = %d", {i, bitCount_});
}

bool TABSBitsArray::GetBit(int32_t i) const {
  CheckBit(i);
  return (bytes_[static_cast<size_t>(i >> 3)] >> (i & 7)) & 1;
}

void TABSBitsArray::SetBit(int32_t i, bool value) {
  CheckBit(i);
  uint8_t& byte = bytes_[static_cast<size_t>(i >> 3)];
  const uint8_t mask = static_cast<uint8_t>(1u << (i & 7));
  // setCount_ may move only on a real change; past this point the xor is certain to flip the bit.
  if (value == ((byte & mask) != 0)) return;
  byte ^= mask;
  setCount_ += value ? 1 : -1;
}

void TABSBitsArray::ClearAll() {
  std::fill(bytes_.begin(), bytes_.end(), 0);
  setCount_ = 0;
}

void TABSBitsArray::SaveToStream(TABSStream& stream) const {
  WriteStreamChecked(stream, &bitCount_, 4, 10345);
  WriteStreamChecked(stream, &setCount_, 4, 10346);
  WriteStreamChecked(stream, bytes_.data(), static_cast<int64_t>(bytes_.size()), 10347);
}

void TABSBitsArray::LoadFromStream(TABSStream& stream) {
  // Everything is read and checked in locals and the members are replaced last, so a raise leaves
  // the array as it was.
  const int32_t bitCount = ReadCount(stream, 10348);
  int32_t setCount = 0;
  ReadStreamChecked(stream, &setCount, 4, 10349);
  const int64_t byteCount = (int64_t(bitCount) + 7) / 8;
  // Refuse a count the stream cannot hold before allocating for it.
  const int64_t position = stream.GetPosition();
  const int64_t available = stream.GetSize() - position;
  if (available < byteCount)
    throw EABSException::CreateFmt(
        10254, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {position, stream.GetSize(), byteCount, std::max<int64_t>(available, 0)});
  std::vector<uint8_t> bytes(static_cast<size_t>(byteCount));
  ReadStreamChecked(stream, bytes.data(), byteCount, 10254);
  // Clears the padding before counting: for 11 bits the mask is 7, which keeps the low three bits
  // of the last byte.
  if (bitCount % 8 != 0) bytes.back() &= static_cast<uint8_t>((1u << (bitCount % 8)) - 1);
  int32_t counted = 0;
  for (uint8_t b : bytes) counted += std::popcount(b);
  if (counted != setCount)
    throw EABSException::CreateFmt(10349, "Invalid number of set bits in stream: %d, bits set: %d",
                                   {setCount, counted});
  bytes_ = std::move(bytes);
  bitCount_ = bitCount;
  setCount_ = setCount;
}

// ---------------------------------------------------------------------------
// Scan search conditions

void TABSScanSearchCondition::SetKeyBuffer(const void* key, int32_t size) {
  // The copy is made before owned_ is replaced, so key may point into the buffer this condition
  // already owns.
  TABSBuffer copy(static_cast<uint64_t>(std::max(0, size)));
  if (size > 0) std::memcpy(copy.data(), key, static_cast<size_t>(size));
  owned_ = std::move(copy);
  key_ = owned_.data();
  keySize_ = size > 0 ? size : 0;
}

void TABSScanSearchCondition::BorrowKeyBuffer(uint8_t* key, int32_t size) {
  owned_.Reset();
  // The caller must keep the buffer alive while the condition points at it. A null key also sets
  // the size to 0.
  key_ = key;
  keySize_ = key ? size : 0;
}

void TABSScanSearchCondition::Assign(const TABSScanSearchCondition& source) {
  if (&source == this) return;
  Expression = source.Expression;
  ConditionKind = source.ConditionKind;
  KeyColumnCount = source.KeyColumnCount;
  IndexID = source.IndexID;
  FromExpressionNode = source.FromExpressionNode;
  Partial = source.Partial;
  NodeExpressions = source.NodeExpressions;
  Nodes = source.Nodes;
  // Expressions and nodes were copied as pointers, so both conditions refer to the same objects;
  // the key bytes alone are duplicated.
  if (source.key_) SetKeyBuffer(source.key_, source.keySize_);
  else BorrowKeyBuffer(nullptr, 0);
}

TABSScanSearchCondition* TABSScanSearchConditionArray::AddCopy(const TABSScanSearchCondition& condition) {
  if (!condition.Expression && condition.IndexID == -1)
    throw EABSException::CreateFmt(10388, "Invalid scan condition - indexID = %d, count = %d",
                                   {condition.IndexID, condition.KeyColumnCount});
  auto copy = std::make_unique<TABSScanSearchCondition>();
  copy->Assign(condition);
  items_.push_back(std::move(copy));
  // The vector holds unique_ptrs, so this pointer survives later growth of the array.
  return items_.back().get();
}

TABSScanSearchCondition* TABSScanSearchConditionArray::AddExpression(TABSExpression* expression) {
  auto condition = std::make_unique<TABSScanSearchCondition>();
  condition->Expression = expression;
  items_.push_back(std::move(condition));
  return items_.back().get();
}

void TABSScanSearchConditionArray::Delete(int32_t index) {
  if (index < 0 || index >= Count())
    throw EABSException::CreateFmt(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", {index, Count()});
  if (!items_[static_cast<size_t>(index)]) throw EABSException(10414, "Nil pointer occured");
  items_.erase(items_.begin() + index);
}

std::unique_ptr<TABSScanSearchCondition> TABSScanSearchConditionArray::Take(int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  // The slot stays, so Count and the other indexes do not shift. Delete raises on such a slot;
  // Clear drops it.
  return std::move(items_[static_cast<size_t>(index)]);
}

// ---------------------------------------------------------------------------

void TABSIndexPositionCache::Store(std::unique_ptr<TABSCachedKeyPath> path, int32_t indexId,
                                   const TABSCachedRecordID& record, int32_t changeStamp) {
  KeyPath = std::move(path);
  IndexID = indexId;
  Record = record;
  ChangeStamp = changeStamp;
}

void TABSIndexPositionCache::Invalidate() {
  // A null KeyPath is enough to make Matches fail.
  KeyPath.reset();
  IndexID = -1;
  Record = {};
  ChangeStamp = -1;
}

std::string UniqueName(std::string_view prefix) {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  uint64_t hi, lo;
  {
    // The generator is shared by all callers, so both draws happen under the lock; formatting uses
    // locals and needs none.
    std::lock_guard<std::mutex> lock(mutex);
    hi = generator();
    lo = generator();
  }
  hi = (hi & ~0xF000ull) | 0x4000ull;                    // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 1
  // The text has 38 characters, so 39 bytes with its terminator.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  std::string name(prefix);
  name += text;
  return name;
}

}  // namespace tarvelon
