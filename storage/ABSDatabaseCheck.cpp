#include "storage/ABSDatabaseCheck.h"

#include "storage/ABSDatabaseFreeSpaceManager.h"
#include "storage/ABSDiskPageManager.h"
#include "support/ABSException.h"

namespace tarvelon {

TABSDatabaseCheckResult CheckDatabasePages(TABSDiskPageManager& pm) {
  TABSDatabaseCheckResult result;
  const TABSMainHeader header = pm.MainHeader();
  TABSDatabaseFreeSpaceManager& fsm = pm.FreeSpaceManager();
  result.TotalPages = header.TotalPageCount;
  for (int32_t p = 0; p < header.TotalPageCount; ++p) {
    if (fsm.IsMapPage(p)) {
      const int16_t expected = p % fsm.PagesPerPFSPage() == 0 ? ptPFS : ptEAM;
      TABSPage page(&pm);
      page.PageNo = p;
      if (!pm.ReadPage(&page))
        throw EABSException::CreateFmt(20320, "Error reading database file page. Page No: %d, type %d",
                                       {p, static_cast<int>(expected)});
      CheckPageType(page.PageType(), expected, 20321);
      ++result.MapPages;
      continue;
    }
    if (!fsm.IsPageUsed(p)) continue;
    const int16_t type = pm.HoldPage(kSystemSessionID, p, false, kAnyPageType)->PageType();
    if (type <= ptPFS || type > ptTableIndex)
      throw EABSException::CreateFmt(20322, "Invalid page type. Possible data corruption. Page No: %d, type %d",
                                     {p, static_cast<int>(type)});
    ++result.UsedPages;
  }
  if (header.LastUsedPageNo >= 0 && !fsm.IsPageUsed(header.LastUsedPageNo))
    throw EABSException::CreateFmt(20323, "Last used page %d is not marked in use", {header.LastUsedPageNo});
  return result;
}

}  // namespace tarvelon
