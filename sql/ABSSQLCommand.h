// SQL statement objects and their parsers. A statement object is built over
// the current statement of a lexer and parses it at once (recursive descent
// over the lexer's tokens; every clause that holds an expression hands the
// token stream to the expression parser and takes it back at the first token
// the expression does not use). Parsing never touches a database: what a
// statement needs from the query that runs it is asked through
// TABSSQLContext, which the execution layer implements.
//
// Every parse error raises EABSException with the offending token's text,
// line and column (at the end of the statement: an empty text and the
// position of the last token). Statements nest (subqueries, derived tables,
// parentheses around queries and FROM items) at most 32 deep: deeper raises
// "Statement is nested too deeply at line %d, column %d" (30835). A statement object owns everything it parsed
// (expressions, nested statements, table references) and keeps the lexer it
// was built over, which must outlive it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sql/ABSLexer.h"
#include "values/ABSExpression.h"

namespace tarvelon {

class TABSSQLUnion;

// What parsing asks of the query a statement belongs to. The defaults are
// those of a query in the default database with nothing to execute against;
// the execution layer overrides them.
class TABSSQLContext : public TABSExprQuery {
 public:
  // The query runs in the in-memory database.
  virtual bool InMemory() const { return false; }
  // Runs a subquery found in an expression of the statement. The default
  // raises "Subquery cannot be run without a database" (30740).
  virtual std::unique_ptr<TABSExprSubqueryResult> RunSubquery(TABSSQLUnion& subquery);
  // Whether the subquery refers to no column of an enclosing query. Telling
  // needs the tables' columns; the default answers false, so the subquery
  // is treated as correlated (run again for every row: slower, never wrong).
  virtual bool IsUncorrelated(const TABSSQLUnion& subquery) { return false; }
};

// A table as ParseTableName reads it: [MEMORY] [database.]table [alias]
// [PASSWORD text].
struct TABSSQLTableName {
  bool InMemory = false;
  std::string DatabaseFileName;  // empty: the query's own database
  std::string TableName;
  std::string Alias;
  std::string Password;
};

// The base of every statement. Create<T> builds a statement object over the
// lexer's current statement, whose current token is the statement's first
// keyword (for CREATE, DROP, ALTER and RENAME the keyword after it), and
// parses it. The context may be null (then the defaults of TABSSQLContext
// hold).
class TABSSQLCommand : public TABSExprQuery {
 public:
  TABSSQLCommand(TABSLexer& lexer, TABSSQLContext* context);
  ~TABSSQLCommand() override;
  TABSSQLCommand(const TABSSQLCommand&) = delete;
  TABSSQLCommand& operator=(const TABSSQLCommand&) = delete;

  template <class T>
  static std::unique_ptr<T> Create(TABSLexer& lexer, TABSSQLContext* context) {
    auto command = std::make_unique<T>(lexer, context);
    command->Parse();
    return command;
  }

  virtual void Parse() = 0;
  // Whether executing the parsed statement again (with new values in its
  // parameter constants, ABSLexer.h) gives what parsing its text anew would:
  // execution leaves the parsed parts as they were. False unless a class
  // says so.
  virtual bool CanRunAgain() const { return false; }

  TABSLexer& Lexer() const { return *lexer_; }
  TABSSQLContext* Context() const { return context_; }
  bool InMemory() const { return context_ && context_->InMemory(); }
  int32_t RowsAffected = 0;

  // TABSExprQuery: expressions of this statement reach the query through it.
  std::string DatabaseName() const override;
  std::string SessionName() const override;
  TABSExprSubqueryRunner* SubqueryRunner() override;
  // The subquery parsed in an expression of this statement whose SELECT is
  // at tokenIndex (as the expression's subquery node records it); null when none.
  TABSSQLUnion* Subquery(int32_t tokenIndex) const;
  // Whether an expression of this statement holds a subquery.
  bool HasSubqueries() const;

