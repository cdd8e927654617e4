// TABSExpression: one parsed SQL expression or table filter and the
// operations the cursor and the query planner need on it. It owns its tree.
//
// The parser reads the SQL lexer's tokens; the built-in functions plug into
// it through a table from name to factory (see TABSExprParser and
// RegisterExprFunction), so adding a function is adding a class and a
// registration.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sql/ABSLexer.h"
#include "values/ABSExprNodes.h"

namespace tarvelon {

class TABSExpression;

// The recursive-descent parser of the expression language. Alternatives are
// tried in order; one that fails returns nullptr and leaves the lexer where
// it was. Hard errors raise EABSException naming the token and its position;
// nesting deeper than kMaxExprDepth raises "Expression is nested too deeply
// at line %d, column %d" (10150), counted over all parsers at work on the
// thread, so that expressions inside subqueries share the enclosing limit.
class TABSExprParser {
 public:
  TABSExprParser(TABSExpression& owner, TABSLexer& lexer);

  [[nodiscard]] std::unique_ptr<TABSExprNode> ParseSearchCondition();
  [[nodiscard]] std::unique_ptr<TABSExprNode> ParseValueExpression();

  // Token access for function factories.
  const TToken* Current() const { return lexer_.PeekToken(0); }
  int32_t Position() const { return lexer_.GetTokenIndex(); }
  void Restore(int32_t position) { lexer_.SetTokenIndex(position); }
  void Advance() { lexer_.SetTokenIndex(lexer_.GetTokenIndex() + 1); }
  [[nodiscard]] bool IsReserved(int index) const;
  [[nodiscard]] bool IsText(std::string_view text) const;  // a plain word or operator with this text
  [[nodiscard]] bool IsKind(TTokenType type) const;
  // Consumes the token when it is the reserved word / text / kind; false otherwise.
  bool Accept(int reservedIndex);
  bool AcceptText(std::string_view text);
  bool AcceptKind(TTokenType type);
  // The current token's text and position for messages (at the end of the
  // statement: empty text and the last token's position).
  std::string TokenText() const;
  void TokenPosition(int32_t& line, int32_t& column) const;
  // Raises "Token '%s' expected, but '%s' found at line %d, column %d".
  [[noreturn]] void Expected(int32_t code, std::string_view what) const;

  TABSExpression& Owner() { return owner_; }
  TABSLexer& Lexer() { return lexer_; }

 private:
  friend class TABSExpression;
  struct DepthGuard;
  using NodePtr = std::unique_ptr<TABSExprNode>;

  NodePtr OrLevel();
  NodePtr AndLevel();
  NodePtr NotLevel();
  NodePtr Test();
  NodePtr BooleanPrimary();
  NodePtr Predicate();
  NodePtr ComparisonOperand();
  NodePtr Comparison(bool quantified);
  NodePtr LikePredicate();
  NodePtr IsNullPredicate();
  NodePtr BetweenPredicate();
  NodePtr InPredicate();
  NodePtr ExistsPredicate();
  NodePtr ValueExpressionUncached();
  NodePtr NumericExpression();
  NodePtr DateArithmetic();
  NodePtr DatePrimary();
  NodePtr TextExpression();
  NodePtr TextPrimary();
  NodePtr NullTextOperand();
  NodePtr Term();
  NodePtr Factor();
  NodePtr Primary();
  NodePtr Literal();
  NodePtr FieldReference();
  NodePtr Subquery(bool singleField, bool singleRow);
  NodePtr Function(int place);
  NodePtr MakeComparison(uint8_t op, NodePtr left, NodePtr right);

