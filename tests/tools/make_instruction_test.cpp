// make-instruction turns data/instruction.md into an OpenDocument text that
// a word processor opens, and refuses bad calls without touching OUTPUT.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the tool with the given argument text, after the shell commands of
// prefix; returns its exit code.
int RunTool(const std::string& arguments, const std::string& prefix = "") {
  const std::string command = prefix + "'" + MAKE_INSTRUCTION + "' " + arguments + " 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b.at(at + i));
  return v;
}

// The members of a zip archive by name, uncompressed, in archive order as
// the first-name list; stored and deflated members only.
struct Zip {
  std::vector<std::string> names;
  std::map<std::string, std::string> members;
};

Zip ReadZip(const std::string& zip) {
  Zip out;
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return out;
  size_t at = Le(zip, end + 16, 4);
  for (uint32_t n = Le(zip, end + 10, 2); n > 0; --n) {
    if (Le(zip, at, 4) != 0x02014b50) return out;
    const uint32_t method = Le(zip, at + 10, 2), packed = Le(zip, at + 20, 4), size = Le(zip, at + 24, 4);
    const uint32_t nameLength = Le(zip, at + 28, 2), extra = Le(zip, at + 30, 2), comment = Le(zip, at + 32, 2);
    const uint32_t local = Le(zip, at + 42, 4);
    const std::string name = zip.substr(at + 46, nameLength);
    const size_t data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
    std::string bytes;
    if (method == 0) {
      bytes = zip.substr(data, size);
    } else if (method == 8) {
      bytes.resize(size);
      z_stream s{};
      inflateInit2(&s, -MAX_WBITS);
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
      s.avail_in = packed;
      s.next_out = reinterpret_cast<Bytef*>(bytes.data());
      s.avail_out = size;
      const int rc = inflate(&s, Z_FINISH);
      inflateEnd(&s);
      if (rc != Z_STREAM_END) bytes.clear();
    }
    out.names.push_back(name);
    out.members[name] = bytes;
    at += 46 + nameLength + extra + comment;
  }
  return out;
}

class MakeInstruction : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("make-instruction-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return "'" + (dir_ / name).string() + "'"; }
  fs::path dir_;
};

TEST_F(MakeInstruction, WritesTheInstructionAsAnOpenDocumentText) {
  const std::string source = std::string(TARVELON_SOURCE_DIR) + "/data/instruction.md";
  ASSERT_EQ(RunTool("-- '" + source + "' " + Path("out.odt")), 0);
  const std::string odt = ReadFile(dir_ / "out.odt");
  // An OpenDocument package begins with its media type, stored.
  EXPECT_EQ(odt.substr(30, 8), "mimetype");
  EXPECT_EQ(odt.substr(38, 39), "application/vnd.oasis.opendocument.text");
  const Zip zip = ReadZip(odt);
  ASSERT_FALSE(zip.names.empty());
  EXPECT_EQ(zip.names[0], "mimetype");
  EXPECT_NE(zip.members.at("META-INF/manifest.xml").find("content.xml"), std::string::npos);
  const std::string& content = zip.members.at("content.xml");
  for (const char* text : {"Тарвелон ДВК. Інструкція користувача", "Контроль параметрів (F7)", "Помилок не виявлено.",
                           "Ви дійсно хочете очистити дані?", "<table:table", "fo:font-size=\"18pt\"",
                           "fo:font-family=\"Times New Roman\""})
    EXPECT_NE(content.find(text), std::string::npos) << text;
}

TEST_F(MakeInstruction, RefusesBadCallsAndLeavesTheOutputAlone) {
  WriteFile(dir_ / "old.odt", "old");
  WriteFile(dir_ / "latin1.md", "# Caf\xE9\n");
  WriteFile(dir_ / "blank.md", " \n\n");
  struct Case {
    std::string arguments;
    int exitCode;
  };
  const Case cases[] = {
      {"", 2},
      {"--help", 0},
      {Path("latin1.md"), 2},
      {"--force " + Path("latin1.md") + " " + Path("old.odt"), 2},
      {Path("missing.md") + " " + Path("old.odt"), 1},
      {Path("latin1.md") + " " + Path("old.odt"), 1},
      {Path("blank.md") + " " + Path("old.odt"), 1},
      {Path("blank.md") + " '" + (dir_ / "no-such-folder" / "out.odt").string() + "'", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunTool(c.arguments), c.exitCode) << c.arguments;
    EXPECT_EQ(ReadFile(dir_ / "old.odt"), "old") << c.arguments;
  }
}

// A disk that fills up while the document is written (a file size limit
// stands in for it): exit 1, and the earlier document stays whole.
TEST_F(MakeInstruction, AFailedWriteLeavesTheEarlierDocument) {
  const std::string source = std::string(TARVELON_SOURCE_DIR) + "/data/instruction.md";
  WriteFile(dir_ / "old.odt", "old");
  EXPECT_EQ(RunTool("'" + source + "' " + Path("old.odt"), "ulimit -f 2; trap '' XFSZ; "), 1);
  EXPECT_EQ(ReadFile(dir_ / "old.odt"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
