// Helpers of the table tests: field definitions made in one line.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "../EngineErrors.h"
#include "storage/ABSTableCursor.h"
#include "values/ABSFieldDefs.h"

namespace tarvelon::testing {

inline TABSFieldDef& AddField(TABSFieldDefs& defs, const std::string& name, TABSAdvancedFieldType type,
                              int32_t size = 0) {
  TABSFieldDef& def = *defs.AddDef();
  def.Name = name;
  def.SetDataType(type, size);
  return def;
}

// "<native code>: <message>" of the engine failure f raises, without the
// native error suffix of the message; "no error" when f raises none.
template <class F>
std::string EngineError(F&& f) {
  std::string text = tarvelon_test::ErrorOf(std::forward<F>(f));
  const size_t suffix = text.rfind(" - Native error: ");
  if (suffix != std::string::npos) text.resize(suffix);
  return text;
}

// A cursor for calling table objects directly: it owns a record buffer of
// the table's layout and does nothing of its own.
class TestCursor final : public TABSTableCursor {
 public:
  ~TestCursor() override { std::free(CurrentRecordBuffer); }
  // A zeroed record buffer with every field NULL, after the table is open.
  uint8_t* NewRecord() {
    std::free(CurrentRecordBuffer);
    CurrentRecordBuffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(RecordBufferSize) + 1, 1));
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) CurrentRecordBuffer[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return CurrentRecordBuffer;
  }

  void CreateTable(TABSFieldDefs&, TABSIndexDefs&, TABSConstraintDefs&) override {}
  void DeleteTable() override {}
  void EmptyTable() override {}
  void RenameTable(const std::string&) override {}
  void InitFieldDefs() override {}
  void OpenTable(TABSFieldDefs*, TABSIndexDefs*, TABSConstraintDefs*) override {}
  void CloseTable() override {}
  void BeginAccess() override {}
  void EndAccess() override {}
  bool LockTable(int32_t, int32_t, bool, int32_t) override { return {}; }
  bool UnlockTable(int32_t, bool) override { return {}; }
  void AddIndex(TABSIndexDef&) override {}
  void DeleteIndex(const std::string&) override {}
  void DeleteAllIndexes() override {}
  void CreateIndexByFields(const std::vector<std::string>&, const std::vector<std::string>&, std::string&, bool, bool) override {}
  bool FindIndexByFields(const std::vector<std::string>&, const std::vector<std::string>&) override { return {}; }
  void CopyFieldValue(int32_t, bool, TABSCursor&, int32_t) override {}
  void InitRecord(uint8_t*, bool) override {}
  int64_t GetRecordCount() override { return {}; }
  TABSGetRecordResult GetRecord(TABSGetRecordMode) override { return {}; }
  void SetRecNo(int64_t) override {}
  int64_t GetRecNo() override { return {}; }
  int32_t CompareBookmarks(const void*, const void*) override { return {}; }
  void First() override {}
  void Last() override {}
  void Insert() override {}
  int32_t Edit() override { return {}; }
  void Cancel(bool) override {}
  int32_t Post(bool) override { return {}; }
  int32_t Delete() override { return {}; }
  bool IsRecordLocked() override { return {}; }
  void SetIndexByFields(const std::vector<std::string>&, const std::vector<std::string>&) override {}
  void SetFilter(const std::string&, bool, bool) override {}
  void ClearFilter() override {}
  bool Locate(const std::string&, const std::vector<TABSVariant>&, bool, bool) override { return {}; }
  bool GotoKey(bool) override { return {}; }
  bool FindByExpression(const std::string&, bool, const TABSVariant&) override { return {}; }
  TABSStream* OpenBlob(int32_t, int32_t) override { return nullptr; }
  void CloseBlob(int32_t) override {}
  void FreeBlobs(bool) override {}
  int64_t StorageQuery(int32_t) override { return {}; }
  void BeginBatch() override {}
  void EndBatch() override {}
  void CancelBatch() override {}
  void CheckRecord() override {}
};

}  // namespace tarvelon::testing
