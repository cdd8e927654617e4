// tarvelon-db blob get [--password-file F] FILE TABLE FIELD ID-COLUMN ID-VALUE OUT
// tarvelon-db blob put [--password-file F] FILE TABLE FIELD ID-COLUMN ID-VALUE IN
//
// The value of one BLOB field, in the record whose integer column ID-COLUMN
// holds ID-VALUE (exactly one record must): get writes the uncompressed
// value to OUT (whole or not at all: a temporary file renamed into place; a
// NULL field gives an empty file) and opens the database read-only; put
// replaces the value by the bytes of IN (an empty IN makes the field NULL)
// and commits, with the database opened exclusively. An OUT that is the
// database file itself (by any name) is refused: putting the value in its
// place would replace the database. Names are in UTF-8.
// Exit 0 done, 1 an engine or file failure or a refused name or record (the
// message on standard error), 2 usage.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Password.h"
#include "TableAccess.h"
#include "Text.h"
#include "Verbs.h"
#include "WholeFile.h"
#include "storage/ABSBlobManager.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSTableCursor.h"
#include "storage/ABSTableData.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon::tools {
namespace {

struct BlobTarget {
  std::string table, field, idColumn;
  int64_t idValue = 0;
  std::string path;
};

BlobTarget ParseTarget(const std::vector<std::string>& args) {
  if (args.size() != 6) throw UsageError("FILE TABLE FIELD ID-COLUMN ID-VALUE PATH expected");
  BlobTarget t;
  t.table = ArgumentToAnsi(args[1], "TABLE");
  t.field = ArgumentToAnsi(args[2], "FIELD");
  t.idColumn = ArgumentToAnsi(args[3], "ID-COLUMN");
  t.idValue = ParseNumberArgument(args[4], "ID-VALUE", INT64_MIN, INT64_MAX);
  t.path = args[5];
  return t;
}

int64_t IntegerValue(const TABSFieldDef& def, const uint8_t* at) {
  switch (def.BaseFieldType) {
    case bftShortInt: return static_cast<int8_t>(at[0]);
    case bftByte: return at[0];
    case bftSmallInt: { int16_t v; std::memcpy(&v, at, 2); return v; }
    case bftWord: { uint16_t v; std::memcpy(&v, at, 2); return v; }
    case bftInteger: { int32_t v; std::memcpy(&v, at, 4); return v; }
    case bftCardinal: { uint32_t v; std::memcpy(&v, at, 4); return v; }
    default: { int64_t v; std::memcpy(&v, at, 8); return v; }
  }
}

// The table open on cursor, positioned on the one record of the target;
// returns the BLOB field's number.
int32_t OpenTarget(TABSTableData& table, TABSTableCursor& cursor, const BlobTarget& t) {
  table.OpenTable(cursor);
  const TABSFieldDefs& defs = cursor.FieldDefs;
  const int32_t field = defs.IndexOf(t.field);
  const int32_t id = defs.IndexOf(t.idColumn);
  if (field < 0) throw EABSException::CreateFmt(30870, "Field '%s' not found", {AnsiToUtf8(t.field)});
  if (!IsBlobFieldType(defs[field].AdvancedFieldType))
    throw EABSException::CreateFmt(30871, "Field '%s' is not a BLOB field", {AnsiToUtf8(t.field)});
  if (id < 0) throw EABSException::CreateFmt(30872, "Field '%s' not found", {AnsiToUtf8(t.idColumn)});
  if (!IsIntegerBaseType(defs[id].BaseFieldType) && defs[id].BaseFieldType != bftLargeInt)
    throw EABSException::CreateFmt(30873, "Field '%s' is not an integer field", {AnsiToUtf8(t.idColumn)});
  cursor.NewRecord();
  cursor.SetBeforeFirst();
  int32_t found = 0, pageNo = -1;
  uint16_t slot = 0;
  while (table.GetRecord(cursor, grmNext) == grOK) {
    const uint8_t* r = cursor.CurrentRecordBuffer;
    if (GetNullBit(r, id) || IntegerValue(defs[id], r + defs[id].BufferOffset) != t.idValue) continue;
    ++found;
    pageNo = cursor.Position.RecordPageNo;
    slot = cursor.Position.RecordSlot;
  }
  if (found != 1)
    throw EABSException::CreateFmt(30874, "Table '%s' has %d records with %s = %d, not one",
                                   {AnsiToUtf8(t.table), found, AnsiToUtf8(t.idColumn), t.idValue});
  cursor.SetCurrentRecord(pageNo, slot);
  if (table.GetRecord(cursor, grmCurrent) != grOK) throw EABSException(30875, "Record not found");
  return field;
}

// Runs f on the opened target; the table is closed again whatever happens.
template <class F>
void WithTarget(TABSDatabaseData& data, int32_t session, const BlobTarget& t, F&& f) {
  if (!data.TableExists(t.table))
    throw EABSException::CreateFmt(30876, "Table '%s' not exists.", {AnsiToUtf8(t.table)});
  TABSTableData& table = *data.GetTableData(t.table);
  TABSTableCursor cursor;
  cursor.SessionID = session;
  cursor.TableName = t.table;
  try {
    const int32_t field = OpenTarget(table, cursor, t);
    f(table, cursor, field);
  } catch (...) {
    try {
      table.FreeRecordBlobs(cursor.CurrentRecordBuffer);
      table.CloseTable(cursor);
    } catch (const EABSException&) {
      // The first failure is the one to report.
    }
    throw;
  }
  table.CloseTable(cursor);
}

// Whether the two names lead to one existing file.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int RunBlobGet(const std::vector<std::string>& rawArgs) {
  std::vector<std::string> args = rawArgs;
  const std::vector<std::string> operands = TakeOperands(args);
  TABSPassword password = TakePassword(args);
  RejectOptions(args);
  args.insert(args.end(), operands.begin(), operands.end());
  const BlobTarget t = ParseTarget(args);
  if (SameFile(args[0], t.path)) throw UsageError("OUT is the database file " + args[0]);
  TABSReadOnlyDatabase database(args[0], password);
  int64_t size = 0;
  WithTarget(database.Data(), database.Session(), t, [&](TABSTableData& table, TABSTableCursor& cursor, int32_t field) {
    std::unique_ptr<TABSStream> stream = table.OpenBlobStream(cursor, 1, field);
    size = stream->GetSize();
    TABSBuffer bytes(static_cast<uint64_t>(size));
    if (size > 0) ReadStreamChecked(*stream, bytes.data(), size, 30877);
    stream.reset();
    table.FreeRecordBlobs(cursor.CurrentRecordBuffer);
    WriteWholeFile(t.path, bytes.data(), size);
  });
  std::printf("Wrote %" PRId64 " bytes\n", size);
  return 0;
}

