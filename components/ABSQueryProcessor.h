// The statement processor a query component runs its SQL text through.
//
// The components do not know the SQL processor itself (it lives above the
// storage layer, beside them); they run a query through this interface and
// ask the installed factory for one processor per preparation. The factory
// the program installs creates the engine's SQL processor; tests may
// install scripted ones. Without a factory, preparing a query raises
// "SQL processor is not available".
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sql/ABSSQLParams.h"

namespace tarvelon {

class TABSCursor;
class TABSLocalSession;
class TABSQuery;

class IABSQueryProcessor {
 public:
  virtual ~IABSQueryProcessor() = default;
  // The full text, possibly several statements separated by ";"; stored
  // only, parsed when it runs.
  virtual void SetSQL(const std::string& text) = 0;
  // The parameter values by name, filled by the query before every run.
  virtual TABSSQLParams& Params() = 0;
  // Runs every statement; the result cursor of the last statement when it
  // yields one (positioned before its first record), else nullptr. The
  // cursor is the processor's and stays valid until the next run or the
  // processor's destruction. Failures raise; statements before a failing
  // one stay executed.
  virtual TABSCursor* Open() = 0;
  // Runs every statement; results are dropped.
  virtual void ExecSQL() = 0;
  // Rows affected by the last run, over all its statements.
  virtual int64_t RowsAffected() const = 0;
  // Whether the last result cannot be edited.
  virtual bool ResultReadOnly() const = 0;
};

// Creates the processor of one query: the query's engine session, its
// RequestLive and InMemory settings.
using TABSQueryProcessorFactory = std::function<std::unique_ptr<IABSQueryProcessor>(
    TABSQuery& query, TABSLocalSession& session, bool requestLive, bool inMemory)>;

// Installs the factory (an empty one removes it).
void SetQueryProcessorFactory(TABSQueryProcessorFactory factory);
const TABSQueryProcessorFactory& QueryProcessorFactory();

}  // namespace tarvelon
