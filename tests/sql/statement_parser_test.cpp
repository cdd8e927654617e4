/*
 * Parses SQL text into command objects, writes each as a compact line of text and compares it with
 * a literal. Parse drives this: a lexer splits the text, NextCommand makes a statement current,
 * CreateSQLCommand builds its object, and Shape chooses the writer by the object's class, calling
 * down through Tree, Block and Ref to Expr. Many optional parts are written just where they are
 * set, so an unexpected one shows up as extra text. Further tests compare whole error messages,
 * check that deep nesting ends in an engine error, and read a subquery back from a parsed SELECT.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "sql/ABSSQLCommand.h"
#include "sql/ABSSQLDDL.h"
#include "support/ABSException.h"
#include "tests/EngineErrors.h"

namespace tarvelon {
namespace {

// A compact text of an expression tree: fields by name, constants by value
// ('text', NULL), operators as op(children).
std::string Expr(const TABSExprNode* node) {
  // A missing node is written as "-", so a hole in the tree shows up in the compared text instead
  // of stopping the run.
  if (!node) return "-";
  if (auto* field = dynamic_cast<const TABSExprNodeField*>(node)) return field->FullName();
  // The content of a subquery is not written, so a shape containing "(subquery)" proves its place
  // in the tree and nothing about its statement.
  if (auto* subquery = dynamic_cast<const TABSExprNodeSubquery*>(node)) {
    (void)subquery;
    return "(subquery)";
  }
  if (dynamic_cast<const TABSExprNodeConst*>(node)) {
    // NULL is tested before the type, since a null constant has no text to show. Quotes go round
    // text values alone, which keeps the text '1' apart from the number 1.
    if (node->Value.IsNull()) return "NULL";
    if (IsTextBaseType(node->Value.BaseType())) return "'" + node->Value.GetString() + "'";
    return node->Value.GetString();
  }
  // Whatever is not a field, subquery or constant is written as an operator with its children in
  // order. b + 1 becomes +(b,1), and 'a' + NULL + 'b' becomes ||('a',NULL,'b'): one node with
  // three children, already turned from + into concatenation because its operands are text.
  std::string out(OperatorName(node->Operator));
  out += "(";
  for (size_t i = 0; i < node->Children.size(); ++i) out += (i ? "," : "") + Expr(node->Children[i].get());
  return out + ")";
}
std::string Expr(const TABSExpression* e) { return e ? Expr(e->Root()) : "-"; }

// The parts come out in a fixed order with the quotes gone: MEMORY db.t PASSWORD 'p' is written as
// MEMORY db.t PASSWORD p. An empty string stands for a part that was not given.
std::string Name(const TABSSQLTableName& n) {
  std::string out = n.InMemory ? "MEMORY " : "";
  if (!n.DatabaseFileName.empty()) out += n.DatabaseFileName + ".";
  out += n.TableName;
  if (!n.Alias.empty()) out += " AS " + n.Alias;
  if (!n.Password.empty()) out += " PASSWORD " + n.Password;
  return out;
}

// Writes a table reference, calling itself for both sides of a join. The parentheses show how
// joins nest: a JOIN b LEFT JOIN c comes out as ((a INNER JOIN b) LEFT JOIN c), with the ON or
// USING part inside the pair it belongs to. A derived table is written as a fixed mark without its
// SELECT.
std::string Ref(const TABSTableReference& r) {
  // Indexed by JoinType, so the order of these names must follow the values of that enum; the same
  // holds for kOps and kKinds further down.
  static const char* kJoins[] = {"CROSS", "INNER", "LEFT", "RIGHT", "FULL"};
  std::string out;
  if (r.Kind == trkJoin) {
    out = "(" + Ref(*r.Left) + (r.Natural ? " NATURAL " : " ") + kJoins[r.JoinType] + " JOIN " + Ref(*r.Right);
    if (r.OnCondition) out += " ON " + Expr(r.OnCondition.get());
    if (!r.UsingFields.empty()) {
      out += " USING";
      for (const auto& f : r.UsingFields) out += " " + f;
    }
    out += ")";
  } else if (r.Kind == trkDerived) {
    out = "(derived)";
  } else {
    out = (r.InMemory ? "MEMORY " : "") + (r.DatabaseFileName.empty() ? "" : r.DatabaseFileName + ".") + r.TableName;
  }
  // Alias and password are added after the kind is dealt with, because a join in parentheses can
  // carry an alias too, as z does in "(c INNER JOIN d ON c.k = d.k) z".
  if (!r.Alias.empty()) out += " AS " + r.Alias;
  if (!r.Password.empty()) out += " PASSWORD " + r.Password;
  return out;
}

// Each item begins with a blank and there are no commas, so callers append the result straight
// after "ORDER BY". A column number stays in FieldName as text: ORDER BY 2 DESC, t.g gives " 2
// DESC t.g".
std::string Sorts(const std::vector<TABSSortItem>& list) {
  std::string out;
  for (const auto& s : list)
    out += " " + (s.TableName.empty() ? "" : s.TableName + ".") + s.FieldName + (s.Descending ? " DESC" : "");
  return out;
}

std::string Block(const TABSSQLSelect& s) {
  std::string out = "SELECT";
  if (s.Distinct) out += " DISTINCT";
  // A negative TopRowCount means there is no TOP, so TOP 0 would still be written. The second
  // number is the first row, -1 when left out: TOP 5, 2 gives "5,2" and TOP 3 gives "3,-1".
  if (s.TopRowCount >= 0) out += " TOP " + std::to_string(s.TopRowCount) + "," + std::to_string(s.TopFirstRow);
  // AllColumns covers the bare star. A qualified star such as t.* is an item of the select list
  // instead and is written by the loop below.
  if (s.AllColumns) out += " *";
  for (size_t i = 0; i < s.SelectList.size(); ++i) {
    const auto& item = s.SelectList[i];
    out += i ? ", " : " ";
    if (item.IsExpression) out += Expr(item.Expression.get());
    else out += (item.TableName.empty() ? "" : item.TableName + ".") + item.FieldName;
    // Marks a column whose name was already used in the list; such a column gets a generated
    // pseudonym. In "a, a, a_1, A" the second a becomes a_2, because a_1 is taken by a real
    // column, and A counts as a repeat of a and becomes A_3.
    if (item.IsDuplicate) out += " dup";
    if (!item.Pseudonym.empty()) out += " AS " + item.Pseudonym;
  }
  if (s.HasInto)
    out += std::string(" INTO ") + (s.IntoInMemory ? "MEMORY " : "") + (s.IntoImmediate ? "IMMEDIATE " : "") +
           (s.IntoDatabaseName.empty() ? "" : s.IntoDatabaseName + ".") + s.IntoTableName;
  out += " FROM";
  for (size_t i = 0; i < s.From.size(); ++i) out += (i ? ", " : " ") + Ref(*s.From[i]);
  if (s.Where) out += " WHERE " + Expr(s.Where.get());
  if (!s.GroupBy.empty()) {
    out += " GROUP BY";
    for (const auto& g : s.GroupBy) out += " " + (g.TableName.empty() ? "" : g.TableName + ".") + g.FieldName;
  }
  if (s.Having) out += " HAVING " + Expr(s.Having.get());
  if (!s.OrderBy.empty()) out += " ORDER BY" + Sorts(s.OrderBy);
  return out;
}

// Writes a tree of set operations, a leaf in brackets and a pair in parentheses, so precedence is
// visible. For t UNION u INTERSECT v MINUS w the text is ((t UNION (u INTERSECT v)) EXCEPT w):
// INTERSECT binds tighter, the others group from the left, and MINUS is the same operation as
// EXCEPT.
std::string Tree(const TABSQueryExprNode& n) {
  static const char* kOps[] = {"", "UNION", "EXCEPT", "INTERSECT"};
  if (n.Operation == soLeaf) return "[" + Block(*n.Select) + "]";
  std::string out = "(" + Tree(*n.Left) + " " + kOps[n.Operation];
  if (n.All) out += " ALL";
  if (n.Corresponding) out += " CORRESPONDING";
  for (const auto& c : n.CorrespondingBy) out += " " + c;
  return out + " " + Tree(*n.Right) + ")";
}

// The settings are optionals, and the tests below ask whether one is set, not whether it is zero
// or false. Required thus has three outcomes: NOT NULL, an explicit NULL, or nothing when the
// column says neither.
std::string FieldDef(const TSQLFieldDef& d) {
  std::string out = d.Name;
  if (d.IfNotExists) out = "IF NOT EXISTS " + out;
  if (d.FieldType) out += std::string(" ") + FieldTypeName(*d.FieldType);
  if (d.Size) out += "(" + std::to_string(*d.Size) + ")";
  if (d.Required) out += *d.Required ? " NOT NULL" : " NULL";
  if (d.AutoIncIncrement) out += " inc=" + std::to_string(*d.AutoIncIncrement);
  if (d.AutoIncInitialValue) out += " init=" + std::to_string(*d.AutoIncInitialValue);
  if (d.AutoIncMinValue) out += " min=" + std::to_string(*d.AutoIncMinValue);
  if (d.AutoIncMaxValue) out += " max=" + std::to_string(*d.AutoIncMaxValue);
  if (d.AutoIncCycled) out += *d.AutoIncCycled ? " cycled" : " nocycled";
  if (d.BlobBlockSize) out += " blocksize=" + std::to_string(*d.BlobBlockSize);
  if (d.BlobCompressionAlgorithm) out += " algorithm=" + *d.BlobCompressionAlgorithm;
  if (d.BlobCompressionMode) out += " mode=" + std::to_string(*d.BlobCompressionMode);
  // The angle brackets show the stored text exactly: DEFAULT 'abc' is kept as "abc" with double
  // quotes, while the function name now is kept as NOW without them. DEFAULT NULL is a set value
  // that is null, which differs from having no default.
  if (d.DefaultValue) out += " DEFAULT " + (d.DefaultValue->IsNull() ? "NULL" : "<" + d.DefaultValue->GetString() + ">");
  // A set but null limit is what NOMINVALUE leaves behind and is written as "none"; a limit that
  // was not mentioned writes nothing.
  if (d.MinimumValue) out += " MINVALUE " + (d.MinimumValue->IsNull() ? "none" : d.MinimumValue->GetString());
  if (d.MaximumValue) out += " MAXVALUE " + (d.MaximumValue->IsNull() ? "none" : d.MaximumValue->GetString());
  return out;
}

std::string Index(const TSQLIndexEntry& e) {
  std::string out = e.Name + (e.Primary ? " primary" : "") + (e.Unique ? " unique" : "") + " (" + e.FieldNames(',') + ")";
  if (!e.DescendingFieldNames(',').empty()) out += " desc(" + e.DescendingFieldNames(',') + ")";
  if (!e.CaseInsensitiveFieldNames(',').empty()) out += " nocase(" + e.CaseInsensitiveFieldNames(',') + ")";
  return out;
}

std::string Definitions(const TABSDDLTableManipulation& t) {
  std::string out;
  // The opening brace comes with the first field and the closing one only if there are fields, so
  // ALTER TABLE t DROP a, which defines none, gets no empty pair.
  for (int i = 0; i < t.FieldDefs.Count(); ++i) out += (i ? "; " : " {") + FieldDef(t.FieldDefs.Items(i));
  if (t.FieldDefs.Count()) out += "}";
  for (const auto& c : t.Constraints) out += " [" + Index(c) + "]";
  return out;
}

std::string Shape(const TABSSQLCommand& command) {
  // A SELECT arrives as a TABSSQLUnion even without a set operation; its tree is then one leaf,
  // written in a single pair of brackets.
  if (auto* u = dynamic_cast<const TABSSQLUnion*>(&command)) {
    std::string out = Tree(*u->Root);
    if (!u->OrderBy.empty()) out += " ORDER BY" + Sorts(u->OrderBy);
    // For a single SELECT, Block has already written the INTO part, so writing it here as well
    // would show it twice.
    if (u->HasInto && !u->SingleSelect()) out += " INTO " + u->IntoTableName;
    return out;
  }
  if (auto* i = dynamic_cast<const TABSSQLInsert*>(&command)) {
    std::string out = "INSERT " + Name(i->Table);
    if (!i->Columns.empty()) {
      out += " (";
      for (size_t k = 0; k < i->Columns.size(); ++k) out += (k ? "," : "") + i->Columns[k];
      out += ")";
    }
    for (const auto& row : i->Rows) {
      out += " VALUES(";
      for (size_t k = 0; k < row.size(); ++k) out += (k ? "," : "") + Expr(row[k].get());
      out += ")";
    }
    if (i->Select) out += " " + Block(*i->Select);
    return out;
  }
  // Columns and values are two parallel lists and are written one after the other: SET a = 1, t.b
  // = b + 1 gives "a b = 1 +(b,1)", matched by position, with the table prefix of the target gone.
  // The part after the bar is the SELECT that the update carries; it holds the table and the WHERE
  // condition. DELETE is written from its SELECT alone.
  if (auto* u = dynamic_cast<const TABSSQLUpdate*>(&command)) {
    std::string out = "UPDATE " + Name(u->Table) + (u->RowForm ? " ROW" : "");
    for (size_t k = 0; k < u->Columns.size(); ++k) out += " " + u->Columns[k];
    out += " =";
    for (const auto& v : u->Values) out += " " + Expr(v.get());
    return out + " | " + Block(*u->Select);
  }
  if (auto* d = dynamic_cast<const TABSSQLDelete*>(&command)) return "DELETE | " + Block(*d->Select);
  if (auto* c = dynamic_cast<const TABSDDLCreateTable*>(&command))
    return "CREATE TABLE " + std::string(c->IfNotExists ? "IF NOT EXISTS " : "") + Name(c->Table) + Definitions(*c);
  if (auto* d = dynamic_cast<const TABSDDLDropTable*>(&command))
    return "DROP TABLE " + std::string(d->IfExists ? "IF EXISTS " : "") + Name(d->Table);
  if (auto* t = dynamic_cast<const TABSDDLTruncateTable*>(&command)) return "TRUNCATE " + Name(t->Table);
  if (auto* a = dynamic_cast<const TABSDDLAlterTable*>(&command)) {
    static const char* kKinds[] = {"ADD", "DROP", "MODIFY", "RENAME COLUMN", "RENAME TO"};
    // RENAME TABLE builds a class derived from the ALTER one, so it reaches this branch and is
    // told apart by a second cast. Its Kind is the same as for ALTER TABLE t RENAME TO u; just the
    // leading word differs.
    std::string out = (dynamic_cast<const TABSDDLRenameTable*>(a) ? "RENAME " : "ALTER ") + Name(a->Table) + " " +
                      kKinds[a->Kind];
    for (const auto& c : a->DropColumns) out += " " + c;
    if (a->Kind == akRenameColumn) out += " " + a->OldColumnName + " " + a->NewColumnName;
    if (a->Kind == akRenameTable) out += " " + a->NewTableName;
    return out + Definitions(*a);
  }
  if (auto* c = dynamic_cast<const TABSDDLCreateIndex*>(&command))
    return "CREATE INDEX " + Name(c->Table) + " " + Index(c->Index);
  if (auto* d = dynamic_cast<const TABSDDLDropIndex*>(&command)) return "DROP INDEX " + Name(d->Table) + " " + d->IndexName;
  if (dynamic_cast<const TABSSQLStartTransaction*>(&command)) return "START TRANSACTION";
  if (auto* c = dynamic_cast<const TABSSQLCommit*>(&command)) return c->Flush ? "COMMIT FLUSH" : "COMMIT";
  if (dynamic_cast<const TABSSQLRollback*>(&command)) return "ROLLBACK";
  // A class that no branch knows gives "?", which makes the comparison fail with readable text.
  return "?";
}

// Parses every statement of sql; the shapes joined by " ;; ".
std::string Parse(const std::string& sql, const TABSSQLParams* params = nullptr) {
  // The lexer is built with parameter handling on, so it gets an empty list when the caller passes
  // none. The list has to outlive the construction of the lexer.
  TABSSQLParams none;
  TABSLexer lexer(sql, false, params ? params : &none);
  std::string out;
  while (lexer.NextCommand()) {
    // One call builds one statement. An exception here leaves Parse at once, so the shapes
    // collected so far are dropped and later statements are not reached. The null argument means
    // there is no database behind the statements, which is enough as long as nothing is run.
    auto command = CreateSQLCommand(lexer, nullptr);
    out += (out.empty() ? "" : " ;; ") + Shape(*command);
  }
  return out;
}

std::string ErrorOf(const std::string& sql) {
  return testing::MessageOf([&] { Parse(sql); });
}

struct ShapeCase {
  const char* sql;
  const char* shape;
};

// Some rows show names being resolved while parsing. In "SELECT a AS k FROM t WHERE k = 1" the
// condition becomes =(a,1), since the pseudonym is replaced by its column, whereas s in HAVING
// stays s. An ORDER BY after a UNION belongs to the whole tree and is written outside its
// parentheses.
TEST(StatementParser, SelectShapes) {
  const ShapeCase cases[] = {
      {"SELECT * FROM t", "[SELECT * FROM t]"},
      {"select distinct top 5, 2 a, t.b AS x, 'q' y, c+1 FROM t",
       "[SELECT DISTINCT TOP 5,2 a, t.b AS x, 'q' AS y, +(c,1) FROM t]"},
      {"SELECT TOP 3 a FROM t", "[SELECT TOP 3,-1 a FROM t]"},
      {"SELECT a, a FROM t", "[SELECT a, a dup AS a_1 FROM t]"},
      {"SELECT a, a, a_1, A FROM t", "[SELECT a, a dup AS a_2, a_1, A dup AS A_3 FROM t]"},
      {"SELECT t.*, u.a AS \"x y\" FROM t, u", "[SELECT t.*, u.a AS x y FROM t, u]"},
      {"SELECT a INTO MEMORY IMMEDIATE db.r FROM t", "[SELECT a INTO MEMORY IMMEDIATE db.r FROM t]"},
      {"SELECT * FROM MEMORY t x, 'c:\\f.abs'.u AS y PASSWORD 'pw', [my t]",
       "[SELECT * FROM MEMORY t AS x, c:\\f.abs.u AS y PASSWORD pw, my t]"},
      {"SELECT * FROM a JOIN b ON a.x = b.x LEFT OUTER JOIN c USING (x, y) CROSS JOIN d",
       "[SELECT * FROM (((a INNER JOIN b ON =(a.x,b.x)) LEFT JOIN c USING x y) CROSS JOIN d)]"},
      {"SELECT * FROM a NATURAL FULL JOIN b RIGHT JOIN (c INNER JOIN d ON c.k = d.k) z ON 1 = 1",
       "[SELECT * FROM ((a NATURAL FULL JOIN b) RIGHT JOIN (c INNER JOIN d ON =(c.k,d.k)) AS z ON =(1,1))]"},
      {"SELECT * FROM (SELECT a FROM t) AS s", "[SELECT * FROM (derived) AS s]"},
      {"SELECT g, SUM(v) s FROM t WHERE v > 0 GROUP BY t.g, h HAVING s > 1 ORDER BY 2 DESC, t.g",
       "[SELECT g, SUM(v) AS s FROM t WHERE >(v,0) GROUP BY t.g h HAVING >(s,1) ORDER BY 2 DESC t.g]"},
      {"SELECT a AS k FROM t WHERE k = 1", "[SELECT a AS k FROM t WHERE =(a,1)]"},
      {"SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY a",
       "([SELECT a FROM t] UNION ALL [SELECT a FROM u]) ORDER BY a"},
      {"SELECT a FROM t UNION SELECT a FROM u INTERSECT SELECT a FROM v MINUS SELECT a FROM w",
       "(([SELECT a FROM t] UNION ([SELECT a FROM u] INTERSECT [SELECT a FROM v])) EXCEPT [SELECT a FROM w])"},
      {"(SELECT a FROM t EXCEPT CORRESPONDING BY (a, b) SELECT a FROM u) ORDER BY 1",
       "([SELECT a FROM t] EXCEPT CORRESPONDING a b [SELECT a FROM u]) ORDER BY 1"},
      {"SELECT a FROM t WHERE a = (SELECT MAX(b) FROM u WHERE b > 1)", "[SELECT a FROM t WHERE =(a,(subquery))]"},
      {"SELECT NULL || 'a', 'a' || NULL, 'a' + NULL + 'b' FROM t",
       "[SELECT ||(NULL,'a'), ||('a',NULL), ||('a',NULL,'b') FROM t]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.sql), c.shape) << c.sql;
}

// Equivalent spellings must end in the same shape: a SELECT in parentheses or without them after
// INSERT INTO, and line breaks of either kind between words. A trailing ";" adds no empty
// statement to the result.
TEST(StatementParser, DataModificationShapes) {
  const ShapeCase cases[] = {
      {"INSERT INTO t VALUES (1, 2), (3, 4)", "INSERT t VALUES(1,2) VALUES(3,4)"},
      {"INSERT INTO MEMORY db.t PASSWORD 'p' (a, [b c]) VALUES (1, 'x')", "INSERT MEMORY db.t PASSWORD p (a,b c) VALUES(1,'x')"},
      {"INSERT INTO t (SELECT * FROM u)", "INSERT t SELECT * FROM u"},
      {"INSERT INTO t (a) SELECT b FROM u WHERE b > 1", "INSERT t (a) SELECT b FROM u WHERE >(b,1)"},
      {"INSERT INTO t\r\n  VALUES (1)", "INSERT t VALUES(1)"},
      {"UPDATE t SET a = 1, t.b = b + 1 WHERE c = 'x'", "UPDATE t a b = 1 +(b,1) | SELECT * FROM t WHERE =(c,'x')"},
      {"UPDATE MEMORY t x SET a = 1", "UPDATE MEMORY t AS x a = 1 | SELECT * FROM MEMORY t AS x"},
      {"UPDATE t SET (a, b) = (1, 2)", "UPDATE t ROW a b = 1 2 | SELECT * FROM t"},
      {"UPDATE t SET a = 1; UPDATE t SET a = 2;", "UPDATE t a = 1 | SELECT * FROM t ;; UPDATE t a = 2 | SELECT * FROM t"},
      {"DELETE FROM t x WHERE x.a = 1", "DELETE | SELECT * FROM t AS x WHERE =(x.a,1)"},
      {"START TRANSACTION; COMMIT; COMMIT WORK FLUSH; ROLLBACK",
       "START TRANSACTION ;; COMMIT ;; COMMIT FLUSH ;; ROLLBACK"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.sql), c.shape) << c.sql;
}

// Constraints without a name get one built from their kind and columns: PRIMARY KEY (id) gives
// C_PK$id, UNIQUE INDEX (a, b) gives C_Unique$a$b, and a plain INDEX (c) gives i$c. A constraint
// written on a column is stored in the same list as one written for the table. ASC and CASE are
// the defaults and leave no mark.
TEST(StatementParser, DefinitionShapes) {
  // Limits of autoinc columns are filled in from the type when switched off: NOMAXVALUE on
  // LARGEINT stores 9223372036854775807, the largest signed 64-bit value, and NOMINVALUE on
  // AUTOINCWORD stores 0. Constant defaults are worked out while parsing, so 2 * 3 + 1 is kept as
  // 7. Type names are written by their engine name, for example VARCHAR as STRING and MONEY as
  // CURRENCY.
  const ShapeCase cases[] = {
      {"CREATE TABLE t (id AUTOINC, name VARCHAR(40) NOT NULL, PRIMARY KEY (id))",
       "CREATE TABLE t {id AUTOINC; name STRING(40) NOT NULL} [C_PK$id primary unique (id)]"},
      {"CREATE TABLE IF NOT EXISTS MEMORY t (a CHAR(1) NULL UNIQUE, b bytes(8) PRIMARY, "
       "UNIQUE INDEX (a DESC NOCASE, b ASC CASE), INDEX ix (b))",
       "CREATE TABLE IF NOT EXISTS MEMORY t {a CHAR(1) NULL; b BYTES(8)} [C_Unique$a unique (a)] "
       "[C_PK$b primary unique (b)] [C_Unique$a$b unique (a,b) desc(a) nocase(a)] [ix (b)]"},
      {"CREATE TABLE t (a AUTOINC(LARGEINT, INCREMENT 2, STARTVALUE -5, MINVALUE -10, NOMAXVALUE, CYCLED), "
       "b AUTOINCWORD(NOMINVALUE, MAXVALUE 9, NOCYCLED))",
       "CREATE TABLE t {a AUTOINCLARGEINT inc=2 init=-5 min=-10 max=9223372036854775807 cycled; "
       "b AUTOINCWORD min=0 max=9 nocycled}"},
      {"CREATE TABLE t (a DATETIME DEFAULT now, b TIMESTAMP DEFAULT 'Current_Date', c STRING(5) DEFAULT 'abc', "
       "d INTEGER DEFAULT 2 * 3 + 1, e FLOAT DEFAULT NULL MINVALUE -1 MAXVALUE 10, f INTEGER NOMINVALUE NOMAXVALUE)",
       "CREATE TABLE t {a DATETIME DEFAULT <NOW>; b TIMESTAMP DEFAULT <CURRENT_DATE>; c STRING(5) DEFAULT <\"abc\">; "
       "d INTEGER DEFAULT <7>; e FLOAT DEFAULT NULL MINVALUE -1 MAXVALUE 10; f INTEGER MINVALUE none MAXVALUE none}"},
      {"CREATE TABLE t (m BLOB BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONALGORITHM zlib BLOBCOMPRESSIONMODE 5, g GUID, "
       "w WIDESTRING(3), x MONEY, y bool, z int64)",
       "CREATE TABLE t {m BLOB blocksize=4096 algorithm=ZLIB mode=5; g GUID; w WIDESTRING(3); x CURRENCY; "
       "y LOGICAL; z LARGEINT}"},
      {"DROP TABLE IF EXISTS t", "DROP TABLE IF EXISTS t"},
      {"TRUNCATE TABLE t; TRUNCATE u", "TRUNCATE t ;; TRUNCATE u"},
      {"ALTER TABLE t ADD (IF NOT EXISTS c INTEGER, INDEX (c))", "ALTER t ADD {IF NOT EXISTS c INTEGER} [i$c (c)]"},
      {"ALTER TABLE t MODIFY (c STRING(9))", "ALTER t MODIFY {c STRING(9)}"},
      {"ALTER TABLE t DROP COLUMN a, b; ALTER TABLE t DROP (a); ALTER TABLE t DROP a",
       "ALTER t DROP a b ;; ALTER t DROP a ;; ALTER t DROP a"},
      {"ALTER TABLE t RENAME COLUMN a TO b; ALTER TABLE t RENAME a TO b; ALTER TABLE t RENAME TO u",
       "ALTER t RENAME COLUMN a b ;; ALTER t RENAME COLUMN a b ;; ALTER t RENAME TO u"},
      {"RENAME TABLE t TO u; RENAME t TO u", "RENAME t RENAME TO u ;; RENAME t RENAME TO u"},
      {"CREATE UNIQUE INDEX ix ON t (a DESC, b NOCASE, PASSWORD 'p')",
       "CREATE INDEX t PASSWORD p ix unique (a,b) desc(a) nocase(b)"},
      {"DROP INDEX t.ix; DROP INDEX db.t.ix PASSWORD 'p'", "DROP INDEX t ix ;; DROP INDEX db.t PASSWORD p ix"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.sql), c.shape) << c.sql;
}

// Walks the engine's own type table, so a type added there is tested without a new row here. The
// names are put in lower case first to show that case does not matter.
TEST(StatementParser, EveryTypeNameDeclaresItsFieldType) {
  for (int i = 0; i < kSQLFieldTypeCount; ++i) {
    const TSQLFieldType& row = SQLFieldTypes()[i];
    std::string lower = row.Name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A sized type must be given its length, or parsing fails at the missing parenthesis; the
    // others are declared without one. The same test decides below whether 12 or 0 is expected.
    std::string sql = "CREATE TABLE t (c " + lower + (IsSizedFieldType(row.FieldType) ? "(12)" : "") + ")";
    TABSSQLParams none;
    TABSLexer lexer(sql, false, &none);
    ASSERT_TRUE(lexer.NextCommand());
    auto command = CreateSQLCommand(lexer, nullptr);
    // The cast to a reference throws if the command has another class. The list belongs to the
    // command, which must stay alive while defs is in use.
    const auto& defs = dynamic_cast<TABSDDLCreateTable&>(*command).FieldDefs;
    ASSERT_EQ(defs.Count(), 1) << sql;
    EXPECT_EQ(defs.Items(0).FieldType, row.FieldType) << sql;
    EXPECT_EQ(defs.Items(0).Size.value_or(0), IsSizedFieldType(row.FieldType) ? 12 : 0) << sql;
  }
}

// A parameter can stand where the grammar wants a table name or a row count, not just inside
// expressions. The parser uses the bound value there, so :TABLE_NAME becomes the table
// t_kandidate.
TEST(StatementParser, ParametersGiveNamesAndNumbers) {
  TABSSQLParams params;
  auto add = [&](const char* name, const char* text) {
    TABSSQLParam* p = params.AddParam();
    p->Name = name;
    p->SetString(text);
  };
  add("TABLE_NAME", "t_kandidate");
  add("N", "7");
  // N was added second and so is item 1. It was set as text; the conversion makes it an integer,
  // which is why it is written as 7 and not as '7' in the UPDATE.
  params.Items(1)->ConvertTo(bftInteger);
  EXPECT_EQ(Parse("TRUNCATE TABLE :TABLE_NAME", &params), "TRUNCATE t_kandidate");
  EXPECT_EQ(Parse("SELECT TOP :N a FROM :TABLE_NAME", &params), "[SELECT TOP 7,-1 a FROM t_kandidate]");
  EXPECT_EQ(Parse("UPDATE t SET a = :N WHERE b = :N", &params), "UPDATE t a = 7 | SELECT * FROM t WHERE =(b,7)");
}

// The program's own statements, as its data module builds them.
TEST(StatementParser, DataModuleStatementsParseAsWritten) {
  TABSSQLParams params;
  auto add = [&](const char* name, int value) {
    TABSSQLParam* p = params.AddParam();
    p->Name = name;
    p->SetInteger(value);
  };
  for (const char* name : {"REC_ID", "VOTE_COUNT", "ELECTION_NUM", "TVO_NUM", "PRD_TYPE", "INS_ID"}) add(name, 1);
  TABSSQLParam* text = params.AddParam();
  text->Name = "REC_NAME";
  text->SetString("A");
  text = params.AddParam();
  text->Name = "PRM_CODE";
  text->SetString("VER");
  const std::string protocol =
      " UPDATE t_protocol_dvk SET PRD_BAL_IN = 0, PRD_BAL_UNUSED = 0, PRD_LIST_VOTER = 0, "
      "PRD_ADDLIST_VOTER =0, PRD_IN_VOTER = 0, PRD_OUT_VOTER = 0, PRD_BAL_VOTER = 0, "
      "PRD_BAL_NOCALC = 0, PRD_VOTER_ELECT = 0, PRD_BAL_VOID = 0, PRD_TVO_BAL_TOTAL = 0, "
      "PRD_ISRECALC = 'F', PRD_VOTING_INVALID = 'F', PRD_AKT_BALOVKVD = 0, "
      "PRD_AKT_BAL = 0, PRD_AKT_GETBAL = 0, PRD_AKT_VOTER = 0 ";
  // Begins with the separator because this UPDATE follows another one. The columns and values are
  // in step: eleven zeros, then 'F' for PRD_ISRECALC and PRD_VOTING_INVALID, then four more zeros.
  // It stops after WHERE so that each check can add its own condition.
  const std::string shape =
      " ;; UPDATE t_protocol_dvk PRD_BAL_IN PRD_BAL_UNUSED PRD_LIST_VOTER PRD_ADDLIST_VOTER PRD_IN_VOTER "
      "PRD_OUT_VOTER PRD_BAL_VOTER PRD_BAL_NOCALC PRD_VOTER_ELECT PRD_BAL_VOID PRD_TVO_BAL_TOTAL PRD_ISRECALC "
      "PRD_VOTING_INVALID PRD_AKT_BALOVKVD PRD_AKT_BAL PRD_AKT_GETBAL PRD_AKT_VOTER = 0 0 0 0 0 0 0 0 0 0 0 'F' "
      "'F' 0 0 0 0 | SELECT * FROM t_protocol_dvk WHERE ";
  const std::string candidates =
      " UPDATE t_kandidate SET KND_VOTE_COUNT = 0 WHERE 1 = 1; ";
  const std::string candidatesShape = "UPDATE t_kandidate KND_VOTE_COUNT = 0 | SELECT * FROM t_kandidate WHERE =(1,1)";
  EXPECT_EQ(Parse(candidates + "\r\n" + protocol + "WHERE PRD_TYPE = :PRD_TYPE; ", &params),
            candidatesShape + shape + "=(PRD_TYPE,1)");
  EXPECT_EQ(Parse(candidates + "\r\n\r\n" + protocol + "WHERE 1 = 1; ", &params), candidatesShape + shape + "=(1,1)");
  EXPECT_EQ(Parse("INSERT INTO t_kandidate (KND_ID, KND_FULL_NAME, KND_VOTE_COUNT, KND_ELECTION, KND_TVO)  VALUES "
                  "(:REC_ID, :REC_NAME, :VOTE_COUNT, :ELECTION_NUM, :TVO_NUM); ",
                  &params),
            "INSERT t_kandidate (KND_ID,KND_FULL_NAME,KND_VOTE_COUNT,KND_ELECTION,KND_TVO) VALUES(1,'A',1,1,1)");
  EXPECT_EQ(Parse("SELECT SUM(KND_VOTE_COUNT) FROM t_kandidate", &params), "[SELECT SUM(KND_VOTE_COUNT) FROM t_kandidate]");
  EXPECT_EQ(Parse("SELECT PRM_VALUE FROM t_parameter WHERE PRM_CODE = :PRM_CODE", &params),
            "[SELECT PRM_VALUE FROM t_parameter WHERE =(PRM_CODE,'VER')]");
  EXPECT_EQ(Parse("SELECT INS_MSWORD FROM t_instruction WHERE INS_ID = :INS_ID", &params),
            "[SELECT INS_MSWORD FROM t_instruction WHERE =(INS_ID,1)]");
}

struct ErrorCase {
  const char* sql;
  const char* message;
};

// The whole message is compared, with its position and native error number. The number is padded
// to five places, hence the two blanks before 2011. When the text ends too early, the position is
// that of the last token: "SELECT * FROM t GROUP BY" names BY at column 23.
TEST(StatementParser, ErrorsNameTokenLineAndColumn) {
  // The token named is often not the one that looks wrong, because a bare word is first taken as
  // an alias. In "UPDATE t a = 1" a becomes the alias of t, so the error falls on "=", where SET
  // was due; in "SELECT a FROM t x y" x is the alias and y is left over.
  const ErrorCase cases[] = {
      {"SELECT a FROM t x y", "End of SQL command expected, but 'y' found at line 1, column 19 - Native error: 20260"},
      {"FETCH a", "SQL token expected, but 'FETCH' found at line 1, column 1 - Native error: 30153"},
      {"abc", "SQL token expected, but 'abc' found at line 1, column 1 - Native error: 30154"},
      {"CREATE VIEW v", "Object type keyword expected, but 'VIEW' found at line 1, column 8 - Native error: 30147"},
      {"DROP", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30150"},
      {"TRUNCATE", "Blank SQL command - Native error: 30490"},
      {"SELECT TOP x a FROM t", "Integer expected, but 'x' found at line 1, column 12 - Native error: 30158"},
      {"SELECT , FROM t", "Expression expected, but ',' found at line 1, column 8 - Native error: 30160"},
      {"SELECT a AS 1 FROM t", "Field pseudonym expected, but '1' found at line 1, column 13 - Native error: 30162"},
      {"SELECT a\nFROM", "Unexpected end of SQL command found at line 2, column 1 - Native error: 30203"},
      {"SELECT a FROM =", "Table name expected, but '=' found at line 1, column 15 - Native error: 30176"},
      {"SELECT a b c", "Token 'FROM' expected, but 'c' found at line 1, column 12 - Native error: 30167"},
      {"SELECT * FROM t LEFT u", "Token 'JOIN' expected, but 'u' found at line 1, column 22 - Native error: 30185"},
      {"SELECT * FROM t JOIN u USING a", "Token '(' expected, but 'a' found at line 1, column 30 - Native error: 30188"},
      {"SELECT * FROM t PASSWORD x", "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 26 - Native error: 30178"},
      {"SELECT * FROM t ORDER BY +", "Sort specification expected, but '+' found at line 1, column 26 - Native error: 30190"},
      {"SELECT * FROM t GROUP BY", "Unexpected end of SQL command found at line 1, column 23 - Native error: 30836"},
      {"SELECT * FROM t GROUP BY a + 1", "Field name expected, but expression 'a...' found at line 1, column 26 - Native error: 10407"},
      {"SELECT a INTO r FROM t UNION SELECT a FROM u",
       "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select ...) instead - Native error: 20272"},
      {"INSERT INTO t (a, b) VALUES (1)",
       "Number of field names does not equal the number of field values: 2 <> 1. Found at line 1, column 31 - Native error: 20259"},
      {"INSERT t VALUES (1)", "Token 'INTO' expected, but 't' found at line 1, column 8 - Native error: 30193"},
      {"INSERT INTO t (a b) VALUES (1)", "')' or ',' symbol expected, but 'b' found at line 1, column 18 - Native error: 30212"},
      {"INSERT INTO t VALUES (1, )", "Error parsing parameter ')' at line 1, column 26 - Native error: 30357"},
      {"INSERT INTO t VALUES 1", "'(' symbol expected, but '1' found at line 1, column 22 - Native error: 30273"},
      {"DELETE t WHERE x = 1", "Token 'FROM' expected, but 't' found at line 1, column 8 - Native error: 30167"},
      {"UPDATE t x SET x.a = 1", "Token '=' expected, but '.' found at line 1, column 17 - Native error: 30762"},
      {"UPDATE t a = 1", "Token 'SET' expected, but '=' found at line 1, column 12 - Native error: 30194"},
      {"UPDATE t SET a = 1 b = 2", "Token ',' expected, but 'b' found at line 1, column 20 - Native error: 30220"},
      {"CREATE TABLE t (name VARCHAR)", "'(' symbol expected, but ')' found at line 1, column 29 - Native error: 30214"},
      {"CREATE TABLE t (name VARCHAR, b INTEGER)", "'(' symbol expected, but ',' found at line 1, column 29 - Native error: 30214"},
      {"CREATE TABLE t (a STRING(x))", "Decimal constant expected, but 'x' found at line 1, column 26 - Native error: 30768"},
      {"CREATE TABLE t (a NUMBER)", "Unknown field type 'NUMBER' at line 1, column 19 - Native error: 30232"},
      {"CREATE TABLE t (a AUTOINC(FLOAT))", "Unsupported Autoinc DataType (FLOAT) found at line 1, column 27 - Native error: 30295"},
      {"CREATE TABLE t (a AUTOINC(FOO))", "Unexpected token 'FOO' found at line 1, column 27 - Native error: 30186"},
      {"CREATE TABLE t (a AUTOINC(INCREMENT x))", "Integer expected, but 'x' found at line 1, column 37 - Native error: 30787"},
      {"CREATE TABLE t (a INTEGER NOT 1)", "'NULL' expected (for NOT NULL), but '1' found at line 1, column 31 - Native error:  2011"},
      {"CREATE TABLE t (a STRING(3) DEFAULT 'abc' DEFAULT 1)", "default value for column 'a' declared twice - Native error: 30299"},
      {"CREATE TABLE t (a INTEGER DEFAULT b + 1)", "Error parsing parameter 'b' at line 1, column 35 - Native error: 30801"},
      {"CREATE TABLE t (a INTEGER CHECK)", "')' or ',' symbol expected, but 'CHECK' found at line 1, column 27 - Native error: 30799"},
      {"CREATE TABLE t (UNIQUE (a))", "'INDEX' keyword expected, but '(' found at line 1, column 24 - Native error: 30268"},
      {"CREATE TABLE t (INDEX 1 (a))", "index name expected, but '1' found at line 1, column 23 - Native error: 30269"},
      {"CREATE TABLE t (a INTEGER) x", "Unexpected token 'x' found at line 1, column 28 - Native error: 30168"},
      {"CREATE TABLE t (a 5)", "Field type expected, but '5' found at line 1, column 19 - Native error: 30767"},
      {"CREATE TABLE t (m BLOB BLOBCOMPRESSIONALGORITHM LZMA)", "Unexpected token 'LZMA' found at line 1, column 49 - Native error: 30798"},
      {"ALTER TABLE t CHANGE a", "ADD, DROP or MODIFY keyword expected, but 'CHANGE' found at line 1, column 15 - Native error: 30252"},
      {"ALTER TABLE t RENAME a b", "Token 'TO' expected, but 'b' found at line 1, column 24 - Native error: 30495"},
      {"CREATE UNIQUE ix ON t (a)", "'INDEX' keyword expected, but 'ix' found at line 1, column 15 - Native error: 30267"},
      {"CREATE INDEX ix t (a)", "'ON' keyword expected, but 't' found at line 1, column 17 - Native error: 30270"},
      {"DROP INDEX ix", "Table name expected, but 'ix' found at line 1, column 12 - Native error: 30230"},
      {"DROP TABLE t u", "Unexpected token 'u' found at line 1, column 14 - Native error: 30169"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.sql), c.message) << c.sql;
}

TEST(StatementParser, DeepNestingIsRefusedNotOverflowed) {
  auto repeat = [](const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  // 32 levels parse; deeper statement nesting raises its own error.
  EXPECT_EQ(Parse("SELECT * FROM " + repeat("(", 31) + "t" + repeat(")", 31)), "[SELECT * FROM t]");
  // Thousands of levels would use up the stack in a recursive parser, so it has to count and stop.
  // The three checks reach the limit by different routes: parentheses round a table, parentheses
  // round a statement, and SELECTs nested in the select list.
  EXPECT_EQ(testing::CodeOf([&] { Parse("SELECT * FROM " + repeat("(", 5000) + "t" + repeat(")", 5000)); }), 30835);
  EXPECT_EQ(testing::CodeOf([&] { Parse(repeat("(", 5000) + "SELECT a FROM t" + repeat(")", 5000)); }), 30835);
  EXPECT_EQ(testing::CodeOf([&] {
              Parse("SELECT " + repeat("(SELECT ", 3000) + "1 FROM t" + repeat(") FROM t", 3000));
            }),
            30835);
  // A subquery met again while the expression parser tries its alternatives
  // is not parsed again: 31 levels, each tried as several alternatives, parse.
  EXPECT_EQ(Parse("SELECT a FROM t WHERE " + repeat("(SELECT a FROM t WHERE ", 31) + "1 = 1" + repeat(") = 1", 31)),
            "[SELECT a FROM t WHERE =((subquery),1)]");
  // Expressions inside subqueries share one nesting limit.
  EXPECT_EQ(testing::CodeOf([&] {
              // The 30 nested subqueries stay below the statement limit of 32, so error 30835
              // cannot be the one raised. It is the parentheses round each of them that add up
              // across the subqueries and reach the expression limit, which has its own code.
              Parse("SELECT " + repeat("((((((((((SELECT ", 30) + "1 FROM t" + repeat(")))))))))) FROM t", 30));
            }),
            10150);
}

TEST(StatementParser, LaterStatementsAreNotParsedAfterAFailure) {
  TABSSQLParams none;
  // The second statement is wrong in grammar but its tokens are well formed, so building the lexer
  // raises nothing. The error appears when CreateSQLCommand parses that statement.
  TABSLexer lexer("SELECT a FROM t; SELECT FROM; SELECT b FROM u", false, &none);
  ASSERT_TRUE(lexer.NextCommand());
  EXPECT_EQ(Shape(*CreateSQLCommand(lexer, nullptr)), "[SELECT a FROM t]");
  ASSERT_TRUE(lexer.NextCommand());
  EXPECT_EQ(testing::CodeOf([&] { CreateSQLCommand(lexer, nullptr); }), 30160);
  // A failed statement does not spoil the lexer: the next one can be made current and parsed as
  // usual. Stopping after a failure is therefore up to the caller, as Parse does by letting the
  // exception out.
  ASSERT_TRUE(lexer.NextCommand());
  EXPECT_EQ(Shape(*CreateSQLCommand(lexer, nullptr)), "[SELECT b FROM u]");
}

TEST(StatementParser, SubqueriesAreKeptForExecution) {
  TABSSQLParams none;
  TABSLexer lexer("SELECT a FROM t WHERE EXISTS (SELECT * FROM u WHERE u.k = t.k)", false, &none);
  ASSERT_TRUE(lexer.NextCommand());
  auto command = CreateSQLCommand(lexer, nullptr);
  // The block belongs to the command, so command must live until the end of the test.
  auto* select = dynamic_cast<TABSSQLUnion*>(command.get())->SingleSelect();
  ASSERT_NE(select, nullptr);
  // A subquery is found by the index of its SELECT token. Counting from 0, SELECT a FROM t WHERE
  // EXISTS takes 0 to 5, the parenthesis is 6 and the inner SELECT is 7. A word added before it in
  // the SQL would change this number here and in the Run call below.
  auto* block = select->Subquery(7) ? select->Subquery(7)->SingleSelect() : nullptr;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Block(*block), "SELECT * FROM u WHERE =(u.k,t.k)");
  // Without a database behind the statement the subquery cannot run.
  EXPECT_EQ(testing::CodeOf([&] { select->SubqueryRunner()->Run(7); }), 30741);
}

}  // namespace
}  // namespace tarvelon
