/*
 * Plugs the SQL processor into the factory that queries ask for one; both flags are copied at
 * construction, so a changed setting takes effect only in a processor created later.
 */
#include "components/ABSSQLQueryProcessor.h"

namespace tarvelon {

TABSSQLQueryProcessor::TABSSQLQueryProcessor(TABSLocalSession& session, bool requestLive, bool inMemory)
    : processor_(session) {
  processor_.RequestLive = requestLive;
  processor_.InMemory = inMemory;
}

TABSQueryProcessorFactory SQLQueryProcessorFactory() {
  return [](TABSQuery&, TABSLocalSession& session, bool requestLive,
            bool inMemory) -> std::unique_ptr<IABSQueryProcessor> {
    return std::make_unique<TABSSQLQueryProcessor>(session, requestLive, inMemory);
  };
}

void InstallSQLQueryProcessor() { SetQueryProcessorFactory(SQLQueryProcessorFactory()); }

}  // namespace tarvelon
