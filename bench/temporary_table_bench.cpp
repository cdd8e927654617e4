// Appending to a temporary table: 1 000 000 rows of 40 bytes (ID INTEGER,
// VALUE INTEGER, NAME STRING(30): a 40-byte record buffer) into a table of
// a fresh "TEMP" database, with the engine's memory limited to 64 MiB so
// that a tenth of it holds the first records and the rest spill to the
// temporary file. The reference is SQLite appending the same rows to a
// TEMP table with temp_store = FILE and a 6.4 MiB page cache.
//
// Counters: rows_per_s, and (ours) the peak bytes the engine's memory
// manager had in use during the run and the records kept in memory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "storage/ABSMemoryDatabaseData.h"
#include "support/ABSMemoryManager.h"
#include "values/ABSRecordLayout.h"

namespace {

using namespace tarvelon;

constexpr int32_t kRows = 1000000;
constexpr int64_t kMemoryLimit = 64LL * 1024 * 1024;

std::string RowName(int32_t i) { return "temporary row " + std::to_string(i); }

void BM_TempTableAppend_ours(benchmark::State& state) {
  TABSFieldDefs fields;
  for (const char* name : {"ID", "VALUE"}) fields.AddDef()->Name = name;
  fields[0].SetDataType(aftInteger, 0);
  fields[1].SetDataType(aftInteger, 0);
  TABSFieldDef& nameField = *fields.AddDef();
  nameField.Name = "NAME";
  nameField.SetDataType(aftString, 30);
  fields.ComputeLayout();
  if (fields.RecordBufferSize() != 40) {
    state.SkipWithError("the record is not 40 bytes");
    return;
  }
  const int64_t oldLimit = MemoryManager().MemoryLimit();
  int64_t peak = 0;
  int64_t inMemory = 0;
  for (auto _ : state) {
    MemoryManager().SetMemoryLimit(kMemoryLimit);
    const int64_t base = MemoryManager().BytesInUse();
    {
      TABSTemporaryDatabaseData db;
      TABSTableCursor cursor;
      cursor.SessionID = db.ConnectSession();
      TABSTableData& table = *db.GetTableData("append");
      table.CreateTable(cursor, fields, TABSIndexDefs(), TABSConstraintDefs());
      table.OpenTable(cursor);
      uint8_t* r = cursor.NewRecord();
      const TABSFieldDefs& f = cursor.FieldDefs;
      for (int32_t i = 0; i < 3; ++i) SetNullBit(r, i, false);
      for (int32_t i = 0; i < kRows; ++i) {
        const int32_t value = i * 7;
        std::memcpy(r + f[0].BufferOffset, &i, 4);
        std::memcpy(r + f[1].BufferOffset, &value, 4);
        const std::string name = RowName(i);
        std::memcpy(r + f[2].BufferOffset, name.c_str(), name.size() + 1);
        if (!table.InsertRecord(cursor)) {
          state.SkipWithError("insert refused");
          break;
        }
        if (i % 10000 == 0) peak = std::max(peak, MemoryManager().BytesInUse() - base);
      }
      peak = std::max(peak, MemoryManager().BytesInUse() - base);
      inMemory = static_cast<TABSTemporaryTableData&>(table).TemporaryRecords().MemoryRecordCount();
      table.CloseTable(cursor);
      table.DeleteTable(cursor);
    }
    MemoryManager().SetMemoryLimit(oldLimit);
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_engine_bytes"] = static_cast<double>(peak);
  state.counters["records_in_memory"] = static_cast<double>(inMemory);
}

void BM_TempTableAppend_ref(benchmark::State& state) {
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "PRAGMA temp_store = FILE; PRAGMA temp.cache_size = -6554;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TEMP TABLE append (id INTEGER, value INTEGER, name VARCHAR(30))", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO append VALUES (?, ?, ?)", -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string name = RowName(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, i * 7);
      sqlite3_bind_text(insert, 3, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_TempTableAppend_ours)->Name("TempTableAppend/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TempTableAppend_ref)->Name("TempTableAppend/ref")->Unit(benchmark::kMillisecond);
