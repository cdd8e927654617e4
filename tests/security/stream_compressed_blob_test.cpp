#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/EngineErrors.h"
#include "security/ABSCRC.h"
#include "security/ABSCompressedBLOBStream.h"
#include "security/ABSCompression.h"
#include "security/ABSMemoryStream.h"
#include "security/ABSTemporaryStream.h"
#include "support/ABSException.h"

using namespace tarvelon;

namespace {

using tarvelon::testing::MessageOf;

// Text-like bytes that compress, different at every offset.
std::vector<uint8_t> Value(size_t n, uint32_t seed = 5) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>("abcdefgh \xE0\xE1\xE2"[rng() % 12]);
  return v;
}

TABSCompressedStreamParams NewParams(int alg, int level, int32_t blockSize) {
  TABSCompressedStreamParams p;
  p.BlockSize = blockSize;
  p.CompressionAlgorithm = static_cast<uint8_t>(alg);
  p.CompressionMode = static_cast<uint8_t>(level);
  return p;
}

std::vector<uint8_t> ReadAt(TABSStream& s, int64_t at, int64_t n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  s.SetPosition(at);
  v.resize(static_cast<size_t>(s.Read(v.data(), n)));
  return v;
}

// Stores value into under as a new compressed stream and returns its parameter record.
TABSCompressedStreamParams Store(TABSMemoryStream& under, const std::vector<uint8_t>& value, int alg, int level,
                                 int32_t blockSize) {
  TABSCompressedBLOBStream s(under, NewParams(alg, level, blockSize));
  WriteStreamChecked(s, value.data(), static_cast<int64_t>(value.size()), 1);
  return s.Params();
}

}  // namespace

TEST(StreamCompressedBLOB, ASmallValueIsOneBlock) {
  auto value = Value(1000);
  TABSMemoryStream under;
  auto params = Store(under, value, acZlib, 1, DefaultCompressedBlockSize(1));
  EXPECT_EQ(params.BlocksCount, 1);
  EXPECT_EQ(params.UncompressedSize, 1000);
  auto header = TABSCompressedStreamBlockHeader::Decode(under.Memory());
  EXPECT_EQ(header.UncompressedSize, 1000);
  EXPECT_EQ(header.Crc32, CalcCRC32(0, value.data(), 1000));
  EXPECT_EQ(header.OffsetToNextHeader, header.CompressedSize + 20);
  EXPECT_EQ(under.GetSize(), header.CompressedSize + 20);
  // The block's bytes are CompressBuffer's output for the value.
  TABSBuffer packed;
  int64_t packedSize = 0;
  ASSERT_TRUE(CompressBuffer(acZlib, 1, value.data(), 1000, packed, packedSize));
  ASSERT_EQ(packedSize, header.CompressedSize);
  EXPECT_EQ(0, memcmp(under.Memory() + 20, packed.data(), packedSize));

  TABSCompressedBLOBStream reopened(under, params);
  EXPECT_EQ(reopened.GetSize(), 1000);
  EXPECT_EQ(ReadAt(reopened, 0, 2000), value);
  EXPECT_NEAR(reopened.GetCompressionRate(), 100.0 * (1 - (packedSize + 20) / 1000.0), 1e-9);
}

TEST(StreamCompressedBLOB, TwoBlocksReadAcrossTheBoundary) {
  const int32_t bs = 4096;
  auto value = Value(2 * bs);
  TABSMemoryStream under;
  auto params = Store(under, value, acZlib, 6, bs);
  TABSCompressedBLOBStream s(under, params);
  ASSERT_EQ(s.BlocksCount(), 2);
  EXPECT_EQ(s.Blocks().Header(0).UncompressedSize, bs);
  EXPECT_EQ(s.Blocks().Position(1), 20 + s.Blocks().Header(0).CompressedSize);
  std::vector<uint8_t> middle(value.begin() + bs - 100, value.begin() + bs + 100);
  EXPECT_EQ(ReadAt(s, bs - 100, 200), middle);
  EXPECT_EQ(ReadAt(s, 0, 3 * bs), value);
  EXPECT_EQ(ReadAt(s, 2 * bs, 1).size(), 0u);  // at the end
}

