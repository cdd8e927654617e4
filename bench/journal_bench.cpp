// The cost of a commit that survives a power cut. A table (id INTEGER
// primary key, value INTEGER) of 1 000 rows; each iteration posts 1 000
// single-row updates (value + 1), each in its own commit, as the entry form
// posts every figure. Ours through the table objects (the update commits
// itself, journal and syncs included); SQLite through a prepared UPDATE in
// autocommit, in its default rollback-journal mode (DELETE) with
// synchronous FULL.
//
//   AutocommitPost          syncing on (ours: the default; SQLite: FULL)
//   AutocommitPostNoSync    syncing off (ours: Synchronous false; SQLite: OFF)
//
// The figures depend on the medium's flush latency above all.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "storage/ABSDatabaseData.h"
#include "storage/ABSTableCursor.h"
#include "storage/ABSTableData.h"
#include "values/ABSRecordLayout.h"

namespace {

using namespace tarvelon;

constexpr int32_t kRows = 1000;
constexpr int32_t kPosts = 1000;

std::string BenchPath(const char* name) {
  // Beside the build, not in a RAM-backed /tmp, so that syncs reach a disk.
  return (std::filesystem::current_path() / ("tarvelon-journal-bench-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

class OurPosts {
 public:
  OurPosts(const std::string& path, bool sync) : path_(path) {
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-journal");
    TABSDiskDatabaseSettings settings;
    settings.FileName = path;
    settings.Synchronous = sync;
    db_ = std::make_unique<TABSDiskDatabaseData>(settings);
    db_->CreateDatabase();
    cursor_.SessionID = db_->ConnectSession();
    cursor_.TableName = "t";
    TABSFieldDefs fields;
    for (const char* name : {"id", "value"}) {
      TABSFieldDef& def = *fields.AddDef();
      def.Name = name;
      def.SetDataType(aftInteger, 0);
    }
    TABSIndexDefs indexes;
    TABSIndexDef& pk = *indexes.AddDef();
    pk.Name = "pk";
    pk.Primary = pk.Unique = 1;
    pk.SetColumns({"id"}, {""}, {""});
    table_ = db_->GetTableData("t");
    table_->CreateTable(cursor_, fields, indexes, TABSConstraintDefs());
    table_->OpenTable(cursor_);
    cursor_.InTransaction = true;
    for (int32_t i = 1; i <= kRows; ++i) {
      uint8_t* r = cursor_.NewRecord();
      const int32_t zero = 0;
      std::memcpy(r + cursor_.FieldDefs[0].BufferOffset, &i, 4);
      SetNullBit(r, 0, false);
      std::memcpy(r + cursor_.FieldDefs[1].BufferOffset, &zero, 4);
      SetNullBit(r, 1, false);
      if (!table_->InsertRecord(cursor_)) std::abort();
    }
    db_->Commit(cursor_.SessionID, false);
    cursor_.InTransaction = false;
    cursor_.UseIndex("pk");
  }
  ~OurPosts() {
    table_->CloseTable(cursor_);
    db_->DisconnectSession(cursor_.SessionID);
    db_.reset();
    std::filesystem::remove(path_);
  }

  void Posts() {
    cursor_.SetBeforeFirst();
    const int32_t offset = cursor_.FieldDefs[1].BufferOffset;
    for (int32_t n = 0; n < kPosts; ++n) {
      if (table_->GetRecord(cursor_, grmNext) != grOK) std::abort();
      int32_t value;
      std::memcpy(&value, cursor_.CurrentRecordBuffer + offset, 4);
      ++value;
      std::memcpy(cursor_.CurrentRecordBuffer + offset, &value, 4);
      if (!table_->UpdateRecord(cursor_)) std::abort();  // its own commit
    }
  }

 private:
  std::string path_;
  std::unique_ptr<TABSDiskDatabaseData> db_;
  TABSTableCursor cursor_;
  TABSTableData* table_ = nullptr;
};

class RefPosts {
 public:
  RefPosts(const std::string& path, bool sync) : path_(path) {
    std::filesystem::remove(path);
    sqlite3_open(path.c_str(), &db_);
    Exec("PRAGMA journal_mode=DELETE");
    Exec(sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, value INTEGER)");
    Exec("BEGIN");
    for (int32_t i = 1; i <= kRows; ++i) Exec(("INSERT INTO t VALUES (" + std::to_string(i) + ", 0)").c_str());
    Exec("COMMIT");
    sqlite3_prepare_v2(db_, "UPDATE t SET value = value + 1 WHERE id = ?", -1, &update_, nullptr);
  }
  ~RefPosts() {
    sqlite3_finalize(update_);
    sqlite3_close(db_);
    std::filesystem::remove(path_);
  }
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
      sqlite3_free(error);
      std::abort();
    }
  }
  void Posts() {
    for (int32_t n = 0; n < kPosts; ++n) {
      sqlite3_bind_int(update_, 1, n % kRows + 1);
      if (sqlite3_step(update_) != SQLITE_DONE) std::abort();
      sqlite3_reset(update_);
    }
  }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
};

template <class T>
void AutocommitPost(benchmark::State& state, const char* name, bool sync) {
  T posts(BenchPath(name), sync);
  for (auto _ : state) posts.Posts();
  state.SetItemsProcessed(state.iterations() * kPosts);
}

void BM_AutocommitPost_ours(benchmark::State& s) { AutocommitPost<OurPosts>(s, "post.abs", true); }
void BM_AutocommitPost_ref(benchmark::State& s) { AutocommitPost<RefPosts>(s, "post.sqlite", true); }
void BM_AutocommitPostNoSync_ours(benchmark::State& s) { AutocommitPost<OurPosts>(s, "nosync.abs", false); }
void BM_AutocommitPostNoSync_ref(benchmark::State& s) { AutocommitPost<RefPosts>(s, "nosync.sqlite", false); }
BENCHMARK(BM_AutocommitPost_ours)->Name("AutocommitPost/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AutocommitPost_ref)->Name("AutocommitPost/ref")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AutocommitPostNoSync_ours)->Name("AutocommitPostNoSync/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutocommitPostNoSync_ref)->Name("AutocommitPostNoSync/ref")->Unit(benchmark::kMillisecond);

}  // namespace
