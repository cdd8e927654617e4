// Data definition and transaction statements, and the choice of the
// statement class by a statement's first tokens. Parsing only: the parsed
// parts are what the execution layer applies to tables through table
// components. Errors as in ABSSQLCommand.h.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sql/ABSSQLCommand.h"
#include "values/ABSTypes.h"
#include "values/ABSVariant.h"

namespace tarvelon {

// One parsed column definition. Only the attributes that were written are
// set (the optionals); only those are applied to the column.
struct TSQLFieldDef {
  std::string Name;
  bool IfNotExists = false;  // ALTER TABLE ADD only
  std::optional<TABSAdvancedFieldType> FieldType;
  std::optional<int32_t> Size;
  std::optional<bool> Required;  // NOT NULL: true, NULL: false
  std::optional<int64_t> AutoIncIncrement, AutoIncInitialValue, AutoIncMinValue, AutoIncMaxValue;
  std::optional<bool> AutoIncCycled;
  std::optional<int32_t> BlobBlockSize;
  std::optional<std::string> BlobCompressionAlgorithm;  // "NONE", "ZLIB", "BZIP" or "PPM"
  std::optional<int32_t> BlobCompressionMode;
  // The default as text: a date word (NOW, CURRENT_TIMESTAMP, CURRENT_TIME,
  // CURRENT_DATE, SYSDATE), a quoted text in double quotes, or an
  // expression's value converted to text (NULL for an expression whose
  // value is NULL).
  std::optional<TABSVariant> DefaultValue;
  std::optional<TABSVariant> MinimumValue, MaximumValue;  // LARGEINT
};

// The owned list of column definitions, in the order written.
class TSQLFieldDefs {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TSQLFieldDef& Items(int index) { return *items_.at(static_cast<size_t>(index)); }
  const TSQLFieldDef& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  TSQLFieldDef& Add();
  // The definition whose name equals name in any letter case; null when none.
  const TSQLFieldDef* Find(std::string_view name) const;

 private:
  std::vector<std::unique_ptr<TSQLFieldDef>> items_;
};

struct TSQLIndexColumn {
  std::string Name;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// A table constraint or CREATE INDEX's index. A constraint written without
// a name gets "C_PK", "C_Unique" or "i" followed by "$" and each column name.
struct TSQLIndexEntry {
  std::string Name;
  bool Unique = false;
  bool Primary = false;
  std::vector<TSQLIndexColumn> Columns;
  // The column names, and those marked descending / case-insensitive,
  // joined by separator.
  std::string FieldNames(char separator) const;
  std::string DescendingFieldNames(char separator) const;
  std::string CaseInsensitiveFieldNames(char separator) const;
};

// The base of table DDL: the table as written and, for CREATE and ALTER,
// the column definitions and constraints. Definitions raise (each "...,
// but '%s' found at line %d, column %d" unless noted): "'(' symbol
// expected" (30775 before the list, 30214 before a size, 30772 before a
// constraint's columns); "')' or ',' symbol expected" (30776 between
// definitions, 30769 after a size, 30773 in a column list, 30791 in the
// AUTOINC items, 30799 for an unknown column option); "Field name
// expected" (30774, 2156); "Field type expected" (30767); "Unknown field
// type '%s' at line %d, column %d" (30232); "Decimal constant expected"
// (30768) for a size that is no positive integer literal; "Unsupported
// Autoinc DataType (%s) found at line %d, column %d" (30295); "Unexpected
// token '%s' found at line %d, column %d" (30186 in the AUTOINC items, 30798
// for an unknown compression algorithm); "Integer expected" (30787 to 30790,
// 30770, 30793 to 30796); "'NULL' expected (for NOT NULL)" (2011); "default
// value for column '%s' declared twice" (30299); "Error parsing parameter
// '%s' at line %d, column %d" (30801) for a default that does not parse or
// evaluate; "Invalid BLOB block size %d for column '%s'" (30795) and
// "Invalid BLOB compression mode %d for column '%s'" (30797, modes 0 to 9);
// "'INDEX' keyword expected" (30268); "index name expected" (30269); the
// end of the statement inside the list (30781, 30782, 30785, 30786, 30792,
// 30800).
class TABSDDLTableManipulation : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  TABSSQLTableName Table;
  TSQLFieldDefs FieldDefs;
  std::vector<TSQLIndexEntry> Constraints;

 protected:
  // "(" definitions and constraints ")" at the current token; leaves the
  // token after ")" current.
  void ParseDefinitions();
  // Any token left raises "Unexpected token '%s' found at line %d, column %d".
  void ExpectEnd(int32_t code);