TEST(StreamCompressedBLOB, EveryAlgorithmKeepsAValueThroughWritesAndResizes) {
  // A reference model: a compressed write at P cuts the value at P first; an
  // uncompressed one overwrites in place.
  for (int alg : {acNone, acZlib, acBZip, acPPM}) {
    std::mt19937 rng(alg + 1);
    TABSMemoryStream under;
    const int32_t bs = 1000;
    auto s = std::make_unique<TABSCompressedBLOBStream>(under, NewParams(alg, 1, bs));
    std::vector<uint8_t> model;
    for (int step = 0; step < 60; ++step) {
      int what = static_cast<int>(rng() % 4);
      if (what <= 1) {
        int64_t at = model.empty() ? 0 : rng() % (model.size() + 1500);
        auto bytes = Value(rng() % 2600 + 1, step);
        s->SetPosition(at);
        WriteStreamChecked(*s, bytes.data(), static_cast<int64_t>(bytes.size()), 1);
        if (alg != acNone || at > static_cast<int64_t>(model.size())) {
          if (alg != acNone) model.resize(std::min<size_t>(model.size(), at));
          model.resize(at, 0);
          model.insert(model.end(), bytes.begin(), bytes.end());
        } else {
          if (at + bytes.size() > model.size()) model.resize(at + bytes.size());
          std::copy(bytes.begin(), bytes.end(), model.begin() + at);
        }
      } else if (what == 2 && !model.empty()) {
        int64_t size = rng() % (model.size() * 2);
        if (size == static_cast<int64_t>(model.size())) continue;
        s->SetSize(size);
        model.resize(size, 0);
      } else {
        // Reopen from the stored image.
        auto params = s->Params();
        s = std::make_unique<TABSCompressedBLOBStream>(under, params);
      }
      ASSERT_EQ(s->GetSize(), static_cast<int64_t>(model.size())) << alg << " step " << step;
      if (alg != acNone) {
        ASSERT_EQ(s->BlocksCount(), (static_cast<int64_t>(model.size()) + bs - 1) / bs);
        ASSERT_EQ(under.GetSize(), s->StoredSize());
      }
      int64_t at = model.empty() ? 0 : rng() % model.size();
      int64_t n = rng() % 3000;
      std::vector<uint8_t> want(model.begin() + at, model.begin() + std::min<size_t>(model.size(), at + n));
      ASSERT_EQ(ReadAt(*s, at, n), want) << alg << " step " << step;
    }
    EXPECT_EQ(ReadAt(*s, 0, static_cast<int64_t>(model.size())), model);
  }
}

TEST(StreamCompressedBLOB, AMidValueWriteCutsCompressedAndOverwritesStored) {
  auto value = Value(5000);
  struct Case {
    int64_t at, length;
  };
  // Inside a block, across a block boundary, on one, at the start, in the last block.
  const Case cases[] = {{2500, 10}, {1000, 3000}, {2048, 10}, {0, 10}, {4500, 100}};
  for (int alg : {acZlib, acNone}) {
    for (const auto& c : cases) {
      TABSMemoryStream under;
      TABSCompressedBLOBStream s(under, NewParams(alg, 3, 2048));
      s.Write(value.data(), 5000);
      std::vector<uint8_t> bytes(static_cast<size_t>(c.length), 'Z');
      s.SetPosition(c.at);
      s.Write(bytes.data(), c.length);
      auto expect = value;
      if (alg == acZlib) expect.resize(static_cast<size_t>(c.at));
      expect.resize(std::max<size_t>(expect.size(), c.at + c.length));
      std::copy(bytes.begin(), bytes.end(), expect.begin() + c.at);
      EXPECT_EQ(s.GetSize(), static_cast<int64_t>(expect.size())) << alg << "@" << c.at;
      EXPECT_EQ(ReadAt(s, 0, 6000), expect) << alg << "@" << c.at;
      // The stored image is the one the resulting value has when written afresh.
      TABSMemoryStream fresh;
      Store(fresh, expect, alg, 3, 2048);
      ASSERT_EQ(under.GetSize(), fresh.GetSize()) << alg << "@" << c.at;
      EXPECT_EQ(0, memcmp(under.Memory(), fresh.Memory(), static_cast<size_t>(fresh.GetSize()))) << alg << "@" << c.at;
    }
  }
}

