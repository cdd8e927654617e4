// Fuzz entry point of the SQL processor: any text runs against a small
// in-memory database (two tables of a few rows, built anew for every input)
// and gives a result or the engine's exception; never a crash, a hang or a
// leak. Parameters :a (text) and :n (integer) exist.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/ABSDatabaseData.h"

#include "components/ABSLocalSQLProcessor.h"
#include "components/ABSLocalSession.h"
#include "support/ABSException.h"
#include "values/ABSExprNodeFunctions.h"

namespace {

using namespace tarvelon;

void Run(TABSLocalSQLProcessor& processor, const std::string& sql) {
  processor.SetSQL(sql);
  if (TABSCursor* cursor = processor.Open()) {
    TABSVariant cell;
    cursor->First();
    for (int rows = 0; rows < 1000 && cursor->GetRecord(grmNext) == grOK; ++rows)
      for (size_t i = 0; i < processor.ResultColumns().size(); ++i)
        processor.ResultValue(static_cast<int32_t>(i), cell);
  }
}

// Every table of the in-memory database goes, so that inputs do not meet
// each other's tables.
void DropAll(TABSLocalSession& session, TABSLocalSQLProcessor& processor) {
  std::vector<std::string> names;
  session.Database().GetTableNames(names);
  for (const auto& name : names) {
    try {
      Run(processor, "DROP TABLE [" + name + "]");
    } catch (const EABSException&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Long texts only make slow inputs, not new paths.
  if (size > 4096) return 0;
  TABSLocalSession session;
  session.DatabaseName = "MEMORY";
  session.SetConnected(true);
  {
    TABSLocalSQLProcessor processor(session);
    processor.InMemory = true;
    DropAll(session, processor);
    Run(processor, "CREATE TABLE t (a INTEGER, b VARCHAR(10), c FLOAT)");
    Run(processor, "CREATE TABLE u (a INTEGER, d DATE)");
    Run(processor, "INSERT INTO t VALUES (1, 'x', 1.5), (2, 'y', NULL), (NULL, 'z', 3), (2, NULL, 0)");
    Run(processor, "INSERT INTO u VALUES (1, '2019-03-31'), (2, NULL), (5, '2020-01-01')");
    TABSSQLParam* a = processor.Params().AddParam();
    a->Name = "a";
    a->SetString("t");
    TABSSQLParam* n = processor.Params().AddParam();
    n->Name = "n";
    n->SetInteger(3);
    try {
      Run(processor, std::string(reinterpret_cast<const char*>(data), size));
    } catch (const EABSException&) {
    } catch (const EMathError&) {
    } catch (const EDatabaseError&) {
    }
    processor.Params().Clear();
    DropAll(session, processor);
  }
  return 0;
}
