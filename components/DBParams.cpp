/*
 * Holds the parameters of a query and finds them in its SQL text. ParseSQL ties the parts
 * together: ParseNames scans the text, Add makes a NULL parameter for each name found, and
 * AssignValues carries over what the old list held under the same names.
 */
#include "components/DBParams.h"

#include "components/DBFields.h"

namespace tarvelon {

void TParam::Assign(const TParam& other) {
  // A source of unknown type still hands over its value, but does not erase the type already set
  // here.
  if (other.dataType_ != ftUnknown) dataType_ = other.dataType_;
  value_ = other.value_;
}

TParam& TParams::Items(int index) const {
  if (index < 0 || index >= Count()) DatabaseErrorFmt("List index out of bounds (%d)", {index});
  return *items_[static_cast<size_t>(index)];
}

TParam& TParams::Add(std::string name) {
  if (FindParam(name)) DatabaseErrorFmt("Duplicate parameter name '%s'", {name});
  items_.push_back(std::make_unique<TParam>(std::move(name)));
  return *items_.back();
}

TParam* TParams::FindParam(std::string_view name) const {
  return FindNamed(items_, name, [](const TParam& p) -> const std::string& { return p.Name(); });
}

TParam& TParams::ParamByName(std::string_view name) const {
  TParam* p = FindParam(name);
  if (!p) DatabaseErrorFmt("Parameter '%s' not found", {name});
  return *p;
}

void TParams::AssignValues(const TParams& other) {
  for (const auto& p : items_)
    if (const TParam* source = other.FindParam(p->Name())) p->Assign(*source);
}

namespace {
bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || u >= 0x80;
}
}  // namespace

std::vector<std::string> TParams::ParseNames(std::string_view sql) {
  std::vector<std::string> names;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote) {
      // A doubled quote ends the text and at once opens it again, so :x in 'it''s :x' stays
      // skipped.
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ':') {
      if (i + 1 < sql.size() && sql[i + 1] == ':') {
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      if (end == i + 1) continue;
      std::string name(sql.substr(i + 1, end - i - 1));
      bool seen = false;
      for (const auto& n : names) seen = seen || SameName(n, name);
      if (!seen) names.push_back(std::move(name));
      // The loop adds one again, so in :a:b the scan goes on exactly at the second colon.
      i = end - 1;
    }
  }
  return names;
}

void TParams::ParseSQL(std::string_view sql) {
  TParams parsed;
  for (auto& name : ParseNames(sql)) parsed.Add(std::move(name));
  // The new list is filled aside and swapped in last, so an exception before that leaves the old
  // list whole.
  parsed.AssignValues(*this);
  items_.swap(parsed.items_);
}

}  // namespace tarvelon