TEST(StreamCompressedBLOB, ADamagedBlockFailsAloneAndNamesTheFault) {
  const int32_t bs = 3000;
  auto value = Value(3 * bs);
  TABSMemoryStream clean;
  auto params = Store(clean, value, acZlib, 5, bs);
  struct Case {
    const char* what;
    std::function<void(uint8_t* image, int64_t block1)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"compressed byte", [](uint8_t* p, int64_t b) { p[b + 20 + 30] ^= 0xFF; }, "Decompress buffer failed. CompAlg = 1"},
      {"checksum", [](uint8_t* p, int64_t b) { p[b + 8] ^= 1; }, "Decompress buffer failed. CheckSum = "},
  };
  for (const auto& c : cases) {
    TABSMemoryStream under;
    under.Write(clean.Memory(), clean.GetSize());
    TABSCompressedBLOBStream probe(under, params);
    c.damage(under.Memory(), probe.Blocks().Position(1));
    TABSCompressedBLOBStream s(under, params);
    std::string m = MessageOf([&] { ReadAt(s, bs + 5, 10); });
    EXPECT_NE(m.find(c.message), std::string::npos) << c.what << ": " << m;
    EXPECT_EQ(ReadAt(s, 0, bs), std::vector<uint8_t>(value.begin(), value.begin() + bs)) << c.what;
    EXPECT_EQ(ReadAt(s, 2 * bs, bs), std::vector<uint8_t>(value.begin() + 2 * bs, value.end())) << c.what;
  }

  // A last block of 500 bytes whose header claims another length: the
  // length is compared before the checksum, whichever way it is wrong.
  for (int alg : {acZlib, acBZip}) {
    for (int32_t claimed : {501, 499, 1}) {
      TABSMemoryStream under;
      auto small = Store(under, Value(500), alg, 5, bs);
      under.Memory()[4] = static_cast<uint8_t>(claimed);
      under.Memory()[5] = static_cast<uint8_t>(claimed >> 8);
      TABSCompressedBLOBStream s(under, small);
      std::string m = MessageOf([&] { ReadAt(s, 0, 10); });
      EXPECT_NE(m.find("Decompress buffer failed. UncompSize = 500, Header.UncompSize = " + std::to_string(claimed)),
                std::string::npos)
          << alg << "/" << claimed << ": " << m;
    }
  }
}

TEST(StreamCompressedBLOB, OpeningAShortStream) {
  const int32_t bs = 2000;
  TABSMemoryStream full;
  auto params = Store(full, Value(3 * bs), acZlib, 5, bs);
  TABSCompressedBLOBStream probe(full, params);
  int64_t third = probe.Blocks().Position(2);

  struct Case {
    int64_t keep;          // bytes of the image kept
    const char* message;   // without allowShorterStream
    int64_t blocksAllowed; // with it
  };
  const Case cases[] = {
      {third + 10, "Stream size = ", 2},  // a header cut short
      {third + 25, "Stream size = ", 2},  // compressed bytes cut short
      {third, "Stream size = ", 2},       // a header missing
  };
  for (const auto& c : cases) {
    TABSMemoryStream under;
    under.Write(full.Memory(), c.keep);
    std::string m = MessageOf([&] { TABSCompressedBLOBStream s(under, params); });
    EXPECT_NE(m.find(c.message), std::string::npos) << c.keep << ": " << m;
    EXPECT_NE(m.find("too small. Should be at least = "), std::string::npos) << m;
    TABSCompressedBLOBStream cut(under, params, true);
    EXPECT_EQ(cut.BlocksCount(), c.blocksAllowed);
    EXPECT_EQ(cut.GetSize(), 2 * bs);
  }

  // A header whose compressed size claims more than the stream holds.
  TABSMemoryStream under;
  under.Write(full.Memory(), full.GetSize());
  under.Memory()[third + 3] = 0x7F;
  std::string m = MessageOf([&] { TABSCompressedBLOBStream s(under, params); });
  EXPECT_NE(m.find("Stream size = " + std::to_string(full.GetSize()) + " too small"), std::string::npos) << m;

  // Stored bytes shorter than the uncompressed size.
  TABSMemoryStream stored;
  stored.Write("abc", 3);
  TABSCompressedStreamParams p = NewParams(acNone, 0, 100);
  p.UncompressedSize = 10;
  m = MessageOf([&] { TABSCompressedBLOBStream s(stored, p); });
  EXPECT_NE(m.find("Stream size = 3 too small. Should be at least = 10"), std::string::npos) << m;
  TABSCompressedBLOBStream cut(stored, p, true);
  EXPECT_EQ(cut.GetSize(), 3);
}

