// SQL statements through the SQL processor against the same statements
// through SQLite's prepared statements, on the same data: t (id INTEGER
// primary key, name VARCHAR(40), grp INTEGER, val INTEGER) of 200 000
// rows (grp = i mod 100) with an index on grp; s (id, label) of 200 rows;
// and, for the control rule, p (one protocol row) and k (20 candidates).
//
//   ScanAggregate   SUM, COUNT, AVG over a filter of t
//   GroupBy         SUM by grp (100 groups)
//   Join            t joined with s on a key (200 000 x 200)
//   JoinSpilled     the same, s joined from a temporary table in chunks
//   OrderByTop      TOP 100 of t by a column without index
//   ControlRule     a CASE over p with a scalar subquery over k
//   Intersect       INTERSECT of two 120 000-row selections of t (40 000 rows);
//                   IntersectSpilled the same with 10 000 rows a side in
//                   memory, the rest sorted in runs of temporary tables
//   InSubquery      t filtered by IN over a subquery of s (200 rows);
//                   InSubquerySpilled the same with 64 of its rows in
//                   memory, the rest read from a temporary table
//   InsertValues    200 000 INSERT ... VALUES (:a, :b, :c) in one transaction
//   UpdateWhere     UPDATE ... SET val = val + 1 WHERE grp = :g, 100 groups
//   AutocommitPost  1 000 single-row UPDATEs, each its own commit
//
// Both sides read every row of every result.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SqliteSample.h"
#include "components/ABSLocalSQLProcessor.h"
#include "components/ABSLocalSession.h"
#include "sql/ABSRelationalOperators.h"
#include "sql/ABSSQLExecutor.h"

