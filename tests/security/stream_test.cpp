#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/EngineErrors.h"
#include "security/ABSFileStream.h"
#include "security/ABSMemoryStream.h"
#include "security/ABSStreamCopy.h"
#include "security/ABSTemporaryStream.h"
#include "support/ABSException.h"
#include "support/ABSFileSystem.h"

using namespace tarvelon;

namespace {

using tarvelon::testing::MessageOf;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

std::vector<uint8_t> ReadAll(TABSStream& s) {
  std::vector<uint8_t> v(static_cast<size_t>(s.GetSize()));
  s.SetPosition(0);
  ReadStreamChecked(s, v.data(), static_cast<int64_t>(v.size()), 1);
  return v;
}

// The POSIX file system whose temporary files cannot be created.
class FailingTemporaries final : public TABSForwardingFileSystem {
 public:
  std::unique_ptr<TABSFileHandle> CreateTemporary(const std::string&, std::string* e) override {
    if (e) *e = "no space";
    return nullptr;
  }
  int64_t AvailablePhysicalMemory() override { return -1; }
};

}  // namespace

TEST(StreamMemory, WritesReadsSeeksAndSizes) {
  TABSMemoryStream s;
  auto data = Pattern(100000);
  for (size_t at = 0; at < data.size(); at += 777)  // many small appends
    WriteStreamChecked(s, data.data() + at, std::min<size_t>(777, data.size() - at), 1);
  EXPECT_EQ(ReadAll(s), data);
  EXPECT_EQ(s.Seek(-10, TSeekOrigin::soEnd), 99990);
  EXPECT_EQ(s.Seek(-1000000, TSeekOrigin::soCurrent), 99990);  // before 0: unchanged
  EXPECT_EQ(s.Seek(INT64_MAX, TSeekOrigin::soEnd), 99990);       // past the range: unchanged
  EXPECT_EQ(s.Seek(INT64_MIN, TSeekOrigin::soCurrent), 99990);
  uint8_t buf[20];
  EXPECT_EQ(s.Read(buf, 20), 10);
  EXPECT_EQ(s.Read(buf, 20), 0);
  s.SetPosition(100010);  // writing past the end leaves zeros between
  uint8_t one = 0xEE;
  s.Write(&one, 1);
  EXPECT_EQ(s.GetSize(), 100011);
  auto all = ReadAll(s);
  EXPECT_EQ(all[100000], 0);
  EXPECT_EQ(all[100010], 0xEE);
  s.SetPosition(INT64_MAX);  // no byte fits there
  EXPECT_EQ(s.Write(&one, 1), 0);
  EXPECT_EQ(s.GetSize(), 100011);
  s.SetSize(5);
  s.SetSize(8);
  all = ReadAll(s);
  EXPECT_EQ(all, (std::vector<uint8_t>{data[0], data[1], data[2], data[3], data[4], 0, 0, 0}));
}

TEST(StreamFile, CreatesReadsAndReportsItsFailures) {
  std::string path = PosixFileSystem().TemporaryDirectory() + "/tarvelon_stream_test_" + std::to_string(getpid());
  auto data = Pattern(5000);
  {
    TABSFileStream s(path, fmCreate);
    WriteStreamChecked(s, data.data(), 5000, 1);
    EXPECT_EQ(s.GetSize(), 5000);
  }
  {
    TABSFileStream s(path, fmOpenRead);
    EXPECT_EQ(ReadAll(s), data);
    uint8_t buf[10];
    EXPECT_EQ(s.Read(buf, 10), 0);  // at the end
    EXPECT_EQ(s.Write(buf, 10), 0);  // read only
    std::string m = MessageOf([&] { s.SetPosition(4995); ReadStreamChecked(s, buf, 10, 777); });
    EXPECT_NE(m.find("Cannot read from stream. Position = 4995, Stream size = 5000, Block size = 10, Bytes Read = 5"),
              std::string::npos) << m;
  }
  PosixFileSystem().Remove(path);
  EXPECT_NE(MessageOf([&] { TABSFileStream s(path, fmOpenReadWrite); })
                .find("Cannot open file. FileName = " + path + ", Mode = 2"),
            std::string::npos);
  EXPECT_NE(MessageOf([&] { TABSFileStream s("/nonexistent-dir/x", fmCreate); })
                .find("Cannot create file. FileName = /nonexistent-dir/x"),
            std::string::npos);
}

TEST(StreamTemporary, MovesToAFileOnlyPastOneMebibyte) {
  auto data = Pattern(TABSTemporaryStream::kMemoryLimit + 1);
  std::string name;
  {
    TABSTemporaryStream s;
    WriteStreamChecked(s, data.data(), TABSTemporaryStream::kMemoryLimit, 1);
    EXPECT_TRUE(s.InMemory());
    s.SetPosition(17);  // the position survives the move
    s.Seek(0, TSeekOrigin::soEnd);
    WriteStreamChecked(s, data.data() + TABSTemporaryStream::kMemoryLimit, 1, 1);
    EXPECT_FALSE(s.InMemory());
    name = s.FileName();
    EXPECT_EQ(name.rfind(PosixFileSystem().TemporaryDirectory() + "/ABS", 0), 0u) << name;
    EXPECT_EQ(s.GetPosition(), TABSTemporaryStream::kMemoryLimit + 1);
    EXPECT_EQ(ReadAll(s), data);
  }
  EXPECT_FALSE(PosixFileSystem().Exists(name));  // nothing left behind

  TABSTemporaryStream grown;
  grown.SetSize(TABSTemporaryStream::kMemoryLimit + 10);  // a new size counts as well
  EXPECT_FALSE(grown.InMemory());
  EXPECT_EQ(grown.GetSize(), TABSTemporaryStream::kMemoryLimit + 10);

  TABSTemporaryStream memoryOnly(true);
  WriteStreamChecked(memoryOnly, data.data(), static_cast<int64_t>(data.size()), 1);
  EXPECT_TRUE(memoryOnly.InMemory());
  EXPECT_EQ(ReadAll(memoryOnly), data);
}

TEST(StreamTemporary, AFailedMoveIsReported) {
  FailingTemporaries fs;
  SetFileSystem(&fs);
  TABSTemporaryStream s;
  std::vector<uint8_t> big(TABSTemporaryStream::kMemoryLimit + 1);
  std::string m = MessageOf([&] { s.Write(big.data(), static_cast<int64_t>(big.size())); });
  SetFileSystem(nullptr);
  EXPECT_NE(m.find("Cannot create file. FileName = "), std::string::npos) << m;
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(s.GetSize(), 0);
}

TEST(StreamCopy, CopiesInPiecesAndRefusesAZeroPiece) {
  auto data = Pattern(250000);
  TABSMemoryStream from, to;
  from.Write(data.data(), static_cast<int64_t>(data.size()));
  from.SetPosition(0);
  CopyStream(to, from, static_cast<int64_t>(data.size()));
  EXPECT_EQ(ReadAll(to), data);
  EXPECT_NE(MessageOf([&] { CopyStream(to, from, 10, 0); }).find("Stream block size = 0 is not allowed"),
            std::string::npos);
  from.SetPosition(249990);
  EXPECT_NE(MessageOf([&] { CopyStream(to, from, 20); }).find("Cannot read from stream."), std::string::npos);
}
