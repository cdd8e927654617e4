#include "sql/ABSSQLProcessor.h"

#include "sql/ABSSQLDDL.h"
#include "sql/ABSSQLExecutor.h"
#include "support/ABSException.h"

namespace tarvelon {

TABSSQLProcessor::TABSSQLProcessor(TABSSQLConnection& connection) : connection_(connection) {}

TABSSQLProcessor::~TABSSQLProcessor() {
  // The result and the statement go before the lexer they were built over.
  result_.reset();
  command_.reset();
  executor_.reset();
  lexer_.reset();
}

TABSCursor* TABSSQLProcessor::Open() { return Run(); }

void TABSSQLProcessor::ExecSQL() { Run(); }

TABSCursor* TABSSQLProcessor::ResultCursor() const {
  if (!result_ || !result_->ResultTable()) return nullptr;
  return &result_->ResultTable()->Cursor();
}

void TABSSQLProcessor::ResultValue(int32_t column, TABSVariant& cell) const {
  if (!result_) throw EABSException(30923, "The last statement has no result");
  result_->Read(columnFields_.at(static_cast<size_t>(column)), cell);
}

void TABSSQLProcessor::RunCommand() {
  columns_.clear();
  columnFields_.clear();
  if (auto* query = dynamic_cast<TABSSQLUnion*>(command_.get())) {
    bool readOnly = true;
    result_ = executor_->RunQuery(*query, RequestLive, readOnly);
    ResultReadOnly = readOnly || !RequestLive;
    if (OnResult) {
      TakeResultColumns();
      OnResult();
    }
  } else {
    RowsAffected += executor_->Execute(*command_);
    ResultReadOnly = true;
  }
}

bool TABSSQLProcessor::RunKept() {
  if (!kept_) return false;
  kept_ = false;
  if (!lexer_ || !command_ || !executor_ || lexer_->SQL() != sql_ || keptInMemory_ != InMemory ||
      !connection_.KeepsParsedStatements() || connection_.DefinitionsStamp() != keptStamp_)
    return false;
  if (!lexer_->Rebind() || !lexer_->ParamLinks().Refresh(0)) return false;
  RunCommand();
  kept_ = true;
  return true;
}

TABSCursor* TABSSQLProcessor::Run() {
  RowsAffected = 0;
  ResultReadOnly = true;
  result_.reset();
  columns_.clear();
  columnFields_.clear();
  if (RunKept()) {
    if (!result_) return nullptr;
    TakeResultColumns();
    return ResultCursor();
  }
  command_.reset();
  executor_.reset();
  lexer_.reset();
  const bool keeps = connection_.KeepsParsedStatements();
  const uint64_t stamp = keeps ? connection_.DefinitionsStamp() : 0;
  lexer_ = std::make_unique<TABSLexer>(sql_, false, &params_);
  if (lexer_->CommandCount() == 0) throw EABSException(30145, "Blank SQL command");
  executor_ = std::make_unique<TABSSQLExecutor>(connection_, InMemory);
  while (lexer_->NextCommand()) {
    result_.reset();
    command_.reset();
    command_ = CreateSQLCommand(*lexer_, executor_.get());
    const bool again = keeps && lexer_->CommandCount() == 1 && command_->CanRunAgain() && lexer_->ParamsLinked(0);
    RunCommand();
    if (again) {
      kept_ = true;
      keptInMemory_ = InMemory;
      keptStamp_ = stamp;
    }
  }
  if (!result_) return nullptr;
  TakeResultColumns();
  return ResultCursor();
}

void TABSSQLProcessor::TakeResultColumns() {
  columns_.clear();
  columnFields_.clear();
  std::vector<int32_t> shown = result_->VisibleFields;
  if (shown.empty())
    for (size_t i = 0; i < result_->Fields.size(); ++i)
      if (!result_->Fields[i].Hidden) shown.push_back(static_cast<int32_t>(i));
  for (int32_t i : shown) {
    const TABSFieldLink& f = result_->Fields[static_cast<size_t>(i)];
    columns_.push_back({f.DisplayName.empty() ? f.Name : f.DisplayName, f.DataType, f.Size});
    columnFields_.push_back(i);
  }
  result_->First();
}

}  // namespace tarvelon