namespace {

using namespace tarvelon;

constexpr int32_t kRows = 200000;
constexpr int32_t kGroups = 100;

std::string BenchPath(const char* name) {
  return (std::filesystem::temp_directory_path() / ("tarvelon-query-bench-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

const char* const kScan = "SELECT SUM(val), COUNT(*), AVG(val) FROM t WHERE val > 1000 AND grp <> 7";
const char* const kGroupBy = "SELECT grp, SUM(val) FROM t GROUP BY grp";
const char* const kJoin = "SELECT t.id, s.label FROM t, s WHERE t.grp = s.id";
const char* const kOrderByTop = "SELECT TOP 100 id, val FROM t ORDER BY name";
const char* const kOrderByTopRef = "SELECT id, val FROM t ORDER BY name LIMIT 100";
const char* const kIntersect =
    "SELECT grp, val FROM t WHERE val < 120000 INTERSECT SELECT grp, val FROM t WHERE val >= 80000";
const char* const kInSubquery = "SELECT id FROM t WHERE grp IN (SELECT id FROM s WHERE label IS NOT NULL)";
const char* const kControlRule =
    "SELECT CASE WHEN a - (b + COALESCE((SELECT SUM(v) FROM k), 0)) = 0 THEN 0 ELSE 1 END FROM p WHERE id = 1";

// ---------------------------------------------------------------------------
// ours

class Ours {
 public:
  Ours(bool fill, const char* file) : path_(BenchPath(file)) {
    std::filesystem::remove(path_);
    session_.DatabaseName = std::string("querybench-") + file;
    session_.DatabaseFileName = path_;
    session_.Password.Password = "bench";
    session_.CreateDatabase();
    session_.SetConnected(true);
    processor_ = std::make_unique<TABSLocalSQLProcessor>(session_);
    processor_->SetKeepTablesOpen(true);
    Run("CREATE TABLE t (id INTEGER NOT NULL, name VARCHAR(40), grp INTEGER, val INTEGER, PRIMARY KEY (id))");
    Run("CREATE INDEX bygrp ON t (grp)");
    Run("CREATE TABLE s (id INTEGER, label VARCHAR(20))");
    Run("CREATE TABLE p (id INTEGER, a INTEGER, b INTEGER)");
    Run("CREATE TABLE k (id INTEGER, v INTEGER)");
    Run("INSERT INTO p VALUES (1, 500, 290)");
    for (int i = 0; i < 20; ++i) Run("INSERT INTO k VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")");
    session_.StartTransaction();
    for (int i = 0; i < 200; ++i)
      Run("INSERT INTO s VALUES (" + std::to_string(i) + ", 'label " + std::to_string(i) + "')");
    session_.Commit(false);
    if (fill) InsertRows();
  }
  ~Ours() {
    processor_.reset();
    session_.SetConnected(false);
    std::filesystem::remove(path_);
  }
  void InsertRows() {
    session_.StartTransaction();
    processor_->SetSQL("INSERT INTO t VALUES (:a, :b, :c, :d)");
    // The parameters are made once and given new values for every row, as
    // SQLite's side binds new values to its prepared statement.
    auto& params = processor_->Params();
    params.Clear();
    TABSSQLParam* a = params.AddParam();
    a->Name = "a";
    TABSSQLParam* b = params.AddParam();
    b->Name = "b";
    TABSSQLParam* c = params.AddParam();
    c->Name = "c";
    TABSSQLParam* d = params.AddParam();
    d->Name = "d";
    for (int32_t i = 0; i < kRows; ++i) {
      a->SetInteger(i + 1);
      b->SetString("name of row " + std::to_string((i * 7919) % kRows));
      c->SetInteger(i % kGroups);
      d->SetInteger(i);
      processor_->ExecSQL();
    }
    session_.Commit(false);
  }
  TABSCursor* Run(const std::string& sql) { return processor_->ExecSQL(sql); }
  // Runs a query and reads every value of every row.
  int64_t Query(const std::string& sql) {
    TABSCursor* cursor = Run(sql);
    const size_t columns = processor_->ResultColumns().size();
    int64_t n = 0;
    TABSVariant cell;
    cursor->First();
    while (cursor->GetRecord(grmNext) == grOK) {
      for (size_t i = 0; i < columns; ++i) processor_->ResultValue(static_cast<int32_t>(i), cell);
      ++n;
    }
    return n;
  }
  TABSLocalSQLProcessor& Processor() { return *processor_; }
  TABSLocalSession& Session() { return session_; }

 private:
  std::string path_;
  TABSLocalSession session_;
  std::unique_ptr<TABSLocalSQLProcessor> processor_;
};

// The filled databases live until the process ends (the engine's process
// databases must outlive them); their files are removed at exit.
std::vector<std::string>& Leftovers() {
  static auto* paths = new std::vector<std::string>;
  return *paths;
}
void RemoveLeftovers() {
  for (const auto& p : Leftovers()) std::filesystem::remove(p);
}

Ours& OursFilled() {
  static Ours* ours = [] {
    std::atexit(RemoveLeftovers);
    Leftovers().push_back(BenchPath("ours.abs"));
    return new Ours(true, "ours.abs");
  }();
  return *ours;
}

// ---------------------------------------------------------------------------
// ref

class Ref {
 public:
  Ref(bool fill, const char* file) : path_(BenchPath(file)) {
    std::filesystem::remove(path_);
    sqlite3_open(path_.c_str(), &db_);
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), grp INTEGER, val INTEGER)");
    Exec("CREATE INDEX bygrp ON t (grp)");
    Exec("CREATE TABLE s (id INTEGER, label VARCHAR(20))");
    Exec("CREATE TABLE p (id INTEGER, a INTEGER, b INTEGER)");
    Exec("CREATE TABLE k (id INTEGER, v INTEGER)");
    Exec("INSERT INTO p VALUES (1, 500, 290)");
    for (int i = 0; i < 20; ++i) Exec("INSERT INTO k VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")");
    Exec("BEGIN");
    for (int i = 0; i < 200; ++i)
      Exec("INSERT INTO s VALUES (" + std::to_string(i) + ", 'label " + std::to_string(i) + "')");
    Exec("COMMIT");
    if (fill) InsertRows();
  }
  ~Ref() {
    sqlite3_close(db_);
    std::filesystem::remove(path_);
  }
  void Exec(const std::string& sql) { bench::SqliteExec(db_, sql); }
  void InsertRows() {
    bench::SqliteInsertSample(
        db_, 0, kRows, kGroups, [](int32_t i) { return i + 1; },
        [](int32_t i) { return "name of row " + std::to_string((i * 7919) % kRows); }, [](int32_t i) { return i; });
  }
  int64_t Query(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    int64_t n = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) benchmark::DoNotOptimize(sqlite3_column_text(stmt, i));
      ++n;
    }
    sqlite3_finalize(stmt);
    return n;
  }
  sqlite3* Db() { return db_; }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

Ref& RefFilled() {
  static Ref* ref = [] {
    Leftovers().push_back(BenchPath("ref.db"));
    return new Ref(true, "ref.db");
  }();
  return *ref;
}

void QueryOurs(benchmark::State& state, const char* sql) {
  Ours& ours = OursFilled();
  for (auto _ : state) benchmark::DoNotOptimize(ours.Query(sql));
}
void QueryRef(benchmark::State& state, const char* sql) {
  Ref& ref = RefFilled();
  for (auto _ : state) benchmark::DoNotOptimize(ref.Query(sql));
}

BENCHMARK_CAPTURE(QueryOurs, ScanAggregate, kScan)->Name("ScanAggregate/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryRef, ScanAggregate, kScan)->Name("ScanAggregate/ref")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryOurs, GroupBy, kGroupBy)->Name("GroupBy/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryRef, GroupBy, kGroupBy)->Name("GroupBy/ref")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryOurs, Join, kJoin)->Name("Join/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryRef, Join, kJoin)->Name("Join/ref")->Unit(benchmark::kMillisecond);
// The same join with the held side (s, 200 rows) over a join memory limit
// of 64 rows: it is joined from a temporary table in four chunks, t read
// once for each. The reference is the same query through SQLite.
void QueryOursSpilledJoin(benchmark::State& state) {
  Ours& ours = OursFilled();
  const int64_t saved = SetJoinMemoryRowLimit(64);
  const int64_t before = JoinSpillCount();
  for (auto _ : state) benchmark::DoNotOptimize(ours.Query(kJoin));
  if (JoinSpillCount() == before) state.SkipWithError("the join did not spill");
  SetJoinMemoryRowLimit(saved);
}
BENCHMARK(QueryOursSpilledJoin)->Name("JoinSpilled/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryRef, JoinSpilled, kJoin)->Name("JoinSpilled/ref")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryOurs, OrderByTop, kOrderByTop)->Name("OrderByTop/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryRef, OrderByTop, kOrderByTopRef)->Name("OrderByTop/ref")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryOurs, ControlRule, kControlRule)->Name("ControlRule/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(QueryRef, ControlRule, kControlRule)->Name("ControlRule/ref")->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(QueryOurs, InSubquery, kInSubquery)->Name("InSubquery/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryRef, InSubquery, kInSubquery)->Name("InSubquery/ref")->Unit(benchmark::kMillisecond);
void BM_InSubquerySpilled_ours(benchmark::State& state) {
  Ours& ours = OursFilled();
  TABSSQLExecutor::SetSubqueryMemoryRows(64);
  const int64_t before = TABSSQLExecutor::SubquerySpillCount();
  for (auto _ : state) benchmark::DoNotOptimize(ours.Query(kInSubquery));
  if (TABSSQLExecutor::SubquerySpillCount() == before) state.SkipWithError("the subquery did not spill");
  TABSSQLExecutor::SetSubqueryMemoryRows(0);
}
BENCHMARK(BM_InSubquerySpilled_ours)->Name("InSubquerySpilled/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryRef, InSubquerySpilled, kInSubquery)->Name("InSubquerySpilled/ref")->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(QueryOurs, Intersect, kIntersect)->Name("Intersect/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryRef, Intersect, kIntersect)->Name("Intersect/ref")->Unit(benchmark::kMillisecond);
void BM_IntersectSpilled_ours(benchmark::State& state) {
  Ours& ours = OursFilled();
  TABSSQLExecutor::SetSetOperationMemoryRows(10000);
  for (auto _ : state) benchmark::DoNotOptimize(ours.Query(kIntersect));
  TABSSQLExecutor::SetSetOperationMemoryRows(0);
}
BENCHMARK(BM_IntersectSpilled_ours)->Name("IntersectSpilled/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryRef, IntersectSpilled, kIntersect)->Name("IntersectSpilled/ref")->Unit(benchmark::kMillisecond);

void BM_InsertValues_ours(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto ours = std::make_unique<Ours>(false, "insert.abs");
    state.ResumeTiming();
    ours->InsertRows();
    state.PauseTiming();
    ours.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}
BENCHMARK(BM_InsertValues_ours)->Name("InsertValues/ours")->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InsertValues_ref(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto ref = std::make_unique<Ref>(false, "insert.db");
    state.ResumeTiming();
    ref->InsertRows();
    state.PauseTiming();
    ref.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}
BENCHMARK(BM_InsertValues_ref)->Name("InsertValues/ref")->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UpdateWhere_ours(benchmark::State& state) {
  Ours& ours = OursFilled();
  auto& p = ours.Processor();
  for (auto _ : state) {
    for (int g = 0; g < kGroups; ++g) {
      p.Params().Clear();
      TABSSQLParam* param = p.Params().AddParam();
      param->Name = "g";
      param->SetInteger(g);
      p.ExecSQL("UPDATE t SET val = val + 1 WHERE grp = :g");
    }
  }
}
BENCHMARK(BM_UpdateWhere_ours)->Name("UpdateWhere/ours")->Unit(benchmark::kMillisecond);

void BM_UpdateWhere_ref(benchmark::State& state) {
  Ref& ref = RefFilled();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(ref.Db(), "UPDATE t SET val = val + 1 WHERE grp = ?", -1, &stmt, nullptr);
  for (auto _ : state) {
    for (int g = 0; g < kGroups; ++g) {
      sqlite3_bind_int(stmt, 1, g);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
  }
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_UpdateWhere_ref)->Name("UpdateWhere/ref")->Unit(benchmark::kMillisecond);

void BM_AutocommitPost_ours(benchmark::State& state) {
  Ours& ours = OursFilled();
  auto& p = ours.Processor();
  for (auto _ : state) {
    for (int i = 1; i <= 1000; ++i) {
      p.Params().Clear();
      TABSSQLParam* param = p.Params().AddParam();
      param->Name = "id";
      param->SetInteger(i);
      p.ExecSQL("UPDATE t SET val = val + 1 WHERE id = :id");
    }
  }
}
BENCHMARK(BM_AutocommitPost_ours)->Name("AutocommitPost/ours")->Unit(benchmark::kMillisecond);

void BM_AutocommitPost_ref(benchmark::State& state) {
  Ref& ref = RefFilled();
  ref.Exec("PRAGMA synchronous = FULL");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(ref.Db(), "UPDATE t SET val = val + 1 WHERE id = ?", -1, &stmt, nullptr);
  for (auto _ : state) {
    for (int i = 1; i <= 1000; ++i) {
      sqlite3_bind_int(stmt, 1, i);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
  }
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_AutocommitPost_ref)->Name("AutocommitPost/ref")->Unit(benchmark::kMillisecond);

}  // namespace
