// tarvelon-db debug compress ALG LEVEL IN OUT
// tarvelon-db debug decompress ALG IN OUT SIZE
//
// Run the engine's buffer compressor on a whole file: compress writes
// CompressBuffer's output for IN (algorithm 0 "NONE" copies IN as it is),
// decompress writes DecompressBuffer's output, SIZE being the expected size
// (0: none given). ALG is 0-3 or a name (NONE, ZLIB, BZIP, PPM). OUT is
// written whole or not at all.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "Verbs.h"
#include "WholeFile.h"
#include "security/ABSCompression.h"
#include "security/ABSFileStream.h"
#include "support/ABSException.h"
#include "support/ABSFileSystem.h"
#include "support/ABSMemoryManager.h"

namespace tarvelon::tools {
namespace {

int ParseAlgorithm(const std::string& text) {
  int alg = CompressionAlgorithmByName(text);
  if (alg >= 0) return alg;
  return static_cast<int>(ParseNumberArgument(text, "algorithm", acNone, acPPM));
}

int RunCompress(const std::vector<std::string>& rawArgs) {
  const std::vector<std::string> args = OperandsOnly(rawArgs);
  if (args.size() != 4) throw UsageError("expected ALG LEVEL IN OUT");
  int alg = ParseAlgorithm(args[0]);
  int level = static_cast<int>(ParseNumberArgument(args[1], "level", 0, 9));
  int64_t inSize = 0;
  TABSBuffer in = ReadWholeFile(args[2], inSize);
  if (alg == acNone) {
    WriteWholeFile(args[3], in.data(), inSize);
    return 0;
  }
  TABSBuffer out;
  int64_t outSize = 0;
  std::string failure;
  if (!CompressBuffer(alg, level, in.data(), inSize, out, outSize, &failure))
    throw EABSException::CreateFmt(
        30438, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d (%s)",
        {alg, level, inSize, outSize, failure});
  WriteWholeFile(args[3], out.data(), outSize);
  return 0;
}

int RunDecompress(const std::vector<std::string>& rawArgs) {
  const std::vector<std::string> args = OperandsOnly(rawArgs);
  if (args.size() != 4) throw UsageError("expected ALG IN OUT SIZE");
  int alg = ParseAlgorithm(args[0]);
  int64_t expected = ParseNumberArgument(args[3], "size", 0, INT32_MAX);
  int64_t inSize = 0;
  TABSBuffer in = ReadWholeFile(args[1], inSize);
  TABSBuffer out;
  int64_t outSize = 0;
  std::string failure;
  if (!DecompressBuffer(alg, in.data(), inSize, expected, out, outSize, &failure))
    throw EABSException::CreateFmt(30439, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d (%s)",
                                   {alg, inSize, expected, failure});
  WriteWholeFile(args[2], out.data(), outSize);
  return 0;
}

VerbRegistrar compressVerb({"debug", "compress"}, "ALG LEVEL IN OUT", &RunCompress);
VerbRegistrar decompressVerb({"debug", "decompress"}, "ALG IN OUT SIZE", &RunDecompress);

}  // namespace
}  // namespace tarvelon::tools
