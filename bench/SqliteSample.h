// SQLite's side of the benchmarks' sample table t (id INTEGER PRIMARY KEY,
// name, grp, value), filled the way the engine's side is: one transaction,
// one prepared INSERT. Any SQLite failure ends the benchmark program: a
// figure measured on a half-made reference would mislead.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace tarvelon::bench {

inline void SqliteExec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    sqlite3_free(error);
    std::abort();
  }
}

// Inserts rows i = first .. first + count - 1 as (id(i), name(i), i % groups,
// value(i)) in one transaction.
inline void SqliteInsertSample(sqlite3* db, int32_t first, int32_t count, int32_t groups,
                               const std::function<int32_t(int32_t)>& id,
                               const std::function<std::string(int32_t)>& name,
                               const std::function<int32_t(int32_t)>& value) {
  SqliteExec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
  for (int32_t i = first; i < first + count; ++i) {
    const std::string text = name(i);
    sqlite3_bind_int(insert, 1, id(i));
    sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, i % groups);
    sqlite3_bind_int(insert, 4, value(i));
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  SqliteExec(db, "COMMIT");
}

}  // namespace tarvelon::bench
