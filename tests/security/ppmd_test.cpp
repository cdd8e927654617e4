#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "security/ABSPPMd.h"
#include "support/ABSException.h"
#include "tests/EngineErrors.h"
#include "support/ABSMemoryManager.h"

namespace tarvelon {
namespace {

using Bytes = std::vector<uint8_t>;

struct Lcg {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
};

// Text-like data: words of a small vocabulary with skewed frequencies,
// sentences and line breaks, in cp1251 letters as well as Latin ones.
Bytes Text(size_t size, uint64_t seed = 1) {
  static const char* const kWords[] = {
      "the", "of", "and", "protocol", "commission", "ballots", "votes", "candidate", "precinct",
      "\xE2\xE8\xE1\xEE\xF0\xF7\xE8\xE9", "\xE4\xB3\xEB\xFC\xED\xE8\xF6\xFF", "\xEA\xEE\xEC\xB3\xF1\xB3\xFF",
      "number", "table", "record", "index", "page", "a", "to", "in", "is", "received", "invalid"};
  constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
  Lcg rng{seed};
  Bytes out;
  out.reserve(size + 16);
  while (out.size() < size) {
    uint32_t r = rng.Next();
    size_t w = (r % 7 < 4) ? r % 5 : r % kCount;  // a few words dominate
    for (const char* p = kWords[w]; *p; ++p) out.push_back(static_cast<uint8_t>(*p));
    uint32_t sep = rng.Next() % 16;
    out.push_back(sep == 0 ? '\n' : sep == 1 ? ',' : sep == 2 ? '.' : ' ');
    if (sep == 3) {
      std::string n = std::to_string(rng.Next() % 1000);
      out.insert(out.end(), n.begin(), n.end());
      out.push_back(' ');
    }
  }
  out.resize(size);
  return out;
}

// Binary data: a table of fixed-layout records with counters, small
// integers and padding, as a database page holds them.
Bytes Binary(size_t size, uint64_t seed = 2) {
  Lcg rng{seed};
  Bytes out;
  out.reserve(size + 32);
  for (uint32_t id = 0; out.size() < size; ++id) {
    uint32_t fields[4] = {id, rng.Next() % 300, 0x00010000u | (id & 0xFF), rng.Next()};
    for (uint32_t f : fields)
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(f >> (8 * b)));
    for (int b = 0; b < 8; ++b) out.push_back(0);
  }
  out.resize(size);
  return out;
}

Bytes Random(size_t size, uint64_t seed = 3) {
  Lcg rng{seed};
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng.Next() >> 7);
  return out;
}

Bytes Encode(const Bytes& in, int order, int memoryMB) {
  Bytes out;
  PPMdEncode(in.data(), in.size(), order, memoryMB, out);
  return out;
}

void ExpectRoundTrip(const Bytes& in, int order, int memoryMB, const char* what) {
  SCOPED_TRACE(::testing::Message() << what << " order " << order << " memory " << memoryMB);
  Bytes coded = Encode(in, order, memoryMB);
  Bytes back(in.size(), 0xAA);
  ASSERT_TRUE(PPMdDecode(coded.data(), coded.size(), order, memoryMB, back.data(), back.size()));
  EXPECT_TRUE(back == in);
}

// The (order, memory) pairs of compression levels 1 to 9.
constexpr int kLevels[9][2] = {{2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 22}, {8, 25}, {10, 40}, {13, 100}, {16, 100}};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PPMdTest, RoundTripsEveryLevel) {
  Bytes mixed = Concat({Text(16000), Binary(12000), Random(6000), Text(6000, 5)});
  for (const auto& level : kLevels) ExpectRoundTrip(mixed, level[0], level[1], "text, binary, random");
}

TEST(PPMdTest, RoundTripsTinyAndUniformInputs) {
  const Bytes cases[] = {{}, {0}, {0xFF}, {'a', 'b'}, Bytes(1000, 'x'), Bytes(70000, 0), Bytes(300, 0xFF)};
  for (const auto& in : cases)
    for (int order : {2, 8, 16}) ExpectRoundTrip(in, order, 2, "tiny");
  // All 256 byte values in a row, several times over.
  Bytes ramp;
  for (int r = 0; r < 20; ++r)
    for (int b = 0; b < 256; ++b) ramp.push_back(static_cast<uint8_t>(b));
  ExpectRoundTrip(ramp, 4, 2, "ramp");
}

// Inputs far larger than the model memory: the model fills up and restarts,
// at the same point in the encoder and the decoder.
TEST(PPMdTest, RoundTripsThroughModelRestarts) {
  ExpectRoundTrip(Concat({Text(40000, 11), Random(220000, 31), Binary(40000, 21)}), 2, 2, "order 2");
  ExpectRoundTrip(Concat({Text(100000, 12), Binary(60000, 22), Random(20000, 32)}), 16, 2, "order 16");
}

