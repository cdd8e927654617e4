#include "components/ABSLocalSQLProcessor.h"

#include <cstdlib>

#include "components/ABSLocalCursor.h"
#include "support/ABSException.h"
#include "values/ABSContainers.h"

namespace tarvelon {

namespace {

// Raises the refusal of a record operation.
[[noreturn]] void RaiseRefusal(TABSLocalCursor& cursor, int32_t result) {
  if (result == ABS_ERR_CUSTOM && !cursor.LastMessage.empty()) {
    std::string text = cursor.LastMessage;
    int32_t code = 30924;
    const std::string marker = " - Native error: ";
    const size_t at = text.rfind(marker);
    if (at != std::string::npos) {
      code = static_cast<int32_t>(std::strtol(text.c_str() + at + marker.size(), nullptr, 10));
      text.resize(at);
    }
    throw EABSException(code, text);
  }
  EABSEngineError error(result, cursor.LastMessage);
  throw EABSException(30924, error.what());
}

class TABSLocalSQLTable : public TABSSQLTable {
 public:
  TABSLocalSQLTable(TABSLocalSession& session, const std::string& name) : cursor_(session, name) {}
  TABSLocalCursor& Local() { return cursor_; }
  TABSCursor& Cursor() override { return cursor_; }
  TABSExprFieldSource& Source() override { return cursor_; }
  void Append() override { cursor_.InitRecord(cursor_.CurrentRecordBuffer, true); }
  void Post(bool inserting) override {
    const int32_t r = cursor_.Post(inserting);
    if (r != ABS_OK) RaiseRefusal(cursor_, r);
  }
  void Edit() override {
    const int32_t r = cursor_.Edit();
    if (r != ABS_OK) RaiseRefusal(cursor_, r);
  }
  void Cancel(bool inserting) override { cursor_.Cancel(inserting); }
  void Delete() override {
    const int32_t r = cursor_.Delete();
    if (r != ABS_OK) RaiseRefusal(cursor_, r);
  }

 private:
  TABSLocalCursor cursor_;
};

}  // namespace

TABSLocalSQLConnection::TABSLocalSQLConnection(TABSLocalSession& session) : session_(session) {}
TABSLocalSQLConnection::~TABSLocalSQLConnection() = default;

TABSLocalSession& TABSLocalSQLConnection::SessionFor(bool inMemory) {
  if (!inMemory) return session_;
  if (!memory_) {
    memory_ = std::make_unique<TABSLocalSession>();
    memory_->DatabaseName = "MEMORY";
    memory_->SetConnected(true);
  }
  return *memory_;
}

std::unique_ptr<TABSSQLTable> TABSLocalSQLConnection::OpenTable(const std::string& name, bool inMemory) {
  auto table = std::make_unique<TABSLocalSQLTable>(SessionFor(inMemory), name);
  table->Local().OpenTable();
  return table;
}

std::unique_ptr<TABSSQLTable> TABSLocalSQLConnection::TableFor(const std::string& name, bool inMemory) {
  return std::make_unique<TABSLocalSQLTable>(SessionFor(inMemory), name);
}

bool TABSLocalSQLConnection::TableExists(const std::string& name, bool inMemory) {
  return SessionFor(inMemory).TableExists(name);
}

std::unique_ptr<TABSSQLTable> TABSLocalSQLConnection::CreateTemporaryTable(TABSFieldDefs& fields,
                                                                          TABSIndexDefs& indexes) {
  if (!temporary_) {
    temporary_ = std::make_unique<TABSLocalSession>();
    temporary_->DatabaseName = "TEMP";
    temporary_->SetConnected(true);
  }
  std::string name = UniqueName("TEMPORARY_TABLE_");
  while (temporary_->TableExists(name)) name = UniqueName("TEMPORARY_TABLE_");
  auto table = std::make_unique<TABSLocalSQLTable>(*temporary_, name);
  table->Local().CreateIfMissing = true;
  table->Local().OpenTable(&fields, &indexes);
  return table;
}

}  // namespace tarvelon
