#include "storage/ABSTableCheck.h"

#include <algorithm>
#include <map>

#include "storage/ABSBlobCheck.h"
#include "storage/ABSBlobManager.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSFieldManager.h"
#include "storage/ABSIndexManager.h"
#include "storage/ABSRecordManager.h"
#include "storage/ABSTableData.h"
#include "support/ABSException.h"
#include "support/ABSFormat.h"

namespace tarvelon {

namespace {

// Re-raises a failure met inside the walk with the table (and what was
// being walked) in front of its message.
[[noreturn]] void Rethrow(const EABSException& e, int32_t code, const std::string& where) {
  throw EABSException::CreateFmt(code, "%s: %s", {where, e.Message()});
}

// "Table 'name'" with the name as read from the file, escaped.
std::string Quoted(const char* what, const std::string& name) {
  return std::string(what) + " '" + EscapeUnprintable(name) + "'";
}

TABSTableCheckResult CheckTable(TABSDiskTableData& table, int32_t session) {
  TABSTableCheckResult result;
  result.Name = table.TableName();
  const std::string where = Quoted("Table", table.TableName());
  TABSDiskRecordManager& records = table.RecordManager();
  TABSBTreeRecordPageIndex& pageIndex = records.PageIndex();
  TABSPageManager& pm = table.Database().PageManager();
  const int32_t n = records.RecordsPerPage();

  // Record pages against the record page index.
  try {
    if (pageIndex.RootPageNo() == -1) throw EABSException(31781, "the table has no record page index");
    pageIndex.CheckIntegrity(session);
  } catch (const EABSException& e) {
    Rethrow(e, 31782, where + ", record page index");
  }
  int64_t listed = 0;
  int32_t pageNo = 0;
  uint16_t count = 0;
  for (bool more = pageIndex.FirstPage(session, pageNo, count); more; more = pageIndex.NextPage(session, pageNo, count)) {
    TABSPageHold page(pm.GetPage(session, pageNo, pm.MultiUser(), kAnyPageType));
    if (!records.AcceptsPage(*page.Page()))
      throw EABSException::CreateFmt(31783, "%s: page %d listed in the record page index is not a record page of the table",
                                     {where, pageNo});
    const int32_t used = CountUsedSlots(page->Data(), n);
    if (used != count)
      throw EABSException::CreateFmt(31784, "%s: record page %d holds %d records, the record page index lists %d",
                                     {where, pageNo, used, static_cast<int32_t>(count)});
    if (!SlotBitmapTailClear(page->Data(), n))
      throw EABSException::CreateFmt(31785, "%s: slot bitmap of record page %d marks slots beyond its %d",
                                     {where, pageNo, n});
    listed += count;
    ++result.RecordPages;
  }
  if (listed != records.RecordCount())
    throw EABSException::CreateFmt(31787, "%s: record pages hold %d records, the table header counts %d",
                                   {where, listed, records.RecordCount()});
  result.Records = listed;

  // Every index: its integrity and one entry per record.
  TABSBaseIndexManager& indexes = table.IndexManager();
  for (int32_t i = 0; i < indexes.IndexDefs().Count(); ++i) {
    const std::string name = EscapeUnprintable(indexes.IndexDefs()[i].Name);
    int64_t entries = 0;
    try {
      entries = indexes.GetIndex(indexes.IndexDefs()[i].ObjectID).CheckIntegrity(session);
    } catch (const EABSException& e) {
      Rethrow(e, 31788, where + ", index '" + name + "'");
    }
    if (entries != listed)
      throw EABSException::CreateFmt(31790, "%s, index '%s': %d entries for %d records", {where, name, entries, listed});
    ++result.Indexes;
    result.IndexEntries += entries;
  }

  if (table.BlobManager().HasBlobFields()) {
    try {
      const TABSBlobCheckResult blobs = CheckTableBlobs(table, session);
      result.HasBlobFields = true;
      result.BlobValues = blobs.Values;
      result.BlobPages = blobs.Pages;
    } catch (const EABSException& e) {
      Rethrow(e, 31769, where + ", BLOB values");
    }
  }

  // AUTOINC counters not below the values stored.
  TABSBaseFieldManager& fields = table.FieldManager();
  std::map<int32_t, int64_t> largest;
  records.ForEachRecord(session, [&](const TABSRecordID&, const uint8_t* buffer) {
    for (int32_t f = 0; f < fields.FieldCount(); ++f) {
      int64_t v = 0;
      if (!fields.StoredAutoincValue(buffer, f, v)) continue;
      auto [it, added] = largest.emplace(f, v);
      if (!added) it->second = std::max(it->second, v);
    }
  });
  for (int32_t f = 0; f < fields.FieldCount(); ++f) {
    if (!IsAutoIncFieldType(fields.FieldDefs()[f].AdvancedFieldType)) continue;
    ++result.AutoincFields;
    const auto it = largest.find(f);
    if (it != largest.end() && it->second > fields.LastValue(f))
      throw EABSException::CreateFmt(31791, "%s: AUTOINC counter of field '%s' is %d, below the stored value %d",
                                     {where, EscapeUnprintable(fields.FieldDefs()[f].Name), fields.LastValue(f),
                                      it->second});
  }
  return result;
}

}  // namespace

std::vector<TABSTableCheckResult> CheckTables(TABSDiskDatabaseData& database, int32_t session) {
  std::lock_guard guard(database.CriticalSection());
  // Multi-user, the walk reads pages that others changed from the file:
  // never a commit that a process which died left half-written. It is put
  // back first, as before any record operation.
  if (database.MultiUser()) database.DiskPageManager().SettleInterruptedCommit();
  std::vector<std::string> names;
  database.GetTableNames(names);
  std::vector<TABSTableCheckResult> results;
  for (const std::string& name : names) {
    auto& table = static_cast<TABSDiskTableData&>(*database.GetTableData(name));
    try {
      table.BeginTask();
    } catch (const EABSException& e) {
      Rethrow(e, 31792, Quoted("Table", name));
    }
    try {
      results.push_back(CheckTable(table, session));
    } catch (...) {
      table.EndTask();
      throw;
    }
    table.EndTask();
  }
  return results;
}

}  // namespace tarvelon
