#include "storage/ABSIndexManager.h"

#include <algorithm>

#include "storage/ABSRecordManager.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSContainers.h"

namespace tarvelon {

TABSBaseIndexManager::TABSBaseIndexManager(TABSPageManager& pageManager, TABSPageManager& temporaryPageManager,
                                           const TABSFieldDefs& fields)
    : pm_(pageManager), tempPm_(temporaryPageManager), fields_(fields) {}

TABSBaseIndexManager::~TABSBaseIndexManager() = default;

void TABSBaseIndexManager::LoadIndexDefs(const TABSIndexDefs& defs) {
  opened_.clear();
  defs_.Assign(defs);
}

TABSBTreeRecordIndex& TABSBaseIndexManager::GetIndex(int32_t indexID) {
  for (Opened& o : opened_)
    if (o.ID == indexID) return *o.Index;
  TABSIndexDef* def = defs_.FindDefByObjectId(indexID);
  if (!def) throw EABSException(31853, "Index not found");
  auto index = std::make_unique<TABSBTreeRecordIndex>(&PagesFor(*def), &fields_, def, this);
  index->OpenIndex();
  opened_.push_back({indexID, std::move(index)});
  return *opened_.back().Index;
}

TABSBTreeRecordIndex& TABSBaseIndexManager::GetNewIndex(int32_t indexID) {
  TABSIndexDef* def = defs_.FindDefByObjectId(indexID);
  if (!def) throw EABSException(30276, "Index not found");
  std::erase_if(opened_, [indexID](const Opened& o) { return o.ID == indexID; });
  opened_.push_back({indexID, std::make_unique<TABSBTreeRecordIndex>(&PagesFor(*def), &fields_, def, this)});
  return *opened_.back().Index;
}

TABSDiskRecordManager& TABSBaseIndexManager::Records() const {
  if (!records_) throw EABSException(30277, "Pointer is nil");
  return *records_;
}

int32_t TABSBaseIndexManager::CreateIndexByDef(int32_t session, const TABSIndexDef& def) {
  auto copy = std::make_unique<TABSIndexDef>();
  copy->Assign(def);
  copy->Temporary = def.Temporary;
  copy->OwnerID = def.OwnerID;
  copy->ChangeStamp = def.ChangeStamp;
  const int32_t id = copy->ObjectID;
  TABSIndexDef* listed = static_cast<TABSIndexDef*>(defs_.Add(std::move(copy)));
  try {
    auto index = std::make_unique<TABSBTreeRecordIndex>(&PagesFor(*listed), &fields_, listed, this);
    index->CreateIndex(session, true);
    opened_.push_back({id, std::move(index)});
  } catch (...) {
    std::erase_if(opened_, [id](const Opened& o) { return o.ID == id; });
    defs_.Delete(defs_.IndexOfObjectId(id));
    throw;
  }
  return id;
}

void TABSBaseIndexManager::DropIndex(int32_t session, int32_t indexID) {
  GetIndex(indexID).DropIndex(session);
  std::erase_if(opened_, [indexID](const Opened& o) { return o.ID == indexID; });
  defs_.Delete(defs_.IndexOfObjectId(indexID));
}

void TABSBaseIndexManager::EmptyAllIndexes(int32_t session) {
  ForEachIndex([&](TABSBTreeRecordIndex& index) { index.EmptyIndex(session); });
  opened_.clear();
}

void TABSBaseIndexManager::DropAllIndexes(int32_t session) {
  ForEachIndex([&](TABSBTreeRecordIndex& index) {
    if (index.Definition()->RootPageNo != -1) index.DropIndex(session);
  });
  opened_.clear();
}

void TABSBaseIndexManager::CloseIndexes() { opened_.clear(); }

void TABSBaseIndexManager::ForEachIndex(const std::function<void(TABSBTreeRecordIndex&)>& f) {
  for (int32_t i = 0; i < defs_.Count(); ++i) f(GetIndex(defs_[i].ObjectID));
}

void TABSBaseIndexManager::InsertRecord(int32_t session, const TABSRecordID& id, const uint8_t* record) {
  ForEachIndex([&](TABSBTreeRecordIndex& index) { index.InsertRecord(session, id, record); });
  AdvanceStamps();
}

void TABSBaseIndexManager::UpdateRecord(int32_t session, const TABSRecordID& id, const uint8_t* oldRecord,
                                        const uint8_t* newRecord, bool before) {
  ForEachIndex([&](TABSBTreeRecordIndex& index) { index.UpdateRecord(session, id, oldRecord, newRecord, before); });
  if (!before) AdvanceStamps();
}

void TABSBaseIndexManager::DeleteRecord(int32_t session, const TABSRecordID& id) {
  scratch_.resize(static_cast<size_t>(fields_.RecordBufferSize()));
  if (!ReadRecord(session, id, scratch_.data())) return;
  const std::vector<uint8_t> stored = scratch_;
  ForEachIndex([&](TABSBTreeRecordIndex& index) { index.DeleteRecord(session, id, stored.data()); });
  AdvanceStamps();
}

void TABSBaseIndexManager::AdvanceStamps() {
  for (int32_t i = 0; i < defs_.Count(); ++i) ++defs_[i].ChangeStamp;
}

TABSBTreeRecordIndex* TABSBaseIndexManager::FindConstraintIndex(const std::string& indexName,
                                                                const std::vector<std::string>& columns) {
  if (!indexName.empty())
    if (TABSIndexDef* def = defs_.FindDef(indexName)) return &GetIndex(def->ObjectID);
  for (int32_t i = 0; i < defs_.Count(); ++i) {
    const TABSIndexDef& def = defs_[i];
    if ((!def.Unique && !def.Primary) || def.Columns.size() != columns.size()) continue;
    bool same = true;
    for (size_t c = 0; c < columns.size() && same; ++c)
      same = AnsiUpperCase(def.Columns[c].FieldName) == AnsiUpperCase(columns[c]);
    if (same) return &GetIndex(def.ObjectID);
  }
  return nullptr;
}

TABSBTreeRecordIndex* TABSBaseIndexManager::FindConstraintIndex(const std::string& indexName,
                                                                const std::vector<TABSObjectReference>& columns) {
  if (!indexName.empty())
    if (TABSIndexDef* def = defs_.FindDef(indexName)) return &GetIndex(def->ObjectID);
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const TABSObjectReference& c : columns) names.push_back(c.Name);
  return FindConstraintIndex(std::string(), names);
}