TEST(StreamCompressedBLOB, StartsPastOtherDataAndRefusesBadParameters) {
  TABSMemoryStream under;
  under.Write("prefix", 6);
  auto params = NewParams(acBZip, 2, 700);
  params.StartPosition = 6;
  auto value = Value(1500);
  {
    TABSCompressedBLOBStream s(under, params);
    s.Write(value.data(), 1500);
    params = s.Params();
  }
  EXPECT_EQ(params.BlocksCount, 3);
  EXPECT_EQ(0, memcmp(under.Memory(), "prefix", 6));
  TABSCompressedBLOBStream s(under, params);
  EXPECT_EQ(ReadAt(s, 0, 1500), value);
  EXPECT_EQ(s.StoredSize(), under.GetSize() - 6);

  params.StartPosition = 100000;  // past the end of the underlying stream
  EXPECT_NE(MessageOf([&] { TABSCompressedBLOBStream t(under, params); })
                .find("Stream size = " + std::to_string(under.GetSize()) + " too small. Should be at least = 100020"),
            std::string::npos);
  // A stream that cannot be positioned past its end.
  class Bounded : public TABSMemoryStream {
   public:
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
      int64_t before = TABSMemoryStream::Seek(0, TSeekOrigin::soCurrent);
      int64_t after = TABSMemoryStream::Seek(offset, origin);
      return after > GetSize() ? TABSMemoryStream::Seek(before, TSeekOrigin::soBeginning) : after;
    }
  } bounded;
  bounded.Write("abc", 3);
  EXPECT_NE(MessageOf([&] { TABSCompressedBLOBStream t(bounded, params); })
                .find("Cannot set stream position to 100000. Position = 3, Size = 3"),
            std::string::npos);
  EXPECT_NE(MessageOf([&] { TABSCompressedBLOBStream t(under, NewParams(acZlib, 1, 0)); })
                .find("Stream block size = 0 is not allowed"),
            std::string::npos);
}

TEST(StreamCompressedBLOB, SetSizeGrowsWithZerosAndCuts) {
  for (int alg : {acZlib, acNone}) {
    TABSMemoryStream under;
    TABSCompressedBLOBStream s(under, NewParams(alg, 1, 1000));
    auto value = Value(1500);
    s.Write(value.data(), 1500);
    s.SetPosition(3);
    s.SetSize(3700);
    EXPECT_EQ(s.GetPosition(), 3);
    EXPECT_EQ(s.Seek(INT64_MAX, TSeekOrigin::soEnd), 3);  // past the range: unchanged
    auto expect = value;
    expect.resize(3700, 0);
    EXPECT_EQ(ReadAt(s, 0, 5000), expect);
    TABSMemoryStream fresh;  // the same stored image as the value written afresh
    Store(fresh, expect, alg, 1, 1000);
    ASSERT_EQ(under.GetSize(), fresh.GetSize());
    EXPECT_EQ(0, memcmp(under.Memory(), fresh.Memory(), static_cast<size_t>(fresh.GetSize())));
    s.SetSize(1200);
    expect.resize(1200);
    EXPECT_EQ(ReadAt(s, 0, 5000), expect);
    if (alg == acZlib) {
      EXPECT_EQ(s.BlocksCount(), 2);
    }
    s.SetSize(0);
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(under.GetSize(), 0);
    EXPECT_EQ(s.GetCompressionRate(), 0);
    EXPECT_NE(MessageOf([&] { s.SetSize(-1); }).find("Invalid stream size"), std::string::npos);
  }
}

TEST(StreamCompressedBLOB, AShortUnderlyingWriteIsReported) {
  // An underlying stream that takes only part of each write.
  class Short : public TABSMemoryStream {
   public:
    int64_t Write(const void* b, int64_t n) override { return TABSMemoryStream::Write(b, n > 10 ? n / 2 : n); }
  };
  Short under;
  TABSCompressedBLOBStream s(under, NewParams(acZlib, 1, 1000));
  auto value = Value(800);
  std::string m = MessageOf([&] { s.Write(value.data(), 800); });
  EXPECT_NE(m.find("Cannot write to stream. Position = 0, Stream size = 10, Block size = 20, Bytes Write = 10"),
            std::string::npos) << m;
}

TEST(StreamCompressedBLOB, WorksOverATemporaryStreamThatMovedToAFile) {
  std::mt19937 rng(3);
  std::vector<uint8_t> noise(1500000);  // stores larger than the temporary stream keeps in memory
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  TABSTemporaryStream under;
  TABSCompressedBLOBStream s(under, NewParams(acZlib, 1, 262144));
  WriteStreamChecked(s, noise.data(), static_cast<int64_t>(noise.size()), 1);
  EXPECT_FALSE(under.InMemory());
  EXPECT_LT(s.GetCompressionRate(), 0);  // noise grows a little
  s.SetSize(300000);  // cuts the file behind the new last block
  EXPECT_EQ(under.GetSize(), s.StoredSize());
  TABSCompressedBLOBStream reopened(under, s.Params());
  EXPECT_EQ(ReadAt(reopened, 0, 400000), std::vector<uint8_t>(noise.begin(), noise.begin() + 300000));
}