 protected:
  // --- token helpers; Token is the lexer's current token
  void GetCurrentToken();
  void GetNextToken();
  bool AtEnd() const { return Token.TokenType == tktNone; }
  bool IsReserved(int index) const { return TABSLexer::IsReservedWord(Token, index); }
  bool IsSymbol(std::string_view text) const { return Token.TokenType == tktString && Token.Text == text; }
  bool IsKind(TTokenType type) const { return Token.TokenType == type; }
  // A word, quoted text, bracketed name, reserved word or parameter.
  bool IsNameToken(bool allowReserved = true, bool allowQuoted = true, bool allowParameter = true) const;
  // The name the current token gives: its text, or a parameter's value as text.
  std::string NameOf() const;
  // Raises format with the current token's text, line and column.
  [[noreturn]] void Fail(int32_t code, std::string_view format) const;
  // Raises format with expected, the current token's text, line and column.
  [[noreturn]] void FailExpected(int32_t code, std::string_view format, std::string_view expected) const;
  // "Token '%s' expected, but '%s' found at line %d, column %d".
  [[noreturn]] void FailToken(int32_t code, std::string_view expected) const;
  [[noreturn]] void FailEnd(int32_t code) const;
  // Consumes the reserved word when it is current.
  bool Accept(int reservedIndex);
  void Expect(int reservedIndex, int32_t code);

  // Reads [MEMORY] name [. name] [alias] [PASSWORD text] from the current
  // token on; allowAlias off reads no alias. A name is a word, quoted text,
  // bracketed name, reserved word or parameter (its value as text); with a
  // dot the first name is the database file's. Raises "Table name expected"
  // (30176, 30180 after the dot), "Field pseudonym expected" (30177 after
  // AS) and "Quoted password expected (for PASSWORD \"passwordData\")" (30178).
  TABSSQLTableName ParseTableName(bool allowAlias = true);
  // The alias rule: AS and a word, quoted text, bracketed name or parameter;
  // or, without AS, a word, bracketed name or parameter. Empty when none.
  std::string ParseAlias(int32_t code);
  // Any run of ASC, DESC, NOCASE and CASE after an index column; the last
  // of ASC/DESC and of NOCASE/CASE wins.
  void ParseIndexColumnOptions(bool& descending, bool& caseInsensitive);
  // PASSWORD followed by a quoted text or a parameter, when current.
  bool ParsePassword(std::string& password, int32_t code);

  // Parses a value expression or a search condition at the current token;
  // the result has no tree when none parses there.
  std::unique_ptr<TABSExpression> ParseValue();
  std::unique_ptr<TABSExpression> ParseCondition();

  TToken Token;

  // Counts one level of statement nesting on this thread while it lives;
  // raises beyond the limit.
  struct NestingGuard {
    explicit NestingGuard(const TABSSQLCommand& command);
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
  };

 private:
  class SubqueryParser;
  TABSLexer* lexer_;
  TABSSQLContext* context_;
  std::unique_ptr<SubqueryParser> subqueries_;
};

// One entry of a select list.
struct TABSSelectListItem {
  std::string TableName;   // the qualifier written before the field, empty if none
  bool AllFields = false;  // qualifier.*
  std::string FieldName;
  bool IsExpression = false;
  bool IsDuplicate = false;  // a bare field repeated: computed again under its own alias
  std::unique_ptr<TABSExpression> Expression;  // kept only for expression entries
  std::string Pseudonym;
};

// One ORDER BY entry; a FieldName of digits without TableName may be a
// 1-based position in the select list (resolved when the tree is built).
struct TABSSortItem {
  std::string TableName;
  std::string FieldName;
  bool Descending = false;
};

// A field named in GROUP BY.
struct TABSFieldReference {
  std::string TableName;
  std::string FieldName;
};

enum TABSTableReferenceKind : uint8_t { trkTable = 0, trkJoin = 1, trkDerived = 2 };
enum TABSJoinType : uint8_t { jtCross = 0, jtInner = 1, jtLeft = 2, jtRight = 3, jtFull = 4 };

// One FROM item, owned by its SELECT block or its parent reference.
struct TABSTableReference {
  TABSTableReferenceKind Kind = trkTable;
  std::string DatabaseFileName, TableName, Alias, Password;
  bool InMemory = false;
  bool Natural = false;
  TABSJoinType JoinType = jtCross;
  std::unique_ptr<TABSTableReference> Left, Right;  // a join's operands
  std::vector<std::string> UsingFields;
  std::unique_ptr<TABSExpression> OnCondition;
  std::unique_ptr<TABSSQLUnion> Derived;            // a derived table's statement
};

// The base of result-producing statements.
class TABSSQLCursorCommand : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  // INTO [MEMORY [IMMEDIATE]] [database.]table
  bool HasInto = false;
  std::string IntoTableName, IntoDatabaseName;
  bool IntoInMemory = false, IntoImmediate = false;
  std::vector<TABSSortItem> OrderBy;

