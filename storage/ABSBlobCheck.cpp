/*
 * Walks the BLOB values of one table and raises at the first inconsistency. The record walk reads
 * and checks each non-NULL value and notes the pages it occupies, separately for shared pages and
 * for pages a value has to itself. Those notes are then held against the entries on the shared
 * pages and the BLOB page index, and last against the pages marked used in the file. The later
 * passes rely on complete notes, so the record walk has to come first.
 */
#include "storage/ABSBlobCheck.h"

#include <map>
#include <set>
#include <string>

#include "storage/ABSBlobManager.h"
#include "storage/ABSDatabaseCheck.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSDatabaseFreeSpaceManager.h"
#include "storage/ABSFieldManager.h"
#include "storage/ABSRecordManager.h"
#include "storage/ABSTableData.h"
#include "security/ABSCompressedBLOBStream.h"
#include "security/ABSMemoryStream.h"
#include "support/ABSException.h"
#include "support/ABSFormat.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {

namespace {

// Reads a value whose block headers agree with its sizes through its
// compressed stream: every block is decompressed once (a block at a time in
// memory) and checked against its header's size and checksum. An unencrypted
// file has no page checksum, so only this finds damaged compressed bytes.
// Raises the stream's decompression errors (30413-30415), or 31771 when the
// value reads to another length than its uncompressed size.
void CheckBlobDecompresses(const TABSFieldDef& def, const TABSBlobData& value) {
  // Without compression the stored bytes are the value itself, and an empty value has no block to
  // decompress.
  if (def.BlobCompressionAlgorithm == 0 || value.UncompressedSize == 0) return;
  TABSMemoryStream stored(value.StoredSize());
  WriteStreamChecked(stored, value.Bytes.data(), value.StoredSize(), 31770);
  TABSCompressedStreamParams params;
  params.BlockSize = def.BlobBlockSize;
  params.BlocksCount = value.BlocksCount;
  params.UncompressedSize = value.UncompressedSize;
  params.CompressionAlgorithm = def.BlobCompressionAlgorithm;
  params.CompressionMode = def.BlobCompressionMode;
  TABSCompressedBLOBStream stream(stored, params);
  stream.SetPosition(0);
  TABSBuffer block(static_cast<uint64_t>(def.BlobBlockSize));
  // The loop ends at the first Read that returns 0 or less, so a stream that stops early shows up
  // as a short total.
  int64_t total = 0;
  for (int64_t n; (n = stream.Read(block.data(), def.BlobBlockSize)) > 0;) total += n;
  if (total != value.UncompressedSize)
    throw EABSException::CreateFmt(31771, "BLOB value: %d bytes decompressed, its uncompressed size is %d",
                                   {total, value.UncompressedSize});
}

}  // namespace

