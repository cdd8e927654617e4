#include "values/ABSMetaObjectDef.h"

#include <bit>
#include <unordered_set>

#include "support/ABSException.h"
#include "support/ABSStream.h"
#include "values/ABSCollation.h"

namespace tarvelon {

static_assert(std::endian::native == std::endian::little, "streams are written in host order");

void WriteShortName(TABSStream& stream, std::string_view name, int32_t lengthCode, int32_t charsCode) {
  if (name.size() > 255)
    throw EABSException::CreateFmt(lengthCode, "Name is too long to be stored: '%s'", {name});
  const uint8_t n = static_cast<uint8_t>(name.size());
  WriteStreamChecked(stream, &n, 1, lengthCode);
  WriteStreamChecked(stream, name.data(), n, charsCode);
}

std::string ReadShortName(TABSStream& stream, int32_t lengthCode, int32_t charsCode) {
  uint8_t n = 0;
  ReadStreamChecked(stream, &n, 1, lengthCode);
  std::string name(n, '\0');
  ReadStreamChecked(stream, name.data(), n, charsCode);
  return name;
}

int32_t ReadCount(TABSStream& stream, int32_t nativeCode) {
  int32_t count = 0;
  ReadStreamChecked(stream, &count, 4, nativeCode);
  if (count < 0) throw EABSException::CreateFmt(10308, "Invalid count in stream: %d", {count});
  return count;
}

// ---------------------------------------------------------------------------

void TABSMetaObjectDef::Assign(const TABSMetaObjectDef& source) {
  Name = source.Name;
  ObjectID = source.ObjectID;
  AuxText = source.AuxText;
  AuxNumber = source.AuxNumber;
}

void TABSMetaObjectDef::SaveToStream(TABSStream& stream) const {
  WriteShortName(stream, Name, 10255, 10256);
  WriteStreamChecked(stream, &ObjectID, 4, 10257);
}

void TABSMetaObjectDef::LoadFromStream(TABSStream& stream) {
  Name = ReadShortName(stream, 10258, 10259);
  ReadStreamChecked(stream, &ObjectID, 4, 10260);
}

// ---------------------------------------------------------------------------

TABSMetaObjectDef* TABSMetaObjectDefs::Add(std::unique_ptr<TABSMetaObjectDef> def) {
  items_.push_back(std::move(def));
  return items_.back().get();
}

std::unique_ptr<TABSMetaObjectDef> TABSMetaObjectDefs::CreateDef() const {
  throw EABSException::CreateFmt(30339, "The method '%s' not overrided in class '%s'",
                                 {"InternalAddCreated", ClassName()});
}

TABSMetaObjectDef* TABSMetaObjectDefs::AddCreated() { return Add(CreateDef()); }

void TABSMetaObjectDefs::SaveToStream(TABSStream& stream) const {
  const int32_t count = Count();
  WriteStreamChecked(stream, &count, 4, 10310);
  for (const auto& item : items_) SaveItem(stream, *item);
}

void TABSMetaObjectDefs::SaveItem(TABSStream& stream, const TABSMetaObjectDef& item) const {
  item.SaveToStream(stream);
}

void TABSMetaObjectDefs::LoadItem(TABSStream& stream) { AddCreated()->LoadFromStream(stream); }

void TABSMetaObjectDefs::LoadFromStream(TABSStream& stream) {
  Clear();
  const int32_t count = ReadCount(stream, 10311);
  for (int32_t i = 0; i < count; ++i) LoadItem(stream);
}

void TABSMetaObjectDefs::Assign(const TABSMetaObjectDefs& source) {
  if (&source == this) return;
  Clear();
  std::unordered_set<std::string> names;
  for (const auto& item : source.items_) {
    if (!item->Name.empty() && !names.insert(AnsiUpperCase(item->Name)).second)
      throw EABSException::CreateFmt(10424, "Duplicate field name %s", {item->Name});
    AddCreated()->Assign(*item);
  }
}

void TABSMetaObjectDefs::CheckIndex(int32_t index, int32_t limit, int32_t nativeCode) const {
  if (index < 0 || index >= limit)
    throw EABSException::CreateFmt(nativeCode, "Invalid item number - ItemNo = %d, ItemCount = %d",
                                   {index, Count()});
}

void TABSMetaObjectDefs::Delete(int32_t index) {
  CheckIndex(index, Count(), 10312);
  items_.erase(items_.begin() + index);
}

void TABSMetaObjectDefs::Insert(int32_t index, std::unique_ptr<TABSMetaObjectDef> def) {
  CheckIndex(index, Count() + 1, 10313);
  items_.insert(items_.begin() + index, std::move(def));
}

void TABSMetaObjectDefs::Move(int32_t from, int32_t to) {
  CheckIndex(from, Count(), 10314);
  CheckIndex(to, Count(), 10314);
  if (from == to) return;
  auto def = std::move(items_[from]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(def));
}

int32_t TABSMetaObjectDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (AnsiSameText(items_[i]->Name, name)) return static_cast<int32_t>(i);
  return -1;
}

TABSMetaObjectDef* TABSMetaObjectDefs::Find(std::string_view name) const {
  const int32_t i = IndexOf(name);
  return i < 0 ? nullptr : items_[i].get();
}

int32_t TABSMetaObjectDefs::IndexOfObjectId(int32_t objectId) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->ObjectID == objectId) return static_cast<int32_t>(i);
  return -1;
}

TABSMetaObjectDef* TABSMetaObjectDefs::FindByObjectId(int32_t objectId) const {
  const int32_t i = IndexOfObjectId(objectId);
  return i < 0 ? nullptr : items_[i].get();
}

TABSMetaObjectDef* TABSMetaObjectDefs::GetItem(int32_t index) const {
  CheckIndex(index, Count(), 10309);
  return items_[index].get();
}

void TABSMetaObjectDefs::Replace(int32_t index, std::unique_ptr<TABSMetaObjectDef> def) {
  CheckIndex(index, Count(), 10316);
  items_[index] = std::move(def);
}

}  // namespace tarvelon
