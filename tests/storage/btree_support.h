// Helpers of the B-tree tests: a new database file, a small table layout
// (id INTEGER, name STRING(30), grp INTEGER) and an in-memory record store
// that plays the table's part as the indexes' record reader.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "StorageTestSupport.h"
#include "storage/ABSBTreeRecordIndex.h"
#include "storage/ABSDiskPageManager.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon::testing {

inline constexpr int32_t kTestSession = 0;

struct RecordIDLess {
  bool operator()(const TABSRecordID& a, const TABSRecordID& b) const { return CompareRecordIDs(a, b) < 0; }
};

class RecordStore final : public TABSIndexRecordReader {
 public:
  bool ReadRecord(int32_t, const TABSRecordID& id, uint8_t* buffer) override {
    auto it = records.find(id);
    if (it == records.end()) return false;
    std::memcpy(buffer, it->second.data(), it->second.size());
    return true;
  }
  void ForEachRecord(int32_t, const std::function<void(const TABSRecordID&, const uint8_t*)>& visit) override {
    for (const auto& [id, record] : records) visit(id, record.data());
  }
  std::map<TABSRecordID, std::vector<uint8_t>, RecordIDLess> records;
};

// One record of the test table; nullopt is NULL.
struct Row {
  std::optional<int32_t> id;
  std::optional<std::string> name;
  std::optional<int32_t> grp;
};

class BTreeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    pm_.CreateDatabase(path_, {}, PageSize(), 8);
    AddField("id", aftInteger);
    AddField("name", aftString, 30);
    AddField("grp", aftInteger);
    fields_.ComputeLayout();
  }
  void TearDown() override {
    pm_.Rollback(kTestSession);
    pm_.FreeAllPages();
    pm_.CloseDatabase();
  }

  // Small pages give deep trees from few keys.
  virtual uint16_t PageSize() const { return 4096; }

  void AddField(const char* name, TABSAdvancedFieldType type, int32_t size = 0) {
    TABSFieldDef* f = fields_.AddDef();
    f->Name = name;
    f->SetDataType(type, size);
  }

  // An index definition over the named columns ("-name" descending,
  // "~name" case-insensitive; ":n" after a name sets IndexedLength).
  std::unique_ptr<TABSIndexDef> MakeDef(const std::vector<std::string>& columns, bool unique = false) {
    auto owned = std::make_unique<TABSIndexDef>();
    TABSIndexDef& def = *owned;
    def.Name = "ix";
    def.ObjectID = 7;
    def.Unique = unique;
    for (std::string c : columns) {
      TABSIndexColumn col;
      while (!c.empty() && (c[0] == '-' || c[0] == '~')) {
        if (c[0] == '-') col.Descending = 1;
        else col.CaseInsensitive = 1;
        c.erase(0, 1);
      }
      if (auto colon = c.find(':'); colon != std::string::npos) {
        col.IndexedLength = std::stoi(c.substr(colon + 1));
        c.resize(colon);
      } else {
        col.IndexedLength = 100;
      }
      col.FieldName = c;
      def.Columns.push_back(col);
    }
    return owned;
  }

  std::vector<uint8_t> MakeRecord(const Row& row) const {
    std::vector<uint8_t> buffer(static_cast<size_t>(fields_.RecordBufferSize()), 0);
    auto put = [&](int32_t fieldNo, const void* value, size_t size, bool isNull) {
      SetNullBit(buffer.data(), fieldNo, isNull);
      if (!isNull) std::memcpy(buffer.data() + fields_[fieldNo].BufferOffset, value, size);
    };
    const int32_t id = row.id.value_or(0), grp = row.grp.value_or(0);
    put(0, &id, 4, !row.id);
    std::string name = row.name.value_or("");
    put(1, name.c_str(), name.size() + 1, !row.name);
    put(2, &grp, 4, !row.grp);
    return buffer;
  }

  // Stores the record under a new identifier and returns it.
  TABSRecordID Store(const Row& row) {
    TABSRecordID id{static_cast<int32_t>(1 + next_ / 50), static_cast<uint16_t>(next_ % 50)};
    ++next_;
    store_.records[id] = MakeRecord(row);
    return id;
  }

  const uint8_t* Record(const TABSRecordID& id) { return store_.records.at(id).data(); }

  // Every record identifier in index order, read with GetRecord.
  std::vector<TABSRecordID> ReadAll(TABSBTreeRecordIndex& index, bool forward = true) {
    std::vector<TABSRecordID> out;
    std::vector<uint8_t> buffer(static_cast<size_t>(fields_.RecordBufferSize()));
    TABSIndexReadRequest request;
    request.Mode = forward ? grmNext : grmPrior;
    request.AtBeginning = forward;
    request.AtEnd = !forward;
    request.RecordBuffer = buffer.data();
    TABSIndexPositionCache cache;
    while (index.GetRecord(kTestSession, request, &cache) == grOK) {
      out.push_back(request.RecordID);
      request.AtBeginning = request.AtEnd = false;
      if (out.size() > store_.records.size() + 1) break;
    }
    return out;
  }

  ScratchDir dir_;
  std::string path_ = dir_.File("db");
  TABSDiskPageManager pm_;
  TABSFieldDefs fields_;
  RecordStore store_;
  int32_t next_ = 0;
};

}  // namespace tarvelon::testing
