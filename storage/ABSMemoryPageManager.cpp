/*
 * Stores 4096-byte pages either wholly in memory or split by page number between memory and a
 * temporary file. A bit array records which numbers are in use: allocation takes a number from it,
 * and reads and writes check it before they copy between the page object's buffer and the stored
 * page. A page must therefore be allocated before it is used, and freeing it gives up its storage.
 * The memory manager can also save its pages to a stream and be rebuilt from it.
 */
#include "storage/ABSMemoryPageManager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "security/ABSFileStream.h"
#include "storage/ABSTemporaryFile.h"
#include "support/ABSException.h"
#include "support/ABSStream.h"

namespace tarvelon {

namespace {

// Clean page copies the cache in front of a memory page store keeps: the
// store itself is memory, so the cache only saves copying.
constexpr int32_t kMemoryCachedPages = 256;

[[noreturn]] void NotAllocated(int32_t code) { throw EABSException(code, "Page allocation not released"); }

// The page array grows by the step to hold pageNo.
void EnsurePageSlot(std::vector<TABSBuffer>& pages, int32_t pageNo) {
  if (static_cast<size_t>(pageNo) < pages.size()) return;
  const size_t step = static_cast<size_t>(TABSMemoryPageManager::kGrowStep);
  // Rounds up to whole steps: page 49 gives 50 slots, page 50 gives (50 / 50 + 1) * 50 = 100.
  // LoadFromStream rejects a page count that is not a multiple of the step, so the array length
  // must stay one.
  const size_t wanted = (static_cast<size_t>(pageNo) / step + 1) * step;
  pages.reserve(wanted);
  pages.resize(wanted);
}

void StorePage(std::vector<TABSBuffer>& pages, int32_t pageNo) {
  EnsurePageSlot(pages, pageNo);
  pages[static_cast<size_t>(pageNo)] = TABSBuffer(kMemoryPageSize, true);
}

// Gives page the first free number and a buffer; a number below
// memoryPages gets its zero-filled stored page in pages.
void AllocateNumber(TABSPageAllocationBits& bits, std::vector<TABSBuffer>& pages, int32_t memoryPages,
                    TABSPage* page) {
  const int32_t pageNo = bits.AllocateFirstFree();
  if (pageNo < memoryPages) {
    try {
      StorePage(pages, pageNo);
    } catch (...) {
      // The number was marked before its page was stored, so it is given back when that fails;
      // otherwise it would count as allocated with no bytes behind it.
      bits.Free(pageNo);
      throw;
    }
  }
  page->PageNo = pageNo;
  page->AllocBuffer();
}

}  // namespace

// ---------------------------------------------------------------------------
// TABSPageAllocationBits

int32_t TABSPageAllocationBits::AllocateFirstFree() {
  // The scan may start at the hint because all numbers below it are taken. With 0, 1 and 3 taken
  // it stops at 2; when every bit in the array is set it runs to the end and appends a new number.
  size_t n = static_cast<size_t>(firstFreeHint_);
  while (n < bits_.size() && bits_[n]) ++n;
  // The highest number handed out is one below the int32_t maximum, so that number plus one, used
  // for the hint and the total page count, still fits.
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 1))
    throw EABSException(31907, "Page allocation not released");
  if (n == bits_.size()) bits_.push_back(true);
  else bits_[n] = true;
  const int32_t pageNo = static_cast<int32_t>(n);
  firstFreeHint_ = pageNo + 1;
  ++allocated_;
  highest_ = std::max(highest_, pageNo);
  return pageNo;
}

// Freeing a number that is not allocated does nothing, so the count can't drop twice. The highest
// number skips down over free ones: with 0, 1 and 2 allocated, freeing 1 keeps it at 2, and then
// freeing 2 takes it to 0.
void TABSPageAllocationBits::Free(int32_t pageNo) {
  if (!IsAllocated(pageNo)) return;
  bits_[static_cast<size_t>(pageNo)] = false;
  --allocated_;
  firstFreeHint_ = std::min(firstFreeHint_, pageNo);
  while (highest_ >= 0 && !bits_[static_cast<size_t>(highest_)]) --highest_;
}