 protected:
  // ORDER BY's list, at the current token (after ORDER BY).
  void ParseOrderBy();
};

// One SELECT block. Parsing stops at the first token the block does not
// use; the caller checks what follows. Raises (each "..., but '%s' found at
// line %d, column %d" unless noted): "Integer expected" for a TOP count
// (30158) or first row (30159) that is no integer literal or parameter;
// "Expression expected" (30160) for an empty select-list entry; "Field
// pseudonym expected" after AS (30162 in the select list, 30177 after a
// table); "Table name expected" (30165, 30166 INTO; 30176, 30180 FROM);
// "Token '%s' expected" naming FROM (30167), BY (30175, 30221), JOIN
// (30184 after CROSS, 30185 after another join word), "(" after USING
// (30188) and ")" closing a FROM item (30745); "Quoted password expected (for
// PASSWORD \"passwordData\")" (30178); "Sort specification expected" (30190,
// 30191); "Field name expected, but expression '%s...' found at line %d,
// column %d" (10407) for a GROUP BY entry that is no bare field; "Unexpected
// end of SQL command found at line %d, column %d" for a FROM (30203) or GROUP
// BY (30836) list cut short; and the expression parser's errors.
class TABSSQLSelect : public TABSSQLCursorCommand {
 public:
  using TABSSQLCursorCommand::TABSSQLCursorCommand;
  void Parse() override;

  bool Distinct = false;
  int64_t TopRowCount = -1, TopFirstRow = -1;  // -1: no TOP / from the first row
  bool AllColumns = false;                     // the select list is "*"
  std::vector<TABSSelectListItem> SelectList;
  std::vector<std::unique_ptr<TABSTableReference>> From;
  std::unique_ptr<TABSExpression> Where;  // null when absent
  std::vector<TABSFieldReference> GroupBy;
  std::unique_ptr<TABSExpression> Having;

 private:
  int64_t ParseTopNumber();
  void ParseSelectList();
  void NameDuplicates();
  void ParseInto();
  std::unique_ptr<TABSTableReference> ParseTableReference();
  std::unique_ptr<TABSTableReference> ParseTablePrimary();
  void GiveSelectList(TABSExpression* condition) const;
};

enum TABSSetOperation : uint8_t { soLeaf = 0, soUnion = 1, soExcept = 2, soIntersect = 3 };

// The set-operation tree of a SELECT statement.
struct TABSQueryExprNode {
  TABSSetOperation Operation = soLeaf;
  std::unique_ptr<TABSQueryExprNode> Left, Right;
  bool All = false;
  bool Corresponding = false;
  std::vector<std::string> CorrespondingBy;
  std::unique_ptr<TABSSQLSelect> Select;  // a leaf's block
};

