// The page manager of a table's temporary indexes: pages of the database's
// page size and page header, kept in memory only for the life of the table
// object's helpers. Page numbers start at 0 and freed ones are given out
// again. It has the page cache's sessions, commit and rollback of
// ABSPageManager.h; committed pages are kept as images.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "storage/ABSPageManager.h"

namespace tarvelon {

class TABSTemporaryPageManager : public TABSPageManager {
 public:
  explicit TABSTemporaryPageManager(uint16_t pageSize);
  ~TABSTemporaryPageManager() override;

  void AllocatePage(TABSPage* page) override;
  void FreePage(int32_t pageNo) override;
  bool ReadPage(TABSPage* page) override;
  void WritePage(TABSPage* page) override;

 private:
  std::map<int32_t, std::vector<uint8_t>> images_;
  std::vector<int32_t> free_;
};

}  // namespace tarvelon
