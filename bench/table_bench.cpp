// Records through the table objects against SQLite on the same data: a
// table (id INTEGER primary key, name VARCHAR(40), grp INTEGER, value
// INTEGER) with a non-unique index on grp, 200 000 rows (grp = i mod 100,
// so one grp value has 2 000 rows). SQLite works through prepared
// statements in one transaction (the reading cases in one read transaction
// an iteration); ours through the table objects in one session commit.
//
//   BulkInsert   200 000 rows into an empty table, committed
//   PointLookup  100 000 random lookups by id
//   FullScan     every row, summing value
//   IndexRange   every row of one grp value through the grp index
//
// The file sizes after the insert are reported as counters (bytes).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SqliteSample.h"
#include "storage/ABSBTreeRecordIndex.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSIndexManager.h"
#include "storage/ABSRecordManager.h"
#include "storage/ABSTableCursor.h"
#include "storage/ABSTableData.h"
#include "values/ABSRecordLayout.h"

namespace {

using namespace tarvelon;

constexpr int32_t kRows = 200000;
constexpr int32_t kGroups = 100;
constexpr int32_t kLookups = 100000;
constexpr int32_t kRangeGroup = 42;

std::string BenchPath(const char* name) {
  return (std::filesystem::temp_directory_path() / ("tarvelon-table-bench-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

std::string RowName(int32_t i) { return "name of row " + std::to_string(i); }

std::vector<int32_t> LookupIds() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> id(1, kRows);
  std::vector<int32_t> ids(kLookups);
  for (int32_t& v : ids) v = id(random);
  return ids;
}

// ---------------------------------------------------------------------------
// ours

class OurTable {
 public:
  explicit OurTable(const std::string& path) {
    std::filesystem::remove(path);
    TABSDiskDatabaseSettings settings;
    settings.FileName = path;
    settings.PageSize = 4096;
    db_ = std::make_unique<TABSDiskDatabaseData>(settings);
    db_->CreateDatabase();
    cursor_.SessionID = db_->ConnectSession();
    cursor_.TableName = "t";
    TABSFieldDefs fields;
    const struct {
      const char* name;
      TABSAdvancedFieldType type;
      int32_t size;
    } columns[] = {{"id", aftInteger, 0}, {"name", aftString, 40}, {"grp", aftInteger, 0}, {"value", aftInteger, 0}};
    for (const auto& c : columns) {
      TABSFieldDef& def = *fields.AddDef();
      def.Name = c.name;
      def.SetDataType(c.type, c.size);
    }
    TABSIndexDefs indexes;
    TABSIndexDef& pk = *indexes.AddDef();
    pk.Name = "pk";
    pk.Primary = pk.Unique = 1;
    pk.SetColumns({"id"}, {""}, {""});
    TABSIndexDef& grp = *indexes.AddDef();
    grp.Name = "bygrp";
    grp.SetColumns({"grp"}, {""}, {""});
    table_ = db_->GetTableData("t");
    table_->CreateTable(cursor_, fields, indexes, TABSConstraintDefs());
    table_->OpenTable(cursor_);
    cursor_.NewRecord();
  }
  ~OurTable() {
    table_->CloseTable(cursor_);
    db_->DisconnectSession(cursor_.SessionID);
  }

  void Insert() {
    cursor_.InTransaction = true;
    uint8_t* r = cursor_.CurrentRecordBuffer;
    const TABSFieldDefs& f = cursor_.FieldDefs;
    for (int32_t i = 1; i <= kRows; ++i) {
      std::memset(r, 0, static_cast<size_t>(cursor_.RecordBufferSize));
      const std::string name = RowName(i);
      const int32_t grp = i % kGroups;
      std::memcpy(r + f[0].BufferOffset, &i, 4);
      std::memcpy(r + f[1].BufferOffset, name.c_str(), name.size() + 1);
      std::memcpy(r + f[2].BufferOffset, &grp, 4);
      std::memcpy(r + f[3].BufferOffset, &i, 4);
      if (!table_->InsertRecord(cursor_)) std::abort();
    }
    db_->Commit(cursor_.SessionID, false);
    cursor_.InTransaction = false;
  }

  // Reads need no bracket of their own: the session reads committed pages.
  void BeginRead() {}
  void EndRead() {}

  // The record of an id through the primary index: one descent to the
  // first entry not less than the key.
  int32_t Lookup(int32_t id) {
    TABSBTreeRecordIndex& pk = table_->IndexManager().GetIndex(cursor_.IndexDefs[0].ObjectID);
    uint8_t* r = cursor_.CurrentRecordBuffer;
    const TABSFieldDefs& f = cursor_.FieldDefs;
    std::memcpy(r + f[0].BufferOffset, &id, 4);
    SetNullBit(r, 0, false);
    const TABSRecordKeyRef& layout = pk.KeyLayout();
    uint8_t key[16], found[16], ref[kRecordIDSize];
    layout.MakeKey(r, key);
    TABSSearchKey search;
    search.Key = key;
    TABSKeyPath path;
    if (!pk.Seek(cursor_.SessionID, search, TABSSeekMode::FirstNotLess, path)) return -1;
    pk.ReadEntry(cursor_.SessionID, path, found, ref);
    if (layout.CompareKeys(key, found) != 0) return -1;
    table_->RecordManager().ReadRecord(cursor_.SessionID, ReadRecordID(ref), r);
    int32_t value;
    std::memcpy(&value, r + f[3].BufferOffset, 4);
    return value;
  }

  int64_t Scan() {
    cursor_.UseIndex("");
    cursor_.SetBeforeFirst();
    int64_t sum = 0;
    const int32_t offset = cursor_.FieldDefs[3].BufferOffset;
    while (table_->GetRecord(cursor_, grmNext) == grOK) {
      int32_t value;
      std::memcpy(&value, cursor_.CurrentRecordBuffer + offset, 4);
      sum += value;
    }
    return sum;
  }

  int64_t Range(int32_t group) {
    TABSBTreeRecordIndex& index = table_->IndexManager().GetIndex(cursor_.IndexDefs[1].ObjectID);
    std::vector<uint8_t> key(static_cast<size_t>(cursor_.RecordBufferSize), 0);
    std::memcpy(key.data() + cursor_.FieldDefs[2].BufferOffset, &group, 4);
    key[0] = 0x0B;  // only grp holds a value
    TABSIndexBound bound;
    bound.Kind = 1;
    bound.RecordBuffer = key.data();
    TABSIndexScanState state;
    TABSRecordID rid;
    int64_t sum = 0;
    const int32_t offset = cursor_.FieldDefs[3].BufferOffset;
    bool restart = true;
    while (index.ScanNext(cursor_.SessionID, restart, state, rid, cursor_.CurrentRecordBuffer, &bound, &bound, true)) {
      restart = false;
      int32_t value;
      std::memcpy(&value, cursor_.CurrentRecordBuffer + offset, 4);
      sum += value;
    }
    return sum;
  }

 private:
  std::unique_ptr<TABSDiskDatabaseData> db_;
  TABSTableCursor cursor_;
  TABSTableData* table_ = nullptr;
};

// ---------------------------------------------------------------------------
// ref

class RefTable {
 public:
  explicit RefTable(const std::string& path) {
    std::filesystem::remove(path);
    sqlite3_open(path.c_str(), &db_);
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), grp INTEGER, value INTEGER)");
    Exec("CREATE INDEX bygrp ON t (grp)");
  }
  ~RefTable() {
    if (lookup_) sqlite3_finalize(lookup_);
    sqlite3_close(db_);
  }

  void Exec(const char* sql) { bench::SqliteExec(db_, sql); }

  void Insert() {
    bench::SqliteInsertSample(db_, 1, kRows, kGroups, [](int32_t i) { return i; }, RowName, [](int32_t i) { return i; });
  }

  // One read transaction around every iteration, so that SQLite takes its
  // file locks once, as ours takes none.
  void BeginRead() { Exec("BEGIN"); }
  void EndRead() { Exec("COMMIT"); }

  int32_t Lookup(int32_t id) {
    if (!lookup_) sqlite3_prepare_v2(db_, "SELECT value FROM t WHERE id = ?", -1, &lookup_, nullptr);
    sqlite3_bind_int(lookup_, 1, id);
    int32_t value = -1;
    if (sqlite3_step(lookup_) == SQLITE_ROW) value = sqlite3_column_int(lookup_, 0);
    sqlite3_reset(lookup_);
    return value;
  }

  int64_t Query(const char* sql, int32_t arg) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (arg >= 0) sqlite3_bind_int(stmt, 1, arg);
    int64_t sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) sum += sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return sum;
  }
  int64_t Scan() { return Query("SELECT value FROM t", -1); }
  // INDEXED BY keeps SQLite on the grp index like ours.
  int64_t Range(int32_t group) { return Query("SELECT value FROM t INDEXED BY bygrp WHERE grp = ?", group); }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
};

