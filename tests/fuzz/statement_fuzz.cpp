// Fuzz entry point of the statement parsers: every statement of any text
// parses into its statement object or raises the engine's exception; never
// a crash, a hang or a leak. Parameters :a (text) and :n (integer) exist, so
// that names, TOP counts and values given by parameters are reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sql/ABSLexer.h"
#include "sql/ABSSQLDDL.h"
#include "support/ABSException.h"
#include "values/ABSExprNodeFunctions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvelon;
  std::string text(reinterpret_cast<const char*>(data), size);
  TABSSQLParams params;
  TABSSQLParam* a = params.AddParam();
  a->Name = "a";
  a->SetString("t");
  TABSSQLParam* n = params.AddParam();
  n->Name = "n";
  n->SetInteger(3);
  try {
    TABSLexer lexer(text, false, &params);
    while (lexer.NextCommand()) {
      try {
        auto command = CreateSQLCommand(lexer, nullptr);
      } catch (const EABSException&) {
      } catch (const EMathError&) {
      }
    }
  } catch (const EABSException&) {
  }
  return 0;
}
