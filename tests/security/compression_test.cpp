#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "security/ABSCompression.h"
#include "support/ABSException.h"
#include "tests/EngineErrors.h"

using namespace tarvelon;

namespace {

// Text of cp1251 letters, digits and punctuation, in words and lines.
std::vector<uint8_t> Cp1251Text(size_t size, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  const char* words[] = {"\xC2\xE8\xE1\xEE\xF0\xF7\xE0", "\xEA\xEE\xEC\xB3\xF1\xB3\xFF", "\xEF\xF0\xEE\xF2\xEE\xEA\xEE\xEB",
                         "\xE4\xB3\xEB\xFC\xED\xE8\xF6\xFF", "\xE1\xFE\xEB\xE5\xF2\xE5\xED\xB3", "2019", "No.", "\xC0\xC1"};
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const char* w = words[rng() % 8];
    out.insert(out.end(), w, w + strlen(w));
    out.push_back(rng() % 9 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::vector<uint8_t> Compress(int alg, int level, const std::vector<uint8_t>& in) {
  TABSBuffer out;
  int64_t size = 0;
  std::string failure;
  EXPECT_TRUE(CompressBuffer(alg, level, in.data(), in.size(), out, size, &failure)) << failure;
  EXPECT_GE(static_cast<int64_t>(out.size()), size);
  return std::vector<uint8_t>(out.data(), out.data() + size);
}

bool Decompress(int alg, const std::vector<uint8_t>& in, int64_t expected, std::vector<uint8_t>& result,
                std::string* failure = nullptr) {
  TABSBuffer out;
  int64_t size = 0;
  bool ok = DecompressBuffer(alg, in.data(), in.size(), expected, out, size, failure);
  if (ok) {
    EXPECT_GE(static_cast<int64_t>(out.size()), size);
    result.assign(out.data(), out.data() + size);
  }
  return ok;
}

std::vector<int> Algorithms() { return {acZlib, acBZip, acPPM}; }

}  // namespace

TEST(Compression, NamesNumbersAndLevelTables) {
  const char* names[] = {"NONE", "ZLIB", "BZIP", "PPM"};
  for (int a = 0; a < 4; ++a) {
    EXPECT_EQ(CompressionAlgorithmName(a), names[a]);
    EXPECT_EQ(CompressionAlgorithmByName(names[a]), a);
  }
  EXPECT_EQ(CompressionAlgorithmByName("zlib"), acZlib);
  EXPECT_EQ(CompressionAlgorithmByName("LZMA"), -1);
  EXPECT_EQ(CompressionAlgorithmName(4), "");

  const int blockSizes[] = {102400, 524288, 524288, 524288, 1048576, 1048576, 1048576, 1572864, 1572864, 1572864};
  for (int level = 0; level <= 9; ++level) EXPECT_EQ(DefaultCompressedBlockSize(level), blockSizes[level]) << level;

  const int orders[] = {2, 3, 4, 5, 7, 8, 10, 13, 16};
  const int memory[] = {2, 3, 7, 16, 22, 25, 40, 100, 100};
  for (int level = -1; level <= 10; ++level) {
    int order, mb;
    PPMParametersByLevel(level, order, mb);
    int i = std::clamp(level, 1, 9) - 1;
    EXPECT_EQ(order, orders[i]) << level;
    EXPECT_EQ(mb, memory[i]) << level;
  }
  EXPECT_EQ(PPMParameterWord(2, 2), 0x6011u);
  EXPECT_EQ(PPMParameterWord(16, 100), 0x663Fu);
}

TEST(Compression, RoundTripsAtEveryAlgorithmAndLevel) {
  const std::vector<std::vector<uint8_t>> inputs = {Cp1251Text(40000), RandomBytes(5000), {0x41}};
  for (int alg : Algorithms()) {
    for (int level = 1; level <= 9; ++level) {
      for (const auto& in : inputs) {
        auto packed = Compress(alg, level, in);
        std::vector<uint8_t> back;
        std::string failure;
        ASSERT_TRUE(Decompress(alg, packed, in.size(), back, &failure)) << alg << "/" << level << ": " << failure;
        EXPECT_EQ(back, in) << alg << "/" << level;
        if (alg != acPPM) {  // ZLIB and BZIP also decode with no size given
          ASSERT_TRUE(Decompress(alg, packed, 0, back, &failure)) << failure;
          EXPECT_EQ(back, in);
        }
      }
    }
  }
}

TEST(Compression, OutputFormatsAndStartingBufferSizes) {
  auto text = Cp1251Text(100000);
  TABSBuffer out;
  int64_t size = 0;

  ASSERT_TRUE(CompressBuffer(acZlib, 6, text.data(), text.size(), out, size));
  EXPECT_EQ(out.size(), (100000u + 10000u + 267u) & ~0xFFu);
  std::vector<uint8_t> plain(text.size());
  uLongf plainSize = plain.size();
  ASSERT_EQ(uncompress(plain.data(), &plainSize, out.data(), size), Z_OK);  // the zlib stream format
  EXPECT_EQ(plain, text);

  ASSERT_TRUE(CompressBuffer(acBZip, 3, text.data(), text.size(), out, size));
  EXPECT_EQ(out.size(), static_cast<uint64_t>(std::nearbyint(100000 * 1.01)) + 600);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), 4), "BZh3");  // block size 300 000

  ASSERT_TRUE(CompressBuffer(acPPM, 1, text.data(), text.size(), out, size));
  EXPECT_EQ(out.size(), 100000u + 5000u + 50u);
  const uint8_t word[4] = {0x11, 0x60, 0, 0};  // order 2, 2 MB
  EXPECT_EQ(0, memcmp(out.data(), word, 4));
}

