#include "app/dmData.h"

#include <QFileInfo>
#include <stdexcept>

#include "app/AppTexts.h"
#include "app/Application.h"
#include "app/Messenger.h"

namespace tarvelon {

const char* const TdmData::kTruncateSql = "TRUNCATE TABLE :TABLE_NAME";
const char* const TdmData::kInsertCandidateSql =
    "INSERT INTO t_kandidate (KND_ID, KND_FULL_NAME, KND_VOTE_COUNT, KND_ELECTION, KND_TVO)  "
    "VALUES (:REC_ID, :REC_NAME, :VOTE_COUNT, :ELECTION_NUM, :TVO_NUM); ";

std::string TdmData::ClearTableDataSql(int32_t kind) {
  std::string sql = " UPDATE t_kandidate SET KND_VOTE_COUNT = 0 WHERE 1 = 1; ";
  if (kind != 1) sql += "\r\n";
  sql += "\r\n";
  sql += " UPDATE t_protocol_dvk SET PRD_BAL_IN = 0, PRD_BAL_UNUSED = 0, PRD_LIST_VOTER = 0, ";
  sql += "PRD_ADDLIST_VOTER =0, PRD_IN_VOTER = 0, PRD_OUT_VOTER = 0, PRD_BAL_VOTER = 0, ";
  sql += "PRD_BAL_NOCALC = 0, PRD_VOTER_ELECT = 0, PRD_BAL_VOID = 0, PRD_TVO_BAL_TOTAL = 0, ";
  sql += "PRD_ISRECALC = 'F', PRD_VOTING_INVALID = 'F', PRD_AKT_BALOVKVD = 0, ";
  sql += "PRD_AKT_BAL = 0, PRD_AKT_GETBAL = 0, PRD_AKT_VOTER = 0 ";
  sql += kind > 0 ? "WHERE PRD_TYPE = :PRD_TYPE; " : "WHERE 1 = 1; ";
  return sql;
}

TdmData::TdmData(IMessenger& messenger, QString exeFolder) : messenger_(messenger), exeFolder_(std::move(exeFolder)) {
  // An error of the creation handler is reported and the module lives on.
  try {
    DataModuleCreate();
  } catch (const std::exception& e) {
    messenger_.DefaultErrorReport(ErrorText(e));
  }
}

TdmData::~TdmData() { CloseDatabase(); }

void TdmData::DataModuleCreate() {
  databaseFileName_ = exeFolder_ + QString::fromUtf8(texts::kDatabaseFileName);
  OpenDatabase();
}

void TdmData::Connect() {
  // The database engine is not part of the program yet.
  throw std::runtime_error("The database engine is not available");
}

void TdmData::OpenDatabase() {
  if (!QFileInfo(databaseFileName_).isFile()) {
    throw std::runtime_error(std::string(texts::kDatabaseMissingBefore) + texts::kDatabaseFileName +
                             texts::kMissingAfter);
  }
  try {
    if (!connected_) {
      Connect();
      connected_ = true;
      // Reading VER, ELECT and HELP comes with the engine's query component.
      instructionFileName_ = QString::fromUtf8(texts::kDefaultInstructionFileName);
    }
  } catch (const std::exception&) {
    messenger_.StandardError(QString::fromUtf8(texts::kConnectError));
  }
}

void TdmData::CloseDatabase() {
  if (!connected_) return;
  connected_ = false;  // disconnecting cannot fail without an engine
}

bool TdmData::RunExecSQL(const std::string& sql, const std::vector<TSqlValue>& values) {
  if (!connected_) return false;
  // Connected only with an engine to run the statement on; none is linked in.
  messenger_.StandardError(QString::fromUtf8(texts::kUpdateError));
  return false;
}

bool TdmData::TruncateTable(const std::string& tableName) { return RunExecSQL(kTruncateSql, {tableName}); }

bool TdmData::InsertNewRecord(int32_t id, const std::string& name, int32_t kind, int32_t district) {
  const std::string sql = kind == 1 ? kInsertCandidateSql : "";
  return RunExecSQL(sql, {id, name, int32_t{0}, electionCode_, district});
}

bool TdmData::ClearTableData(int32_t kind) {
  std::vector<TSqlValue> values;
  if (kind > 0) values.push_back(kind);
  return RunExecSQL(ClearTableDataSql(kind), values);
}

void TdmData::ResultExecSQL(const std::string& sql, const std::vector<TSqlValue>& values, TVariant& result) {
  // Without a connection the result stays as it is; connected only with an
  // engine to run the query on.
  if (!connected_) return;
}

void TdmData::ReturnExecSQL(const TVariant& def, const std::string& sql, const std::vector<TSqlValue>& values,
                            TVariant& result) {
  if (!connected_) return;
}

void TdmData::GetParamValue(const std::string& def, const std::string& code, std::string& value) {
  TVariant result = def;
  ReturnExecSQL(def, "SELECT PRM_VALUE FROM t_parameter WHERE PRM_CODE = :PRM_CODE", {code}, result);
  value = std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : def;
}

int32_t TdmData::GetVoteTotalCount(int32_t kind) {
  TVariant result;
  ResultExecSQL(kind == 1 ? "SELECT SUM(KND_VOTE_COUNT) FROM t_kandidate" : "", {}, result);
  if (const auto* v = std::get_if<int32_t>(&result)) return *v;
  if (const auto* v = std::get_if<int64_t>(&result)) return static_cast<int32_t>(*v);
  return 0;
}

QString TdmData::GetMsWordInstruction(int32_t insId) {
  // The document is read from t_instruction only while connected.
  if (!connected_) return QString();
  return QString();
}

QString InstructionFilePath(const QString& folder, const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
      name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
    return QString();
  return folder + name;
}

}  // namespace tarvelon
