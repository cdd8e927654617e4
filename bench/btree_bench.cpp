// B-tree index insertion and range reading against SQLite's own B-tree: a
// WITHOUT ROWID table keyed by (grp, id) is one B-tree of the same entries
// as our non-unique index on an INTEGER column (key, record identifier).
// Same data both sides: 100 000 entries, grp random in [0, 50), one
// transaction (ours: one session, committed at the end). BTreeLookup finds
// 10 000 random keys of a unique index on id (SQLite: its primary key); the
// reading side of SQLite runs in one transaction a repetition.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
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

// 0 .. kEntries - 1 in random order.
std::vector<int32_t> ShuffledIds(std::mt19937& rng) {
  std::vector<int32_t> ids(kEntries);
  for (int32_t i = 0; i < kEntries; ++i) ids[static_cast<size_t>(i)] = i;
  std::shuffle(ids.begin(), ids.end(), rng);
  return ids;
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
  // Record i has grp groups[i] and id i, or (byId) id ids[i].
  void Fill(TABSBTreeRecordIndex& index, const std::vector<int32_t>& values, bool byId = false) {
    for (int32_t i = 0; i < kEntries; ++i) {
      const int32_t v = values[static_cast<size_t>(i)];
      std::vector<uint8_t> r = byId ? Record(v, 0) : Record(i, v);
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

sqlite3* OpenRef(const std::string& path,
                 const char* create = "CREATE TABLE ix(grp INTEGER, id INTEGER, PRIMARY KEY(grp, id)) WITHOUT ROWID") {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, create, nullptr, nullptr, nullptr);
  return db;
}

// Row i is (values[i], i), in one transaction.
void FillRef(sqlite3* db, const std::vector<int32_t>& values) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO ix VALUES (?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < kEntries; ++i) {
    sqlite3_bind_int(insert, 1, values[static_cast<size_t>(i)]);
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
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
      ++rows;
    }
    sqlite3_reset(select);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  sqlite3_finalize(select);
  sqlite3_close(db);
  std::remove(path.c_str());
}
BENCHMARK(RangeRef)->Name("BTreeRange/ref")->Unit(benchmark::kMicrosecond);

// A unique index on id: (id) -> record identifier.
void LookupOurs(benchmark::State& state) {
  const std::string path = BenchFile("lookup-ours");
  {
    OurTree tree(path);
    tree.def.Columns[0].FieldName = "id";
    tree.def.Unique = 1;
    TABSBTreeRecordIndex index(&tree.pm, &tree.fields, &tree.def, &tree.reader);
    index.CreateIndex(0, false);
    std::mt19937 rng(7);
    tree.Fill(index, ShuffledIds(rng), true);
    tree.pm.Commit(0);
    std::vector<uint8_t> key = tree.Record(0, 0);
    TABSIndexBound bound{sckEqual, key.data(), 1};
    auto scan = index.CreateScanState();
    int64_t found = 0;
    for (auto _ : state) {
      for (int n = 0; n < 10000; ++n) {
        const int32_t id = static_cast<int32_t>(rng() % kEntries);
        std::memcpy(key.data() + tree.fields[0].BufferOffset, &id, 4);
        TABSRecordID rid;
        found += index.ScanNext(0, true, *scan, rid, nullptr, &bound, &bound, true) ? 1 : 0;
      }
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  }
  std::remove(path.c_str());
}
BENCHMARK(LookupOurs)->Name("BTreeLookup/ours")->Unit(benchmark::kMillisecond);

void LookupRef(benchmark::State& state) {
  const std::string path = BenchFile("lookup-ref");
  sqlite3* db = OpenRef(path, "CREATE TABLE ix(id INTEGER PRIMARY KEY, page INTEGER) WITHOUT ROWID");
  std::mt19937 rng(7);
  FillRef(db, ShuffledIds(rng));
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT page FROM ix WHERE id = ?", -1, &select, nullptr);
  int64_t found = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int n = 0; n < 10000; ++n) {
      sqlite3_bind_int(select, 1, static_cast<int>(rng() % kEntries));
      found += sqlite3_step(select) == SQLITE_ROW ? 1 : 0;
      sqlite3_reset(select);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  sqlite3_finalize(select);
  sqlite3_close(db);
  std::remove(path.c_str());
}
BENCHMARK(LookupRef)->Name("BTreeLookup/ref")->Unit(benchmark::kMillisecond);

}  // namespace
