// B-tree index insertion and range reading against SQLite's own B-tree: a
// WITHOUT ROWID table keyed by (grp, id) is one B-tree of the same entries
// as our non-unique index on an INTEGER column (key, record identifier).
// Same data both sides: 100 000 entries, grp random in [0, 50), one
// transaction (ours: one session, committed at the end).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "storage/ABSBTreeRecordIndex.h"
#include "storage/ABSDiskPageManager.h"
#include "values/ABSExprNodes.h"
#include "values/ABSRecordLayout.h"

namespace {

using namespace tarvelon;

constexpr int kEntries = 100000;
constexpr int kGroups = 50;

std::string BenchFile(const char* what) {
  return "/tmp/tarvelon-btree-bench-" + std::string(what) + "-" + std::to_string(::getpid());
}

std::vector<int32_t> Groups() {
  std::mt19937 rng(42);
  std::vector<int32_t> groups(kEntries);
  for (int32_t& g : groups) g = static_cast<int32_t>(rng() % kGroups);
  return groups;
}

// Records hold only (id INTEGER, grp INTEGER); the index never reads them.
class NoRecords final : public TABSIndexRecordReader {
 public:
  bool ReadRecord(int32_t, const TABSRecordID&, uint8_t*) override { return false; }
  void ForEachRecord(int32_t, const std::function<void(const TABSRecordID&, const uint8_t*)>&) override {}
};

struct OurTree {
  explicit OurTree(const std::string& path) {
    pm.CreateDatabase(path, {}, 4096, 8);
    for (const char* name : {"id", "grp"}) {
      TABSFieldDef* f = fields.AddDef();
      f->Name = name;
      f->SetDataType(aftInteger);
    }
    fields.ComputeLayout();
    def.Name = "grp";
    def.ObjectID = 1;
    TABSIndexColumn column;
    column.FieldName = "grp";
    def.Columns.push_back(column);
  }
  ~OurTree() {
    pm.Rollback(0);
    pm.FreeAllPages();
    pm.CloseDatabase();
  }
  std::vector<uint8_t> Record(int32_t id, int32_t grp) const {
    std::vector<uint8_t> r(static_cast<size_t>(fields.RecordBufferSize()), 0);
    std::memcpy(r.data() + fields[0].BufferOffset, &id, 4);
    std::memcpy(r.data() + fields[1].BufferOffset, &grp, 4);
    return r;
  }
  void Fill(TABSBTreeRecordIndex& index, const std::vector<int32_t>& groups) {
    std::vector<uint8_t> r = Record(0, 0);
    for (int32_t i = 0; i < kEntries; ++i) {
      std::memcpy(r.data() + fields[0].BufferOffset, &i, 4);
      std::memcpy(r.data() + fields[1].BufferOffset, &groups[static_cast<size_t>(i)], 4);
      index.InsertRecord(0, {1 + i / 100, static_cast<uint16_t>(i % 100)}, r.data());
    }
  }

  TABSDiskPageManager pm;
  TABSFieldDefs fields;
  TABSIndexDef def;
  NoRecords reader;
};

void InsertOurs(benchmark::State& state) {
  const std::vector<int32_t> groups = Groups();
  const std::string path = BenchFile("ours");
  for (auto _ : state) {
    OurTree tree(path);
    TABSBTreeRecordIndex index(&tree.pm, &tree.fields, &tree.def, &tree.reader);
    index.CreateIndex(0, false);
    tree.Fill(index, groups);
    tree.pm.Commit(0);
  }
  std::remove(path.c_str());
}
BENCHMARK(InsertOurs)->Name("BTreeInsert/ours")->Unit(benchmark::kMillisecond);

sqlite3* OpenRef(const std::string& path) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE ix(grp INTEGER, id INTEGER, PRIMARY KEY(grp, id)) WITHOUT ROWID", nullptr,
               nullptr, nullptr);
  return db;
}

void FillRef(sqlite3* db, const std::vector<int32_t>& groups) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO ix VALUES (?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < kEntries; ++i) {
    sqlite3_bind_int(insert, 1, groups[static_cast<size_t>(i)]);
    sqlite3_bind_int(insert, 2, i);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void InsertRef(benchmark::State& state) {
  const std::vector<int32_t> groups = Groups();
  const std::string path = BenchFile("ref");
  for (auto _ : state) {
    sqlite3* db = OpenRef(path);
    FillRef(db, groups);
    sqlite3_close(db);
  }
  std::remove(path.c_str());
}
BENCHMARK(InsertRef)->Name("BTreeInsert/ref")->Unit(benchmark::kMillisecond);

// All entries of one group (about 2 000) in key order.
void RangeOurs(benchmark::State& state) {
  const std::vector<int32_t> groups = Groups();
  const std::string path = BenchFile("range-ours");
  {
    OurTree tree(path);
    TABSBTreeRecordIndex index(&tree.pm, &tree.fields, &tree.def, &tree.reader);
    index.CreateIndex(0, false);
    tree.Fill(index, groups);
    tree.pm.Commit(0);
    std::vector<uint8_t> key = tree.Record(0, 17);
    TABSIndexBound bound{sckEqual, key.data(), 1};
    auto scan = index.CreateScanState();
    int64_t rows = 0;
    for (auto _ : state) {
      TABSRecordID id;
      bool restart = true;
      while (index.ScanNext(0, restart, *scan, id, nullptr, &bound, &bound, true)) {
        restart = false;
        ++rows;
      }
      benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  }
  std::remove(path.c_str());
}
BENCHMARK(RangeOurs)->Name("BTreeRange/ours")->Unit(benchmark::kMicrosecond);

void RangeRef(benchmark::State& state) {
  const std::vector<int32_t> groups = Groups();
  const std::string path = BenchFile("range-ref");
  sqlite3* db = OpenRef(path);
  FillRef(db, groups);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM ix WHERE grp = 17 ORDER BY grp, id", -1, &select, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
      ++rows;
    }
    sqlite3_reset(select);
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  sqlite3_finalize(select);
  sqlite3_close(db);
  std::remove(path.c_str());
}
BENCHMARK(RangeRef)->Name("BTreeRange/ref")->Unit(benchmark::kMicrosecond);

}  // namespace