TEST(PPMdTest, CompressesTextWellBeyondZlib) {
  Bytes text = Text(150000);
  Bytes coded = Encode(text, 8, 25);
  uLongf zsize = compressBound(text.size());
  Bytes z(zsize);
  ASSERT_EQ(compress2(z.data(), &zsize, text.data(), text.size(), 9), Z_OK);
  EXPECT_LT(coded.size(), zsize * 8 / 10);
  // Random bytes barely grow.
  Bytes random = Random(30000);
  EXPECT_LT(Encode(random, 8, 25).size(), random.size() + random.size() / 20);
}

TEST(PPMdTest, EncodingIsDeterministicAndAppends) {
  Bytes text = Text(5000);
  Bytes out = {1, 2, 3};
  PPMdEncode(text.data(), text.size(), 5, 16, out);
  Bytes alone = Encode(text, 5, 16);
  ASSERT_EQ(out.size(), alone.size() + 3);
  EXPECT_TRUE(Bytes(out.begin() + 3, out.end()) == alone);
  EXPECT_EQ(out[0], 1);
}

TEST(PPMdTest, RejectsBadParameters) {
  Bytes in = Text(100), out;
  for (auto [order, memory] : {std::pair{1, 2}, {17, 2}, {4, 0}, {4, -1}}) {
    EXPECT_THROW(PPMdEncode(in.data(), in.size(), order, memory, out), EABSException);
    Bytes back(10);
    EXPECT_FALSE(PPMdDecode(in.data(), in.size(), order, memory, back.data(), back.size()));
  }
  std::string message = testing::CatchEngineError([&] { PPMdEncode(in.data(), in.size(), 1, 2, out); }).what();
  EXPECT_NE(message.find("PPM Compression error"), std::string::npos);
}

TEST(PPMdTest, ModelMemoryComesFromTheMemoryManagerAndIsReturned) {
  Bytes text = Text(2000);
  int64_t before = MemoryManager().BytesInUse();
  uint64_t allocations = MemoryManager().AllocationCount();
  Bytes coded = Encode(text, 4, 7);
  EXPECT_GT(MemoryManager().AllocationCount(), allocations);
  EXPECT_EQ(MemoryManager().BytesInUse(), before);
  // A memory limit that cannot hold the model fails the coding cleanly.
  int64_t limit = MemoryManager().MemoryLimit();
  MemoryManager().SetMemoryLimit(before + (1 << 20));
  Bytes out;
  EXPECT_THROW(PPMdEncode(text.data(), text.size(), 4, 7, out), EABSException);
  Bytes back(text.size());
  EXPECT_FALSE(PPMdDecode(coded.data(), coded.size(), 4, 7, back.data(), back.size()));
  MemoryManager().SetMemoryLimit(limit);
  EXPECT_TRUE(out.empty());
}

// Damaged, truncated, foreign-parameter and random input never crashes or
// hangs; damage is reported or at least contained in the output buffer.
TEST(PPMdTest, DamagedInputIsContained) {
  Bytes text = Text(20000);
  Bytes coded = Encode(text, 6, 2);
  Bytes back(text.size() + 64, 0xEE);
  auto decode = [&](const Bytes& src, size_t outSize, int order = 6) {
    return PPMdDecode(src.data(), src.size(), order, 2, back.data(), outSize);
  };
  // Truncated streams cannot yield the whole text.
  for (size_t keep : {size_t{0}, size_t{1}, size_t{3}, coded.size() / 2, coded.size() - 12}) {
    Bytes cut(coded.begin(), coded.begin() + keep);
    EXPECT_FALSE(decode(cut, text.size()) && Bytes(back.begin(), back.begin() + text.size()) == text) << keep;
  }
  // Asking for more than was coded meets the end mark.
  EXPECT_FALSE(decode(coded, text.size() + 1));
  EXPECT_EQ(back[text.size() + 1], 0xEE);
  // Flipped bytes and a wrong order decode to something else or fail.
  Lcg rng{7};
  for (int i = 0; i < 20; ++i) {
    Bytes bad = coded;
    bad[rng.Next() % (bad.size() / 2)] ^= static_cast<uint8_t>(1 + rng.Next() % 255);  // well before the tail
    if (decode(bad, text.size())) {
      EXPECT_FALSE(Bytes(back.begin(), back.begin() + text.size()) == text);
    }
  }
  EXPECT_FALSE(decode(coded, text.size(), 7) && Bytes(back.begin(), back.begin() + text.size()) == text);
  back.assign(back.size(), 0xEE);
  for (uint64_t seed = 1; seed <= 20; ++seed) decode(Random(50 + seed * 37, seed), 4000);
  EXPECT_EQ(back[4000], 0xEE);
}

}  // namespace
}  // namespace tarvelon
