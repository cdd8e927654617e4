// The table component against SQLite on a table of the program's size: t
// (ID INTEGER, NAME STRING(40), VAL INTEGER), 2 000 rows.
//
//   DataSetScan  open the table component, read VAL of every row front to
//                back, close (SQLite: a prepared SELECT stepped through)
//   DataSetPost  edit one row's VAL and post it, every row in turn
//                (SQLite: a prepared UPDATE by rowid, autocommit,
//                synchronous off as the engine does not flush a post)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "components/ABSDataSet.h"
#include "components/ABSDatabase.h"

namespace {

using namespace tarvelon;

constexpr int32_t kRows = 2000;

std::string BenchPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          ("tarvelon-components-bench-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

class OurDatabase {
 public:
  OurDatabase() : path_(BenchPath("ours.abs")) {
    std::filesystem::remove(path_);
    db_.SetDatabaseName("bench_components");
    db_.SetDatabaseFileName(path_);
    db_.Exclusive = true;
    db_.CreateDatabase();
    TABSTable t;
    Bind(t);
    t.StoredFieldDefs = {{"ID", ftInteger, 0, false}, {"NAME", ftString, 40, false}, {"VAL", ftInteger, 0, false}};
    t.CreateTable();
    db_.Open();
    db_.StartTransaction();
    t.Open();
    for (int32_t i = 1; i <= kRows; ++i) {
      t.Append();
      t.FieldByName("ID").SetAsInteger(i);
      t.FieldByName("NAME").SetAsString("name of row " + std::to_string(i));
      t.FieldByName("VAL").SetAsInteger(i % 1000);
      t.Post();
    }
    t.Close();
    db_.Commit();
  }
  ~OurDatabase() {
    db_.Close();
    std::filesystem::remove(path_);
  }
  static void Bind(TABSTable& t) {
    t.SetDatabaseName("bench_components");
    t.SetTableName("t");
  }

 private:
  std::string path_;
  TABSDatabase db_;
};

class RefDatabase {
 public:
  RefDatabase() : path_(BenchPath("ref.sqlite")) {
    std::filesystem::remove(path_);
    sqlite3_open(path_.c_str(), &db_);
    sqlite3_exec(db_, "PRAGMA synchronous=OFF; CREATE TABLE t (ID INTEGER, NAME VARCHAR(40), VAL INTEGER);", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int32_t i = 1; i <= kRows; ++i) {
      const std::string name = "name of row " + std::to_string(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, i % 1000);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~RefDatabase() {
    sqlite3_close(db_);
    std::filesystem::remove(path_);
  }
  sqlite3* db() const { return db_; }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

void DataSetScanOurs(benchmark::State& state) {
  OurDatabase db;
  for (auto _ : state) {
    TABSTable t;
    OurDatabase::Bind(t);
    t.Open();
    int64_t sum = 0;
    while (!t.Eof()) {
      sum += t.FieldByName("VAL").AsInteger();
      t.Next();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void DataSetScanRef(benchmark::State& state) {
  RefDatabase db;
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db.db(), "SELECT VAL FROM t", -1, &select, nullptr);
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int(select, 0);
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void DataSetPostOurs(benchmark::State& state) {
  OurDatabase db;
  TABSTable t;
  OurDatabase::Bind(t);
  t.Open();
  int32_t value = 0;
  for (auto _ : state) {
    if (t.Eof()) t.First();
    t.Edit();
    t.FieldByName("VAL").SetAsInteger(++value);
    t.Post();
    t.Next();
  }
  state.SetItemsProcessed(state.iterations());
}

void DataSetPostRef(benchmark::State& state) {
  RefDatabase db;
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db.db(), "UPDATE t SET VAL = ? WHERE rowid = ?", -1, &update, nullptr);
  int32_t value = 0, row = 0;
  for (auto _ : state) {
    row = row % kRows + 1;
    sqlite3_bind_int(update, 1, ++value);
    sqlite3_bind_int(update, 2, row);
    sqlite3_step(update);
    sqlite3_reset(update);
  }
  sqlite3_finalize(update);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(DataSetScanOurs)->Name("DataSetScan/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(DataSetScanRef)->Name("DataSetScan/ref")->Unit(benchmark::kMillisecond);
BENCHMARK(DataSetPostOurs)->Name("DataSetPost/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(DataSetPostRef)->Name("DataSetPost/ref")->Unit(benchmark::kMicrosecond);

}  // namespace
