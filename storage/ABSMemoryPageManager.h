// Page managers whose pages never touch a database file: the in-memory page
// manager of in-memory tables and the temporary page manager of temporary
// tables and of the temporary indexes of disk tables.
//
// Their pages have no header: 4096 bytes, all data. Page numbers are handed
// out by AllocatePage from a bit array of allocated numbers (the first free
// number, else one above the highest). The page cache of TABSPageManager
// sits in front as for disk pages: GetPage hands out a cached copy of the
// stored page, and Commit writes a session's changed pages back.
//
// Reading or writing a number that is not allocated raises "Page allocation
// not released". Like every page manager, these take no lock of their own.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/ABSPageManager.h"
#include "support/ABSMemoryManager.h"

namespace tarvelon {

class TABSStream;
class TABSFileStream;

inline constexpr uint16_t kMemoryPageSize = 4096;

// The allocated page numbers of a header-less page manager.
class TABSPageAllocationBits {
 public:
  bool IsAllocated(int32_t pageNo) const {
    return pageNo >= 0 && static_cast<size_t>(pageNo) < bits_.size() && bits_[static_cast<size_t>(pageNo)];
  }
  // The first free number (above the highest when none is free), marked.
  int32_t AllocateFirstFree();
  void Free(int32_t pageNo);
  int32_t AllocatedCount() const { return allocated_; }
  // -1 while nothing is allocated.
  int32_t Highest() const { return highest_; }
  // The bit array as bytes (bit i in byte i div 8 at 2^(i mod 8)) for
  // bitCount numbers, and back.
  std::vector<uint8_t> Bytes(int32_t bitCount) const;
  void Load(const uint8_t* bytes, int32_t bitCount);
  void Clear();

 private:
  std::vector<bool> bits_;
  int32_t allocated_ = 0;
  int32_t highest_ = -1;
  int32_t firstFreeHint_ = 0;  // no free number below it
};

class TABSMemoryPageManager : public TABSPageManager {
 public:
  static constexpr int32_t kGrowStep = 50;

  TABSMemoryPageManager();
  ~TABSMemoryPageManager() override;

  // Highest allocated number + 1.
  int32_t GetTotalPageCount() override { return bits_.Highest() + 1; }
  void AllocatePage(TABSPage* page) override;
  void FreePage(int32_t pageNo) override;
  bool ReadPage(TABSPage* page) override;
  void WritePage(TABSPage* page) override;

  int32_t AllocatedPageCount() const { return bits_.AllocatedCount(); }
  int32_t HighestPageNo() const { return bits_.Highest(); }
  bool IsAllocated(int32_t pageNo) const { return bits_.IsAllocated(pageNo); }

  // The page manager's image: page count (length of the page array), the
  // highest number, the growth step (int32 each), page size and header size
  // (uint16 each), the allocated-page count (int32), the bit array over the
  // page count, then the 4096 bytes of every allocated page in number
  // order. Only committed pages are saved: call it with no session holding
  // changes. Stream failures raise the stream messages (31900); an image
  // that is not one of these raises "Invalid page manager stream" (31901)
  // and leaves the manager empty.
  void SaveToStream(TABSStream& stream) const;
  void LoadFromStream(TABSStream& stream);

 private:
  uint8_t* StoredPage(int32_t pageNo, int32_t code) const;

  TABSPageAllocationBits bits_;
  std::vector<TABSBuffer> pages_;  // grows by kGrowStep entries
};

// Pages 0 to N - 1 are kept in memory, the rest in a temporary file (prefix
// "ABS", in the temporary folder, deleted when closed) in places of 4096
// bytes. N is the available memory (through the file layer) div 10 div
// 4096, fixed at construction; unknown memory counts as none. In
// memory-only mode every page stays in memory and no file is ever made.
//
// A page is written to a free place of the file, and the place it had is
// given up only once the write went through: a failed or short write
// leaves the page's committed image as it was, so that a rollback finds it.
// The file is created by the first write of a page from N on: a failure
// raises "Cannot create file. FileName = %s" (31904); a failed or short
// write raises "Error writing to stream" (31905). Reading a file page
// before the file exists raises "Invalid pointer" (31906).
class TABSTemporaryPageManager : public TABSPageManager {
 public:
  explicit TABSTemporaryPageManager(bool inMemoryOnly = false);
  ~TABSTemporaryPageManager() override;

  int32_t GetTotalPageCount() override { return bits_.Highest() + 1; }
  void AllocatePage(TABSPage* page) override;
  void FreePage(int32_t pageNo) override;
  bool ReadPage(TABSPage* page) override;
  void WritePage(TABSPage* page) override;

  bool InMemoryOnly() const { return inMemoryOnly_; }
  // N: the numbers below it live in memory.
  int32_t MemoryPageLimit() const { return memoryPages_; }
  int32_t AllocatedPageCount() const { return bits_.AllocatedCount(); }
  bool HasFile() const { return file_ != nullptr; }

 private:
  bool inMemoryOnly_;
  int32_t memoryPages_;
  TABSPageAllocationBits bits_;
  std::vector<TABSBuffer> memory_;  // pages below memoryPages_
  std::unique_ptr<TABSFileStream> file_;
  // The file place of each page from N on (index pageNo - N; -1: none).
  std::vector<int64_t> places_;
  std::vector<int64_t> freePlaces_;
  int64_t placeCount_ = 0;
};

}  // namespace tarvelon
