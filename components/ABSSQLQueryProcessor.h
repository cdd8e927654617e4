// The engine's SQL processor behind the query component's processor
// interface (ABSQueryProcessor.h): each preparation of a query gets a
// TABSLocalSQLProcessor on the query's session, with the query's
// RequestLive and InMemory settings.
//
//   InstallSQLQueryProcessor();   // once, before the first query is prepared
//
// The session must outlive the processor (the query component keeps its
// database in use while it is prepared). Failures of a run raise what the
// SQL processor raises (ABSSQLProcessor.h), unchanged.
#pragma once
#include <memory>

#include "components/ABSLocalSQLProcessor.h"
#include "components/ABSQueryProcessor.h"

namespace tarvelon {

class TABSSQLQueryProcessor : public IABSQueryProcessor {
 public:
  TABSSQLQueryProcessor(TABSLocalSession& session, bool requestLive, bool inMemory);

  void SetSQL(const std::string& text) override { processor_.SetSQL(text); }
  TABSSQLParams& Params() override { return processor_.Params(); }
  TABSCursor* Open() override { return processor_.Open(); }
  void ExecSQL() override { processor_.ExecSQL(); }
  int64_t RowsAffected() const override { return processor_.RowsAffected; }
  bool ResultReadOnly() const override { return processor_.ResultReadOnly; }

 private:
  TABSLocalSQLProcessor processor_;
};

// The factory that creates a TABSSQLQueryProcessor for a query.
TABSQueryProcessorFactory SQLQueryProcessorFactory();
// Installs that factory for every query of the process.
void InstallSQLQueryProcessor();

}  // namespace tarvelon
