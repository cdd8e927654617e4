// BLOB values through the table objects against SQLite on the same bytes.
//
//   BlobWriteRead       store a 1 MiB value (ZLIB level 1) in a table of one
//                       row and read it back: ours through a BLOB stream,
//                       the update and its commit; SQLite as a bound BLOB
//                       parameter, compressed with zlib's compress2 level 1
//                       before and uncompress after reading
//   BlobRepeatedUpdate  100 updates of a 100 KiB value; the file sizes
//                       before and after are counters (bytes), so that the
//                       growth shows
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/ABSDatabaseData.h"
#include "storage/ABSTableCursor.h"
#include "storage/ABSTableData.h"
#include "values/ABSRecordLayout.h"

namespace {

using namespace tarvelon;

// The sizes are in bytes: 1048576 for the write and read benchmark, 102400 for the repeated
// updates. kUpdates counts the timed writes in one iteration, not the iterations.
constexpr size_t kLargeValue = 1024 * 1024;
constexpr size_t kUpdatedValue = 100 * 1024;
constexpr int kUpdates = 100;

// The process id in the name keeps two runs at the same time apart, for example
// tarvelon-blob-bench-4321-wr-ours.abs for process 4321.
std::string BenchPath(const char* name) {
  return (std::filesystem::temp_directory_path() / ("tarvelon-blob-bench-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

// Text-like bytes: words of a small vocabulary in a pseudo-random order,
// compressible about as well as a document.
std::vector<uint8_t> Document(size_t size, uint32_t seed) {
  static const char* const words[] = {"protocol", "commission", "ballot", "candidate", "district", "votes",
                                      "the",      "of",         "and",    "precinct",  "count",    "number",
                                      "invalid",  "received",   "item",   "figure",    "report",   "control"};
  std::vector<uint8_t> v;
  v.reserve(size);
  // The xorshift steps below would stay at zero forever once x is zero, so the start value must
  // not be zero; none of the seeds used here (1 and 10 to 13) gives zero. The same seed yields the
  // same bytes on each run.
  uint32_t x = seed * 2654435761u + 1;
  while (v.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const char* w = words[x % (sizeof words / sizeof *words)];
    // The size is checked before each byte, so the last word is cut where needed and the result
    // has exactly size bytes.
    for (const char* c = w; *c && v.size() < size; ++c) v.push_back(static_cast<uint8_t>(*c));
    if (v.size() < size) v.push_back(x % 11 == 0 ? '\n' : ' ');
  }
  return v;
}

// ---------------------------------------------------------------------------
// ours

class OurBlobTable {
 public:
  // Starts from a fresh file and inserts the single row with id 1 and no document stored yet, so
  // that Write can be a plain update. The cursor needs its session and table name before the table
  // is created and opened through it.
  explicit OurBlobTable(const std::string& path) : path_(path) {
    std::filesystem::remove(path);
    db_ = std::make_unique<TABSDiskDatabaseData>(Settings(path));
    db_->CreateDatabase();
    TABSFieldDefs fields;
    TABSFieldDef& id = *fields.AddDef();
    id.Name = "id";
    id.SetDataType(aftInteger);
    TABSFieldDef& doc = *fields.AddDef();
    doc.Name = "doc";
    doc.SetDataType(aftBlob);
    // Matches the compress2 level 1 of the SQLite side, so that both sides pay for the same kind
    // of compression.
    doc.BlobCompressionAlgorithm = 1;
    doc.BlobCompressionMode = 1;
    cursor_.SessionID = db_->ConnectSession();
    cursor_.TableName = "t";
    table_ = db_->GetTableData("t");
    table_->CreateTable(cursor_, fields, TABSIndexDefs{}, TABSConstraintDefs{});
    table_->OpenTable(cursor_);
    uint8_t* r = cursor_.NewRecord();
    const int32_t one = 1;
    // The record is a raw byte buffer, so the id is copied to its field's offset; its null bit is
    // cleared separately, otherwise the value would not count as set.
    std::memcpy(r + cursor_.FieldDefs[0].BufferOffset, &one, 4);
    SetNullBit(r, 0, false);
    table_->InsertRecord(cursor_);
  }
  // table_ was obtained from db_, so the table is closed while the database object still exists;
  // the file is removed only after that object is gone.
  ~OurBlobTable() {
    table_->CloseTable(cursor_);
    db_.reset();
    std::filesystem::remove(path_);
  }
  // Replaces the document of the cursor's current record, which is the table's only row. Field 1
  // is doc, the second definition. The stream is filled, then saved into the record buffer, and
  // only then does UpdateRecord store the row.
  void Write(const std::vector<uint8_t>& value) {
    std::unique_ptr<TABSStream> s = table_->OpenBlobStream(cursor_, 0, 1);
    s->Write(value.data(), static_cast<int64_t>(value.size()));
    table_->SaveBlobStream(cursor_.CurrentRecordBuffer, 1, *s);
    s.reset();
    if (!table_->UpdateRecord(cursor_)) throw std::runtime_error("update failed");
  }
  // Fetches the current record again before opening its stream, and returns the number of bytes
  // actually read, so that the caller can notice a short read.
  size_t Read(std::vector<uint8_t>& out) {
    if (table_->GetRecord(cursor_, grmCurrent) != grOK) throw std::runtime_error("read failed");
    std::unique_ptr<TABSStream> s = table_->OpenBlobStream(cursor_, 1, 1);
    out.resize(static_cast<size_t>(s->GetSize()));
    const int64_t got = s->Read(out.data(), static_cast<int64_t>(out.size()));
    s.reset();
    table_->FreeRecordBlobs(cursor_.CurrentRecordBuffer);
    return static_cast<size_t>(got);
  }
  int64_t FileSize() const { return static_cast<int64_t>(std::filesystem::file_size(path_)); }

 private:
  // Extents of 16 pages, so that the file's growth shows in 64 KiB steps.
  static TABSDiskDatabaseSettings Settings(const std::string& path) {
    TABSDiskDatabaseSettings s;
    s.FileName = path;
    s.PageSize = 4096;
    s.ExtentPageCount = 16;
    return s;
  }

  std::string path_;
  std::unique_ptr<TABSDiskDatabaseData> db_;
  TABSTableCursor cursor_;
  // Not deleted by this class; it must not be used after db_ is reset.
  TABSTableData* table_ = nullptr;
};

// ---------------------------------------------------------------------------
// SQLite

class SqliteBlobTable {
 public:
  explicit SqliteBlobTable(const std::string& path) : path_(path) {
    std::filesystem::remove(path);
    sqlite3_open(path.c_str(), &db_);
    // SQLite applies a page size only before the database is first written, so this precedes
    // CREATE TABLE. It equals the page size in OurBlobTable's settings.
    Exec("PRAGMA page_size = 4096");
    // Ours commits without flushing the file: neither does SQLite here.
    Exec("PRAGMA synchronous = OFF");
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, doc BLOB)");
    Exec("INSERT INTO t VALUES (1, NULL)");
    // Preparing needs the table to exist. Both statements are kept for the object's lifetime, so
    // their compilation is not part of the timed writes and reads.
    sqlite3_prepare_v2(db_, "UPDATE t SET doc = ?1 WHERE id = 1", -1, &update_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT doc FROM t WHERE id = 1", -1, &select_, nullptr);
  }
  // sqlite3_close refuses a connection that still has unfinalized statements, hence the order.
  ~SqliteBlobTable() {
    sqlite3_finalize(update_);
    sqlite3_finalize(select_);
    sqlite3_close(db_);
    std::filesystem::remove(path_);
  }
  void Write(const std::vector<uint8_t>& value) {
    // compressBound gives the worst case, so compress2 has enough room; compress2 then overwrites
    // size with the real compressed length, which the bind uses.
    uLongf size = compressBound(static_cast<uLong>(value.size()));
    packed_.resize(size + 8);
    // The uncompressed length goes in front, for uncompress's buffer.
    const uint64_t length = value.size();
    std::memcpy(packed_.data(), &length, 8);
    if (compress2(packed_.data() + 8, &size, value.data(), static_cast<uLong>(value.size()), 1) != Z_OK)
      throw std::runtime_error("compress2 failed");
    // SQLITE_STATIC makes SQLite use packed_ without copying it, so the buffer must stay unchanged
    // until the step is done.
    sqlite3_bind_blob(update_, 1, packed_.data(), static_cast<int>(size + 8), SQLITE_STATIC);
    if (sqlite3_step(update_) != SQLITE_DONE) throw std::runtime_error("update failed");
    // Without the reset, the next Write could not bind a new value to this statement.
    sqlite3_reset(update_);
  }
  size_t Read(std::vector<uint8_t>& out) {
    if (sqlite3_step(select_) != SQLITE_ROW) throw std::runtime_error("select failed");
    // This memory belongs to SQLite and is valid only until the statement is stepped or reset, so
    // the value is unpacked before the reset below.
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(select_, 0));
    const int n = sqlite3_column_bytes(select_, 0);
    uint64_t length;
    std::memcpy(&length, bytes, 8);
    out.resize(length);
    uLongf size = static_cast<uLongf>(length);
    if (uncompress(out.data(), &size, bytes + 8, static_cast<uLong>(n - 8)) != Z_OK)
      throw std::runtime_error("uncompress failed");
    sqlite3_reset(select_);
    return size;
  }
  int64_t FileSize() const { return static_cast<int64_t>(std::filesystem::file_size(path_)); }

 private:
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(text);
    }
  }
  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  std::vector<uint8_t> packed_;
};

// Table needs a constructor taking a path, and Write, Read and FileSize. The value and the table
// are made before the loop, so their cost is not timed; the comparison is timed, equally for both
// sides.
template <class Table>
void BlobWriteRead(benchmark::State& state, const char* name) {
  const std::vector<uint8_t> value = Document(kLargeValue, 1);
  Table table(BenchPath(name));
  std::vector<uint8_t> back;
  for (auto _ : state) {
    table.Write(value);
    if (table.Read(back) != value.size() || back != value) {
      state.SkipWithError("value read back differs");
      break;
    }
  }
  // Each iteration counts its 1 MiB once, although the value is both written and read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
  state.counters["file_bytes"] = static_cast<double>(table.FileSize());
}

template <class Table>
void BlobRepeatedUpdate(benchmark::State& state, const char* name) {
  std::vector<std::vector<uint8_t>> values;
  // Four documents from seeds 10 to 13, so that successive updates store different bytes.
  for (int i = 0; i < 4; ++i) values.push_back(Document(kUpdatedValue, 10 + static_cast<uint32_t>(i)));
  double before = 0, after = 0;
  for (auto _ : state) {
    // Creating the table and storing the first value are not timed, and the size before is taken
    // with one value already in the file, so the difference comes from the updates alone.
    state.PauseTiming();
    auto table = std::make_unique<Table>(BenchPath(name));
    table->Write(values[0]);
    before = static_cast<double>(table->FileSize());
    state.ResumeTiming();
    // The values rotate: update 0 writes values[0], update 5 values[1] and the last, 99,
    // values[3].
    for (int i = 0; i < kUpdates; ++i) table->Write(values[static_cast<size_t>(i) % values.size()]);
    state.PauseTiming();
    after = static_cast<double>(table->FileSize());
    // Destroyed while the timer is paused, which also removes the file before the next iteration
    // creates it again.
    table.reset();
    state.ResumeTiming();
  }
  // The counters hold the sizes of the last iteration.
  state.counters["file_bytes_before"] = before;
  state.counters["file_bytes_after"] = after;
}

void BlobWriteReadOurs(benchmark::State& state) { BlobWriteRead<OurBlobTable>(state, "wr-ours.abs"); }
void BlobWriteReadRef(benchmark::State& state) { BlobWriteRead<SqliteBlobTable>(state, "wr-ref.db"); }
void BlobRepeatedUpdateOurs(benchmark::State& state) { BlobRepeatedUpdate<OurBlobTable>(state, "up-ours.abs"); }
void BlobRepeatedUpdateRef(benchmark::State& state) { BlobRepeatedUpdate<SqliteBlobTable>(state, "up-ref.db"); }

BENCHMARK(BlobWriteReadOurs)->Name("BlobWriteRead/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BlobWriteReadRef)->Name("BlobWriteRead/ref")->Unit(benchmark::kMillisecond);
// The count is fixed at three, since one iteration already makes 100 updates.
BENCHMARK(BlobRepeatedUpdateOurs)->Name("BlobRepeatedUpdate/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BlobRepeatedUpdateRef)->Name("BlobRepeatedUpdate/ref")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
