// TdmData: the application's data module. It owns the connection to the
// database file protocol.abs beside the executable (the database component
// dbMain, "database" in the session "Default", exclusive, single-user, with
// the password of the build settings) and the one query component qaResult
// through which the program runs all its own SQL. At creation it opens the
// database, checks that VER is the data version, and reads ELECT and HELP.
//
// Every statement operation reuses qaResult: close, clear the text, set the
// new text, bind the values, run, close. The operations must therefore not be
// nested. While the database is not connected they do nothing: false, an
// empty file name, or the caller's result left as it was.
//
// Messages (through the messenger): the missing database file as an error no
// handler caught; "Виникла помилка при підключенні до бази даних." for any
// failure of connecting or of the parameter checks; "Виникла помилка при
// оновленні даних." for a failing statement of RunExecSQL. Errors of the
// queries of ResultExecSQL, ReturnExecSQL and GetMsWordInstruction, and
// errors of binding, reach the caller (EDatabaseError, EABSException,
// TDataFileError for a text that is no integer).
//
// The password never leaves the module: it is not shown, logged, or part of
// any message.
#pragma once
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "app/DataModule.h"
#include "app/FrameTables.h"
#include "app/TableComponents.h"
#include "components/ABSDataSet.h"
#include "components/ABSDatabase.h"

namespace tarvelon {

class IMessenger;

// The module also makes the entry frame's table components on its database
// and lists the datasets attached to it. As a data module it holds its two
// components (TComponentOwner) and loads them as its stored form says
// before its creation handler runs.
class TdmData : public IDataModule, public IFrameTables, public TComponentOwner {
 public:
  // The statement texts the module runs.
  static const char* const kTruncateSql;
  static const char* const kInsertCandidateSql;
  static const char* const kParamSql;
  static const char* const kVoteTotalSql;
  static const char* const kInstructionSql;
  // The script that resets the figures (see ClearTableData).
  static std::string ClearTableDataSql(int32_t kind);

  // Creates the module and opens the database in exeFolder (with its
  // trailing separator). Failures are reported through messenger; the module
  // is created in any case.
  TdmData(IMessenger& messenger, QString exeFolder);
  // Closes the query and the database.
  ~TdmData() override;
  TdmData(const TdmData&) = delete;
  TdmData& operator=(const TdmData&) = delete;

  QString DatabaseFileName() const { return QString::fromStdString(dbMain.DatabaseFileName()); }

  // Raises the missing-file error when no file is at DatabaseFileName();
  // otherwise connects (when not connected) and reads VER, ELECT and HELP,
  // reporting any failure of that with the connection message. After a
  // version that differs, is no integer or cannot be read, the database is
  // closed; after a failure of reading ELECT or HELP it stays connected.
  void OpenDatabase();
  void CloseDatabase() override;
  bool Connected() const override { return dbMain.Connected(); }

  // Runs a statement (or a ";"-separated script) that returns no rows, with
  // values bound in order to the parameters named in the text. False when
  // not connected, or after showing the update error when running fails.
  // More values than parameters raise "List index out of bounds (%d)".
  bool RunExecSQL(const std::string& sql, const std::vector<TSqlValue>& values);
  void ResultExecSQL(const std::string& sql, const std::vector<TSqlValue>& values, TVariant& result) override;
  void ReturnExecSQL(const TVariant& def, const std::string& sql, const std::vector<TSqlValue>& values,
                     TVariant& result) override;
  void GetParamValue(const std::string& def, const std::string& code, std::string& value) override;
  // Kind 1 only; another kind runs an empty text, which raises "No SQL
  // statement available". A sum that is no integer raises TDataFileError.
  int32_t GetVoteTotalCount(int32_t kind) override;

  bool TruncateTable(const std::string& tableName) override;
  // Kind 1 only: another kind binds the five values to an empty text, which
  // raises "List index out of bounds (0)".
  bool InsertNewRecord(int32_t id, const std::string& name, int32_t kind, int32_t district) override;
  bool ClearTableData(int32_t kind) override;
  // Writes INS_MSWORD of row insId of t_instruction beside the executable
  // under InstructionFileName() (an existing file is replaced; when it
  // cannot be deleted it stays and its path is returned). Empty when not
  // connected, when there is no row or the content is NULL, and when the
  // name is refused (see InstructionFilePath). A failed write raises
  // "Cannot write file '%s': %s" and leaves no partial file.
  QString GetMsWordInstruction(int32_t insId) override;
  int32_t ElectionCode() const override { return electionCode_; }
  QString InstructionFileName() const override { return instructionFileName_; }

  // IFrameTables: table components on the module's database "database".
  std::unique_ptr<TDataSet> CreateTable(const std::string& tableName, bool readOnly) override {
    return tables_.CreateTable(tableName, readOnly);
  }
  void SetFilter(TDataSet& table, const std::string& filter) override { tables_.SetFilter(table, filter); }
  std::vector<TDataSet*> DataSets() const override { return tables_.DataSets(); }

  // The module's components, as the entry frame and the tests see them.
  TABSDatabase dbMain;
  TABSQuery qaResult;

 private:
  void DataModuleCreate();
  // Close, clear, RequestLive, the new text, the values bound in order.
  void PrepareQuery(const std::string& sql, bool requestLive, const std::vector<TSqlValue>& values);
  // Opens qaResult and takes the first column of the first row into result;
  // false (result untouched) when there is no row or the value is NULL. The
  // query is closed at the end in every case.
  bool FetchFirstValue(TVariant& result);

  IMessenger& messenger_;
  QString exeFolder_;
  int32_t electionCode_ = 0;
  QString instructionFileName_;
  TTableComponents tables_;
};

// The value of a result cell as the program's variant: integers up to 32
// bits as int32_t, larger ones as int64_t, booleans, floats and currencies
// as double, dates and times as the day number with the time as fraction,
// everything else as its engine text. NULL gives std::monostate.
TVariant VariantOf(const TABSVariant& value);
// The variant as text (integers in decimal, booleans "True"/"False", floats
// shortest round-trip, nothing for unassigned).
std::string VariantToString(const TVariant& value);
// The variant as a 32-bit integer: floats rounded half to even, booleans 0
// and -1, text by the platform's integer conversion (TDataFileError when it
// is none), unassigned 0.
int32_t VariantToInteger(const TVariant& value);

}  // namespace tarvelon
