// tarvelon-db info FILE
//
// Prints the header fields of a database file as "Name: value" lines. Only
// the header area is read; no password is needed and the file is opened for
// reading only.
#include <cstdio>
#include <string>
#include <vector>

#include "Verbs.h"
#include "storage/ABSDatabaseFile.h"
#include "storage/ABSDatabaseHeader.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSLittleEndian.h"
#include "support/ABSException.h"

namespace tarvelon::tools {
namespace {

std::string Printable(const std::string& raw) {
  std::string out;
  for (unsigned char c : raw) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  return out;
}

int RunInfo(const std::vector<std::string>& rawArgs) {
  const std::vector<std::string> args = DropOptionEnd(rawArgs);
  if (args.size() != 1) throw UsageError("exactly one FILE expected");
  TABSDatabaseFile file;
  file.OpenFile(args[0], amReadOnly, smShareReadWrite);
  const int64_t base = TABSDiskPageManager::LocateHeader(file);
  uint8_t main[TABSMainHeader::kSize] = {};
  int64_t available = std::max<int64_t>(0, std::min<int64_t>(file.GetSize() - base, sizeof main));
  if (available > 0) file.ReadBuffer(main, base, available, 20315);
  TABSMainHeader h = TABSMainHeader::Decode(main);
  if (!h.HasSignature())
    throw EABSException::CreateFmt(20316, "Invalid file format. Found signature: '%s', expected: '%s'",
                                   {Printable(h.SignatureText()), std::string(kABSSignature)});
  if (available < TABSMainHeader::kSize) file.ReadBuffer(main, base, sizeof main, 20315);
  uint8_t crypto[TABSCryptoHeader::kSize];
  const int64_t cryptoPosition = base + h.MainHeaderSize;
  file.ReadBuffer(crypto, cryptoPosition, sizeof crypto, 20317);
  TABSCryptoHeader c = TABSCryptoHeader::Decode(crypto);
  uint8_t reserved[2];
  const int64_t reservedPosition = cryptoPosition + c.CryptoHeaderSize;
  file.ReadBuffer(reserved, reservedPosition, 2, 20318);
  const int16_t reservedSize = GetInt16LE(reserved);
  uint8_t next[4];
  file.ReadBuffer(next, reservedPosition + reservedSize, 4, 20319);

  std::printf("HeaderBase: %lld\n", static_cast<long long>(base));
  std::printf("Signature: %s\n", Printable(h.SignatureText()).c_str());
  std::printf("MainHeaderSize: %d\n", h.MainHeaderSize);
  std::printf("Version: %g\n", h.Version);
  std::printf("PageSize: %u\n", h.PageSize);
  std::printf("ExtentPageCount: %u\n", h.ExtentPageCount);
  std::printf("TotalPageCount: %d\n", h.TotalPageCount);
  std::printf("LastUsedPageNo: %d\n", h.LastUsedPageNo);
  std::printf("ChangeCounter: %d\n", h.ChangeCounter);
  std::printf("FileState: %u\n", h.FileState);
  std::printf("Encrypted: %u\n", h.Encrypted);
  std::printf("CryptoAlgorithm: %u\n", c.CryptoAlgorithm);
  std::printf("ReservedHeaderSize: %d\n", reservedSize);
  std::printf("NextObjectID: %d\n", GetInt32LE(next));
  return 0;
}

VerbRegistrar reg({"info"}, "FILE", &RunInfo);

}  // namespace
}  // namespace tarvelon::tools