 private:
  void ParseColumnDefinition();
  void ParseFieldType(TSQLFieldDef& def);
  void ParseAutoIncItems(TSQLFieldDef& def);
  void ParseColumnOptions(TSQLFieldDef& def);
  void ParseDefault(TSQLFieldDef& def);
  bool ParseConstraint();
  void ParseIndexColumns(TSQLIndexEntry& entry);
  int64_t ParseInteger(int32_t code);
  void AddConstraint(TSQLIndexEntry entry);
};

// CREATE TABLE [IF NOT EXISTS] table ( definitions ); tokens left raise
// "Unexpected token '%s' found at line %d, column %d" (30168).
class TABSDDLCreateTable : public TABSDDLTableManipulation {
 public:
  using TABSDDLTableManipulation::TABSDDLTableManipulation;
  void Parse() override;
  bool IfNotExists = false;
};

// DROP TABLE [IF EXISTS] table; tokens left: "Unexpected token" (30169).
class TABSDDLDropTable : public TABSDDLTableManipulation {
 public:
  using TABSDDLTableManipulation::TABSDDLTableManipulation;
  void Parse() override;
  bool IfExists = false;
};

// TRUNCATE [TABLE] table; the name may be a parameter. TRUNCATE alone
// raises "Blank SQL command" (30490); tokens left "Unexpected token" (30170).
class TABSDDLTruncateTable : public TABSDDLTableManipulation {
 public:
  using TABSDDLTableManipulation::TABSDDLTableManipulation;
  void Parse() override;
};

enum TABSAlterKind : uint8_t { akAdd, akDrop, akModify, akRenameColumn, akRenameTable };

// ALTER TABLE table ADD ( definitions ) | MODIFY ( definitions ) |
// DROP [COLUMN | (] column {, column} | RENAME [COLUMN] old TO new |
// RENAME TO name. DROP's names may stand in parentheses. Another word raises
// "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column
// %d" (30252; 30253 at the end); RENAME without TO "Token 'TO' expected"
// (30495); tokens left "Unexpected token" (30171).
class TABSDDLAlterTable : public TABSDDLTableManipulation {
 public:
  using TABSDDLTableManipulation::TABSDDLTableManipulation;
  void Parse() override;
  TABSAlterKind Kind = akAdd;
  std::vector<std::string> DropColumns;
  std::string OldColumnName, NewColumnName;
  std::string NewTableName;

 protected:
  std::string ParseNewName(int32_t code);
};

// RENAME [TABLE] table TO name; "Token 'TO' expected" (30822), "Table name
// expected" (30217), tokens left "Unexpected token" (30172).
class TABSDDLRenameTable : public TABSDDLAlterTable {
 public:
  using TABSDDLAlterTable::TABSDDLAlterTable;
  void Parse() override;
};

// CREATE [UNIQUE] INDEX name ON table ( column [ASC|DESC|NOCASE|CASE]... {, ...} ),
// where PASSWORD text may stand among the columns. Raises "'INDEX' keyword
// expected" (30267), "index name expected" (30269), "'ON' keyword expected"
// (30270; 30271 at the end), "'(' symbol expected" (30825), "Field name
// expected" (30826, 30828 for no column), "')' or ',' symbol expected"
// (30827), "Quoted password expected" (30210), "Unexpected token" (30173).
class TABSDDLCreateIndex : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  void Parse() override;
  TABSSQLTableName Table;
  TSQLIndexEntry Index;  // Columns joined by ";" when it is added
};

// DROP INDEX [database.]table.index [PASSWORD text]. An index without its
// table raises "Table name expected" naming the index (30230); a bad name
// 30231; "Quoted password expected" (30238); "Unexpected token" (30174).
class TABSDDLDropIndex : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  void Parse() override;
  TABSSQLTableName Table;
  std::string IndexName;
};

// START TRANSACTION ("Token 'TRANSACTION' expected", 30832).
class TABSSQLStartTransaction : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  void Parse() override;
};

// COMMIT; a FLUSH anywhere later in the statement asks for a flush to disk.
class TABSSQLCommit : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  void Parse() override;
  bool Flush = false;
};

class TABSSQLRollback : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  void Parse() override;
};

// Builds and parses the statement object for the lexer's current statement,
// chosen by its first tokens. Raises "SQL token expected, but '%s' found at
// line %d, column %d" (30153 reserved word, 30154 other token) for a first
// token no statement starts with; CREATE, DROP or ALTER followed by another
// word "Object type keyword expected, but '%s' found at line %d, column %d"
// (30147, 30149, 30151) or by nothing "Unexpected end of SQL command found at
// line %d, column %d" (30148, 30150, 30152); TRUNCATE alone "Blank SQL
// command" (30490).
std::unique_ptr<TABSSQLCommand> CreateSQLCommand(TABSLexer& lexer, TABSSQLContext* context);

}  // namespace tarvelon
