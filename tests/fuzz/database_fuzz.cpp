// Fuzz entry for damaged database files. The input is a database image,
// served from memory through the engine's file layer; it is read as
// `tarvelon-db info`, `tables` and `check` read a file (header; catalogue
// and every table's header through the database object; every page, every
// system file and then the walk of every table: records, indexes, AUTOINC
// counters and BLOB values), with the password of the corpus databases.
// Each must end normally or with an EABSException whose message is whole
// (its native code at the end) and plain printable ASCII; nothing may be
// written to the image; and a file that check calls sound must give its
// header to info and its tables to tables. corpus/database is made by
// database_corpus.cpp.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/ABSDatabaseCheck.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSDatabaseFile.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSRecordManager.h"
#include "storage/ABSSystemFiles.h"
#include "storage/ABSTableCheck.h"
#include "storage/ABSTableData.h"
#include "support/ABSException.h"
#include "support/ABSFormat.h"
#include "support/ABSFileSystem.h"

namespace {

using namespace tarvelon;

constexpr char kImagePath[] = "fuzz.abs";
constexpr char kPassword[] = "fuzz-password";

// A read-only image: any write, resize or other file is a failure of the
// code under test (reading a database must change nothing).
class ImageFile final : public TABSFileHandle {
 public:
  ImageFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ReadAt(uint64_t offset, void* buffer, uint64_t count, uint64_t* done) override {
    uint64_t n = offset >= size_ ? 0 : std::min<uint64_t>(count, size_ - offset);
    if (n) std::memcpy(buffer, data_ + offset, n);
    *done = n;
    return true;
  }
  bool WriteAt(uint64_t, const void*, uint64_t, uint64_t*) override { std::abort(); }
  bool GetSize(uint64_t* size) override {
    *size = size_;
    return true;
  }
  bool SetSize(uint64_t) override { std::abort(); }
  bool Flush() override { return true; }
  TABSLockResult Lock(uint64_t, uint64_t, bool) override { return TABSLockResult::Granted; }
  bool Unlock(uint64_t, uint64_t) override { return true; }
  std::string ErrorText() const override { return "image error"; }
  const std::string& Path() const override { return path_; }

 private:
  const uint8_t* data_;
  size_t size_;
  std::string path_ = kImagePath;
};

// Only the image exists; the clock and the environment are the real ones.
class ImageFileSystem final : public TABSForwardingFileSystem {
 public:
  ImageFileSystem(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::unique_ptr<TABSFileHandle> Open(const std::string& path, TABSOpenMode mode, std::string* error,
                                       int* errorCode = nullptr) override {
    if (path != kImagePath || mode.write || mode.create || mode.truncate) {
      *error = "not available";
      return nullptr;
    }
    return std::make_unique<ImageFile>(data_, size_);
  }
  std::unique_ptr<TABSFileHandle> CreateTemporary(const std::string&, std::string* error) override {
    *error = "not available";
    return nullptr;
  }
  bool Exists(const std::string& path) override { return path == kImagePath; }
  bool Remove(const std::string&) override { std::abort(); }
  bool Rename(const std::string&, const std::string&) override { std::abort(); }
  std::string TemporaryDirectory() override { return "/nonexistent"; }
  int64_t AvailablePhysicalMemory() override { return int64_t{64} << 20; }
  void SleepMilliseconds(uint32_t) override {}

 private:
  const uint8_t* data_;
  size_t size_;
};

class FileSystemScope {
 public:
  explicit FileSystemScope(TABSFileSystem& fs) { SetFileSystem(&fs); }
  ~FileSystemScope() { SetFileSystem(nullptr); }
};

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", what, EscapeUnprintable(text).c_str());
  std::abort();
}

void CheckMessage(const EABSException& e) {
  const std::string text = e.what();
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7F) Fail("unprintable message", text);
  if (text.find(" - Native error: ") == std::string::npos) Fail("message without its native code", text);
}

TABSPassword Password() {
  TABSPassword p;
  p.Password = kPassword;
  return p;
}

// The database object as the verbs open it: read-only, shared, one session
// connected for the scope's life.
class ReadOnlyDatabase {
 public:
  ReadOnlyDatabase() : data_(Settings()) { session_ = data_.ConnectSession(); }
  ~ReadOnlyDatabase() {
    try {
      data_.DisconnectSession(session_);
    } catch (const EABSException& e) {
      CheckMessage(e);
    }
  }
  TABSDiskDatabaseData& Data() { return data_; }
  int32_t Session() const { return session_; }

 private:
  static TABSDiskDatabaseSettings Settings() {
    TABSDiskDatabaseSettings s;
    s.FileName = kImagePath;
    s.Password = Password();
    s.Exclusive = false;
    s.MultiUser = false;
    s.ReadOnly = true;
    return s;
  }
  TABSDiskDatabaseData data_;
  int32_t session_ = -1;
};

// True when step ended normally.
template <class F>
bool Run(F&& step) {
  try {
    step();
    return true;
  } catch (const EABSException& e) {
    CheckMessage(e);
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFileSystem fs(data, size);
  FileSystemScope scope(fs);
  const bool info = Run([] {
    TABSDatabaseFile file;
    file.OpenFile(kImagePath, amReadOnly, smShareReadWrite);
    (void)TABSDiskPageManager::ReadCheckedMainHeader(file, TABSDiskPageManager::LocateHeader(file));
  });
  const bool tables = Run([] {
    ReadOnlyDatabase db;
    std::vector<std::string> names;
    db.Data().GetTableNames(names);
    for (const std::string& name : names) {
      auto& table = static_cast<TABSDiskTableData&>(*db.Data().GetTableData(name));
      table.BeginTask();
      (void)table.RecordManager().RecordCount();
      table.EndTask();
    }
  });
  bool needRepair = false;
  const bool pages = Run([&] {
    TABSDiskPageManager pm;
    bool multiUser = false, readOnly = true;
    needRepair = pm.OpenDatabase(kImagePath, Password(), multiUser, false, readOnly);
    CheckDatabasePages(pm);
    CheckSystemFiles(pm);
    pm.CloseDatabase();
  });
  // check walks the tables only after the pages, but the program opens
  // tables without a check: the walk is tried on every image.
  const bool walk = Run([] {
    ReadOnlyDatabase db;
    (void)CheckTables(db.Data(), db.Session());
  });
  const bool check = pages && walk;
  // check reports a file that needs repair before it calls anything sound.
  if (check && !needRepair && !(info && tables)) Fail("check called sound", info ? "what tables refuses" : "what info refuses");
  return 0;
}
