// A full read of an open database that trusts nothing it has not just read
// from the file. The page count is held against the file's length, then
// every map page and every page in use is read from the file into a page of
// its own (never the cache, whose copies could hide the file's state) and
// verified: signature "ABSP", page type, write counter, owner field and, in
// an encrypted file, the checksum of the deciphered data. The first fault
// found is raised with the engine's message; nothing is written.
#pragma once
#include <cstdint>

namespace tarvelon {

class TABSDiskPageManager;

struct TABSDatabaseCheckResult {
  int32_t TotalPages = 0;
  int32_t MapPages = 0;
  int32_t UsedPages = 0;
};

// Raises 20709 "TotalPageCount does not fit the file. ..." when the header's
// TotalPageCount needs more bytes than the file has.
void CheckPageCountFitsFile(TABSDiskPageManager& pageManager);

// Raises 20709 as CheckPageCountFitsFile, 20323
// when LastUsedPageNo is not in use in the maps, and what VerifyPageInFile
// raises for the first bad page.
TABSDatabaseCheckResult CheckDatabasePages(TABSDiskPageManager& pageManager);

// Reads page pageNo from the file, bypassing the cache, and verifies it:
//   20320 "Error reading database file page. Page No: %d, type %d";
//   20706 a signature other than "ABSP" (the bytes found, escaped);
//   20321 / 20322 a map page of the wrong type, or a page in use whose type
//         is not expectedType (kAnyPageType: any type a page in use can have);
//   20707 a write counter no write gives (in use: 0 to 2147483644);
//   20708 an owner field other than -1 or, on a record page, a table
//         identifier up to the database's NextObjectID;
//   the decipher errors of the page (checksum, unknown cipher).
void VerifyPageInFile(TABSDiskPageManager& pageManager, int32_t pageNo, int32_t expectedType);

}  // namespace tarvelon
