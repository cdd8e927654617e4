// tarvelon-db info FILE
//
// Prints the header fields of a database file as tab-separated lines, the
// field's name, a tab, its value (the signature escaped, see
// EscapeUnprintable). Only
// the header area is read; no password is needed and the file is opened for
// reading only. A header field no sound file has is refused with the
// engine's message naming it, as opening does.
#include <cstdio>
#include <string>
#include <vector>

#include "Verbs.h"
#include "storage/ABSDatabaseFile.h"
#include "storage/ABSDatabaseHeader.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSLittleEndian.h"
#include "support/ABSException.h"
#include "support/ABSFormat.h"

namespace tarvelon::tools {
namespace {

int RunInfo(const std::vector<std::string>& rawArgs) {
  const std::vector<std::string> args = OperandsOnly(rawArgs);
  if (args.size() != 1) throw UsageError("exactly one FILE expected");
  TABSDatabaseFile file;
  file.OpenFile(args[0], amReadOnly, smShareReadWrite);
  const int64_t base = TABSDiskPageManager::LocateHeader(file);
  const TABSMainHeader h = TABSDiskPageManager::ReadCheckedMainHeader(file, base);
  uint8_t crypto[TABSCryptoHeader::kSize];
  const int64_t cryptoPosition = base + h.MainHeaderSize;
  file.ReadBuffer(crypto, cryptoPosition, sizeof crypto, 20317);
  TABSCryptoHeader c = TABSCryptoHeader::Decode(crypto);
  TABSDiskPageManager::CheckCryptoHeaderSize(c.CryptoHeaderSize);
  uint8_t reserved[2];
  const int64_t reservedPosition = cryptoPosition + c.CryptoHeaderSize;
  file.ReadBuffer(reserved, reservedPosition, 2, 20318);
  const int16_t reservedSize = GetInt16LE(reserved);
  TABSDiskPageManager::CheckReservedHeaderSize(reservedSize);
  uint8_t next[4];
  file.ReadBuffer(next, reservedPosition + reservedSize, 4, 20319);

  std::printf("HeaderBase\t%lld\n", static_cast<long long>(base));
  std::printf("Signature\t%s\n", EscapeUnprintable(h.SignatureText()).c_str());
  std::printf("MainHeaderSize\t%d\n", h.MainHeaderSize);
  std::printf("Version\t%g\n", h.Version);
  std::printf("PageSize\t%u\n", h.PageSize);
  std::printf("ExtentPageCount\t%u\n", h.ExtentPageCount);
  std::printf("TotalPageCount\t%d\n", h.TotalPageCount);
  std::printf("LastUsedPageNo\t%d\n", h.LastUsedPageNo);
  std::printf("ChangeCounter\t%d\n", h.ChangeCounter);
  std::printf("FileState\t%u\n", h.FileState);
  std::printf("Encrypted\t%u\n", h.Encrypted);
  std::printf("CryptoAlgorithm\t%u\n", c.CryptoAlgorithm);
  std::printf("ReservedHeaderSize\t%d\n", reservedSize);
  std::printf("NextObjectID\t%d\n", GetInt32LE(next));
  return 0;
}

VerbRegistrar reg({"info"}, "FILE", &RunInfo);

}  // namespace
}  // namespace tarvelon::tools
