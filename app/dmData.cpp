#include "app/dmData.h"

#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/AppTexts.h"
#include "app/Application.h"
#include "app/Messenger.h"
#include "tarvelon_settings.h"
#include "values/ABSCollation.h"

namespace tarvelon {

namespace {

constexpr const char* kDatabaseName = "database";
constexpr const char* kSessionName = "Default";

// The text as engine text; characters cp1251 cannot hold become '?'.
std::string Ansi(const char* utf8) {
  std::string out;
  (void)TryUtf8ToAnsi(utf8, out);
  return out;
}

void Bind(TParam& param, const TSqlValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, int32_t>) param.SetAsInteger(v);
        else if constexpr (std::is_same_v<T, bool>) param.SetAsBoolean(v);
        else if constexpr (std::is_same_v<T, char>) param.SetAsString(std::string(1, v));
        else if constexpr (std::is_same_v<T, double>) param.SetAsFloat(v);
        else if constexpr (std::is_same_v<T, std::string>) param.SetAsString(v);
        // Any other kind binds nothing.
      },
      value);
}

// The reset of ResultExecSQL: by the result's current type.
void ResetByType(TVariant& result) {
  if (std::holds_alternative<int64_t>(result)) result = int64_t{0};
  else if (std::holds_alternative<bool>(result)) result = false;
  else if (std::holds_alternative<std::string>(result)) result = std::string();
  else result = int32_t{0};
}

}  // namespace

const char* const TdmData::kTruncateSql = "TRUNCATE TABLE :TABLE_NAME";
const char* const TdmData::kInsertCandidateSql =
    "INSERT INTO t_kandidate (KND_ID, KND_FULL_NAME, KND_VOTE_COUNT, KND_ELECTION, KND_TVO)  "
    "VALUES (:REC_ID, :REC_NAME, :VOTE_COUNT, :ELECTION_NUM, :TVO_NUM); ";
const char* const TdmData::kParamSql = "SELECT PRM_VALUE FROM t_parameter WHERE PRM_CODE = :PRM_CODE";
const char* const TdmData::kVoteTotalSql = "SELECT SUM(KND_VOTE_COUNT) FROM t_kandidate";
const char* const TdmData::kInstructionSql = "SELECT INS_MSWORD FROM t_instruction WHERE INS_ID = :INS_ID";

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
  // The module's stored form: its components and their properties.
  BeginLoading();
  dbMain.SetName("dbMain");
  InsertComponent(dbMain);
  dbMain.SetDatabaseName(kDatabaseName);
  dbMain.SetSessionName(kSessionName);
  dbMain.Exclusive = true;
  dbMain.MultiUser = false;
  dbMain.MaxConnections = 500;
  dbMain.SetPassword(settings::DatabasePassword());
  dbMain.SetConnected(false);
  qaResult.SetName("qaResult");
  InsertComponent(qaResult);
  qaResult.SetDatabaseName(kDatabaseName);
  qaResult.SetSessionName(kSessionName);
  qaResult.SetInMemory(false);
  qaResult.SetReadOnly(false);
  qaResult.SetActive(false);
  // Nothing of the stored form opens anything; the creation handler does.
  EndLoading();
  // An error of the creation handler is reported and the module lives on.
  try {
    DataModuleCreate();
  } catch (const std::exception& e) {
    messenger_.DefaultErrorReport(ErrorText(e));
  }
}

TdmData::~TdmData() {
  qaResult.Close();
  qaResult.UnPrepare();
  CloseDatabase();
}

void TdmData::DataModuleCreate() {
  dbMain.SetDatabaseFileName((exeFolder_ + QString::fromUtf8(texts::kDatabaseFileName)).toStdString());
  OpenDatabase();
}

void TdmData::OpenDatabase() {
  if (!QFileInfo(DatabaseFileName()).isFile()) {
    throw std::runtime_error(std::string(texts::kDatabaseMissingBefore) + texts::kDatabaseFileName +
                             texts::kMissingAfter);
  }
  try {
    if (!dbMain.Connected()) {
      dbMain.Open();
      // A database whose version cannot be read, or is no integer, is no
      // more this program's than one of another version: it is closed too.
      std::string value;
      int32_t version = -1;
      try {
        GetParamValue("-1", "VER", value);
        version = DataStrToInt(value);
      } catch (const std::exception&) {
      }
      if (version != kDataVersion) {
        CloseDatabase();
        throw std::runtime_error(texts::kDatabaseVersionError);
      }
      GetParamValue("0", "ELECT", value);
      electionCode_ = DataStrToInt(value);
      GetParamValue(Ansi(texts::kDefaultInstructionFileName), "HELP", value);
      instructionFileName_ = QString::fromStdString(AnsiToUtf8(value));
    }
  } catch (const std::exception&) {
    // The reason is not shown.
    messenger_.StandardError(QString::fromUtf8(texts::kConnectError));
  }
}

void TdmData::CloseDatabase() {
  if (!dbMain.Connected()) return;
  try {
    dbMain.Close();
  } catch (const std::exception&) {
    // A failure while disconnecting is of no use to anyone.
  }
}

