// Reading through the local cursor against SQLite on the table of the table
// benchmarks: t (id INTEGER primary key, name VARCHAR(40) unique, grp
// INTEGER indexed, value INTEGER), 200 000 rows, grp = i mod 100.
//
//   FilteredScan  the rows of "grp = 7 AND value > 500" (a cursor filter
//                 over the grp index; the same SELECT in SQLite)
//   Locate        10 000 Locate calls on name through its unique index
//                 (SQLite: a prepared lookup)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SqliteSample.h"
#include "components/ABSLocalCursor.h"
#include "components/ABSLocalSession.h"
#include "values/ABSVariant.h"

namespace {

using namespace tarvelon;

constexpr int32_t kRows = 200000;
constexpr int32_t kGroups = 100;
constexpr int32_t kLocates = 10000;
// VALUE is a reserved word: the column is named in brackets.
constexpr const char* kFilter = "grp = 7 AND [value] > 500";

std::string BenchPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          ("tarvelon-cursor-bench-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

std::string RowName(int32_t i) { return "name of row " + std::to_string(i); }

std::vector<std::string> LocateNames() {
  std::mt19937 random(11);
  std::uniform_int_distribution<int32_t> id(1, kRows);
  std::vector<std::string> names(kLocates);
  for (std::string& n : names) n = RowName(id(random));
  return names;
}

class OurTable {
 public:
  explicit OurTable(const std::string& path) : path_(path) {
    std::filesystem::remove(path);
    session_.DatabaseName = "bench";
    session_.DatabaseFileName = path;
    session_.CreateDatabase();
    session_.SetConnected(true);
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
    auto index = [&](const char* name, const char* column, bool unique, bool primary) {
      TABSIndexDef& def = *indexes.AddDef();
      def.Name = name;
      def.Unique = unique || primary;
      def.Primary = primary;
      def.SetColumns({column}, {""}, {""});
    };
    index("pk", "id", true, true);
    index("byname", "name", true, false);
    index("bygrp", "grp", false, false);
    TABSConstraintDefs constraints;
    cursor_ = std::make_unique<TABSLocalCursor>(session_, "t");
    cursor_->CreateTable(fields, indexes, constraints);
    cursor_->OpenTable();
    cursor_->BeginBatch();
    TABSVariant number(bftInteger), text(bftString);
    for (int32_t i = 1; i <= kRows; ++i) {
      cursor_->InitRecord(cursor_->CurrentRecordBuffer, false);
      number.SetInteger(i);
      cursor_->SetFieldValue(number, 0);
      text.SetString(RowName(i));
      cursor_->SetFieldValue(text, 1);
      number.SetInteger(i % kGroups);
      cursor_->SetFieldValue(number, 2);
      number.SetInteger(i);
      cursor_->SetFieldValue(number, 3);
      if (cursor_->Post(true) != 0) {
        std::fprintf(stderr, "insert: %s\n", cursor_->LastMessage.c_str());
        std::abort();
      }
    }
    cursor_->EndBatch();
  }
  ~OurTable() {
    cursor_.reset();
    session_.SetConnected(false);
    std::filesystem::remove(path_);
  }

  int64_t FilteredScan() {
    cursor_->SetFilter(kFilter, false, false);
    cursor_->First();
    int64_t sum = 0;
    TABSVariant v;
    while (cursor_->GetRecord(grmNext) == grOK) {
      cursor_->GetFieldValue(v, 3);
      sum += v.GetInteger();
    }
    cursor_->ClearFilter();
    return sum;
  }

  int64_t Locate(const std::vector<std::string>& names) {
    int64_t sum = 0;
    std::vector<TABSVariant> key(1, TABSVariant(bftString));
    TABSVariant v;
    for (const std::string& name : names) {
      key[0].SetString(name);
      if (!cursor_->Locate("name", key, false, false)) std::abort();
      cursor_->GetFieldValue(v, 3);
      sum += v.GetInteger();
    }
    return sum;
  }

 private:
  std::string path_;
  TABSLocalSession session_;
  std::unique_ptr<TABSLocalCursor> cursor_;
};

class RefTable {
 public:
  explicit RefTable(const std::string& path) : path_(path) {
    std::filesystem::remove(path);
    sqlite3_open(path.c_str(), &db_);
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40) UNIQUE, grp INTEGER, value INTEGER)");
    Exec("CREATE INDEX bygrp ON t (grp)");
    bench::SqliteInsertSample(db_, 1, kRows, kGroups, [](int32_t i) { return i; }, RowName, [](int32_t i) { return i; });
  }
  ~RefTable() {
    sqlite3_close(db_);
    std::filesystem::remove(path_);
  }

  int64_t FilteredScan() {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "SELECT value FROM t WHERE grp = 7 AND value > 500", -1, &stmt, nullptr);
    int64_t sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) sum += sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return sum;
  }

  int64_t Locate(const std::vector<std::string>& names) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "SELECT value FROM t WHERE name = ?", -1, &stmt, nullptr);
    int64_t sum = 0;
    for (const std::string& name : names) {
      sqlite3_bind_text(stmt, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
      if (sqlite3_step(stmt) != SQLITE_ROW) std::abort();
      sum += sqlite3_column_int(stmt, 0);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    return sum;
  }

 private:
  void Exec(const char* sql) { bench::SqliteExec(db_, sql); }
  std::string path_;
  sqlite3* db_ = nullptr;
};

template <class T>
T& Filled(const char* name) {
  static std::unique_ptr<T> table = std::make_unique<T>(BenchPath(name));
  return *table;
}

template <class T>
void FilteredScan(benchmark::State& state, const char* name) {
  T& table = Filled<T>(name);
  int64_t sum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sum = table.FilteredScan());
  state.counters["value_sum"] = static_cast<double>(sum);  // the same on both sides
  state.SetItemsProcessed(state.iterations() * (kRows / kGroups));
}
void BM_FilteredScan_ours(benchmark::State& state) { FilteredScan<OurTable>(state, "cursor.abs"); }
void BM_FilteredScan_ref(benchmark::State& state) { FilteredScan<RefTable>(state, "cursor.sqlite"); }
BENCHMARK(BM_FilteredScan_ours)->Name("FilteredScan/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilteredScan_ref)->Name("FilteredScan/ref")->Unit(benchmark::kMillisecond);

template <class T>
void Locate(benchmark::State& state, const char* name) {
  T& table = Filled<T>(name);
  const std::vector<std::string> names = LocateNames();
  int64_t sum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sum = table.Locate(names));
  state.counters["value_sum"] = static_cast<double>(sum);  // the same on both sides
  state.SetItemsProcessed(state.iterations() * kLocates);
}
void BM_Locate_ours(benchmark::State& state) { Locate<OurTable>(state, "cursor.abs"); }
void BM_Locate_ref(benchmark::State& state) { Locate<RefTable>(state, "cursor.sqlite"); }
BENCHMARK(BM_Locate_ours)->Name("Locate/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Locate_ref)->Name("Locate/ref")->Unit(benchmark::kMillisecond);

}  // namespace