int RunBlobPut(const std::vector<std::string>& rawArgs) {
  std::vector<std::string> args = rawArgs;
  const std::vector<std::string> operands = TakeOperands(args);
  TABSPassword password = TakePassword(args);
  RejectOptions(args);
  args.insert(args.end(), operands.begin(), operands.end());
  const BlobTarget t = ParseTarget(args);
  int64_t size = 0;
  TABSBuffer bytes = ReadWholeFile(t.path, size);
  TABSDiskDatabaseSettings settings;
  settings.FileName = args[0];
  settings.Password = std::move(password);
  TABSDiskDatabaseData data(std::move(settings));
  const int32_t session = data.ConnectSession();
  RefuseUnchangeable(data, session, args[0]);
  try {
    WithTarget(data, session, t, [&](TABSTableData& table, TABSTableCursor& cursor, int32_t field) {
      std::unique_ptr<TABSStream> stream = table.OpenBlobStream(cursor, 0, field);
      WriteStreamChecked(*stream, bytes.data(), size, 30878);
      table.SaveBlobStream(cursor.CurrentRecordBuffer, field, *stream);
      stream.reset();
      if (!table.UpdateRecord(cursor)) throw EABSException(30879, "Record not found");
      table.FreeRecordBlobs(cursor.CurrentRecordBuffer);
    });
    data.FlushFileBuffers();
  } catch (...) {
    try {
      data.DisconnectSession(session);
    } catch (const EABSException&) {
    }
    throw;
  }
  data.DisconnectSession(session);
  std::printf("Stored %" PRId64 " bytes\n", size);
  return 0;
}

VerbRegistrar get({"blob", "get"}, "[--password-file F] FILE TABLE FIELD ID-COLUMN ID-VALUE OUT", &RunBlobGet);
VerbRegistrar put({"blob", "put"}, "[--password-file F] FILE TABLE FIELD ID-COLUMN ID-VALUE IN", &RunBlobPut);

}  // namespace
}  // namespace tarvelon::tools