void TdmData::PrepareQuery(const std::string& sql, bool requestLive, const std::vector<TSqlValue>& values) {
  qaResult.Close();
  qaResult.SetSQL(std::string());
  qaResult.RequestLive = requestLive;
  qaResult.SetSQL(sql);
  for (size_t i = 0; i < values.size(); ++i) Bind(qaResult.Params().Items(static_cast<int>(i)), values[i]);
}

bool TdmData::RunExecSQL(const std::string& sql, const std::vector<TSqlValue>& values) {
  if (!Connected()) return false;
  PrepareQuery(sql, true, values);
  try {
    qaResult.ExecSQL();
    qaResult.Close();
    return true;
  } catch (const std::exception&) {
    messenger_.StandardError(QString::fromUtf8(texts::kUpdateError));
    return false;
  }
}

bool TdmData::FetchFirstValue(TVariant& result) {
  struct TCloser {
    TABSQuery& query;
    ~TCloser() { query.Close(); }
  } closer{qaResult};
  qaResult.Open();
  if (qaResult.IsEmpty() || qaResult.FieldCount() == 0 || qaResult.Fields(0).IsNull()) return false;
  result = VariantOf(qaResult.Fields(0).Value());
  return true;
}

void TdmData::ResultExecSQL(const std::string& sql, const std::vector<TSqlValue>& values, TVariant& result) {
  if (!Connected()) return;
  PrepareQuery(sql, false, values);
  if (!FetchFirstValue(result)) ResetByType(result);
}

void TdmData::ReturnExecSQL(const TVariant& def, const std::string& sql, const std::vector<TSqlValue>& values,
                            TVariant& result) {
  if (!Connected()) return;
  PrepareQuery(sql, false, values);
  if (!FetchFirstValue(result)) result = def;
}

void TdmData::GetParamValue(const std::string& def, const std::string& code, std::string& value) {
  TVariant result = def;
  ReturnExecSQL(TVariant(def), kParamSql, {code}, result);
  value = VariantToString(result);
}

int32_t TdmData::GetVoteTotalCount(int32_t kind) {
  TVariant result;
  ResultExecSQL(kind == 1 ? kVoteTotalSql : "", {}, result);
  return VariantToInteger(result);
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

QString TdmData::GetMsWordInstruction(int32_t insId) {
  QString fileName;
  if (!Connected()) return fileName;
  // A read-only result: the document comes in the result table's copy.
  PrepareQuery(kInstructionSql, false, {});
  qaResult.ParamByName("INS_ID").SetAsInteger(insId);
  struct TCloser {
    TABSQuery& query;
    ~TCloser() { query.Close(); }
  } closer{qaResult};
  qaResult.Open();
  if (qaResult.IsEmpty() || qaResult.FieldByName("INS_MSWORD").IsNull()) return fileName;
  const QString path = InstructionFilePath(exeFolder_, instructionFileName_);
  if (path.isEmpty()) return fileName;
  fileName = path;
  // An old file that cannot be deleted stays, and is what the caller opens.
  if (QFileInfo::exists(path) && !QFile::remove(path)) return fileName;
  qaResult.SaveBlobFieldToFile("INS_MSWORD", path.toStdString());
  return fileName;
}

QString InstructionFilePath(const QString& folder, const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
      name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
    return QString();
  return folder + name;
}

TVariant VariantOf(const TABSVariant& value) {
  if (value.IsNull()) return std::monostate{};
  const TABSBaseFieldType type = value.BaseType();
  switch (type) {
    case bftShortInt: case bftSmallInt: case bftInteger: case bftByte: case bftWord:
      return value.GetInteger();
    case bftCardinal: case bftLargeInt: {
      const int64_t v = value.GetLargeInt();
      if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return static_cast<int32_t>(v);
      return v;
    }
    case bftLogical:
      return value.GetLogical();
    case bftSingle: case bftFloat: case bftExtended: case bftCurrency:
      return value.GetFloat();
    case bftDate: case bftTime: case bftDateTime:
      return static_cast<double>(value.GetDateTimeSerial());
    default:
      return value.GetString();
  }
}

std::string VariantToString(const TVariant& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return std::string();
        else if constexpr (std::is_same_v<T, bool>) return v ? "True" : "False";
        else if constexpr (std::is_same_v<T, std::string>) return v;
        else {
          char buffer[64];
          const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
          return std::string(buffer, r.ptr);
        }
      },
      value);
}

int32_t VariantToInteger(const TVariant& value) {
  return std::visit(
      [](const auto& v) -> int32_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return 0;
        else if constexpr (std::is_same_v<T, bool>) return v ? -1 : 0;
        else if constexpr (std::is_same_v<T, int32_t>) return v;
        else if constexpr (std::is_same_v<T, std::string>) return DataStrToInt(v);
        else {
          const double rounded = std::nearbyint(static_cast<double>(v));
          if (!(rounded >= std::numeric_limits<int32_t>::min() && rounded <= std::numeric_limits<int32_t>::max()))
            throw TDataFileError("Integer overflow");
          return static_cast<int32_t>(rounded);
        }
      },
      value);
}

}  // namespace tarvelon