int32_t TABSBaseIndexManager::FindOrCreateIndex(int32_t session, const std::vector<std::string>& fieldNames,
                                                const std::vector<std::string>& directions,
                                                const std::vector<std::string>& cases, int32_t changeCounter,
                                                int32_t objectID, bool& created) {
  const int32_t found = defs_.FindIndexFor(&fieldNames, &directions, &cases, &fields_, session);
  created = found == -1;
  if (!created) return found;
  TABSIndexDef def;
  do {
    def.Name = UniqueName("TEMPORARY_INDEX_");
  } while (defs_.IndexOf(def.Name) >= 0);
  def.SetColumns(fieldNames, directions, cases);
  def.ObjectID = objectID;
  def.Temporary = 1;
  def.OwnerID = session;
  def.ChangeStamp = changeCounter;
  return CreateIndexByDef(session, def);
}

bool TABSBaseIndexManager::RefreshTemporaryIndexes(int32_t session, int32_t changeCounter) {
  if (refreshing_) return false;
  refreshing_ = true;
  bool rebuilt = false;
  try {
    for (int32_t i = 0; i < defs_.Count(); ++i) {
      TABSIndexDef& def = defs_[i];
      if (!def.Temporary || def.ChangeStamp == changeCounter) continue;
      GetIndex(def.ObjectID).RebuildIndex(session);
      def.ChangeStamp = changeCounter;
      rebuilt = true;
    }
  } catch (...) {
    refreshing_ = false;
    throw;
  }
  refreshing_ = false;
  return rebuilt;
}

void TABSBaseIndexManager::RenameField(const std::string& oldName, const std::string& newName) {
  const std::string upperOld = AnsiUpperCase(oldName);
  for (int32_t i = 0; i < defs_.Count(); ++i)
    for (TABSIndexColumn& c : defs_[i].Columns)
      if (AnsiUpperCase(c.FieldName) == upperOld) c.FieldName = newName;
  opened_.clear();
}

bool TABSBaseIndexManager::ReadRecord(int32_t session, const TABSRecordID& id, uint8_t* buffer) {
  return Records().ReadRecord(session, id, buffer);
}

void TABSBaseIndexManager::ForEachRecord(
    int32_t session, const std::function<void(const TABSRecordID& id, const uint8_t* buffer)>& visit) {
  Records().ForEachRecord(session, visit);
}

}  // namespace tarvelon