std::vector<uint8_t> TABSPageAllocationBits::Bytes(int32_t bitCount) const {
  // Numbers past the end of the bit array are written as free. For 50 numbers there are (50 + 7) /
  // 8 = 7 bytes, and number 10 sets the bit of value 4 in byte 1.
  std::vector<uint8_t> bytes(static_cast<size_t>((bitCount + 7) / 8), 0);
  for (int32_t i = 0; i < bitCount && static_cast<size_t>(i) < bits_.size(); ++i)
    if (bits_[static_cast<size_t>(i)]) bytes[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(1u << (i % 8));
  return bytes;
}

void TABSPageAllocationBits::Load(const uint8_t* bytes, int32_t bitCount) {
  Clear();
  bits_.assign(static_cast<size_t>(bitCount), false);
  for (int32_t i = 0; i < bitCount; ++i) {
    if (!(bytes[i / 8] & (1u << (i % 8)))) continue;
    bits_[static_cast<size_t>(i)] = true;
    ++allocated_;
    highest_ = i;
  }
}

void TABSPageAllocationBits::Clear() {
  bits_.clear();
  allocated_ = 0;
  highest_ = -1;
  firstFreeHint_ = 0;
}

// ---------------------------------------------------------------------------
// TABSMemoryPageManager

TABSMemoryPageManager::TABSMemoryPageManager() : TABSPageManager(kMemoryPageSize, 0) {
  SetMaxCachedPages(kMemoryCachedPages);
}

TABSMemoryPageManager::~TABSMemoryPageManager() = default;

uint8_t* TABSMemoryPageManager::StoredPage(int32_t pageNo, int32_t code) const {
  // AllocatePage and LoadFromStream give each allocated number its slot in pages_, so the bit
  // check also serves as the bounds check.
  if (!bits_.IsAllocated(pageNo)) NotAllocated(code);
  return pages_[static_cast<size_t>(pageNo)].data();
}

void TABSMemoryPageManager::AllocatePage(TABSPage* page) {
  AllocateNumber(bits_, pages_, std::numeric_limits<int32_t>::max(), page);
}

void TABSMemoryPageManager::FreePage(int32_t pageNo) {
  if (!bits_.IsAllocated(pageNo)) return;
  pages_[static_cast<size_t>(pageNo)].Reset();
  bits_.Free(pageNo);
}

bool TABSMemoryPageManager::ReadPage(TABSPage* page) {
  const uint8_t* stored = StoredPage(page->PageNo, 31908);
  page->AllocBuffer();
  std::memcpy(page->Buffer(), stored, kMemoryPageSize);
  return true;
}

void TABSMemoryPageManager::WritePage(TABSPage* page) {
  uint8_t* stored = StoredPage(page->PageNo, 31909);
  if (page->Buffer() != stored) std::memcpy(stored, page->Buffer(), kMemoryPageSize);
}

void TABSMemoryPageManager::SaveToStream(TABSStream& stream) const {
  // This is the array length, not the number of pages in use. With 50 slots and two allocated
  // pages the image takes 20 bytes of head, 7 of bits and 2 * 4096 of pages, 8219 in all.
  const int32_t pageCount = static_cast<int32_t>(pages_.size());
  uint8_t head[4 * 3 + 2 * 2 + 4];
  PutInt32LE(head, pageCount);
  PutInt32LE(head + 4, bits_.Highest());
  PutInt32LE(head + 8, kGrowStep);
  PutUInt16LE(head + 12, PageSize());
  PutUInt16LE(head + 14, PageHeaderSize());
  PutInt32LE(head + 16, bits_.AllocatedCount());
  WriteStreamChecked(stream, head, sizeof head, 31900);
  const std::vector<uint8_t> bits = bits_.Bytes(pageCount);
  WriteStreamChecked(stream, bits.data(), static_cast<int64_t>(bits.size()), 31900);
  for (int32_t i = 0; i <= bits_.Highest(); ++i)
    if (bits_.IsAllocated(i)) WriteStreamChecked(stream, pages_[static_cast<size_t>(i)].data(), kMemoryPageSize, 31900);
}

void TABSMemoryPageManager::LoadFromStream(TABSStream& stream) {
  FreeAllPages();
  bits_.Clear();
  pages_.clear();
  try {
    uint8_t head[4 * 3 + 2 * 2 + 4];
    ReadStreamChecked(stream, head, sizeof head, 31900);
    const int32_t pageCount = GetInt32LE(head);
    const int32_t highest = GetInt32LE(head + 4);
    const int32_t allocated = GetInt32LE(head + 16);
    // The bit array and every allocated page are in the image: counts the
    // stream cannot hold are no image of ours.
    const int64_t room = stream.GetSize() - stream.GetPosition();
    // The sizes are summed in 64 bits so that large counts can't wrap, and the check comes before
    // any array is sized from them.
    if (pageCount < 0 || pageCount % kGrowStep != 0 || GetInt32LE(head + 8) != kGrowStep ||
        GetUInt16LE(head + 12) != kMemoryPageSize || GetUInt16LE(head + 14) != 0 || highest < -1 ||
        highest >= pageCount || allocated < 0 || allocated > pageCount ||
        (static_cast<int64_t>(pageCount) + 7) / 8 + static_cast<int64_t>(allocated) * kMemoryPageSize > room)
      throw EABSException(31901, "Invalid page manager stream");
    std::vector<uint8_t> bits(static_cast<size_t>((pageCount + 7) / 8));
    ReadStreamChecked(stream, bits.data(), static_cast<int64_t>(bits.size()), 31900);
    bits_.Load(bits.data(), pageCount);
    // The head repeats what the bits say. Once they agree, the loop below reads exactly the number
    // of pages that was checked against the rest of the stream.
    if (bits_.AllocatedCount() != allocated || bits_.Highest() != highest)
      throw EABSException(31902, "Invalid page manager stream");
    pages_.resize(static_cast<size_t>(pageCount));
    for (int32_t i = 0; i <= highest; ++i) {
      if (!bits_.IsAllocated(i)) continue;
      pages_[static_cast<size_t>(i)] = TABSBuffer(kMemoryPageSize);
      ReadStreamChecked(stream, pages_[static_cast<size_t>(i)].data(), kMemoryPageSize, 31900);
    }
  } catch (...) {
    bits_.Clear();
    pages_.clear();
    throw;
  }
}

// ---------------------------------------------------------------------------
// TABSTemporaryPageManager

TABSTemporaryPageManager::TABSTemporaryPageManager(bool inMemoryOnly)
    : TABSPageManager(kMemoryPageSize, 0), inMemoryOnly_(inMemoryOnly) {
  if (inMemoryOnly) {
    memoryPages_ = std::numeric_limits<int32_t>::max();
  } else {
    const int64_t available = MemoryManager().GetAvailableMemory();
    // One tenth of the available memory in whole pages: 1073741824 bytes give 107374182, then
    // 26214 pages.
    const int64_t pages = available <= 0 ? 0 : available / 10 / kMemoryPageSize;
    memoryPages_ = static_cast<int32_t>(std::min<int64_t>(pages, std::numeric_limits<int32_t>::max()));
  }
  SetMaxCachedPages(kMemoryCachedPages);
}

TABSTemporaryPageManager::~TABSTemporaryPageManager() = default;

void TABSTemporaryPageManager::AllocatePage(TABSPage* page) { AllocateNumber(bits_, memory_, memoryPages_, page); }

void TABSTemporaryPageManager::FreePage(int32_t pageNo) {
  if (!bits_.IsAllocated(pageNo)) return;
  if (pageNo < memoryPages_) {
    memory_[static_cast<size_t>(pageNo)].Reset();
  } else if (static_cast<size_t>(pageNo - memoryPages_) < places_.size()) {
    int64_t& place = places_[static_cast<size_t>(pageNo - memoryPages_)];
    // The place can now be used by another file page. Setting it to -1 also makes the number read
    // as zeros if it is allocated anew.
    if (place >= 0) freePlaces_.push_back(place);
    place = -1;
  }
  bits_.Free(pageNo);
}

bool TABSTemporaryPageManager::ReadPage(TABSPage* page) {
  const int32_t pageNo = page->PageNo;
  if (!bits_.IsAllocated(pageNo)) NotAllocated(31910);
  page->AllocBuffer();
  if (pageNo < memoryPages_) {
    std::memcpy(page->Buffer(), memory_[static_cast<size_t>(pageNo)].data(), kMemoryPageSize);
    return true;
  }
  if (!file_) throw EABSException(31906, "Invalid pointer");
  const size_t index = static_cast<size_t>(pageNo - memoryPages_);
  const int64_t place = index < places_.size() ? places_[index] : -1;
  // A page allocated but never written reads as zeros.
  if (place < 0) {
    std::memset(page->Buffer(), 0, kMemoryPageSize);
    return true;
  }
  file_->SetPosition(place * kMemoryPageSize);
  return file_->Read(page->Buffer(), kMemoryPageSize) == kMemoryPageSize;
}

void TABSTemporaryPageManager::WritePage(TABSPage* page) {
  const int32_t pageNo = page->PageNo;
  if (!bits_.IsAllocated(pageNo)) NotAllocated(31911);
  if (pageNo < memoryPages_) {
    std::memcpy(memory_[static_cast<size_t>(pageNo)].data(), page->Buffer(), kMemoryPageSize);
    return;
  }
  if (!file_) file_ = CreateTemporaryFile(31904);
  const size_t index = static_cast<size_t>(pageNo - memoryPages_);
  if (index >= places_.size()) places_.resize(index + 1, -1);
  const bool reused = !freePlaces_.empty();
  // The place is only looked up here and taken after the write succeeds, so a failed write leaves
  // both place lists and placeCount_ matching the old state. A page at place 0, with placeCount_ 1
  // and no free places, goes to place 1 and frees 0; its next write goes back to 0.
  const int64_t place = reused ? freePlaces_.back() : placeCount_;
  file_->SetPosition(place * kMemoryPageSize);
  if (file_->Write(page->Buffer(), kMemoryPageSize) != kMemoryPageSize)
    throw EABSException(31905, "Error writing to stream");
  if (reused) freePlaces_.pop_back();
  else ++placeCount_;
  // The old place is released last: had it been on the list earlier, this write could have picked
  // it and overwritten the committed bytes.
  if (places_[index] >= 0) freePlaces_.push_back(places_[index]);
  places_[index] = place;
}

}  // namespace tarvelon