TEST(Compression, IncompressibleInputRoundTrips) {
  // The starting buffer (a tenth more, plus spare bytes, cut to 256) must
  // hold zlib's framing of random bytes at every size, the tiny ones too.
  for (size_t n : {1u, 2u, 255u, 256u, 1000u, 70000u}) {
    auto in = RandomBytes(n, static_cast<uint32_t>(n));
    auto packed = Compress(acZlib, 9, in);
    std::vector<uint8_t> back;
    ASSERT_TRUE(Decompress(acZlib, packed, n, back));
    EXPECT_EQ(back, in);
  }
}

TEST(Compression, NothingToCompressIsFalse) {
  TABSBuffer out;
  int64_t size = 99;
  uint8_t byte = 1;
  EXPECT_FALSE(CompressBuffer(acNone, 1, &byte, 1, out, size));
  EXPECT_EQ(size, 0);
  for (int alg : {acZlib, acBZip, acPPM}) EXPECT_FALSE(CompressBuffer(alg, 5, &byte, 0, out, size)) << alg;
  EXPECT_FALSE(CompressBuffer(9, 5, &byte, 1, out, size));
}

TEST(Compression, StoredDataDecompressAsThemselves) {
  std::vector<uint8_t> in = {1, 2, 3}, back;
  ASSERT_TRUE(Decompress(acNone, in, 3, back));
  EXPECT_EQ(back, in);
}

TEST(Compression, PPMWithoutExpectedSizeFails) {
  std::vector<uint8_t> in = {0x11, 0x60, 0, 0, 1, 2, 3}, back;
  std::string message = tarvelon::testing::CatchEngineError([&] { Decompress(acPPM, in, 0, back); }).what();
  EXPECT_NE(message.find("PPM DecpmpressBuf: OutSize must be set"), std::string::npos) << message;
}

TEST(Compression, DamagedOrTruncatedDataFails) {
  auto text = Cp1251Text(20000, 3);
  for (int alg : Algorithms()) {
    auto packed = Compress(alg, 5, text);
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});
    for (size_t cut : {size_t{1}, size_t{3}, size_t{4}, packed.size() / 2, packed.size() - 1})
      bad.emplace_back(packed.begin(), packed.begin() + cut);
    for (size_t at : {size_t{0}, size_t{2}, size_t{5}, packed.size() / 3, packed.size() - 2}) {
      auto flipped = packed;
      flipped[at] ^= 0x5A;
      bad.push_back(flipped);
    }
    bad.push_back(RandomBytes(3000, 11));
    for (size_t i = 0; i < bad.size(); ++i) {
      std::vector<uint8_t> back;
      std::string failure;
      bool ok = Decompress(alg, bad[i], text.size(), back, &failure);
      // A flipped byte may leave a well-formed stream; ZLIB and BZIP carry
      // checksums and must notice, PPM has none (the block checksum of the
      // compressed streams covers it). None may overrun: the sanitizers watch.
      if (ok) {
        EXPECT_LE(back.size(), text.size());
        if (alg != acPPM) {
          EXPECT_NE(back, text) << alg << " case " << i;
        }
      } else {
        EXPECT_FALSE(failure.empty()) << alg << " case " << i;
      }
    }
  }
}

TEST(Compression, ZlibFailureTexts) {
  std::vector<uint8_t> garbage = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}, back;
  std::string failure;
  EXPECT_FALSE(Decompress(acZlib, garbage, 100, back, &failure));
  EXPECT_EQ(failure.rfind("Inflate error: ", 0), 0u) << failure;
  auto packed = Compress(acZlib, 6, Cp1251Text(1000));
  packed.resize(packed.size() - 6);
  EXPECT_FALSE(Decompress(acZlib, packed, 1000, back, &failure));
  EXPECT_NE(failure.find("unexpected end of data"), std::string::npos) << failure;
}

TEST(Compression, OutputNeverGrowsPastTheExpectedSize) {
  std::vector<uint8_t> zeros(4 << 20, 0);  // a few kilobytes packed
  for (int alg : {acZlib, acBZip}) {
    auto packed = Compress(alg, 9, zeros);
    std::vector<uint8_t> back;
    std::string failure;
    EXPECT_FALSE(Decompress(alg, packed, 1000, back, &failure)) << alg;
    EXPECT_FALSE(failure.empty());
    ASSERT_TRUE(Decompress(alg, packed, zeros.size(), back, &failure)) << failure;  // exactly the size
    EXPECT_EQ(back.size(), zeros.size());
    ASSERT_TRUE(Decompress(alg, packed, 0, back, &failure)) << failure;  // grows from a small start
    EXPECT_EQ(back.size(), zeros.size());
  }
}
