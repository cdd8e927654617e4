// TdmData: the application's data module. It owns the connection to the
// database file protocol.abs beside the executable, checks at creation that
// the database belongs to this version of the program, reads the parameters
// ELECT and HELP, and runs the application's own statements.
//
// Until the database engine is linked in, connecting always fails: the module
// reports the connection error once and stays disconnected, and every
// operation then answers false (or the caller's default) without a message.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "app/DataModule.h"
#include "app/FrameTables.h"
#include "app/TableComponents.h"

namespace tarvelon {

class IMessenger;

// The module also makes the entry frame's table components on its database
// and lists the datasets attached to it.
class TdmData : public IDataModule, public IFrameTables {
 public:
  // The statement texts the module runs.
  static const char* const kTruncateSql;
  static const char* const kInsertCandidateSql;
  static std::string ClearTableDataSql(int32_t kind);

  // Creates the module and opens the database in exeFolder (with its
  // trailing separator). Failures are reported through messenger.
  TdmData(IMessenger& messenger, QString exeFolder);
  ~TdmData() override;
  TdmData(const TdmData&) = delete;
  TdmData& operator=(const TdmData&) = delete;

  QString DatabaseFileName() const { return databaseFileName_; }

  void OpenDatabase();
  void CloseDatabase() override;
  bool Connected() const override { return connected_; }

  // Runs a statement (or a ";"-separated script) that returns no rows. False
  // when not connected, or after showing the update error when it fails.
  bool RunExecSQL(const std::string& sql, const std::vector<TSqlValue>& values);

  bool TruncateTable(const std::string& tableName) override;
  bool InsertNewRecord(int32_t id, const std::string& name, int32_t kind, int32_t district) override;
  bool ClearTableData(int32_t kind) override;
  int32_t ElectionCode() const override { return electionCode_; }
  QString InstructionFileName() const override { return instructionFileName_; }
  void ResultExecSQL(const std::string& sql, const std::vector<TSqlValue>& values, TVariant& result) override;
  void ReturnExecSQL(const TVariant& def, const std::string& sql, const std::vector<TSqlValue>& values,
                     TVariant& result) override;
  void GetParamValue(const std::string& def, const std::string& code, std::string& value) override;
  int32_t GetVoteTotalCount(int32_t kind) override;
  QString GetMsWordInstruction(int32_t insId) override;

  // IFrameTables: table components on the module's database "database".
  std::unique_ptr<TDataSet> CreateTable(const std::string& tableName, bool readOnly) override {
    return tables_.CreateTable(tableName, readOnly);
  }
  void SetFilter(TDataSet& table, const std::string& filter) override { tables_.SetFilter(table, filter); }
  std::vector<TDataSet*> DataSets() const override { return tables_.DataSets(); }

 private:
  void DataModuleCreate();
  // Connects the database component; raises on failure.
  void Connect();

  IMessenger& messenger_;
  QString exeFolder_;
  QString databaseFileName_;
  bool connected_ = false;
  int32_t electionCode_ = 0;
  QString instructionFileName_;
  TTableComponents tables_;
};

}  // namespace tarvelon