// One filled table per side for the reading cases.
template <class T>
T& Filled(const char* name) {
  struct Holder {
    std::string path;
    std::unique_ptr<T> table;
    ~Holder() {
      table.reset();
      std::filesystem::remove(path);
    }
  };
  static Holder holder{BenchPath(name), nullptr};
  if (!holder.table) {
    holder.table = std::make_unique<T>(holder.path);
    holder.table->Insert();
  }
  return *holder.table;
}

template <class T>
void BulkInsert(benchmark::State& state, const char* name) {
  const std::string path = BenchPath(name);
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<T>(path);
    state.ResumeTiming();
    table->Insert();
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  state.SetItemsProcessed(state.iterations() * kRows);
  std::filesystem::remove(path);
}
void BM_BulkInsert_ours(benchmark::State& state) { BulkInsert<OurTable>(state, "insert.abs"); }
void BM_BulkInsert_ref(benchmark::State& state) { BulkInsert<RefTable>(state, "insert.sqlite"); }
BENCHMARK(BM_BulkInsert_ours)->Name("BulkInsert/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BulkInsert_ref)->Name("BulkInsert/ref")->Unit(benchmark::kMillisecond)->Iterations(1);

template <class T>
void PointLookup(benchmark::State& state, const char* name) {
  T& table = Filled<T>(name);
  const std::vector<int32_t> ids = LookupIds();
  int64_t expected = 0;
  for (int32_t id : ids) expected += id;  // value = id in every row
  for (auto _ : state) {
    table.BeginRead();
    int64_t sum = 0;
    for (int32_t id : ids) sum += table.Lookup(id);
    table.EndRead();
    if (sum != expected) state.SkipWithError("lookups found other values");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
void BM_PointLookup_ours(benchmark::State& state) { PointLookup<OurTable>(state, "read.abs"); }
void BM_PointLookup_ref(benchmark::State& state) { PointLookup<RefTable>(state, "read.sqlite"); }
BENCHMARK(BM_PointLookup_ours)->Name("PointLookup/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointLookup_ref)->Name("PointLookup/ref")->Unit(benchmark::kMillisecond);

template <class T>
void FullScan(benchmark::State& state, const char* name) {
  T& table = Filled<T>(name);
  const int64_t expected = static_cast<int64_t>(kRows) * (kRows + 1) / 2;
  for (auto _ : state) {
    table.BeginRead();
    if (table.Scan() != expected) state.SkipWithError("the scan summed other values");
    table.EndRead();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
void BM_FullScan_ours(benchmark::State& state) { FullScan<OurTable>(state, "read.abs"); }
void BM_FullScan_ref(benchmark::State& state) { FullScan<RefTable>(state, "read.sqlite"); }
BENCHMARK(BM_FullScan_ours)->Name("FullScan/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScan_ref)->Name("FullScan/ref")->Unit(benchmark::kMillisecond);

template <class T>
void IndexRange(benchmark::State& state, const char* name) {
  T& table = Filled<T>(name);
  int64_t expected = 0;
  for (int32_t i = kRangeGroup; i <= kRows; i += kGroups) expected += i;
  for (auto _ : state) {
    table.BeginRead();
    if (table.Range(kRangeGroup) != expected) state.SkipWithError("the range summed other values");
    table.EndRead();
  }
  state.SetItemsProcessed(state.iterations() * (kRows / kGroups));
}
void BM_IndexRange_ours(benchmark::State& state) { IndexRange<OurTable>(state, "read.abs"); }
void BM_IndexRange_ref(benchmark::State& state) { IndexRange<RefTable>(state, "read.sqlite"); }
BENCHMARK(BM_IndexRange_ours)->Name("IndexRange/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexRange_ref)->Name("IndexRange/ref")->Unit(benchmark::kMillisecond);

}  // namespace
