// Small helpers of the storage tests: a scratch folder per test, raw access
// to the bytes of a file, and databases made, opened and read through a disk
// page manager (record pages holding a NUL-terminated text).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/ABSDiskPageManager.h"
#include "tests/EngineErrors.h"

namespace tarvelon::testing {

class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            (std::string("tarvelon-storage-") + info->test_suite_name() + "-" + info->name() + "-" +
             std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Opens the database at path in pm (single user unless multiUser, not
// exclusive); returns OpenDatabase's need-repair answer.
inline bool OpenDatabase(TABSDiskPageManager& pm, const std::string& path, const TABSPassword& password = {},
                         bool multiUser = false) {
  bool readOnly = false;
  return pm.OpenDatabase(path, password, multiUser, false, readOnly);
}

// Adds a record page holding text to session's transaction; returns its number.
inline int32_t AddPageText(TABSPageManager& pm, int32_t session, const std::string& text) {
  TABSPage* page = pm.AddPage(session, ptTableRecord);
  std::strcpy(reinterpret_cast<char*>(page->Data()), text.c_str());
  int32_t pageNo = page->PageNo;
  pm.ReleasePage(page);
  return pageNo;
}

// Replaces the text of a page in session's transaction.
inline void SetPageText(TABSPageManager& pm, int32_t session, int32_t pageNo, const std::string& text) {
  TABSPage* page = pm.GetPage(session, pageNo);
  std::strcpy(reinterpret_cast<char*>(page->Data()), text.c_str());
  page->IsDirty = true;
  pm.ReleasePage(page);
}

// The text a record page holds as session sees it.
inline std::string PageText(TABSPageManager& pm, int32_t session, int32_t pageNo, bool checkCache = false) {
  TABSPage* page = pm.GetPage(session, pageNo, checkCache, ptTableRecord);
  std::string text(reinterpret_cast<const char*>(page->Data()));
  pm.ReleasePage(page);
  return text;
}

// A new database file at path (extents of 8 pages) whose record pages 2, 3,
// ... hold pages, committed in one transaction; the file is closed again.
inline void MakeDatabase(const std::string& path, const std::vector<std::string>& pages,
                         const TABSPassword& password = {}, uint16_t pageSize = 4096) {
  TABSDiskPageManager pm;
  pm.CreateDatabase(path, password, pageSize, 8);
  for (const std::string& text : pages) AddPageText(pm, kSystemSessionID, text);
  pm.Commit(kSystemSessionID);
  pm.CloseDatabase();
}

}  // namespace tarvelon::testing