  TABSExpression& owner_;
  TABSLexer& lexer_;
  // Value expressions already parsed at a token index: parse result, where
  // it ended (-1 for failure). Keeps back-tracking linear.
  struct Memo {
    int32_t end;
    NodePtr node;
  };
  std::unordered_map<int32_t, Memo> memo_;
};

// Where in the grammar a function is recognised.
enum class TABSFunctionPlace {
  Factor,   // numeric functions, POS, EXTRACT, LENGTH, LASTAUTOINC, ROWNUM
  Text,     // UPPER, LOWER, TRIM, LTRIM, RTRIM, SUBSTRING, TOSTRING
  Date,     // CURRENT_TIMESTAMP, SYSDATE, NOW, CURRENT_TIME, CURRENT_DATE, TODATE
  Primary,  // COUNT(*), aggregates, COALESCE, CASE, CAST
  Blob,     // MIMETOBIN
};

// A factory is called with the parser at the function's name token. It
// parses the whole call and returns its node, or returns nullptr (leaving
// the position to the parser, which restores it) when the text is not this
// function; malformed calls raise.
using TABSFunctionFactory = std::function<std::unique_ptr<TABSExprNode>(TABSExprParser& parser)>;

// Registers a function under its name (matched case-insensitively against
// reserved words and plain words). A later registration of the same name
// and place replaces the earlier one.
void RegisterExprFunction(TABSFunctionPlace place, std::string_view name, TABSFunctionFactory factory);

// What an expression needs from the query it belongs to.
class TABSExprQuery {
 public:
  virtual ~TABSExprQuery() = default;
  virtual std::string DatabaseName() const { return {}; }
  virtual std::string SessionName() const { return {}; }
  // The runner of subqueries of this query (nullptr: subqueries not allowed).
  virtual TABSExprSubqueryRunner* SubqueryRunner() { return nullptr; }
};

// Something a relational operator joins conditions to, for DistributeToJoins.
class TABSExprJoinTarget {
 public:
  virtual ~TABSExprJoinTarget() = default;
  virtual TABSExprFieldSource* Source() = 0;
  // Inputs of the operator (nullptr when none) and whether it is an outer join.
  virtual TABSExprJoinTarget* LeftInput() { return nullptr; }
  virtual TABSExprJoinTarget* RightInput() { return nullptr; }
  virtual bool IsOuterJoin() const { return false; }
  // Takes a condition that the operator can evaluate.
  virtual void AddCondition(std::unique_ptr<TABSExpression> condition) = 0;
};

class TABSExpression {
 public:
  TABSExpression() = default;
  ~TABSExpression();
  TABSExpression(const TABSExpression&) = delete;
  TABSExpression& operator=(const TABSExpression&) = delete;

  // --- settings
  TABSExprFieldSource* Cursor = nullptr;
  TABSExprQuery* Query = nullptr;
  bool CaseInsensitive = false;   // dataset filter option
  bool PartialCompare = false;    // a trailing "*" in a text constant compares as prefix
  bool StrictNull = true;         // default of comparisons; false for key lookups
  bool InMemory = false;
  std::string DatabaseName, SessionName;

  // --- parsing
  // Parses a table filter: a text without tokens raises "Blank SQL command"
  // (30119); tokens after the first complete condition are ignored.
  void ParseFilter(TABSExprFieldSource* cursor, const std::string& text, bool caseInsensitive,
                   bool partialCompareAllowed);
  // Parses a search condition at the lexer's current token; the tokens after
  // it are left to the caller.
  void ParseCondition(TABSExprQuery* query, TABSLexer& lexer);
  void ParseValueExpression(TABSExprQuery* query, TABSLexer& lexer);
  void ParseSubqueryExpression(TABSExprQuery* query, TABSLexer& lexer);
  // True only when the whole text parses as one value expression.
  bool TryParseValue(const std::string& text);
  // Key lookups: field = value for each of the ";"-separated names (AND of
  // them for several), not strict.
  void BuildLocate(TABSExprFieldSource* cursor, const std::string& fieldNames,
                   const std::vector<TABSVariant>& keyValues, bool caseInsensitive, bool partial);
  void BuildKeyComparison(TABSExprFieldSource* cursor, const std::string& fieldName, uint8_t op,
                          const TABSVariant& value);

  // --- evaluation
  // The root's value (nullptr without a tree); a NULL result becomes FALSE
  // unless nullAllowed.
  TABSVariant* GetValue(bool nullAllowed = true);
  // GetValue without NULL, read as LOGICAL; "Value is Null" (30110) without a tree.
  bool GetBoolean();

