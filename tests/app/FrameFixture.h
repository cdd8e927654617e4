// The protocol entry frame over tables in memory: a table maker whose
// components hold their rows themselves, and a data module that answers the
// frame's queries from those rows and runs control rules by a table of
// results. Shared by the frame's tests and its look harness.
#pragma once
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/DataModule.h"
#include "app/FrameTables.h"
#include "tests/components/MemoryDataSet.h"
#include "values/ABSCollation.h"

namespace tarvelon::testing {

inline std::string Cp1251(const std::string& utf8) { return Utf8ToAnsi(utf8); }

// A memory table that applies a filter of the form FIELD = value (quotes
// around the value optional) to its AllRows each time it opens. Without a
// filter it shows AllRows as they are.
class TFilteredTable : public TMemoryDataSet {
 public:
  using TMemoryDataSet::TMemoryDataSet;
  std::string FilterText;
  std::vector<TRecordBuffer> AllRows;
  bool UseAllRows = false;  // the rows come from AllRows through the filter

 protected:
  void InternalOpen(std::vector<TFieldDef>& defs) override {
    TMemoryDataSet::InternalOpen(defs);
    if (!UseAllRows) return;
    Rows.clear();
    const size_t eq = FilterText.find('=');
    std::string name, value;
    if (eq != std::string::npos) {
      name = Trim(FilterText.substr(0, eq));
      value = Trim(FilterText.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '\'') value = value.substr(1, value.size() - 2);
    }
    size_t column = Defs.size();
    for (size_t i = 0; i < Defs.size(); ++i)
      if (Defs[i].Name == name) column = i;
    for (const TRecordBuffer& row : AllRows)
      if (column == Defs.size() || row[column].GetString() == value) Rows.push_back(row);
  }

 private:
  static std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    const size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  }
};

inline std::vector<TFieldDef> ProtocolTableDefs() {
  std::vector<TFieldDef> defs;
  for (const char* name : {"PRD_ID", "PRD_TYPE", "PRD_BAL_IN", "PRD_BAL_UNUSED", "PRD_LIST_VOTER", "PRD_ADDLIST_VOTER",
                           "PRD_IN_VOTER", "PRD_OUT_VOTER", "PRD_BAL_VOTER", "PRD_BAL_NOCALC", "PRD_VOTER_ELECT",
                           "PRD_BAL_VOID", "PRD_TVO_BAL_TOTAL"})
    defs.push_back({name, ftInteger, 0, false});
  defs.push_back({"PRD_ISRECALC", ftString, 1, false});
  defs.push_back({"PRD_VOTING_INVALID", ftString, 1, false});
  for (const char* name : {"PRD_AKT_BALOVKVD", "PRD_AKT_BAL", "PRD_AKT_GETBAL", "PRD_AKT_VOTER", "PRD_ELECTION", "PRD_TVO"})
    defs.push_back({name, ftInteger, 0, false});
  return defs;
}

inline std::vector<TFieldDef> CandidateTableDefs() {
  return {{"KND_ID", ftInteger, 0, true}, {"KND_FULL_NAME", ftString, 250, false},
          {"KND_VOTE_COUNT", ftInteger, 0, false}, {"KND_ELECTION", ftInteger, 0, false},
          {"KND_TVO", ftInteger, 0, false}};
}

inline std::vector<TFieldDef> ControlTableDefs() {
  return {{"CNT_ID", ftInteger, 0, true},      {"CNT_TYPE", ftString, 1, false},    {"CNT_RPD", ftInteger, 0, false},
          {"CNT_MESSAGE", ftString, 2000, false}, {"CNT_NAME", ftString, 500, false}, {"CNT_SQL", ftString, 1000, false},
          {"CNT_ST", ftString, 1, false},      {"CNT_ELECTION", ftInteger, 0, false}, {"CNT_TVO", ftInteger, 0, false}};
}

// Makes the frame's three tables in memory: one protocol row of type 1 with
// every figure 0 and both flags "F", the candidates and the rules given.
class TMemoryFrameTables : public IFrameTables {
 public:
  struct TRule {
    std::string type;     // "E" or "W"
    std::string message;  // UTF-8
    std::string sql;
    std::string status = "A";
  };
  std::vector<std::string> Candidates;  // names, UTF-8; numbered from 1
  std::vector<TRule> Rules;
  TFilteredTable* Protocol = nullptr;
  TFilteredTable* Kandidates = nullptr;
  TFilteredTable* ControlList = nullptr;
  std::vector<std::string> Filters;  // table:filter, in the order set

