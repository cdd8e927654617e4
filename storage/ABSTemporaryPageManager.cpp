/*
 * Keeps written pages as in-memory images keyed by page number, and hands out freed numbers before
 * it extends the page count.
 */
#include "storage/ABSTemporaryPageManager.h"

#include <cstring>

#include "storage/ABSDatabaseHeader.h"

namespace tarvelon {

TABSTemporaryPageManager::TABSTemporaryPageManager(uint16_t pageSize)
    : TABSPageManager(pageSize, kABSPageHeaderSize) {}

TABSTemporaryPageManager::~TABSTemporaryPageManager() {
  // Uncommitted pages of sessions still open go with the manager.
  try {
    FreeAllPages();
  } catch (...) {
  }
}

void TABSTemporaryPageManager::AllocatePage(TABSPage* page) {
  if (!free_.empty()) {
    // The last number freed goes out first: after freeing 3 and then 5, the next two allocations
    // get 5 and 3.
    page->PageNo = free_.back();
    free_.pop_back();
  } else {
    page->PageNo = totalPageCount_++;
  }
  page->AllocBuffer();
  std::memset(page->Buffer(), 0, PageSize());
  InitPageHeader(page->Header(), 0, 0);
}

void TABSTemporaryPageManager::FreePage(int32_t pageNo) {
  images_.erase(pageNo);
  free_.push_back(pageNo);
}

bool TABSTemporaryPageManager::ReadPage(TABSPage* page) {
  const auto image = images_.find(page->PageNo);
  // A page allocated but not yet written has no image, so the read fails and leaves its buffer
  // untouched.
  if (image == images_.end()) return false;
  page->AllocBuffer();
  std::memcpy(page->Buffer(), image->second.data(), PageSize());
  return true;
}

void TABSTemporaryPageManager::WritePage(TABSPage* page) {
  images_[page->PageNo].assign(page->Buffer(), page->Buffer() + PageSize());
}

}  // namespace tarvelon
