// A dataset over rows held in memory, for tests of the dataset layer and of
// the controls bound to it. Every hook call is logged; Fault, when set, runs
// at the start of every hook with the hook's name and may raise.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "components/DataSet.h"

namespace tarvelon::testing {

class TMemoryDataSet : public TDataSet {
 public:
  std::vector<TFieldDef> Defs;
  std::vector<TRecordBuffer> Rows;  // the browse order
  std::vector<std::string> Calls;   // hook names, in call order
  std::function<void(const std::string& hook)> Fault;
  bool SourceReadOnly = false;

  TMemoryDataSet() = default;
  explicit TMemoryDataSet(std::vector<TFieldDef> defs) : Defs(std::move(defs)) {}
  ~TMemoryDataSet() override { Close(); }

  // Appends a row; each text is converted into its definition's type
  // (std::nullopt: NULL).
  void AddRow(const std::vector<std::optional<std::string>>& texts) {
    TRecordBuffer row;
    for (size_t i = 0; i < Defs.size(); ++i) {
      TABSVariant cell(CellTypeOf(Defs[i].DataType));
      if (i < texts.size() && texts[i]) cell.SetString(*texts[i]);
      row.push_back(std::move(cell));
    }
    Rows.push_back(std::move(row));
  }
  // The texts of one column down all rows, joined by commas.
  std::string Column(size_t column) const {
    std::string s;
    for (size_t r = 0; r < Rows.size(); ++r) {
      if (r > 0) s += ',';
      s += Cell(r, column);
    }
    return s;
  }
  // Shows Rows again after they changed underneath (as a filter would).
  void Refresh() { Resync(RecNo()); }
  // The text of cell column of row (from 0), "NULL" for NULL.
  std::string Cell(size_t row, size_t column) const {
    const TABSVariant& v = Rows.at(row).at(column);
    return v.IsNull() ? "NULL" : v.GetString();
  }

 protected:
  void Hook(const std::string& name) {
    Calls.push_back(name);
    if (Fault) Fault(name);
  }
  void InternalOpen(std::vector<TFieldDef>& defs) override {
    Hook("open");
    defs = Defs;
  }
  void InternalClose() override { Calls.push_back("close"); }
  int64_t InternalRecordCount() override { return static_cast<int64_t>(Rows.size()); }
  void InternalReadRecord(int64_t recNo, TRecordBuffer& values) override {
    Hook("read");
    values = Rows.at(static_cast<size_t>(recNo - 1));
  }
  void InternalEdit(int64_t recNo, TRecordBuffer& values) override { Hook("edit:" + std::to_string(recNo)); }
  int64_t InternalWriteRecord(int64_t recNo, const TRecordBuffer& before, const TRecordBuffer& values) override {
    Hook("write:" + std::to_string(recNo));
    Rows.at(static_cast<size_t>(recNo - 1)) = values;
    return recNo;
  }
  int64_t InternalInsertRecord(int64_t position, bool append, const TRecordBuffer& values) override {
    Hook(std::string(append ? "append:" : "insert:") + std::to_string(position));
    const size_t at = append ? Rows.size() : static_cast<size_t>(position - 1);
    Rows.insert(Rows.begin() + static_cast<std::ptrdiff_t>(at), values);
    return static_cast<int64_t>(at + 1);
  }
  void InternalCancel(bool inserting) override { Calls.push_back(inserting ? "cancel-insert" : "cancel-edit"); }
  void InternalDeleteRecord(int64_t recNo) override {
    Hook("delete:" + std::to_string(recNo));
    Rows.erase(Rows.begin() + static_cast<std::ptrdiff_t>(recNo - 1));
  }
  bool SourceCanModify() const override { return !SourceReadOnly; }
};

// The candidate table's shape: number, name (250), votes.
inline std::vector<TFieldDef> CandidateDefs() {
  return {{"KND_ID", ftInteger, 0, true}, {"KND_FULL_NAME", ftString, 250, false}, {"KND_VOTE_COUNT", ftInteger, 0, false}};
}

}  // namespace tarvelon::testing