  // --- binding
  void SetRecordBuffer(const uint8_t* buffer, int side = 0);
  void BindToOperators(TABSExprFieldSource* first, TABSExprFieldSource* second, TABSExprFieldSource* cursor);
  void BindToCursor(TABSExprFieldSource* cursor, TABSExprFieldSource* op = nullptr,
                    TABSExprFieldSource* outerCursor = nullptr);
  void Prepare();

  // --- questions, forwarded to the root
  void FetchRow();
  bool GetRowValue(int index, TABSVariant& cell);
  bool HasAggregate() const;
  bool IsCountAll() const;
  void ResetAggregates();
  void Accumulate();
  void SetCount(int32_t count);
  TABSAdvancedFieldType GetDataType();
  int32_t GetDataSize();
  void ResolveSelectAliases(const std::vector<TABSExprSelectItem>& items) {
    if (root_) root_->ResolveSelectAliases(items);
  }
  // True without a tree; names are ";"-separated.
  bool RefersOnlyTo(const std::string& fieldNames) const;
  bool IsEmpty() const;
  bool IsFieldReference() const;
  bool HasFieldReference() const;
  void GetFieldName(std::string& tableName, std::string& fieldName) const;

  // --- planner operations
  void FlattenConjunction();
  void AndWith(TABSExpression& other);
  void DistributeToJoins(TABSExprJoinTarget* op, TABSExprFieldSource* second, bool flag, bool descend,
                         TABSExprFieldSource* cursor);
  int ExtractJoinKeys(TABSExprFieldSource* left, TABSExprFieldSource* right,
                      std::vector<std::pair<std::string, std::string>>& firstFields,
                      std::vector<std::pair<std::string, std::string>>& secondFields);
  void FindIndexConditions(const std::vector<TABSExprIndexDef>& indexes,
                           std::vector<TABSExprSearchCondition>& conditions, int32_t sessionID);
  bool ExtendSearchCondition(TABSExprSearchCondition& condition, const TABSExprIndexDef& index);
  void DetachConditionNodes(std::vector<TABSExprSearchCondition>& conditions, int first, int second);
  void ReattachConditionNodes(std::vector<TABSExprSearchCondition>& conditions, int first, int second);

  // --- the tree
  TABSExprNode* Root() const { return root_.get(); }
  void SetRoot(std::unique_ptr<TABSExprNode> root) {
    root_ = std::move(root);
    prepared_ = false;
  }
  [[nodiscard]] std::unique_ptr<TABSExprNode> TakeRoot() { return std::move(root_); }

 private:
  friend class TABSExprParser;
  // The conjuncts of the root: its children when it is AND, else the root.
  std::vector<TABSExprNode*> Conjuncts() const;
  // Removes conjunct from the tree and returns it.
  std::unique_ptr<TABSExprNode> TakeConjunct(TABSExprNode* conjunct);
  void FreeEmptyAnd();
  void CheckFirstToken(TABSLexer& lexer, int32_t code);

  std::unique_ptr<TABSExprNode> root_;
  // Prepare has run on the tree as it stands; binding or changing the tree
  // clears it. Preparing is idempotent, so a record-by-record scan prepares once.
  bool prepared_ = false;
  TABSVariant falseValue_{bftLogical};  // GetValue's answer for NULL when NULL is not allowed
  std::unique_ptr<TABSLexer> ownLexer_;
  std::unique_ptr<TABSSQLParams> ownParams_;
};

// Parses the current statement of lexer as a value expression when one takes
// all its tokens, else as a search condition (the form of the debugging
// tools). Fields bind to expression.Cursor when it is set. Tokens left after
// the condition raise "Unexpected token '%s' found at line %d, column %d".
void ParseValueOrCondition(TABSExpression& expression, TABSLexer& lexer);

// Whether a column default stored as text is an expression default: it
// parses as a value expression without field references and its value, read
// as text, differs from the stored text.
bool IsExpressionDefault(const TABSVariant& storedDefault);

}  // namespace tarvelon
