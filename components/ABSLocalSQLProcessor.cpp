/*
 * Binds SQL processing to local cursors. A table wrapper turns the result codes of record
 * operations into exceptions, while the connection decides which session a table is opened in: the
 * query's own, an external file's, or one attached to "MEMORY" or "TEMP", the last three created
 * on first use. When table reuse is switched on, a released wrapper hands its open cursor back to
 * the connection, which resets it and keeps it for a later statement. Wrappers hold the connection
 * by plain pointer, so they must be released before it ends.
 */
#include "components/ABSLocalSQLProcessor.h"

#include <cstdlib>

#include "components/ABSLocalCursor.h"
#include "storage/ABSDatabaseData.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSContainers.h"

namespace tarvelon {

namespace {

// Raises the refusal of a record operation.
[[noreturn]] void RaiseRefusal(TABSLocalCursor& cursor, int32_t result) {
  // The message may carry its own code behind the marker. For example, "Disk full - Native error:
  // 10392" raises code 10392 with the text "Disk full"; without a marker the code is 30924 and the
  // text stays whole.
  if (result == ABS_ERR_CUSTOM && !cursor.LastMessage.empty()) {
    std::string text = cursor.LastMessage;
    int32_t code = 30924;
    const std::string marker = " - Native error: ";
    // The last marker counts, so a message that quotes another one is still cut at its own code.
    const size_t at = text.rfind(marker);
    if (at != std::string::npos) {
      // The number has to be read before resize cuts it off the text.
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
  TABSLocalSQLTable(TABSLocalSession& session, const std::string& name)
      : cursor_(std::make_unique<TABSLocalCursor>(session, name)) {}
  // Takes over a cursor that is already open. With a null owner the cursor is destroyed together
  // with this table instead of being kept.
  TABSLocalSQLTable(std::unique_ptr<TABSLocalCursor> cursor, TABSLocalSQLConnection* owner, bool inMemory)
      : cursor_(std::move(cursor)), owner_(owner), inMemory_(inMemory) {}
  // A cursor that was never opened, or was closed meanwhile, is not worth keeping and simply goes
  // with the table.
  ~TABSLocalSQLTable() override {
    if (owner_ && cursor_->IsOpen()) owner_->GiveBack(std::move(cursor_), inMemory_);
  }
  TABSLocalCursor& Local() { return *cursor_; }
  TABSCursor& Cursor() override { return *cursor_; }
  TABSExprFieldSource& Source() override { return *cursor_; }
  // Fills the current record buffer with default values; the record is not stored until Post.
  void Append() override { cursor_->InitRecord(cursor_->CurrentRecordBuffer, true); }
  void Post(bool inserting) override {
    const int32_t r = cursor_->Post(inserting);
    if (r != ABS_OK) RaiseRefusal(*cursor_, r);
  }
  void PostTemporary() override {
    const int32_t r = cursor_->PostTemporary();
    if (r != ABS_OK) RaiseRefusal(*cursor_, r);
  }
  void Edit() override {
    const int32_t r = cursor_->Edit();
    if (r != ABS_OK) RaiseRefusal(*cursor_, r);
  }
  void Cancel(bool inserting) override { cursor_->Cancel(inserting); }
  void Delete() override {
    const int32_t r = cursor_->Delete();
    if (r != ABS_OK) RaiseRefusal(*cursor_, r);
  }

 private:
  std::unique_ptr<TABSLocalCursor> cursor_;
  TABSLocalSQLConnection* owner_ = nullptr;
  bool inMemory_ = false;
};

// Each idle cursor keeps a table open, so the number held between statements is bounded.
constexpr size_t kMaxIdleTables = 8;

}  // namespace

TABSLocalSQLConnection::TABSLocalSQLConnection(TABSLocalSession& session) : session_(session) {}
TABSLocalSQLConnection::~TABSLocalSQLConnection() {
  // Cursors refer to their session by reference, so they are released before sessions are
  // disconnected.
  idle_.clear();
  for (auto& [file, session] : external_) {
    // The try stands inside the loop so that one failing session does not keep the others from
    // being disconnected.
    try {
      session->SetConnected(false);
    } catch (const EABSException&) {
      // Closing cannot report from a destructor.
    }
  }
}

TABSLocalSession& TABSLocalSQLConnection::ExternalSession(const std::string& fileName, const std::string& password) {
  for (auto& [file, s] : external_)
    if (file == fileName) return *s;
  auto fresh = std::make_unique<TABSLocalSession>();
  fresh->DatabaseName = UniqueName("TEMP_DB");
  fresh->DatabaseFileName = fileName;
  fresh->Password.Password = password;
  fresh->Exclusive = session_.Exclusive;
  fresh->MultiUser = session_.MultiUser;
  fresh->SetConnected(true);
  // Listed after connecting has succeeded, so a failed open leaves no entry and the next call
  // tries again.
  external_.emplace_back(fileName, std::move(fresh));
  // The reference survives later growth of the vector, because the session itself lives behind a
  // unique_ptr.
  return *external_.back().second;
}

std::unique_ptr<TABSSQLTable> TABSLocalSQLConnection::OpenExternalTable(const std::string& fileName,
                                                                       const std::string& password,
                                                                       const std::string& name) {
  auto cursor = std::make_unique<TABSLocalCursor>(ExternalSession(fileName, password), name);
  cursor->OpenTable();
  return std::make_unique<TABSLocalSQLTable>(std::move(cursor), nullptr, false);
}

std::unique_ptr<TABSSQLTable> TABSLocalSQLConnection::ExternalTableFor(const std::string& fileName,
                                                                      const std::string& password,
                                                                      const std::string& name) {
  // The table is handed out unopened, so it need not exist yet; OpenExternalTable is the variant
  // that opens it.
  return std::make_unique<TABSLocalSQLTable>(ExternalSession(fileName, password), name);
}

bool TABSLocalSQLConnection::ExternalTableExists(const std::string& fileName, const std::string& password,
                                                 const std::string& name) {
  return ExternalSession(fileName, password).TableExists(name);
}

void TABSLocalSQLConnection::ReleaseIdleTables() { idle_.clear(); }

uint64_t TABSLocalSQLConnection::DefinitionsStamp() { return DefinitionsGeneration(); }

// Resets the cursor to the state of a freshly opened table before it joins the idle list. If a
// reset step raises EABSException, the cursor is not listed and is destroyed on return.
void TABSLocalSQLConnection::GiveBack(std::unique_ptr<TABSLocalCursor> cursor, bool inMemory) {
  try {
    // The cursor forgets what the statement set on it.
    cursor->FilterExpression = nullptr;
    cursor->SecondFilterExpression = nullptr;
    cursor->RecordFilter = nullptr;
    cursor->DistinctKeyColumnCount = 0;
    cursor->ClearFilter();
    cursor->CancelRange();
    // An empty name selects page order, so the next statement does not inherit a sort order.
    cursor->SetCurrentIndex("");
    // A live result's projection goes: the table's fields under their names.
    TABSFieldDefs& visible = cursor->VisibleFieldDefs;
    // Differing counts already prove a projection, and the loop then does not run; this also keeps
    // its index within both lists. With equal counts, a reordered or renamed field reveals it.
    bool projected = visible.Count() != cursor->FieldDefs.Count();
    for (int32_t i = 0; !projected && i < visible.Count(); ++i)
      projected = visible[i].UnderlyingFieldNo != i || visible[i].Name != cursor->FieldDefs[i].Name;
    if (projected) {
      visible.Assign(cursor->FieldDefs);
      // After the copy, visible field i must refer to table field i again.
      for (int32_t i = 0; i < visible.Count(); ++i) visible[i].UnderlyingFieldNo = i;
    }
    cursor->First();
  } catch (const EABSException&) {
    return;  // closed as it goes
  }
  // The front entry is the one given back longest ago: with eight tables held, a ninth pushes it
  // out.
  if (idle_.size() >= kMaxIdleTables) idle_.erase(idle_.begin());
  idle_.push_back({std::move(cursor), inMemory});
}

TABSLocalSession& TABSLocalSQLConnection::SessionFor(bool inMemory) {
  if (!inMemory) return session_;
  // One session on "MEMORY" serves the whole connection and is made when first asked for.
  if (!memory_) {
    memory_ = std::make_unique<TABSLocalSession>();
    memory_->DatabaseName = "MEMORY";
    memory_->SetConnected(true);
  }
  return *memory_;
}

std::unique_ptr<TABSSQLTable> TABSLocalSQLConnection::OpenTable(const std::string& name, bool inMemory) {
  // A table of the query's single-user database is kept open between
  // statements: opening reads the table list and the definitions again.
  const bool reusable = KeepTablesOpen && !inMemory && !session_.MultiUser;
  if (reusable) {
    // The entry leaves the list while in use, so a statement that opens the same table twice gets
    // two separate cursors. Both may come back, which is why the list can hold a table more than
    // once.
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->inMemory != inMemory || !AnsiSameText(it->cursor->TableName, name)) continue;
      std::unique_ptr<TABSLocalCursor> cursor = std::move(it->cursor);
      idle_.erase(it);
      return std::make_unique<TABSLocalSQLTable>(std::move(cursor), this, inMemory);
    }
  }
  auto cursor = std::make_unique<TABSLocalCursor>(SessionFor(inMemory), name);
  cursor->OpenTable();
  // Passing the owner is what makes the table return its cursor on release; null makes it close.
  return std::make_unique<TABSLocalSQLTable>(std::move(cursor), reusable ? this : nullptr, inMemory);
}

std::unique_ptr<TABSSQLTable> TABSLocalSQLConnection::TableFor(const std::string& name, bool inMemory) {
  // Idle cursors would keep tables open while the caller works on a table's definition, so they
  // are closed first.
  ReleaseIdleTables();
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
  // Copied on each call, since the query's session may have changed the setting after the "TEMP"
  // session was made.
  temporary_->DisableTempFiles = session_.DisableTempFiles;
  std::string name = UniqueName("TEMPORARY_TABLE_");
  while (temporary_->TableExists(name)) name = UniqueName("TEMPORARY_TABLE_");
  auto table = std::make_unique<TABSLocalSQLTable>(*temporary_, name);
  // Must be set before OpenTable: it makes the open build the missing table from the given
  // definitions, and the close drop it again.
  table->Local().CreateIfMissing = true;
  table->Local().OpenTable(&fields, &indexes);
  return table;
}

}  // namespace tarvelon