// A complete SELECT statement: blocks joined by UNION, EXCEPT (MINUS) and
// INTERSECT, and an ORDER BY for the whole. When the whole has no ORDER BY
// and the root operation's right operand is a block with one, that list
// moves to the whole (a single block keeps its own). As a top-level
// statement any token left raises "End of SQL command expected, but '%s'
// found at line %d, column %d" (20260); nested (a subquery or derived table)
// it stops at the first token it does not use. A tree of several blocks of
// which one has INTO raises "UNION subselect cannot contain INTO caluse. ..."
// (20272); a block or "(" missing where one must stand "Token '%s' expected"
// naming SELECT (30748) or ")" (30747), or the end (30213); CORRESPONDING BY
// without "(" "Field list expected" (30164), a bad column in it "Field name
// expected" (30163) or "')' or ',' symbol expected" (30749).
class TABSSQLUnion : public TABSSQLCursorCommand {
 public:
  TABSSQLUnion(TABSLexer& lexer, TABSSQLContext* context, bool nested = false)
      : TABSSQLCursorCommand(lexer, context), nested_(nested) {}
  void Parse() override;
  // A query runs over copies of its parsed expressions.
  bool CanRunAgain() const override { return true; }

  std::unique_ptr<TABSQueryExprNode> Root;
  // The tree's only block, or null when there are several.
  TABSSQLSelect* SingleSelect() const;

 private:
  std::unique_ptr<TABSQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TABSQueryExprNode> ParseQueryTerm();
  std::unique_ptr<TABSQueryExprNode> ParseQueryPrimary();
  void ParseSetOptions(TABSQueryExprNode& node);
  bool nested_;
};

// INSERT INTO table [( columns )] VALUES (...) {, (...)} | SELECT block,
// bare or in parentheses. Raises "Token '%s' expected" naming INTO (30193)
// or VALUES (30494); "Field name expected" (30187) and "')' or ',' symbol
// expected" (30212, 30229) in the lists; "'(' symbol expected" (30273) for a
// row; "Error parsing parameter '%s' at line %d, column %d" (30357) for an
// empty value; "Number of field names does not equal the number of field
// values: %d <> %d. Found at line %d, column %d" (20259, against the first
// row); "Missing symbol ')' at line %d, column %d" (20256) after
// "( SELECT"; "End of SQL command expected" (30751) for tokens left.
class TABSSQLInsert : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  void Parse() override;
  // The VALUES form without subqueries (which keep their result in the node).
  bool CanRunAgain() const override { return !Select && !HasSubqueries(); }

  TABSSQLTableName Table;
  std::vector<std::string> Columns;
  std::vector<std::vector<std::unique_ptr<TABSExpression>>> Rows;  // VALUES form
  std::unique_ptr<TABSSQLSelect> Select;                            // query form
};

// UPDATE table [alias] SET column = value {, ...} | ( columns ) = row
// [WHERE condition]. A column may be written table.column only with the
// table's own name. The row is "(" values ")" of as many values as columns,
// or a subquery. The rows to change are those of Select, the statement
// SELECT * FROM <the table as written> <the WHERE clause>, built over a
// lexer of its own that the statement owns. Raises "Token '%s' expected"
// naming SET (30194), "=" (30206, 30762) or "," (30220); "Field name
// expected" (30227, 30754, 30761); "Expression expected" (30756, 30758,
// 30763); the field count message (30760) for a row of another length;
// "End of SQL command expected" (30764) after the WHERE clause.
class TABSSQLUpdate : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  ~TABSSQLUpdate() override;
  void Parse() override;

  TABSSQLTableName Table;
  std::vector<std::string> Columns;
  // One a column; for the row form either one a column or one subquery.
  std::vector<std::unique_ptr<TABSExpression>> Values;
  bool RowForm = false;
  std::unique_ptr<TABSSQLSelect> Select;

 private:
  std::unique_ptr<TABSLexer> selectLexer_;
};

// DELETE FROM table [alias] [WHERE condition]: the statement's tokens are
// rewritten in place in the lexer (DELETE becomes SELECT *) and parsed as
// Select, so a missing FROM raises "Token 'FROM' expected" (30167) naming
// the table; tokens left raise "End of SQL command expected" (30766).
class TABSSQLDelete : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  void Parse() override;
  std::unique_ptr<TABSSQLSelect> Select;
};

}  // namespace tarvelon
