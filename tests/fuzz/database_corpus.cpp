// Writes the seed corpus of database_fuzz into a folder: small databases
// (four connections, extents of 8 pages) without a password and with each
// cipher, with tables in the catalogue, one of page size 4096, one behind
// leading bytes, one left in FileState 1, and databases with a filled table
// (records, a primary and a secondary index, AUTOINC, BLOB values on shared
// and own pages, one compressed) without a password and with ciphers 0 and
// 1, on pages of 1024 and 4096 bytes.
//   database_corpus FOLDER
// Run it again when new kinds of pages join the file, and commit what it
// writes.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/ABSDatabaseData.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSSystemFiles.h"
#include "storage/ABSTableCursor.h"
#include "storage/ABSTableData.h"
#include "support/ABSException.h"
#include "values/ABSConstraintDefs.h"
#include "values/ABSFieldDefs.h"
#include "values/ABSIndexDefs.h"
#include "values/ABSRecordLayout.h"

namespace {

using namespace tarvelon;

constexpr char kPassword[] = "fuzz-password";  // as in database_fuzz.cpp

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<char> Make(const std::string& path, const TABSPassword& password, uint16_t pageSize,
                       const std::vector<std::string>& tables) {
  {
    TABSDiskPageManager pm;
    TABSDatabaseSystemFiles files(pm);
    files.CreateDatabase(path, password, pageSize, 8, 4);
    for (const std::string& name : tables) files.CreateTable(name);
    files.CloseDatabase();
  }
  return ReadFile(path);
}

TABSPassword Cipher(uint8_t cipher) {
  TABSPassword password;
  password.Password = kPassword;
  password.CryptoAlgorithm = cipher;
  return password;
}

// The table "docs": ID AUTOINC (primary index), NAME STRING(20) (index
// "by_name"), DOC BLOB, NOTE BLOB compressed with ZLIB level 1. Five records
// are inserted (DOC small, then over a page, NULL, small, small; NOTE a
// compressible text in the second) and the fourth is deleted again.
void FillTable(TABSDiskDatabaseData& db, int32_t session, uint16_t pageSize) {
  TABSFieldDefs fields;
  auto add = [&](const char* name, TABSAdvancedFieldType type, int32_t size) -> TABSFieldDef& {
    TABSFieldDef& def = *fields.AddDef();
    def.Name = name;
    def.SetDataType(type, size);
    return def;
  };
  add("ID", aftAutoInc, 0);
  add("NAME", aftString, 20);
  add("DOC", aftBlob, 0);
  TABSFieldDef& note = add("NOTE", aftBlob, 0);
  note.BlobCompressionAlgorithm = 1;
  note.BlobCompressionMode = 1;
  TABSIndexDefs indexes;
  TABSIndexDef& primary = *indexes.AddDef();
  primary.Name = "pk_docs";
  primary.Primary = 1;
  primary.Unique = 1;
  primary.SetColumns({"ID"}, {""}, {""});
  TABSIndexDef& byName = *indexes.AddDef();
  byName.Name = "by_name";
  byName.SetColumns({"NAME"}, {"DESC"}, {"NO_CASE"});

  TABSTableCursor cursor;
  cursor.SessionID = session;
  cursor.TableName = "docs";
  TABSTableData& table = *db.GetTableData(cursor.TableName);
  table.CreateTable(cursor, fields, indexes, TABSConstraintDefs());
  table.OpenTable(cursor);
  auto writeBlob = [&](int32_t field, const std::string& value) {
    std::unique_ptr<TABSStream> s = table.OpenBlobStream(cursor, 0, field);
    s->Write(value.data(), static_cast<int64_t>(value.size()));
    table.SaveBlobStream(cursor.CurrentRecordBuffer, field, *s);
  };
  const std::string docs[] = {"first document", std::string(pageSize + pageSize / 2, 'D'), "", "fourth", "fifth"};
  for (int32_t i = 0; i < 5; ++i) {
    uint8_t* r = cursor.NewRecord();
    const std::string name = "Doc " + std::to_string(i + 1);
    std::memcpy(r + cursor.FieldDefs[1].BufferOffset, name.c_str(), name.size() + 1);
    SetNullBit(r, 1, false);
    if (!docs[i].empty()) writeBlob(2, docs[i]);
    if (i == 1) {
      std::string text;
      for (int k = 0; k < 200; ++k) text += "line " + std::to_string(k % 7) + "\n";
      writeBlob(3, text);
    }
    table.PrepareInsert(cursor);
    if (!table.InsertRecord(cursor)) throw std::runtime_error("insert failed");
    table.FreeRecordBlobs(cursor.CurrentRecordBuffer);
  }
  cursor.NewRecord();
  cursor.SetBeforeFirst();
  for (int32_t n = 0; table.GetRecord(cursor, grmNext) == grOK;)
    if (++n == 4) {
      if (!table.DeleteRecord(cursor)) throw std::runtime_error("delete failed");
      break;
    }
  table.CloseTable(cursor);
}

std::vector<char> MakeFilled(const std::string& path, const TABSPassword& password, uint16_t pageSize) {
  {
    TABSDiskDatabaseSettings settings;
    settings.FileName = path;
    settings.Password = TABSPassword(password);
    settings.PageSize = pageSize;
    settings.ExtentPageCount = 8;
    settings.MaxConnections = 4;
    TABSDiskDatabaseData db(std::move(settings));
    db.CreateDatabase();
    const int32_t session = db.ConnectSession();
    FillTable(db, session, pageSize);
    db.Commit(session, true);
    db.DisconnectSession(session);
  }
  return ReadFile(path);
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
    for (uint8_t cipher = 0; cipher <= 7; ++cipher)
      Make(at("cipher" + std::to_string(cipher)), Cipher(cipher), 1024, {"t_protocol_dvk"});
    for (uint16_t pageSize : {uint16_t{1024}, uint16_t{4096}}) {
      const std::string size = std::to_string(pageSize);
      MakeFilled(at("filled_plain_" + size), {}, pageSize);
      for (uint8_t cipher = 0; cipher <= 1; ++cipher)
        MakeFilled(at("filled_cipher" + std::to_string(cipher) + "_" + size), Cipher(cipher), pageSize);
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
