// Helpers of the table tests: field definitions made in one line.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "../EngineErrors.h"
#include "values/ABSFieldDefs.h"

namespace tarvelon::testing {

inline TABSFieldDef& AddField(TABSFieldDefs& defs, const std::string& name, TABSAdvancedFieldType type,
                              int32_t size = 0) {
  TABSFieldDef& def = *defs.AddDef();
  def.Name = name;
  def.SetDataType(type, size);
  return def;
}

// "<native code>: <message>" of the engine failure f raises, without the
// native error suffix of the message; "no error" when f raises none.
template <class F>
std::string EngineError(F&& f) {
  std::string text = tarvelon::testing::ErrorOf(std::forward<F>(f));
  const size_t suffix = text.rfind(" - Native error: ");
  if (suffix != std::string::npos) text.resize(suffix);
  return text;
}

}  // namespace tarvelon::testing
