/*
 * Turns the text of statements that define data (creating, altering, renaming, dropping and
 * truncating tables, creating and dropping indexes) and of transaction statements into statement
 * objects, and picks the class for any SQL statement. CreateSQLCommand looks at the first tokens,
 * moves the lexer past CREATE, DROP, ALTER or RENAME, and lets Create build and parse the object.
 * CREATE TABLE and ALTER TABLE share one set of routines that collect columns in FieldDefs and
 * indexes in Constraints. The list parsers expect the opening parenthesis as the current token and
 * leave the token after the closing one current. Nothing is opened or changed here: the objects
 * just hold what was written.
 */
#include "sql/ABSSQLDDL.h"

#include <charconv>

#include "security/ABSCompression.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"

namespace tarvelon {

namespace {

// These formats take the token's text, its line and its column, in that order. Fail supplies the
// three itself; a direct CreateFmt call must pass them in the same order.
constexpr std::string_view kSymbolExpected = "')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr std::string_view kOpenExpected = "'(' symbol expected, but '%s' found at line %d, column %d";
constexpr std::string_view kFieldNameExpected = "Field name expected, but '%s' found at line %d, column %d";
constexpr std::string_view kTableNameExpected = "Table name expected, but '%s' found at line %d, column %d";
constexpr std::string_view kIntegerExpected = "Integer expected, but '%s' found at line %d, column %d";
constexpr std::string_view kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";

// Succeeds when the whole text is one number in the int64 range: "12a", an empty text and
// 9223372036854775808 all give false. std::from_chars accepts a leading minus but no plus and
// skips no spaces, so callers must remove a plus first.
bool ReadInt64(std::string_view text, int64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The default words that stand for the moment a record is made.
bool IsDateWord(std::string_view text) {
  std::string upper = AnsiUpperCase(text);
  return upper == "NOW" || upper == "CURRENT_TIMESTAMP" || upper == "CURRENT_TIME" ||
         upper == "CURRENT_DATE" || upper == "SYSDATE";
}

// Joins the names of the columns that take accepts, in index order; the result is empty when it
// accepts none. For columns A DESC and B with ';', the three callers below give "A;B" for all
// names and "A" for the descending ones.
std::string JoinColumns(const std::vector<TSQLIndexColumn>& columns, char separator,
                        bool (*take)(const TSQLIndexColumn&)) {
  std::string joined;
  for (const auto& column : columns) {
    if (!take(column)) continue;
    if (!joined.empty()) joined += separator;
    joined += column.Name;
  }
  return joined;
}

}  // namespace

// Each definition is a separate heap object, so the returned reference stays valid when later
// calls make the vector grow.
TSQLFieldDef& TSQLFieldDefs::Add() {
  items_.push_back(std::make_unique<TSQLFieldDef>());
  return *items_.back();
}

// Compares names without regard to case. With equal names the first added one is found; null means
// there is none. The list keeps ownership of the result.
const TSQLFieldDef* TSQLFieldDefs::Find(std::string_view name) const {
  std::string upper = AnsiUpperCase(name);
  for (const auto& item : items_)
    if (AnsiUpperCase(item->Name) == upper) return item.get();
  return nullptr;
}

std::string TSQLIndexEntry::FieldNames(char separator) const {
  return JoinColumns(Columns, separator, [](const TSQLIndexColumn&) { return true; });
}
std::string TSQLIndexEntry::DescendingFieldNames(char separator) const {
  return JoinColumns(Columns, separator, [](const TSQLIndexColumn& c) { return c.Descending; });
}
std::string TSQLIndexEntry::CaseInsensitiveFieldNames(char separator) const {
  return JoinColumns(Columns, separator, [](const TSQLIndexColumn& c) { return c.CaseInsensitive; });
}

// ---------------------------------------------------------------------------
// Column definitions and table constraints

void TABSDDLTableManipulation::ExpectEnd(int32_t code) {
  if (!AtEnd()) Fail(code, kUnexpectedToken);
}

// Reads "( entry {, entry} )" for CREATE TABLE and for ALTER TABLE with ADD or MODIFY. An entry
// that ParseConstraint declines, having consumed nothing, is read as a column. An empty list or a
// comma before the closing parenthesis therefore fails in ParseColumnDefinition, as a missing
// field name (30774).
void TABSDDLTableManipulation::ParseDefinitions() {
  if (!IsKind(tktLeftParenthesis)) Fail(30775, kOpenExpected);
  for (;;) {
    GetNextToken();
    if (AtEnd()) FailEnd(30781);
    // The constraint is tried first because a column name may be a reserved word: in the other
    // order PRIMARY, UNIQUE and INDEX would be taken for column names.
    if (!ParseConstraint()) ParseColumnDefinition();
    if (IsKind(tktRightParenthesis)) break;
    if (AtEnd()) FailEnd(30782);
    if (!IsKind(tktComma)) Fail(30776, kSymbolExpected);
  }
  GetNextToken();
}

int64_t TABSDDLTableManipulation::ParseInteger(int32_t code) {
  bool negative = false;
  if (IsSymbol("-") || IsSymbol("+")) {
    negative = IsSymbol("-");
    GetNextToken();
  }
  int64_t value = 0;
  // The sign is a token of its own, so the minus is joined to the digits before the conversion.
  // Negating afterwards would lose the smallest value: 9223372036854775808 alone does not fit in
  // int64, but -9223372036854775808 does. A plus is dropped because ReadInt64 does not accept one.
  std::string text = negative ? "-" + Token.Text : Token.Text;
  if (!IsKind(tktInt) || !ReadInt64(text, value)) Fail(code, kIntegerExpected);
  GetNextToken();
  return value;
}

// Gives an unnamed constraint a name made of a prefix and its columns: a primary key on ID becomes
// "C_PK$ID", a plain index on A and B becomes "i$A$B". Primary is tested before Unique because
// primary entries have both flags set. The columns must already be in the entry, or the name would
// be the bare prefix.
void TABSDDLTableManipulation::AddConstraint(TSQLIndexEntry entry) {
  if (entry.Name.empty()) {
    entry.Name = entry.Primary ? "C_PK" : entry.Unique ? "C_Unique" : "i";
    for (const auto& column : entry.Columns) entry.Name += "$" + column.Name;
  }
  Constraints.push_back(std::move(entry));
}

// Reads a PRIMARY [KEY], UNIQUE INDEX or INDEX entry of the definition list, each with an optional
// name and a column list. Returns false without moving on when the current token starts none of
// these, which lets the caller read a column instead.
bool TABSDDLTableManipulation::ParseConstraint() {
  TSQLIndexEntry entry;
  if (Accept(rwPRIMARY)) {
    entry.Primary = entry.Unique = true;
    Accept(rwKEY);
    if (IsNameToken(false, true, false)) {
      entry.Name = Token.Text;
      GetNextToken();
    }
  } else if (IsReserved(rwUNIQUE) || IsReserved(rwINDEX)) {
    if (Accept(rwUNIQUE)) {
      entry.Unique = true;
      if (!IsReserved(rwINDEX)) Fail(30268, "'INDEX' keyword expected, but '%s' found at line %d, column %d");
    }
    // The current token is INDEX on both paths here, either checked after UNIQUE or the word that
    // led into this branch, so this one step consumes it.
    GetNextToken();
    if (IsNameToken(false, true, false)) {
      entry.Name = Token.Text;
      // An opening parenthesis directly after INDEX means that no name was given; AddConstraint
      // will make one.
      GetNextToken();
    } else if (!IsKind(tktLeftParenthesis)) {
      Fail(30269, "index name expected, but '%s' found at line %d, column %d");
    }
  } else {
    return false;
  }
  if (!IsKind(tktLeftParenthesis)) Fail(30772, kOpenExpected);
  ParseIndexColumns(entry);
  AddConstraint(std::move(entry));
  return true;
}

// Must be entered on the opening parenthesis, because each round starts by stepping over it or
// over a comma. Every column can carry its own ASC, DESC, NOCASE and CASE words.
void TABSDDLTableManipulation::ParseIndexColumns(TSQLIndexEntry& entry) {
  for (;;) {
    GetNextToken();
    if (!IsNameToken(true, true, false)) Fail(2156, kFieldNameExpected);
    TSQLIndexColumn column{Token.Text};
    GetNextToken();
    ParseIndexColumnOptions(column.Descending, column.CaseInsensitive);
    entry.Columns.push_back(std::move(column));
    if (IsKind(tktRightParenthesis)) break;
    if (!IsKind(tktComma)) Fail(30773, kSymbolExpected);
  }
  GetNextToken();
}

// Adds the definition to FieldDefs first and fills it in place, so a parse error leaves a partly
// filled entry behind in a statement whose parsing has failed.
void TABSDDLTableManipulation::ParseColumnDefinition() {
  TSQLFieldDef& def = FieldDefs.Add();
  // Tested before the name, since the name check also accepts reserved words and would otherwise
  // take IF as the column's name.
  if (IsReserved(rwIF)) {
    GetNextToken();
    Expect(rwNOT, 30783);
    Expect(rwEXISTS, 30784);
    def.IfNotExists = true;
  }
  if (!IsNameToken(true, true, false)) Fail(30774, kFieldNameExpected);
  def.Name = Token.Text;
  GetNextToken();
  ParseFieldType(def);
  ParseColumnOptions(def);
}

// A sized type must be followed by "( size )". An autoincrement type may be followed by a list of
// counter settings, and any other type takes no parentheses, so one written there is refused later
// by ParseColumnOptions.
void TABSDDLTableManipulation::ParseFieldType(TSQLFieldDef& def) {
  if (AtEnd()) FailEnd(30785);
  if (!IsNameToken(true, false, false))
    Fail(30767, "Field type expected, but '%s' found at line %d, column %d");
  TABSAdvancedFieldType type = FieldTypeByName(Token.Text);
  if (type == aftUnknown) Fail(30232, "Unknown field type '%s' at line %d, column %d");
  def.FieldType = type;
  GetNextToken();
  if (IsSizedFieldType(type)) {
    if (!IsKind(tktLeftParenthesis)) Fail(30214, kOpenExpected);
    GetNextToken();
    int64_t size = 0;
    // Zero and anything above 2147483647 are refused here, so the cast to int32_t below cannot
    // lose bits.
    if (!IsKind(tktInt) || !ReadInt64(Token.Text, size) || size <= 0 || size > INT32_MAX)
      Fail(30768, "Decimal constant expected, but '%s' found at line %d, column %d");
    def.Size = static_cast<int32_t>(size);
    GetNextToken();
    if (!IsKind(tktRightParenthesis)) Fail(30769, kSymbolExpected);
    GetNextToken();
  } else if (IsAutoIncFieldType(type) && IsKind(tktLeftParenthesis)) {
    ParseAutoIncItems(def);
  }
}

// Reads the comma-separated settings of an autoincrement column in any order; a repeated setting
// replaces the earlier one. An entry that is none of the known words is tried as the name of the
// counter's integer type. An empty pair of parentheses fails, as the closing one is neither.
void TABSDDLTableManipulation::ParseAutoIncItems(TSQLFieldDef& def) {
  TABSAdvancedFieldType counterType = aftUnknown;
  for (;;) {
    GetNextToken();
    if (AtEnd()) FailEnd(30786);
    if (Accept(rwINCREMENT)) {
      def.AutoIncIncrement = ParseInteger(30787);
    } else if (Accept(rwINITIALVALUE) || Accept(rwSTARTVALUE)) {
      def.AutoIncInitialValue = ParseInteger(30788);
    } else if (Accept(rwMINVALUE)) {
      def.AutoIncMinValue = ParseInteger(30789);
    } else if (Accept(rwNOMINVALUE)) {
      def.AutoIncMinValue = 0;
    } else if (Accept(rwMAXVALUE)) {
      def.AutoIncMaxValue = ParseInteger(30790);
    } else if (Accept(rwNOMAXVALUE)) {
      def.AutoIncMaxValue = INT64_MAX;
    } else if (Accept(rwCYCLED)) {
      def.AutoIncCycled = true;
    } else if (Accept(rwNOCYCLED)) {
      def.AutoIncCycled = false;
    } else {
      TABSAdvancedFieldType counter = aftUnknown;
      if (IsKind(tktString) || IsKind(tktReservedWord)) counter = FieldTypeByName(Token.Text);
      // A counter type can be given just for the plain AUTOINC type. A column whose written type
      // already fixes the counter, such as aftAutoIncByte, raises 30186 here.
      if (counter == aftUnknown || def.FieldType != aftAutoInc) Fail(30186, kUnexpectedToken);
      TABSAdvancedFieldType selected = aftUnknown;
      switch (counter) {
        case aftShortInt: selected = aftAutoIncShortInt; break;
        case aftSmallInt: selected = aftAutoIncSmallInt; break;
        case aftInteger: selected = aftAutoInc; break;
        case aftLargeInt: selected = aftAutoIncLargeInt; break;
        case aftByte: selected = aftAutoIncByte; break;
        case aftWord: selected = aftAutoIncWord; break;
        case aftCardinal: selected = aftAutoIncCardinal; break;
        default: Fail(30295, "Unsupported Autoinc DataType (%s) found at line %d, column %d");
      }
      // The written type stays AUTOINC for the rest of the list.
      counterType = selected;
      GetNextToken();
    }
    if (IsKind(tktRightParenthesis)) break;
    if (!IsKind(tktComma)) Fail(30791, kSymbolExpected);
  }
  // Stored after the whole list because the check above compares def.FieldType with aftAutoInc for
  // each type word. Set at once, a second type word would fail; as it stands, a small integer type
  // followed by a byte type is accepted and the last one counts.
  if (counterType != aftUnknown) def.FieldType = counterType;
  GetNextToken();
}

// Reads options in any order up to the comma or closing parenthesis, which is left current for
// ParseDefinitions to judge. For most options the last one written wins, so NOT NULL followed by
// NULL leaves the column not required; a second DEFAULT is an error.
void TABSDDLTableManipulation::ParseColumnOptions(TSQLFieldDef& def) {
  for (;;) {
    if (IsKind(tktComma) || IsKind(tktRightParenthesis)) return;
    if (AtEnd()) FailEnd(30792);
    if (Accept(rwNOT)) {
      if (!Accept(rwNULL)) Fail(2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
      def.Required = true;
    } else if (Accept(rwNULL)) {
      def.Required = false;
    } else if (IsReserved(rwDEFAULT)) {
      if (def.DefaultValue)
        throw EABSException::CreateFmt(30299, "default value for column '%s' declared twice", {def.Name});
      GetNextToken();
      ParseDefault(def);
    } else if (Accept(rwMINVALUE)) {
      def.MinimumValue = TABSVariant(bftLargeInt);
      def.MinimumValue->SetLargeInt(ParseInteger(30770));
    } else if (Accept(rwNOMINVALUE)) {
      // Stores a variant with no number set, which replaces an earlier MINVALUE and still differs
      // from a column where no minimum option was written. NOMAXVALUE below works the same way.
      def.MinimumValue = TABSVariant(bftLargeInt);
    } else if (Accept(rwMAXVALUE)) {
      def.MaximumValue = TABSVariant(bftLargeInt);
      def.MaximumValue->SetLargeInt(ParseInteger(30793));
    } else if (Accept(rwNOMAXVALUE)) {
      def.MaximumValue = TABSVariant(bftLargeInt);
    } else if (IsReserved(rwPRIMARY) || IsReserved(rwUNIQUE)) {
      TSQLIndexEntry entry;
      entry.Unique = true;
      entry.Primary = IsReserved(rwPRIMARY);
      GetNextToken();
      if (entry.Primary) Accept(rwKEY);
      entry.Columns.push_back({def.Name});
      AddConstraint(std::move(entry));
    } else if (Accept(rwBLOBBLOCKSIZE)) {
      int64_t size = ParseInteger(30794);
      if (size <= 0 || size > INT32_MAX)
        throw EABSException::CreateFmt(30795, "Invalid BLOB block size %d for column '%s'",
                                       {static_cast<int64_t>(size), def.Name});
      def.BlobBlockSize = static_cast<int32_t>(size);
    } else if (Accept(rwBLOBCOMPRESSIONMODE)) {
      int64_t mode = ParseInteger(30796);
      if (mode < 0 || mode > 9)
        throw EABSException::CreateFmt(30797, "Invalid BLOB compression mode %d for column '%s'",
                                       {static_cast<int64_t>(mode), def.Name});
      def.BlobCompressionMode = static_cast<int32_t>(mode);
    } else if (Accept(rwBLOBCOMPRESSIONALGORITHM)) {
      int algorithm = IsNameToken(false, true, false) ? CompressionAlgorithmByName(Token.Text) : -1;
      if (algorithm < 0) Fail(30798, kUnexpectedToken);
      // Keeps the name that belongs to the algorithm found, not the spelling in the statement.
      def.BlobCompressionAlgorithm = CompressionAlgorithmName(algorithm);
      GetNextToken();
    } else {
      Fail(30799, kSymbolExpected);
    }
  }
}

// Stores the default as a string variant in one of three forms: a date word in upper case without
// quotes, a quoted text inside double quotes, or the computed value of an expression as text. The
// added quotes let a reader of the value tell a literal text from the other two.
void TABSDDLTableManipulation::ParseDefault(TSQLFieldDef& def) {
  if (AtEnd()) FailEnd(30800);
  TABSVariant value(bftString);
  // Comes before the quoted text branch, so a quoted 'now' is also stored as the word NOW. The
  // word is kept rather than evaluated, because it stands for the moment a record is made and not
  // for the moment of parsing.
  if ((IsKind(tktReservedWord) || IsKind(tktString) || IsKind(tktQuotedString)) && IsDateWord(Token.Text)) {
    value.SetString(AnsiUpperCase(Token.Text));
    GetNextToken();
  } else if (IsKind(tktQuotedString)) {
    value.SetString("\"" + Token.Text + "\"");
    GetNextToken();
  } else {
    // ParseValue moves Token along, so the first token is kept for the error message. Errors from
    // parsing and from evaluating are both reported as 30801 at the place where the default
    // begins.
    TToken start = Token;
    auto failParse = [&]() {
      throw EABSException::CreateFmt(30801, "Error parsing parameter '%s' at line %d, column %d",
                                     {start.Text, start.LineNum, start.ColumnNum});
    };
    std::unique_ptr<TABSExpression> expression;
    try {
      expression = ParseValue();
    } catch (const EABSException&) {
      failParse();
    }
    if (!expression->Root()) failParse();
    try {
      // The expression is evaluated once, now, and its result is what gets stored: DEFAULT 2 + 3
      // keeps 5, not the formula. A null result leaves the variant without a value, but
      // DefaultValue is still set, so another DEFAULT for the column is refused.
      const TABSVariant* result = expression->GetValue();
      if (result && !result->IsNull()) value.SetString(result->GetString());
    } catch (const std::exception&) {
      failParse();
    }
  }
  def.DefaultValue = std::move(value);
}

// ---------------------------------------------------------------------------
// Table statements

void TABSDDLCreateTable::Parse() {
  Expect(rwTABLE, 30802);
  // Must come before ParseTableName, which accepts reserved words as names and would read IF as
  // the table.
  if (Accept(rwIF)) {
    Expect(rwNOT, 30803);
    Expect(rwEXISTS, 30804);
    IfNotExists = true;
  }
  if (AtEnd()) FailEnd(30805);
  Table = ParseTableName(false);
  if (AtEnd()) FailEnd(30806);
  ParseDefinitions();
  ExpectEnd(30168);
}

void TABSDDLDropTable::Parse() {
  Expect(rwTABLE, 30807);
  if (Accept(rwIF)) {
    Expect(rwEXISTS, 30808);
    IfExists = true;
  }
  if (AtEnd()) FailEnd(30809);
  Table = ParseTableName(false);
  ExpectEnd(30169);
}

// Unlike DROP TABLE, this statement still has its first keyword current when parsing starts,
// because CreateSQLCommand does not step past TRUNCATE. The word TABLE after it is optional.
void TABSDDLTruncateTable::Parse() {
  Expect(rwTRUNCATE, 30810);
  if (AtEnd()) throw EABSException(30490, "Blank SQL command");
  Accept(rwTABLE);
  if (AtEnd()) FailEnd(30811);
  Table = ParseTableName(false);
  ExpectEnd(30170);
}

// Uses NameOf and not the token's text because a new table name may be given by a parameter, whose
// value is then the name. The column names in these statements accept no parameter.
std::string TABSDDLAlterTable::ParseNewName(int32_t code) {
  if (AtEnd()) FailEnd(30812);
  if (!IsNameToken()) Fail(code, kTableNameExpected);
  std::string name = NameOf();
  GetNextToken();
  return name;
}

// Kind records which action was written and so which other fields are filled: FieldDefs and
// Constraints for ADD and MODIFY, DropColumns for DROP, and the new name, with the old one for a
// column, for RENAME. One statement holds one action, though ADD, MODIFY and DROP can list several
// columns.
void TABSDDLAlterTable::Parse() {
  Expect(rwTABLE, 30813);
  if (AtEnd()) FailEnd(30814);
  Table = ParseTableName(false);
  if (Accept(rwADD)) {
    Kind = akAdd;
    ParseDefinitions();
  } else if (Accept(rwMODIFY)) {
    Kind = akModify;
    ParseDefinitions();
  } else if (Accept(rwDROP)) {
    Kind = akDrop;
    // The word COLUMN or an opening parenthesis may stand before the names.
    bool parenthesis = IsKind(tktLeftParenthesis);
    // Steps over whichever of the two is there; parenthesis remembers whether a closing one must
    // follow. Both "DROP COLUMN A, B" and "DROP (A, B)" give the columns A and B.
    if (parenthesis || IsReserved(rwCOLUMN)) GetNextToken();
    for (;;) {
      if (AtEnd()) FailEnd(30815);
      if (!IsNameToken(true, true, false)) Fail(30777, kFieldNameExpected);
      DropColumns.push_back(Token.Text);
      GetNextToken();
      if (!IsKind(tktComma)) break;
      GetNextToken();
    }
    if (parenthesis) {
      if (!IsKind(tktRightParenthesis)) Fail(30816, kSymbolExpected);
      GetNextToken();
    }
  } else if (Accept(rwRENAME)) {
    // TO directly after RENAME means the table itself is renamed. Otherwise a column's old name
    // follows, so TO has to be tested before reading a name, which may be a reserved word.
    if (Accept(rwTO)) {
      Kind = akRenameTable;
      NewTableName = ParseNewName(30207);
    } else {
      Kind = akRenameColumn;
      Accept(rwCOLUMN);
      if (AtEnd()) FailEnd(30817);
      if (!IsNameToken(true, true, false)) Fail(30818, kFieldNameExpected);
      OldColumnName = Token.Text;
      GetNextToken();
      if (!IsReserved(rwTO)) FailToken(30495, "TO");
      GetNextToken();
      if (AtEnd()) FailEnd(30819);
      if (!IsNameToken(true, true, false)) Fail(30820, kFieldNameExpected);
      NewColumnName = Token.Text;
      GetNextToken();
    }
  } else {
    Fail(AtEnd() ? 30253 : 30252, "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d");
  }
  ExpectEnd(30171);
}

// Fills the same fields as ALTER TABLE with RENAME TO, including Kind. The word TABLE may be left
// out, since CreateSQLCommand chooses this class by RENAME alone.
void TABSDDLRenameTable::Parse() {
  Kind = akRenameTable;
  Accept(rwTABLE);
  if (AtEnd()) FailEnd(30821);
  Table = ParseTableName(false);
  if (!IsReserved(rwTO)) FailToken(30822, "TO");
  GetNextToken();
  NewTableName = ParseNewName(30217);
  ExpectEnd(30172);
}

// ---------------------------------------------------------------------------
// Indexes

void TABSDDLCreateIndex::Parse() {
  if (Accept(rwUNIQUE)) {
    Index.Unique = true;
    if (!IsReserved(rwINDEX)) Fail(30267, "'INDEX' keyword expected, but '%s' found at line %d, column %d");
  }
  Expect(rwINDEX, 30823);
  if (!IsNameToken(false, true, false)) Fail(30269, "index name expected, but '%s' found at line %d, column %d");
  Index.Name = Token.Text;
  GetNextToken();
  if (!IsReserved(rwON))
    Fail(AtEnd() ? 30271 : 30270, "'ON' keyword expected, but '%s' found at line %d, column %d");
  GetNextToken();
  if (AtEnd()) FailEnd(30824);
  Table = ParseTableName(false);
  if (!IsKind(tktLeftParenthesis)) Fail(30825, kOpenExpected);
  for (;;) {
    GetNextToken();
    // The table's password may stand as an entry of the column list, and then replaces one read
    // after the table name. It is tested first because PASSWORD would otherwise pass as a column
    // name.
    if (IsReserved(rwPASSWORD)) {
      ParsePassword(Table.Password, 30210);
    } else {
      if (!IsNameToken(true, true, false)) Fail(30826, kFieldNameExpected);
      TSQLIndexColumn column{Token.Text};
      GetNextToken();
      ParseIndexColumnOptions(column.Descending, column.CaseInsensitive);
      Index.Columns.push_back(std::move(column));
    }
    if (IsKind(tktRightParenthesis)) break;
    if (!IsKind(tktComma)) Fail(30827, kSymbolExpected);
  }
  GetNextToken();
  // Reached with no columns when the list held nothing but a PASSWORD entry; an empty list has
  // already failed on the missing field name.
  if (Index.Columns.empty()) Fail(30828, kFieldNameExpected);
  if (!AtEnd()) Fail(30173, kUnexpectedToken);
}

// Reads table.index or database.table.index, then an optional password. The parts are collected
// first and assigned from the end, as the meaning of the first one depends on how many follow.
void TABSDDLDropIndex::Parse() {
  Expect(rwINDEX, 30829);
  std::vector<std::string> names;
  TToken first = Token;
  for (;;) {
    if (AtEnd()) FailEnd(30830);
    if (!IsNameToken()) Fail(30231, kTableNameExpected);
    names.push_back(NameOf());
    GetNextToken();
    // Stops after three names even when another dot follows; that dot is then refused as an
    // unexpected token (30174).
    if (!IsKind(tktDot) || names.size() == 3) break;
    GetNextToken();
  }
  // A lone name does not say which table the index belongs to, so it is reported as a missing
  // table name at the position of that name.
  if (names.size() == 1)
    throw EABSException::CreateFmt(30230, kTableNameExpected, {first.Text, first.LineNum, first.ColumnNum});
  IndexName = names.back();
  // The index is last and the table is just before it: for D.T.I, names[1] is T and names[0] is D;
  // for T.I, names[0] is T and DatabaseFileName stays empty.
  Table.TableName = names[names.size() - 2];
  if (names.size() == 3) Table.DatabaseFileName = names[0];
  ParsePassword(Table.Password, 30238);
  if (!AtEnd()) Fail(30174, kUnexpectedToken);
}

// ---------------------------------------------------------------------------
// Transactions

void TABSSQLStartTransaction::Parse() {
  Expect(rwSTART, 30831);
  if (!IsReserved(rwTRANSACTION)) FailToken(30832, "TRANSACTION");
}

void TABSSQLCommit::Parse() {
  Expect(rwCOMMIT, 30833);
  // Looks for FLUSH anywhere after COMMIT and passes over other words, so COMMIT WORK parses and
  // leaves Flush as it was.
  for (; !AtEnd(); GetNextToken())
    if (IsReserved(rwFLUSH)) Flush = true;
}

void TABSSQLRollback::Parse() { Expect(rwROLLBACK, 30834); }

// ---------------------------------------------------------------------------
// The statement class by the first tokens

std::unique_ptr<TABSSQLCommand> CreateSQLCommand(TABSLexer& lexer, TABSSQLContext* context) {
  // Only peeks, so the chosen class still finds its first keyword as the current token. The
  // function either returns a parsed statement or raises.
  const TToken* first = lexer.PeekToken(0);
  if (!first) {
    int32_t line = 0, column = 0;
    throw EABSException::CreateFmt(30156, "SQL token expected, but '%s' found at line %d, column %d",
                                   {std::string(), line, column});
  }
  auto is = [&](int word) { return TABSLexer::IsReservedWord(*first, word); };
  // A statement that opens with a parenthesis is taken as a query, because blocks of a set
  // operation may be wrapped in parentheses.
  if (is(rwSELECT) || first->TokenType == tktLeftParenthesis)
    return TABSSQLCommand::Create<TABSSQLUnion>(lexer, context);
  if (is(rwINSERT)) return TABSSQLCommand::Create<TABSSQLInsert>(lexer, context);
  if (is(rwUPDATE)) return TABSSQLCommand::Create<TABSSQLUpdate>(lexer, context);
  if (is(rwDELETE)) return TABSSQLCommand::Create<TABSSQLDelete>(lexer, context);
  if (is(rwTRUNCATE)) return TABSSQLCommand::Create<TABSDDLTruncateTable>(lexer, context);
  if (is(rwSTART)) return TABSSQLCommand::Create<TABSSQLStartTransaction>(lexer, context);
  if (is(rwCOMMIT)) return TABSSQLCommand::Create<TABSSQLCommit>(lexer, context);
  if (is(rwROLLBACK)) return TABSSQLCommand::Create<TABSSQLRollback>(lexer, context);
  if (is(rwCREATE) || is(rwDROP) || is(rwALTER) || is(rwRENAME)) {
    // Copied because the lexer moves on next, while the keyword is still needed to choose the
    // class and to give the position if the statement ends here.
    const TToken keyword = *first;
    // These classes expect the word after the keyword as their current token, so the lexer must
    // move before Create is called.
    lexer.SetTokenIndex(lexer.GetTokenIndex() + 1);
    if (TABSLexer::IsReservedWord(keyword, rwRENAME))
      return TABSSQLCommand::Create<TABSDDLRenameTable>(lexer, context);
    const TToken* object = lexer.PeekToken(0);
    bool create = TABSLexer::IsReservedWord(keyword, rwCREATE);
    bool drop = TABSLexer::IsReservedWord(keyword, rwDROP);
    if (!object)
      throw EABSException::CreateFmt(create ? 30148 : drop ? 30150 : 30152,
                                     "Unexpected end of SQL command found at line %d, column %d",
                                     {keyword.LineNum, keyword.ColumnNum});
    auto objectIs = [&](int word) { return TABSLexer::IsReservedWord(*object, word); };
    if (create && objectIs(rwTABLE)) return TABSSQLCommand::Create<TABSDDLCreateTable>(lexer, context);
    if (create && (objectIs(rwUNIQUE) || objectIs(rwINDEX)))
      return TABSSQLCommand::Create<TABSDDLCreateIndex>(lexer, context);
    if (drop && objectIs(rwTABLE)) return TABSSQLCommand::Create<TABSDDLDropTable>(lexer, context);
    if (drop && objectIs(rwINDEX)) return TABSSQLCommand::Create<TABSDDLDropIndex>(lexer, context);
    // With create and drop both false the keyword must be ALTER, as RENAME has already returned
    // above. The error codes below rely on the same reasoning.
    if (!create && !drop && objectIs(rwTABLE)) return TABSSQLCommand::Create<TABSDDLAlterTable>(lexer, context);
    throw EABSException::CreateFmt(create ? 30147 : drop ? 30149 : 30151,
                                   "Object type keyword expected, but '%s' found at line %d, column %d",
                                   {object->Text, object->LineNum, object->ColumnNum});
  }
  // The two codes separate a reserved word that cannot start a statement from a token that is no
  // reserved word at all.
  throw EABSException::CreateFmt(first->TokenType == tktReservedWord ? 30153 : 30154,
                                 "SQL token expected, but '%s' found at line %d, column %d",
                                 {first->Text, first->LineNum, first->ColumnNum});
}

}  // namespace tarvelon
