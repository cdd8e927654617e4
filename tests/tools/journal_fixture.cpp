// Leaves a database as a process killed in the middle of a commit leaves it:
// journal_fixture FILE starts a commit that overwrites the system directory
// (page 2) with garbage and ends the process at once after that page write,
// so that FILE holds FileState 1 and a damaged page, and FILE-journal the
// originals. No password.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "storage/ABSDiskPageManager.h"
#include "support/ABSException.h"
#include "support/ABSFileSystem.h"

namespace {

using namespace tarvelon;

// Ends the process when the database file's third write (FileState 1, the
// page, then the header again) is about to happen.
class KillingFileSystem final : public TABSForwardingFileSystem {
 public:
  explicit KillingFileSystem(std::string database) : database_(std::move(database)) {}
  std::unique_ptr<TABSFileHandle> Open(const std::string& path, TABSOpenMode mode, std::string* error,
                                       int* errorCode = nullptr) override {
    auto inner = Inner().Open(path, mode, error, errorCode);
    if (!inner || path != database_) return inner;
    return std::make_unique<Handle>(std::move(inner), writes_);
  }

 private:
  class Handle final : public TABSForwardingFileHandle {
   public:
    Handle(std::unique_ptr<TABSFileHandle> inner, int& writes) : TABSForwardingFileHandle(std::move(inner)), writes_(writes) {}
    bool WriteAt(uint64_t offset, const void* buffer, uint64_t count, uint64_t* done) override {
      if (++writes_ == 3) ::_exit(0);
      return Inner().WriteAt(offset, buffer, count, done);
    }

   private:
    int& writes_;
  };

  std::string database_;
  int writes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: journal_fixture FILE\n");
    return 2;
  }
  try {
    KillingFileSystem fs(argv[1]);
    SetFileSystem(&fs);
    TABSDiskPageManager pm;
    bool multiUser = false, readOnly = false;
    pm.OpenDatabase(argv[1], {}, multiUser, true, readOnly);
    TABSPageHold page = pm.HoldPage(0, 2);
    std::memset(page->Data(), 0xFF, 16);
    page->IsDirty = true;
    page.Release();
    pm.Commit(0);
  } catch (const EABSException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "the commit was not cut\n");
  return 1;
}