TABSBlobCheckResult CheckTableBlobs(TABSDiskTableData& table, int32_t session) {
  TABSBlobCheckResult result;
  TABSDiskBlobManager& blobs = table.BlobManager();
  const TABSFieldDefs& fields = table.FieldManager().FieldDefs();
  if (blobs.PageIndexRoot() == -1) throw EABSException(31760, "the table has no BLOB page index");
  try {
    blobs.PageIndex().CheckIntegrity(session);
  } catch (const EABSException& e) {
    throw EABSException::CreateFmt(31761, "BLOB page index: %s", {e.Message()});
  }

  std::map<int32_t, std::set<int16_t>> shared;  // page -> identifiers referenced
  // Pages taken whole by one value, its list pages included. A page may be in this set or in the
  // map above, not in both.
  std::set<int32_t> own;
  auto twice = [](int32_t page) {
    throw EABSException::CreateFmt(31762, "BLOB page %d belongs to two values", {page});
  };
  table.RecordManager().ForEachRecord(session, [&](const TABSRecordID& id, const uint8_t* record) {
    for (int32_t f = 0; f < fields.Count(); ++f) {
      const TABSFieldDef& def = fields[f];
      if (!IsBlobFieldType(def.AdvancedFieldType) || GetNullBit(record, f)) continue;
      const TABSBlobReference ref = TABSBlobReference::Read(record + def.BufferOffset);
      try {
        bool isOwn = false;
        const std::vector<int32_t> pages = blobs.ValuePages(session, ref, nullptr, &isOwn);
        TABSBlobData value;
        blobs.ReadValue(session, ref, value);
        CheckBlobBlocks(def, value.Bytes.data(), value.StoredSize(), value.BlocksCount, value.UncompressedSize);
        CheckBlobDecompresses(def, value);
        if (isOwn) {
          // Such a page may turn up once in the whole table: if one value lists pages 5 and 6 and
          // a later one lists 6, the second insert of 6 fails.
          for (int32_t p : pages)
            if (shared.count(p) || !own.insert(p).second) twice(p);
        } else {
          if (own.count(ref.PageNo)) twice(ref.PageNo);
          // A shared page may come up again with another identifier: (7, 0) and (7, 1) pass, a
          // second (7, 1) is refused.
          if (!shared[ref.PageNo].insert(ref.BlobID).second)
            throw EABSException::CreateFmt(31763, "identifier %d of BLOB page %d is referenced twice",
                                           {static_cast<int32_t>(ref.BlobID), ref.PageNo});
        }
        ++result.Values;
      } catch (const EABSException& e) {
        // Faults from the duplicate tests above pass through here too, so they surface as 31764
        // with their own text at the end.
        throw EABSException::CreateFmt(31764, "record (page %d, slot %d), field '%s': %s",
                                       {id.PageNo, static_cast<int32_t>(id.SlotNo), EscapeUnprintable(def.Name), e.Message()});
      }
    }
  });

  // Shared pages against their references and the BLOB page index.
  for (const auto& [page, ids] : shared) {
    const auto entries = blobs.SharedEntries(session, page);
    // Each identifier noted was found on the page and is in the set once, so equal counts mean
    // that no entry is left unreferenced.
    if (entries.size() != ids.size())
      throw EABSException::CreateFmt(
          31765, "shared BLOB page %d holds %d values, %d of them referenced: the others are owned by no record",
          {page, static_cast<int32_t>(entries.size()), static_cast<int32_t>(ids.size())});
    const auto& last = entries.back();
    // The index leaves out the two-byte count at the start of the page: a single entry at offset 2
    // with 100 stored bytes uses the header size plus 100.
    const int64_t used = last.Offset + kBlobHeaderSize + last.Header.StoredSize - 2;
    const int32_t indexed = blobs.PageIndex().GetUsedSpace(session, page);
    if (used != indexed)
      throw EABSException::CreateFmt(31766, "shared BLOB page %d uses %d bytes, the BLOB page index records %d",
                                     {page, used, indexed});
  }
  // The opposite direction: a page the index lists but no shared reference named. A page held
  // whole by one value is refused here as well.
  int32_t pageNo = 0;
  uint16_t count = 0;
  for (bool more = blobs.PageIndex().FirstPage(session, pageNo, count); more;
       more = blobs.PageIndex().NextPage(session, pageNo, count))
    if (!shared.count(pageNo))
      throw EABSException::CreateFmt(31767, "BLOB page %d listed in the BLOB page index is owned by no record",
                                     {pageNo});

  // Every BLOB page of the table in use in the file.
  if (blobs.PageChecks()) {
    auto& disk = static_cast<TABSDiskDatabaseData&>(table.Database());
    TABSDiskPageManager& pm = disk.DiskPageManager();
    TABSDatabaseFreeSpaceManager& fsm = pm.FreeSpaceManager();
    CheckPageCountFitsFile(pm);  // the sweep below visits every page counted
    const int32_t total = pm.GetTotalPageCount();
    for (int32_t p = 1; p < total; ++p) {
      if (fsm.IsMapPage(p) || !fsm.IsPageUsed(p) || own.count(p) || shared.count(p)) continue;
      TABSPage* page = pm.GetPage(session, p, pm.MultiUser(), kAnyPageType);
      // A page whose owner is -1 cannot be tied to this table, so it is not reported.
      const bool orphan = page->PageType() == kBlobPageType && page->OwnerTableID() == blobs.TableID();
      // The page goes back before the throw, which is why the verdict is taken first.
      pm.ReleasePage(page);
      if (orphan) throw EABSException::CreateFmt(31768, "BLOB page %d is owned by no record", {p});
    }
  }
  // The two collections have no page in common, so the sum counts no page twice.
  result.Pages = static_cast<int32_t>(own.size() + shared.size());
  return result;
}

}  // namespace tarvelon
