// The index manager of a table: its index definitions and one
// TABSBTreeRecordIndex per definition, opened on first use.
//
// A temporary index (one session's, never stored in the metadata) takes its
// pages from the temporary page manager, every other index from the table's
// page manager. Every record change through the manager advances each
// definition's change stamp by one, as the table's change counter advances.
//
// The manager reads records for its indexes through the record manager it
// is given (TABSIndexRecordReader); record manager, field definitions and
// page managers must outlive it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/ABSBTreeRecordIndex.h"
#include "values/ABSFieldDefs.h"
#include "values/ABSIndexDefs.h"
#include "values/ABSMetaObjectDef.h"

namespace tarvelon {

class TABSDiskRecordManager;
class TABSPageManager;

class TABSBaseIndexManager : public TABSIndexRecordReader {
 public:
  TABSBaseIndexManager(TABSPageManager& pageManager, TABSPageManager& temporaryPageManager,
                       const TABSFieldDefs& fields);
  ~TABSBaseIndexManager() override;
  // The record manager the indexes read through (not owned; set before any
  // index is used).
  void SetRecordManager(TABSDiskRecordManager* records) { records_ = records; }

  TABSIndexDefs& IndexDefs() { return defs_; }
  const TABSIndexDefs& IndexDefs() const { return defs_; }
  // Takes the definitions as they are (read from the metadata file).
  void LoadIndexDefs(const TABSIndexDefs& defs);

  // The index of the definition with that object identifier, opened on
  // first use: "Index not found" (31853) when there is none.
  TABSBTreeRecordIndex& GetIndex(int32_t indexID);
  // The index object of a listed definition whose tree is still to be made
  // (CreateIndex), kept like an opened one.
  TABSBTreeRecordIndex& GetNewIndex(int32_t indexID);
  // The definition's object identifier is given by the caller; it is
  // appended and its tree built and filled from the table's records. On
  // failure the definition is removed again and the error passed on.
  int32_t CreateIndexByDef(int32_t session, const TABSIndexDef& def);
  // Frees the index's pages, the object and the definition.
  void DropIndex(int32_t session, int32_t indexID);
  // Empties every index (their roots stay).
  void EmptyAllIndexes(int32_t session);
  // Drops every index.
  void DropAllIndexes(int32_t session);
  // Forgets every opened index object (the definitions stay).
  void CloseIndexes();

  void InsertRecord(int32_t session, const TABSRecordID& id, const uint8_t* record);
  void UpdateRecord(int32_t session, const TABSRecordID& id, const uint8_t* oldRecord, const uint8_t* newRecord,
                    bool before);
  // The record as stored is read first; nothing happens when it is gone.
  void DeleteRecord(int32_t session, const TABSRecordID& id);
  // Every change stamp + 1.
  void AdvanceStamps();

  // The index of a unique or primary constraint: the definition named
  // indexName, else the first unique or primary index over exactly these
  // columns; nullptr when none.
  TABSBTreeRecordIndex* FindConstraintIndex(const std::string& indexName, const std::vector<std::string>& columns);
  // The same with the columns of the constraint's references, named only
  // when no definition is called indexName.
  TABSBTreeRecordIndex* FindConstraintIndex(const std::string& indexName,
                                            const std::vector<TABSObjectReference>& columns);

  // An index of the session for the columns (FindIndexFor, values/
  // ABSIndexDefs.h), else a new temporary one owned by it: named
  // "TEMPORARY_INDEX_" and a GUID, neither unique nor primary, its change
  // stamp changeCounter, built from the records. created tells which.
  int32_t FindOrCreateIndex(int32_t session, const std::vector<std::string>& fieldNames,
                            const std::vector<std::string>& directions, const std::vector<std::string>& cases,
                            int32_t changeCounter, int32_t objectID, bool& created);
  // Builds again every temporary index whose change stamp is not
  // changeCounter, which it takes; true when one was built. A rebuild that
  // reads records does not start another.
  bool RefreshTemporaryIndexes(int32_t session, int32_t changeCounter);

  // Renames the index columns on a field (case-insensitive).
  void RenameField(const std::string& oldName, const std::string& newName);

  // TABSIndexRecordReader
  bool ReadRecord(int32_t session, const TABSRecordID& id, uint8_t* buffer) override;
  void ForEachRecord(int32_t session,
                     const std::function<void(const TABSRecordID& id, const uint8_t* buffer)>& visit) override;

 private:
  struct Opened {
    int32_t ID;
    std::unique_ptr<TABSBTreeRecordIndex> Index;
  };
  TABSPageManager& PagesFor(const TABSIndexDef& def) { return def.Temporary ? tempPm_ : pm_; }
  void ForEachIndex(const std::function<void(TABSBTreeRecordIndex&)>& f);
  TABSDiskRecordManager& Records() const;

  TABSPageManager& pm_;
  TABSPageManager& tempPm_;
  const TABSFieldDefs& fields_;
  TABSDiskRecordManager* records_ = nullptr;
  TABSIndexDefs defs_;
  std::vector<Opened> opened_;
  std::vector<uint8_t> scratch_;
  bool refreshing_ = false;
};

}  // namespace tarvelon
