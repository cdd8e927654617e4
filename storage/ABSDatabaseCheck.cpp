/*
 * Verifies the pages of an open database against its maps and main header, throwing at the first
 * fault. The page count is held against the file size first, so that the walk stays inside the
 * file; then each map page and each page marked in use goes through the same single-page test.
 * That test runs from the outside in: reading, signature, type, write counter, owner. Owner
 * identifiers are judged against the next object identifier stored in the file.
 */
#include "storage/ABSDatabaseCheck.h"

#include <cstring>
#include <string>

#include "storage/ABSDatabaseFreeSpaceManager.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSLittleEndian.h"
#include "support/ABSException.h"
#include "support/ABSFormat.h"

namespace tarvelon {
namespace {

int32_t StoredNextObjectID(TABSDiskPageManager& pm) {
  uint8_t bytes[4];
  pm.File().ReadBuffer(bytes, pm.NextObjectIDPosition(), 4, 20710);
  return GetInt32LE(bytes);
}

void VerifyPage(TABSDiskPageManager& pm, int32_t pageNo, int32_t expectedType, int32_t nextObjectID) {
  TABSDatabaseFreeSpaceManager& fsm = pm.FreeSpaceManager();
  const bool mapPage = fsm.IsMapPage(pageNo);
  // A map page whose number is a multiple of PagesPerPFSPage is a PFS page, any other map page an
  // EAM page. The value means nothing unless mapPage is set.
  const int32_t mapType = pageNo % fsm.PagesPerPFSPage() == 0 ? ptPFS : ptEAM;
  TABSPage page(&pm);
  page.PageNo = pageNo;
  // ReadPage deciphers and, unless checks are off, tests the checksum.
  if (!pm.ReadPage(&page))
    throw EABSException::CreateFmt(20320, "Error reading database file page. Page No: %d, type %d",
                                   {pageNo, mapPage ? mapType : expectedType});
  if (std::memcmp(page.Header() + kPageSignatureOffset, kABSPageSignature, 4) != 0)
    throw EABSException::CreateFmt(
        20706, "Invalid page signature. Possible data corruption. Page No: %d, found '%s'",
        {pageNo, EscapeUnprintable(std::string(reinterpret_cast<const char*>(page.Header()), 4))});
  const int16_t type = page.PageType();
  // For a map page the position alone decides the type, and expectedType is ignored. For other
  // pages kAnyPageType lifts only the exact match; the range test still applies.
  if (mapPage) {
    CheckPageType(type, mapType, 20321);
  } else if (type <= ptPFS || type > ptTableIndex || (expectedType != kAnyPageType && type != expectedType)) {
    throw EABSException::CreateFmt(20322, "Invalid page type. Possible data corruption. Page No: %d, type %d",
                                   {pageNo, static_cast<int>(type)});
  }
  // Every write stores 0 to 2147483644; the higher values mark a freed page
  // or are never written.
  const int32_t counter = page.WriteCounter();
  if (counter < 0 || counter >= kABSWriteCounterWrap)
    throw EABSException::CreateFmt(20707,
                                   "Invalid page write counter. Possible data corruption. Page No: %d, WriteCounter %d",
                                   {pageNo, counter});
  // A record page names its table by an identifier handed out so far (a
  // page of no table, -1, is one no table reads), and so may a BLOB page
  // (this engine names the table there; other writers leave -1); every
  // other page says -1.
  const int32_t owner = page.OwnerTableID();
  const bool ownedKind = type == ptTableRecord || type == ptTableBlob;
  // With nextObjectID 40, a record page may say -1 or 1 to 40, while 0 and 41 fail; a page of a
  // kind that has no owner passes only with -1.
  const bool ownerSound = owner == -1 || (ownedKind && owner >= 1 && owner <= nextObjectID);
  if (!ownerSound)
    throw EABSException::CreateFmt(
        20708, "Invalid page owner. Possible data corruption. Page No: %d, type %d, OwnerTableID %d",
        {pageNo, static_cast<int>(type), owner});
}

}  // namespace

// Reads the stored identifier anew on each call, whereas CheckDatabasePages reads it once for its
// whole walk.
void VerifyPageInFile(TABSDiskPageManager& pm, int32_t pageNo, int32_t expectedType) {
  VerifyPage(pm, pageNo, expectedType, StoredNextObjectID(pm));
}

void CheckPageCountFitsFile(TABSDiskPageManager& pm) {
  const TABSMainHeader header = pm.MainHeader();
  const int64_t fileSize = pm.File().GetSize();
  // Pages are numbered from 0, so the offset of page TotalPageCount is the end of the last one:
  // for 10 pages, the first byte after page 9. A longer file passes.
  if (pm.GetPageOffset(header.TotalPageCount) > fileSize)
    throw EABSException::CreateFmt(
        20709, "TotalPageCount does not fit the file. TotalPageCount=%d, PageSize=%d, FileSize=%d, needed %d",
        {header.TotalPageCount, static_cast<int>(header.PageSize), fileSize, pm.GetPageOffset(header.TotalPageCount)});
}

TABSDatabaseCheckResult CheckDatabasePages(TABSDiskPageManager& pm) {
  TABSDatabaseCheckResult result;
  const TABSMainHeader header = pm.MainHeader();
  TABSDatabaseFreeSpaceManager& fsm = pm.FreeSpaceManager();
  result.TotalPages = header.TotalPageCount;
  CheckPageCountFitsFile(pm);
  const int32_t nextObjectID = StoredNextObjectID(pm);
  for (int32_t p = 0; p < header.TotalPageCount; ++p) {
    // Map pages are tested whether or not they are marked in use. Free pages are neither read nor
    // counted, so MapPages and UsedPages together may fall short of TotalPages.
    if (fsm.IsMapPage(p)) {
      VerifyPage(pm, p, kAnyPageType, nextObjectID);
      ++result.MapPages;
    } else if (fsm.IsPageUsed(p)) {
      VerifyPage(pm, p, kAnyPageType, nextObjectID);
      ++result.UsedPages;
    }
  }
  // Asked last, once every map page in the walk has passed; a negative number is not tested.
  if (header.LastUsedPageNo >= 0 && !fsm.IsPageUsed(header.LastUsedPageNo))
    throw EABSException::CreateFmt(20323, "Last used page %d is not marked in use", {header.LastUsedPageNo});
  return result;
}

}  // namespace tarvelon