  std::unique_ptr<TDataSet> CreateTable(const std::string& tableName, bool readOnly) override {
    std::unique_ptr<TFilteredTable> table;
    if (tableName == "t_protocol_dvk") {
      table = std::make_unique<TFilteredTable>(ProtocolTableDefs());
      std::vector<std::optional<std::string>> row(table->Defs.size(), std::string("0"));
      row[0] = "1";
      row[1] = "1";
      row[13] = row[14] = std::string("F");
      table->AddRow(row);
      Protocol = table.get();
    } else if (tableName == "t_kandidate") {
      table = std::make_unique<TFilteredTable>(CandidateTableDefs());
      for (size_t i = 0; i < Candidates.size(); ++i)
        table->AddRow({std::to_string(i + 1), Cp1251(Candidates[i]), "0", "7", "12"});
      Kandidates = table.get();
    } else if (tableName == "t_control_list") {
      table = std::make_unique<TFilteredTable>(ControlTableDefs());
      table->UseAllRows = true;
      int id = 1;
      for (const TRule& rule : Rules) {
        table->AddRow({std::to_string(id++), rule.type, "1", Cp1251(rule.message), "rule", rule.sql, rule.status, "7", "12"});
        table->AllRows.push_back(table->Rows.back());
      }
      table->Rows.clear();
      ControlList = table.get();
    } else {
      throw std::runtime_error("no such table: " + tableName);
    }
    table->SourceReadOnly = readOnly;
    made_.push_back(table.get());
    return table;
  }
  void SetFilter(TDataSet& table, const std::string& filter) override {
    auto& t = static_cast<TFilteredTable&>(table);
    t.FilterText = filter;
    Filters.push_back(filter);
  }
  std::vector<TDataSet*> DataSets() const override { return made_; }

 private:
  std::vector<TDataSet*> made_;
};

// The data module over those tables. A rule's statement text is looked up
// in Results: a value, or Fails to raise; a text missing there yields no row.
class TMemoryFrameData : public IDataModule {
 public:
  explicit TMemoryFrameData(TMemoryFrameTables& tables) : tables_(tables) {}
  bool connected = true;
  bool clearSucceeds = true;
  std::map<std::string, std::function<TVariant()>> Results;
  std::vector<std::string> Ran;     // rule statements, in order
  std::vector<int32_t> Clears;      // ClearTableData kinds
  std::map<std::string, std::string> Params;
  QString InstructionPath;

  static std::function<TVariant()> Value(TVariant v) {
    return [v] { return v; };
  }
  static std::function<TVariant()> Fails() {
    return []() -> TVariant { throw std::runtime_error("Column not found: PRD_NONE"); };
  }

  bool TruncateTable(const std::string&) override { return connected; }
  bool InsertNewRecord(int32_t, const std::string&, int32_t, int32_t) override { return connected; }
  bool Connected() const override { return connected; }
  void CloseDatabase() override { connected = false; }
  int32_t ElectionCode() const override { return 7; }
  QString InstructionFileName() const override { return QStringLiteral("instr.odt"); }

  bool ClearTableData(int32_t kind) override {
    Clears.push_back(kind);
    if (!connected || !clearSucceeds) return false;
    if (!tables_.Kandidates || !tables_.Protocol) return true;  // the tables are not made yet
    for (TRecordBuffer& row : tables_.Kandidates->Rows) row[2].SetInteger(0);
    for (TRecordBuffer& row : tables_.Protocol->Rows) {
      if (kind > 0 && row[1].GetInteger() != kind) continue;
      for (size_t i = 2; i < row.size(); ++i) {
        if (i == 13 || i == 14)
          row[i].SetString("F");
        else if (i < 19)
          row[i].SetInteger(0);
      }
    }
    return true;
  }
  void ResultExecSQL(const std::string& sql, const std::vector<TSqlValue>&, TVariant& result) override {}
  void ReturnExecSQL(const TVariant& def, const std::string& sql, const std::vector<TSqlValue>&,
                     TVariant& result) override {
    if (!connected) return;
    Ran.push_back(sql);
    auto it = Results.find(sql);
    result = it == Results.end() ? def : it->second();
  }
  void GetParamValue(const std::string& def, const std::string& code, std::string& value) override {
    auto it = Params.find(code);
    value = it == Params.end() ? def : it->second;
  }
  int32_t GetVoteTotalCount(int32_t kind) override {
    int32_t sum = 0;
    if (kind == 1 && tables_.Kandidates)
      for (const TRecordBuffer& row : tables_.Kandidates->Rows)
        if (!row[2].IsNull()) sum += row[2].GetInteger();
    return sum;
  }
  QString GetMsWordInstruction(int32_t) override { return InstructionPath; }

  // The stored value of a protocol figure.
  int32_t Figure(const std::string& field) const {
    const auto& defs = tables_.Protocol->Defs;
    for (size_t i = 0; i < defs.size(); ++i)
      if (defs[i].Name == field) return tables_.Protocol->Rows.at(0)[i].IsNull() ? 0 : tables_.Protocol->Rows.at(0)[i].GetInteger();
    throw std::runtime_error("no field " + field);
  }

 private:
  TMemoryFrameTables& tables_;
};

}  // namespace tarvelon::testing
