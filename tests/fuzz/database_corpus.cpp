// Writes the seed corpus of database_fuzz into a folder: small databases
// (page size 1024, four connections) without a password and with each
// cipher, with tables in the catalogue, one of page size 4096, one behind
// leading bytes and one left in FileState 1.
//   database_corpus FOLDER
// Run it again when new kinds of pages (records, B-trees, BLOBs) join the
// file, and commit what it writes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/ABSDiskPageManager.h"
#include "storage/ABSSystemFiles.h"

namespace {

using namespace tarvelon;

constexpr char kPassword[] = "fuzz-password";  // as in database_fuzz.cpp

std::vector<char> Make(const std::string& path, const TABSPassword& password, uint16_t pageSize,
                       const std::vector<std::string>& tables) {
  {
    TABSDiskPageManager pm;
    TABSDatabaseSystemFiles files(pm);
    files.CreateDatabase(path, password, pageSize, 8, 4);
    for (const std::string& name : tables) files.CreateTable(name);
    files.CloseDatabase();
  }
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: database_corpus FOLDER\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  auto at = [&](const std::string& name) { return (dir / name).string(); };
  try {
    const std::vector<char> plain = Make(at("plain"), {}, 1024, {"t_parameter", "t_\xEA\xE0\xED\xE4\xE8\xE4\xE0\xF2"});
    Make(at("plain_4096"), {}, 4096, {});
    Make(at("plain_empty"), {}, 1024, {});
    for (uint8_t cipher = 0; cipher <= 7; ++cipher) {
      TABSPassword password;
      password.Password = kPassword;
      password.CryptoAlgorithm = cipher;
      Make(at("cipher" + std::to_string(cipher)), password, 1024, {"t_protocol_dvk"});
    }
    std::vector<char> behind(100, 'x');
    behind.insert(behind.end(), plain.begin(), plain.end());
    Write(at("behind_leading_bytes"), behind);
    std::vector<char> state1 = plain;
    state1[42] = 1;
    Write(at("file_state_1"), state1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
