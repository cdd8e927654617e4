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

TABSCursor* TABSSQLProcessor::Run() {
  RowsAffected = 0;
  ResultReadOnly = true;
  result_.reset();
  columns_.clear();
  columnFields_.clear();
  command_.reset();
  executor_.reset();
  lexer_.reset();
  lexer_ = std::make_unique<TABSLexer>(sql_, false, &params_);
  if (lexer_->CommandCount() == 0) throw EABSException(30145, "Blank SQL command");
  executor_ = std::make_unique<TABSSQLExecutor>(connection_, InMemory);
  while (lexer_->NextCommand()) {
    result_.reset();
    command_.reset();
    command_ = CreateSQLCommand(*lexer_, executor_.get());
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
