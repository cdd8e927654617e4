#include "components/ABSSQLQueryProcessor.h"

#include "components/ABSDataSet.h"
#include "components/ABSDatabase.h"

namespace tarvelon {

TABSSQLQueryProcessor::TABSSQLQueryProcessor(TABSLocalSession& session, bool requestLive, bool inMemory)
    : processor_(session) {
  processor_.RequestLive = requestLive;
  processor_.InMemory = inMemory;
}

TABSQueryProcessorFactory SQLQueryProcessorFactory() {
  return [](TABSQuery& query, TABSLocalSession& session, bool requestLive,
            bool inMemory) -> std::unique_ptr<IABSQueryProcessor> {
    auto processor = std::make_unique<TABSSQLQueryProcessor>(session, requestLive, inMemory);
    // The database's DisableTempFiles keeps intermediate results in memory.
    if (const TABSDatabase* database = query.Database()) processor->SetDisableTempFiles(database->DisableTempFiles);
    return processor;
  };
}

void InstallSQLQueryProcessor() { SetQueryProcessorFactory(SQLQueryProcessorFactory()); }

}  // namespace tarvelon
