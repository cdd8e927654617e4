// The expression grammar. Alternatives are tried in their order; a failing
// alternative returns nullptr and the caller restores the lexer position.
// Value expressions are remembered by the token index they start at, so the
// retries of the grammar re-use a parse instead of repeating it.
#include <charconv>
#include <map>
#include <mutex>

#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSDateTime.h"
#include "values/ABSExpression.h"
#include "values/ABSFunctions.h"

namespace tarvelon {

// ---------------------------------------------------------------------------
// Function table

namespace {
// Registry of the function factories, keyed by grammar place and upper-case name, so one name can
// have different factories in different places. The mutex guards the map, which all parsers of the
// process share.
struct FunctionTable {
  std::mutex mutex;
  std::map<std::pair<int, std::string>, TABSFunctionFactory> factories;
};
// A function-local static is built on the first call, so functions may register from static
// initializers of other translation units whatever order those run in.
FunctionTable& Functions() {
  static FunctionTable table;
  return table;
}
}  // namespace

// Folds only a to z, the same folding AsciiUpper applies to the token at lookup; the two must stay
// alike or a registered name is not found. Registering a place and name a second time replaces the
// earlier factory.
void RegisterExprFunction(TABSFunctionPlace place, std::string_view name, TABSFunctionFactory factory) {
  std::string upper;
  for (char c : name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  auto& table = Functions();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.factories[{static_cast<int>(place), upper}] = std::move(factory);
}

namespace {
// The built-ins are registered before the lock is taken, because RegisterExprFunction locks the
// same non-recursive mutex. The returned pointer can be used after the lock is released since
// std::map does not move its elements when others are inserted. Returns nullptr for an unknown
// name.
const TABSFunctionFactory* FindFunction(TABSFunctionPlace place, const std::string& upperName) {
  RegisterBuiltinFunctions();
  auto& table = Functions();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.factories.find({static_cast<int>(place), upperName});
  return it == table.factories.end() ? nullptr : &it->second;
}

// Bytes outside a to z stay as they are, so the bytes of non-ASCII names are not altered and the
// result does not depend on the locale.
std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

using NodePtr = std::unique_ptr<TABSExprNode>;

// For values that come from the SQL text or from the grammar itself; such a constant has no
// parameter link and keeps its value for the life of the statement.
NodePtr MakeConst(const TABSVariant& value) { return std::make_unique<TABSExprNodeConst>(value); }

// A constant made from a parameter's value, linked to the value's cell so
// that a statement kept for another run takes the next value (when the
// constant holds the value as it is).
NodePtr MakeParamConst(TABSLexer& lexer, const TABSVariant& value, const TABSVariant* cell) {
  auto node = std::make_unique<TABSExprNodeConst>(value);
  // A literal passes a null cell and gets no link. A NULL parameter of unknown type, which
  // ValueExpressionUncached turns into an Integer NULL, gets none either: the types differ, so
  // copying the cell's next value into the constant would not reproduce what parsing makes of it.
  if (cell && node->Value.BaseType() == cell->BaseType() && node->Value.IsNull() == cell->IsNull())
    lexer.ParamLinks().Link(*node, cell, lexer.CurrentCommandIndex());
  return node;
}

// The first child is required, the others optional. Children are positional: BETWEEN, for example,
// relies on value, low bound, high bound in that order. Adding them through AddChild keeps Height
// right, on which the height checks depend.
template <class Node>
NodePtr MakeNode(uint8_t op, NodePtr a, NodePtr b = nullptr, NodePtr c = nullptr) {
  auto node = std::make_unique<Node>(op);
  node->AddChild(std::move(a));
  if (b) node->AddChild(std::move(b));
  if (c) node->AddChild(std::move(c));
  return node;
}

// Digits and operator characters are excluded. Operators such as "=" and "||" are tktString tokens
// too, and this test is what keeps them from being read as column names.
bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '#' || c == '$' ||
         c == '@' || c >= 0x80;
}

// A bracketed token is a name whatever its text, so [1st] works as one although 1st alone would
// fail the first-character test.
bool IsNameToken(const TToken* t) {
  if (!t) return false;
  if (t->TokenType == tktBracketedString) return true;
  return t->TokenType == tktString && !t->Text.empty() &&
         IsNameStart(static_cast<unsigned char>(t->Text[0]));
}

// A non-null result means that a value is bound to the marker, not that the value is non-NULL;
// callers test IsNull themselves.
const TABSVariant* ParamOf(const TToken* t) {
  return t && t->TokenType == tktParameter && t->ParamValue ? t->ParamValue : nullptr;
}

// The token type is tested first, so a quoted '=' is not taken for the operator. opNone also
// covers the end of the statement.
uint8_t ComparisonOperatorOf(const TToken* t) {
  if (!t || t->TokenType != tktString) return opNone;
  const std::string& s = t->Text;
  if (s == "=") return opEQ;
  if (s == "<>") return opNE;
  if (s == ">") return opGT;
  if (s == "<") return opLT;
  if (s == ">=") return opGE;
  if (s == "<=") return opLE;
  return opNone;
}

// Accepts nullptr, so the result of a dynamic_cast can be passed in directly.
bool HoldsText(const TABSExprNodeConst* c) {
  return c && !c->Value.IsNull() && IsTextBaseType(c->Value.BaseType());
}
}  // namespace

// ---------------------------------------------------------------------------
// Token helpers

TABSExprParser::TABSExprParser(TABSExpression& owner, TABSLexer& lexer) : owner_(owner), lexer_(lexer) {}

namespace {
// Nesting of the parsers on this thread: a subquery's expressions are parsed
// by a parser of their own, inside the enclosing one, and share its limit.
thread_local int tExprDepth = 0;
}  // namespace

// Counts one level for as long as it lives. Both entry points, ParseSearchCondition and
// ParseValueExpression, hold one, so every recursion through them is counted. With a limit of 128
// the 129th nested level throws.
struct TABSExprParser::DepthGuard {
  explicit DepthGuard(TABSExprParser& p) : parser(p) {
    if (++tExprDepth > kMaxExprDepth) {
      // A destructor does not run for an object whose constructor throws, so the count is taken
      // back here. Otherwise each rejected statement would leave this thread with one level less.
      --tExprDepth;
      int32_t line, column;
      parser.TokenPosition(line, column);
      throw EABSException::CreateFmt(10150, "Expression is nested too deeply at line %d, column %d",
                                     {line, column});
    }
  }
  ~DepthGuard() { --tExprDepth; }
  TABSExprParser& parser;
};

bool TABSExprParser::IsReserved(int index) const {
  const TToken* t = Current();
  return t && TABSLexer::IsReservedWord(*t, index);
}

bool TABSExprParser::IsText(std::string_view text) const {
  const TToken* t = Current();
  return t && t->TokenType == tktString && t->Text == text;
}

bool TABSExprParser::IsKind(TTokenType type) const {
  const TToken* t = Current();
  return t && t->TokenType == type;
}

// Moves on only when the word matches, so calls can be chained with || and a false result leaves
// the position as it was. AcceptText and AcceptKind work the same way.
bool TABSExprParser::Accept(int reservedIndex) {
  if (!IsReserved(reservedIndex)) return false;
  Advance();
  return true;
}

bool TABSExprParser::AcceptText(std::string_view text) {
  if (!IsText(text)) return false;
  Advance();
  return true;
}

bool TABSExprParser::AcceptKind(TTokenType type) {
  if (!IsKind(type)) return false;
  Advance();
  return true;
}

// Returns a copy, and an empty text at the end of the statement, so error messages can be built
// there too.
std::string TABSExprParser::TokenText() const {
  const TToken* t = Current();
  return t ? t->Text : std::string();
}

// Gives 0, 0 when there is neither a current token nor a statement with tokens.
void TABSExprParser::TokenPosition(int32_t& line, int32_t& column) const {
  line = column = 0;
  const TToken* t = Current();
  if (!t) {
    // Past the end: the position of the statement's last token.
    const TSQLCommand* command = nullptr;
    // The index is checked against the command count because an error may be reported when no
    // command is current.
    int32_t index = lexer_.CurrentCommandIndex();
    if (index >= 0 && index < lexer_.CommandCount()) command = &lexer_.Command(index);
    if (command && command->TokenCount > 0) t = &command->Tokens[static_cast<size_t>(command->TokenCount - 1)];
  }
  if (t) {
    line = t->LineNum;
    column = t->ColumnNum;
  }
}

// Throws on every path, which is why Test can end with a call to it and no return.
void TABSExprParser::Expected(int32_t code, std::string_view what) const {
  int32_t line, column;
  TokenPosition(line, column);
  throw EABSException::CreateFmt(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                                 {what, TokenText(), line, column});
}

// ---------------------------------------------------------------------------
// Search conditions

std::unique_ptr<TABSExprNode> TABSExprParser::ParseSearchCondition() {
  // BooleanPrimary re-enters here for each parenthesised condition, so the guard bounds that
  // recursion.
  DepthGuard guard(*this);
  NodePtr node = OrLevel();
  // The depth guard bounds recursion while parsing, but loops such as the one in Term make a tree
  // taller without recursing. Walking the finished tree does recurse, so its height has a limit of
  // its own.
  if (node && node->Height > kMaxExprHeight) {
    int32_t line, column;
    TokenPosition(line, column);
    throw EABSException::CreateFmt(10152, "Expression is nested too deeply at line %d, column %d",
                                   {line, column});
  }
  return node;
}

// A single operand is returned without an OR node around it. Since the operands come from
// AndLevel, AND binds tighter: a OR b AND c becomes OR(a, AND(b, c)).
NodePtr TABSExprParser::OrLevel() {
  NodePtr first = AndLevel();
  if (!first || !IsReserved(rwOR)) return first;
  // One OR node over all operands: the same truth as nesting them pairwise,
  // without a tree as deep as the list is long.
  auto node = std::make_unique<TABSExprNodeBoolean>(opOR);
  node->AddChild(std::move(first));
  while (Accept(rwOR)) {
    NodePtr next = AndLevel();
    // Once OR has been consumed, a missing operand is reported as an error instead of returning
    // nullptr, so the message points at the offending token.
    if (!next) {
      int32_t line, column;
      TokenPosition(line, column);
      throw EABSException::CreateFmt(30070, "Boolean expression expected, but '%s' found at line %d, column %d",
                                     {TokenText(), line, column});
    }
    node->AddChild(std::move(next));
  }
  return node;
}

// Builds one flat AND node in the same way as OrLevel. The AND inside BETWEEN does not reach this
// loop, because BetweenPredicate consumes it: x BETWEEN 1 AND 5 AND y = 2 gives two operands here.
NodePtr TABSExprParser::AndLevel() {
  NodePtr first = NotLevel();
  if (!first || !IsReserved(rwAND)) return first;
  auto node = std::make_unique<TABSExprNodeBoolean>(opAND);
  node->AddChild(std::move(first));
  while (Accept(rwAND)) {
    NodePtr next = NotLevel();
    if (!next) {
      int32_t line, column;
      TokenPosition(line, column);
      throw EABSException::CreateFmt(30069, "Boolean expression expected, but '%s' found at line %d, column %d",
                                     {TokenText(), line, column});
    }
    node->AddChild(std::move(next));
  }
  return node;
}

// NOT applies to the whole test that follows, so NOT a IS TRUE is NOT (a IS TRUE). One NOT is read
// per level; a second one needs parentheses, as in NOT (NOT a).
NodePtr TABSExprParser::NotLevel() {
  int32_t pos = Position();
  if (Accept(rwNOT)) {
    NodePtr test = Test();
    if (!test) {
      Restore(pos);
      return nullptr;
    }
    return MakeNode<TABSExprNodeBoolean>(opNOT, std::move(test));
  }
  return Test();
}

// IS NULL directly after a value has already been taken by IsNullPredicate. What remains here is
// the truth test of a finished condition, and since IS is consumed, any word other than TRUE,
// FALSE or UNKNOWN raises.
NodePtr TABSExprParser::Test() {
  NodePtr primary = BooleanPrimary();
  if (!primary || !IsReserved(rwIS)) return primary;
  int32_t pos = Position();
  Advance();
  bool negated = Accept(rwNOT);
  if (Accept(rwTRUE)) return negated ? MakeNode<TABSExprNodeBoolean>(opNOT, std::move(primary)) : std::move(primary);
  if (Accept(rwFALSE)) return negated ? std::move(primary) : MakeNode<TABSExprNodeBoolean>(opNOT, std::move(primary));
  // UNKNOWN is represented as a NULL LOGICAL cell, so testing for it is the same as a NULL test on
  // the condition's value.
  if (Accept(rwUNKNOWN))
    return MakeNode<TABSExprNodeBoolean>(negated ? opISNOTNULL : opISNULL, std::move(primary));
  (void)pos;
  Expected(30067, "TRUE, FALSE or UNKNOWN");
}

// Predicates come before the parenthesised condition because (a + b) > 3 also starts with a
// parenthesis. Tried the other way round, (a + b) would be accepted as a complete condition and >
// 3 left unread.
NodePtr TABSExprParser::BooleanPrimary() {
  int32_t pos = Position();
  if (NodePtr p = Predicate()) return p;
  Restore(pos);
  if (AcceptKind(tktLeftParenthesis)) {
    NodePtr condition = ParseSearchCondition();
    if (condition && AcceptKind(tktRightParenthesis)) return condition;
    Restore(pos);
  }
  // A plain value is a condition too, for example a logical column or a function result. Coming
  // last, it is used only when no operator of a predicate follows.
  if (NodePtr value = ParseValueExpression()) return value;
  Restore(pos);
  return nullptr;
}

NodePtr TABSExprParser::Predicate() {
  int32_t pos = Position();
  const TToken* t = Current();
  const TABSVariant* param = ParamOf(t);
  if (IsReserved(rwTRUE) || IsReserved(rwFALSE) ||
      (param && !param->IsNull() && param->BaseType() == bftLogical)) {
    // The literal stands alone unless a comparison or another predicate
    // follows it (TRUE = x compares).
    const TToken* next = lexer_.PeekToken(1);
    // Looks one token ahead without consuming it. For a literal, IS counts as a continuation so
    // that IsNullPredicate gets its turn; if that fails, BooleanPrimary reads the literal as a
    // value and Test handles IS TRUE.
    bool continues = ComparisonOperatorOf(next) != opNone ||
                     (next && next->TokenType == tktReservedWord &&
                      (next->ReservedWordIndex == rwLIKE || next->ReservedWordIndex == rwNOT ||
                       next->ReservedWordIndex == rwBETWEEN || next->ReservedWordIndex == rwIN ||
                       (next->ReservedWordIndex == rwIS && !param)));
    if (!continues) {
      TABSVariant value;
      if (param) value.Assign(*param, true);
      else value.SetLogical(IsReserved(rwTRUE));
      Advance();
      return MakeParamConst(lexer_, value, param);
    }
  }
  using Alternative = NodePtr (TABSExprParser::*)();
  // Up to six alternatives start by reading the same left operand. They leave the lexer wherever
  // they failed, so each attempt is followed by Restore. For value expressions the repeated
  // operand comes from memo_ as a clone.
  if (NodePtr p = Comparison(true)) return p;
  Restore(pos);
  if (NodePtr p = Comparison(false)) return p;
  Restore(pos);
  static constexpr Alternative kRest[] = {&TABSExprParser::LikePredicate, &TABSExprParser::IsNullPredicate,
                                          &TABSExprParser::BetweenPredicate, &TABSExprParser::InPredicate,
                                          &TABSExprParser::ExistsPredicate};
  for (Alternative alternative : kRest) {
    if (NodePtr p = (this->*alternative)()) return p;
    Restore(pos);
  }
  return nullptr;
}

NodePtr TABSExprParser::ComparisonOperand() {
  if (IsKind(tktLeftParenthesis)) {
    const TToken* next = lexer_.PeekToken(1);
    if (next && TABSLexer::IsReservedWord(*next, rwSELECT)) {
      int32_t pos = Position();
      // As a direct operand the subquery must deliver one field and one row.
      NodePtr subquery = Subquery(true, true);
      // A subquery that begins a longer value expression ((SELECT ...) + 1)
      // is read as part of it.
      if (!subquery || !(IsText("+") || IsText("-") || IsText("*") || IsText("/") || IsText("||")))
        return subquery;
      // Goes back to the parenthesis so that ParseValueExpression reads the whole of (SELECT
      // MAX(a) FROM t) + 1. The subquery node is then made anew by Primary, with SingleRow false.
      Restore(pos);
    }
  }
  // The NULL literal is typed Integer. MakeComparison rewrites only text and date-time NULLs to IS
  // NULL, so a = NULL remains a comparison, while a = :p with a NULL text parameter does not.
  if (Accept(rwNULL)) return MakeConst(TABSVariant(bftInteger));
  return ParseValueExpression();
}

// With quantified set, ALL, ANY or SOME and a subquery must follow the operator. Otherwise nullptr
// sends Predicate back to read the same tokens as an ordinary comparison.
NodePtr TABSExprParser::Comparison(bool quantified) {
  NodePtr left = ComparisonOperand();
  if (!left) return nullptr;
  uint8_t op = ComparisonOperatorOf(Current());
  if (op == opNone) return nullptr;
  Advance();
  if (quantified) {
    uint8_t quantifier = 0;
    if (Accept(rwALL)) quantifier = 1;
    else if (Accept(rwANY) || Accept(rwSOME)) quantifier = 2;
    else return nullptr;
    // The quantifier ranges over all rows of the subquery, so only the single-field rule applies.
    NodePtr right = Subquery(true, false);
    if (!right) return nullptr;
    auto node = std::make_unique<TABSExprNodeComparison>(op);
    node->Quantifier = quantifier;
    node->CaseInsensitive = owner_.CaseInsensitive;
    // Taken straight from the owner: the relaxations that MakeComparison makes for constants do
    // not apply to a quantified comparison.
    node->StrictNull = owner_.StrictNull;
    node->AddChild(std::move(left));
    node->AddChild(std::move(right));
    return node;
  }
  NodePtr right = ComparisonOperand();
  if (!right) return nullptr;
  return MakeComparison(op, std::move(left), std::move(right));
}

// Takes both operands and may return a NULL test instead of a comparison, so callers must not
// assume the node's class.
NodePtr TABSExprParser::MakeComparison(uint8_t op, NodePtr left, NodePtr right) {
  auto node = std::make_unique<TABSExprNodeComparison>(op);
  node->CaseInsensitive = owner_.CaseInsensitive;
  // A trailing "*" of a text constant asks for a prefix match.
  if (owner_.PartialCompare) {
    // Both sides are examined, so 'Sm*' = name works like name = 'Sm*': the constant becomes 'Sm'
    // and Partial is set. One star is removed, so 'a**' looks for the prefix 'a*'. Wide text is
    // left alone.
    for (TABSExprNode* operand : {left.get(), right.get()}) {
      auto* c = dynamic_cast<TABSExprNodeConst*>(operand);
      if (HoldsText(c) && !IsWideBaseType(c->Value.BaseType())) {
        std::string text = c->Value.GetString();
        if (!text.empty() && text.back() == '*') {
          text.pop_back();
          // The parameter's text has now shaped the node. Its next value may have no star, so
          // refreshing the constant would not be enough and the statement is marked for parsing
          // anew. Literals have no Links.
          if (c->Links) c->Links->Fix(c->Statement);
          // The edit changes this operand's own constant. memo_ holds a separate clone, so a later
          // retry from the same token still sees the star.
          c->Value.SetNull();
          c->Value.SetString(text);
          node->Partial = true;
        }
      }
    }
  }
  auto* leftField = dynamic_cast<TABSExprNodeField*>(left.get());
  auto* rightField = dynamic_cast<TABSExprNodeField*>(right.get());
  auto* leftConst = dynamic_cast<TABSExprNodeConst*>(left.get());
  auto* rightConst = dynamic_cast<TABSExprNodeConst*>(right.get());
  // field = NULL parameter of a text or date-time type: IS [NOT] NULL.
  if (op == opEQ || op == opNE) {
    auto isTypedNull = [](TABSExprNodeConst* c) {
      return c && c->Value.IsNull() &&
             (IsTextBaseType(c->Value.BaseType()) || IsDateTimeBaseType(c->Value.BaseType()));
    };
    // With p a NULL text parameter, name = :p becomes name IS NULL and name <> :p becomes name IS
    // NOT NULL. Only the field survives; the constant and the comparison node built above are
    // dropped.
    NodePtr* fieldSide = nullptr;
    if (leftField && isTypedNull(rightConst)) fieldSide = &left;
    else if (rightField && isTypedNull(leftConst)) fieldSide = &right;
    if (fieldSide) return MakeNode<TABSExprNodeBoolean>(op == opEQ ? opISNULL : opISNOTNULL, std::move(*fieldSide));
  }
  auto holdsLoose = [](TABSExprNodeConst* c) {
    return c && (c->Value.IsNull() || IsTextBaseType(c->Value.BaseType()) ||
                 IsDateTimeBaseType(c->Value.BaseType()));
  };
  auto holdsValue = [](TABSExprNodeConst* c) { return c && !c->Value.IsNull(); };
  bool strict = owner_.StrictNull;
  // A field compared with a NULL, text or date-time constant is not strict, whatever the owner
  // asks. For a numeric constant, as in salary > 100, the owner's setting stands.
  if ((leftField && holdsLoose(rightConst)) || (rightField && holdsLoose(leftConst))) strict = false;
  // Relaxes a text constant against anything that is not a non-NULL constant, which adds cases
  // such as UPPER(name) = 'A'. Two non-NULL constants, 'a' = 'b', keep the owner's setting.
  if ((HoldsText(leftConst) && !holdsValue(rightConst)) || (HoldsText(rightConst) && !holdsValue(leftConst)))
    strict = false;
  node->StrictNull = strict;
  node->AddChild(std::move(left));
  node->AddChild(std::move(right));
  return node;
}

NodePtr TABSExprParser::LikePredicate() {
  NodePtr left = ComparisonOperand();
  if (!left) return nullptr;
  // NOT is consumed before it is known whether LIKE follows. In x NOT IN (1) this alternative
  // fails after the NOT, and Predicate restores the position for the next one.
  bool negated = Accept(rwNOT);
  if (!Accept(rwLIKE)) return nullptr;
  NodePtr pattern = ComparisonOperand();
  if (!pattern) return nullptr;
  std::string escape;
  bool hasEscape = false;
  if (IsReserved(rwESCAPE)) {
    Advance();
    const TToken* t = Current();
    int32_t line, column;
    TokenPosition(line, column);
    if (t && t->TokenType == tktQuotedString) escape = t->Text;
    else if (const TABSVariant* p = ParamOf(t)) escape = p->GetString();
    else escape.clear();
    // The size is counted in bytes and must be exactly one. A token that is neither a quoted text
    // nor a parameter leaves escape empty and so fails here too.
    if (escape.size() != 1)
      throw EABSException::CreateFmt(
          20294, "Invalid escape character length (should be a single character) at line %d, column %d",
          {line, column});
    Advance();
    hasEscape = true;
  }
  // 'ab%' (one wildcard, at the end) is a prefix comparison.
  auto* c = dynamic_cast<TABSExprNodeConst*>(pattern.get());
  // 'ab%' qualifies: its first % is also its last character and it has no underscore. 'a%b%' fails
  // because its first % is at index 1, and a lone '%' because no prefix would remain. With an
  // ESCAPE clause the % might be meant literally, so the general LIKE is kept.
  if (!hasEscape && HoldsText(c) && IsAnsiTextBaseType(c->Value.BaseType())) {
    std::string text = c->Value.GetString();
    if (text.size() >= 2 && text.back() == '%' && text.find('%') == text.size() - 1 &&
        text.find('_') == std::string::npos) {
      text.pop_back();
      // Whether the pattern is a plain prefix depends on the parameter's value; another value may
      // need a real LIKE, so the statement must be parsed anew.
      if (c->Links) c->Links->Fix(c->Statement);
      c->Value.SetNull();
      c->Value.SetString(text);
      // The prefix test is an equality with Partial set, 'ab%' becoming = 'ab', and NOT LIKE is
      // its <> counterpart.
      auto node = std::make_unique<TABSExprNodeComparison>(negated ? opNE : opEQ);
      node->Partial = true;
      node->StrictNull = false;
      node->CaseInsensitive = owner_.CaseInsensitive;
      node->AddChild(std::move(left));
      node->AddChild(std::move(pattern));
      return node;
    }
  }
  auto node = std::make_unique<TABSExprNodeBoolean>(negated ? opNOTLIKE : opLIKE);
  node->CaseInsensitive = owner_.CaseInsensitive;
  node->EscapeText = escape;
  node->AddChild(std::move(left));
  node->AddChild(std::move(pattern));
  return node;
}

NodePtr TABSExprParser::IsNullPredicate() {
  NodePtr operand = ComparisonOperand();
  if (!operand || !Accept(rwIS)) return nullptr;
  bool negated = Accept(rwNOT);
  // IS followed by anything but NULL is not an error here: after the position is restored, Test
  // can still read IS TRUE, IS FALSE or IS UNKNOWN.
  if (!Accept(rwNULL)) return nullptr;
  return MakeNode<TABSExprNodeBoolean>(negated ? opISNOTNULL : opISNULL, std::move(operand));
}

NodePtr TABSExprParser::BetweenPredicate() {
  NodePtr value = ComparisonOperand();
  if (!value) return nullptr;
  bool negated = Accept(rwNOT);
  if (!Accept(rwBETWEEN)) return nullptr;
  NodePtr low = ComparisonOperand();
  // An operand does not extend across AND, so the first AND separates the bounds. A later one is
  // left for AndLevel.
  if (!low || !Accept(rwAND)) return nullptr;
  NodePtr high = ComparisonOperand();
  if (!high) return nullptr;
  return MakeNode<TABSExprNodeBoolean>(negated ? opNOTBETWEEN : opBETWEEN, std::move(value), std::move(low),
                                       std::move(high));
}

NodePtr TABSExprParser::InPredicate() {
  NodePtr tested = ComparisonOperand();
  if (!tested) return nullptr;
  bool negated = Accept(rwNOT);
  if (!Accept(rwIN) || !IsKind(tktLeftParenthesis)) return nullptr;
  // The first child is the tested value. It is followed either by a single subquery node or by one
  // child for each list element.
  auto node = std::make_unique<TABSExprNodeBoolean>(negated ? opNOTIN : opIN);
  node->CaseInsensitive = true;
  node->AddChild(std::move(tested));
  const TToken* next = lexer_.PeekToken(1);
  if (next && TABSLexer::IsReservedWord(*next, rwSELECT)) {
    NodePtr subquery = Subquery(true, false);
    if (!subquery) return nullptr;
    node->AddChild(std::move(subquery));
    return node;
  }
  // Steps over the parenthesis. At least one element is required, so an empty list makes the
  // alternative fail.
  Advance();
  do {
    NodePtr element = ParseValueExpression();
    if (!element) return nullptr;
    node->AddChild(std::move(element));
  } while (AcceptKind(tktComma));
  if (!AcceptKind(tktRightParenthesis)) return nullptr;
  return node;
}

NodePtr TABSExprParser::ExistsPredicate() {
  if (!Accept(rwEXISTS)) return nullptr;
  // Counts redundant parentheses. EXISTS ((SELECT ...)) gives opened = 1, because the parenthesis
  // directly before SELECT is left for Subquery, which reads it together with its closing partner.
  int opened = 0;
  while (IsKind(tktLeftParenthesis)) {
    const TToken* next = lexer_.PeekToken(1);
    if (next && TABSLexer::IsReservedWord(*next, rwSELECT)) break;
    Advance();
    ++opened;
  }
  // EXISTS asks only whether there are rows, so neither the number of fields nor of rows is
  // restricted.
  NodePtr subquery = Subquery(false, false);
  if (!subquery) return nullptr;
  for (int i = 0; i < opened; ++i) {
    if (!AcceptKind(tktRightParenthesis)) {
      int32_t line, column;
      TokenPosition(line, column);
      throw EABSException::CreateFmt(30492, "Missing symbol ')' at line %d, column %d", {line, column});
    }
  }
  return MakeNode<TABSExprNodeBoolean>(opEXISTS, std::move(subquery));
}

// Without a query or a runner subqueries are not available and the alternative simply fails. The
// text is only skipped here; the node keeps the token index and the runner executes from it later.
NodePtr TABSExprParser::Subquery(bool singleField, bool singleRow) {
  TABSExprSubqueryRunner* runner = owner_.Query ? owner_.Query->SubqueryRunner() : nullptr;
  if (!runner || !IsKind(tktLeftParenthesis)) return nullptr;
  const TToken* next = lexer_.PeekToken(1);
  if (!next || !TABSLexer::IsReservedWord(*next, rwSELECT)) return nullptr;
  Advance();
  // The index is taken after the parenthesis, so it points at SELECT, where the runner expects the
  // statement to start. It must be read before Skip moves the lexer.
  int32_t start = Position();
  bool uncorrelated = false;
  if (!runner->Skip(uncorrelated)) return nullptr;
  if (!AcceptKind(tktRightParenthesis)) return nullptr;
  auto node = std::make_unique<TABSExprNodeSubquery>(runner, start);
  node->SingleField = singleField;
  node->SingleRow = singleRow;
  node->Correlated = !uncorrelated;
  return node;
}

// ---------------------------------------------------------------------------
// Value expressions

std::unique_ptr<TABSExprNode> TABSExprParser::ParseValueExpression() {
  DepthGuard guard(*this);
  int32_t start = Position();
  // Without the memo, every level of parentheses would be parsed again for each alternative of
  // Predicate, and the cost would multiply from level to level. Failures are remembered as well,
  // with a negative end.
  auto found = memo_.find(start);
  if (found != memo_.end()) {
    if (found->second.end < 0) return nullptr;
    // Restore is used here to jump forward, to just behind the expression parsed earlier.
    Restore(found->second.end);
    // The caller gets a copy it may own and alter, while the memo keeps its node for further
    // retries.
    return found->second.node->Clone();
  }
  NodePtr node = ValueExpressionUncached();
  if (node && node->Height > kMaxExprHeight) {
    int32_t line, column;
    TokenPosition(line, column);
    throw EABSException::CreateFmt(10152, "Expression is nested too deeply at line %d, column %d",
                                   {line, column});
  }
  // The end position is recorded before anything else moves the lexer. The stored node is a clone,
  // since the original goes to the caller.
  Memo memo{node ? Position() : -1, node ? node->Clone() : nullptr};
  memo_.emplace(start, std::move(memo));
  if (!node) Restore(start);
  return node;
}

// The order decides what a sign means. Text comes last of the three because TextExpression treats
// + as concatenation: a date-time parameter plus 1 must be claimed by DateArithmetic first. name +
// 'x' fails as a number, since 'x' is not numeric, and so ends up as a concatenation.
NodePtr TABSExprParser::ValueExpressionUncached() {
  int32_t pos = Position();
  if (NodePtr n = NumericExpression()) return n;
  Restore(pos);
  if (NodePtr n = DateArithmetic()) return n;
  Restore(pos);
  if (NodePtr n = TextExpression()) return n;
  Restore(pos);
  const TToken* t = Current();
  const TABSVariant* param = ParamOf(t);
  if (IsReserved(rwTRUE) || IsReserved(rwFALSE) ||
      (param && !param->IsNull() && param->BaseType() == bftLogical)) {
    TABSVariant value;
    if (param) value.Assign(*param, true);
    else value.SetLogical(IsReserved(rwTRUE));
    Advance();
    return MakeParamConst(lexer_, value, param);
  }
  if (Accept(rwNULL)) return MakeConst(TABSVariant(bftInteger));
  if (param && param->IsNull()) {
    // A NULL parameter keeps its own type, so that MakeComparison can recognise a text or
    // date-time NULL. Only an unknown type falls back to Integer.
    TABSVariant value(param->BaseType() == bftUnknown ? TABSBaseFieldType(bftInteger) : param->BaseType());
    Advance();
    return MakeParamConst(lexer_, value, param);
  }
  if (NodePtr n = Function(static_cast<int>(TABSFunctionPlace::Blob))) return n;
  Restore(pos);
  return nullptr;
}

NodePtr TABSExprParser::NumericExpression() {
  NodePtr first = Term();
  if (!first) return nullptr;
  std::vector<NodePtr> terms;
  terms.push_back(std::move(first));
  // The sign is only looked at, and Factor consumes it. a - b - c becomes ADD(a, NEG(b), NEG(c)),
  // one flat node, so a long sum does not make the tree taller.
  while (IsText("+") || IsText("-")) {
    // The sign belongs to the next term: a - b is a + (-b).
    NodePtr term = Term();
    if (!term) return nullptr;
    terms.push_back(std::move(term));
  }
  // The terms read so far are operands of a concatenation. Failing here lets TextExpression read
  // them from the start, as for name || 'x'.
  if (IsText("||")) return nullptr;
  if (terms.size() == 1) return std::move(terms[0]);
  auto node = std::make_unique<TABSExprNodeArithmetic>(opADD);
  for (auto& term : terms) node->AddChild(std::move(term));
  return node;
}

// Groups from the left: a / b * c becomes MUL(DIV(a, b), c). Factor reads its own sign, so 2 * -3
// needs no parentheses.
NodePtr TABSExprParser::Term() {
  NodePtr node = Factor();
  if (!node) return nullptr;
  while (IsText("*") || IsText("/")) {
    uint8_t op = IsText("*") ? opMUL : opDIV;
    Advance();
    NodePtr next = Factor();
    if (!next) return nullptr;
    node = MakeNode<TABSExprNodeArithmetic>(op, std::move(node), std::move(next));
    // Each operator adds a level, so the height is checked inside the loop, before a long chain
    // can grow far beyond the limit.
    if (node->Height > kMaxExprHeight) {
      int32_t line, column;
      TokenPosition(line, column);
      throw EABSException::CreateFmt(10152, "Expression is nested too deeply at line %d, column %d",
                                     {line, column});
    }
  }
  return node;
}

NodePtr TABSExprParser::Factor() {
  int32_t pos = Position();
  bool negate = false;
  if (AcceptText("+")) {
  } else if (AcceptText("-")) {
    negate = true;
  }
  // A failed Primary may have moved the lexer. The function attempt must start behind the sign,
  // whereas a complete failure goes back to before it.
  int32_t afterSign = Position();
  NodePtr node = Primary();
  if (!node) {
    Restore(afterSign);
    node = Function(static_cast<int>(TABSFunctionPlace::Factor));
  }
  if (!node) {
    Restore(pos);
    return nullptr;
  }
  // Text, date and other non-numeric constants are refused so that the later alternatives get
  // them. Fields and functions pass, because their type is not checked here.
  if (auto* c = dynamic_cast<TABSExprNodeConst*>(node.get()); c && !IsNumericBaseType(c->Value.BaseType())) {
    Restore(pos);
    return nullptr;
  }
  if (negate) node = MakeNode<TABSExprNodeArithmetic>(opNEG, std::move(node));
  return node;
}

NodePtr TABSExprParser::Primary() {
  int32_t pos = Position();
  const TToken* t = Current();
  if (!t) return nullptr;
  if (t->TokenType == tktInt || t->TokenType == tktFloat || t->TokenType == tktQuotedString) return Literal();
  // Date-time and logical parameters are refused here and picked up by DatePrimary and
  // ValueExpressionUncached. A NULL parameter matches nothing in this method and is also left to
  // the later rules.
  if (const TABSVariant* param = ParamOf(t); param && !param->IsNull()) {
    TABSBaseFieldType type = param->BaseType();
    if (IsNumericBaseType(type) || IsTextBaseType(type) || IsBlobBaseType(type) || type == bftBytes ||
        type == bftVarBytes) {
      Advance();
      return MakeParamConst(lexer_, *param, param);
    }
    return nullptr;
  }
  if (IsReserved(rwDATE) || IsReserved(rwTIME) || IsReserved(rwTIMESTAMP)) return Literal();
  // Fields are tried before functions. This works because FieldReference refuses a name that is
  // followed by a parenthesis.
  if (NodePtr field = FieldReference()) return field;
  Restore(pos);
  if (NodePtr function = Function(static_cast<int>(TABSFunctionPlace::Primary))) return function;
  Restore(pos);
  if (IsKind(tktLeftParenthesis)) {
    const TToken* next = lexer_.PeekToken(1);
    if (next && TABSLexer::IsReservedWord(*next, rwSELECT)) {
      NodePtr subquery = Subquery(true, false);
      if (!subquery) Restore(pos);
      return subquery;
    }
    Advance();
    // The parentheses leave no node behind; the grouping is kept by the shape of the tree.
    NodePtr inner = ParseValueExpression();
    if (inner && AcceptKind(tktRightParenthesis)) return inner;
    Restore(pos);
  }
  return nullptr;
}

// The caller has checked that a token is there. The position is saved at once, so errors can name
// the literal's start.
NodePtr TABSExprParser::Literal() {
  const TToken* t = Current();
  int32_t line = t->LineNum, column = t->ColumnNum;
  TABSVariant value;
  if (t->TokenType == tktInt) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(t->Text.data(), t->Text.data() + t->Text.size(), v);
    if (ec == std::errc() && end == t->Text.data() + t->Text.size()) {
      // 2147483646 is stored as Integer, 2147483647 and above as LargeInt. A number such as
      // 9223372036854775808, which does not fit 64 bits, goes to the branch below and becomes a
      // Float.
      if (v < 2147483647) value.SetInteger(static_cast<int32_t>(v));
      else value.SetLargeInt(v);
    } else {
      // Beyond 64 bits: the nearest real.
      double d = 0;
      auto [end2, ec2] = std::from_chars(t->Text.data(), t->Text.data() + t->Text.size(), d);
      if (ec2 != std::errc() || end2 != t->Text.data() + t->Text.size())
        throw EABSException::CreateFmt(10151, "Invalid numeric literal '%s' at line %d, column %d",
                                       {t->Text, line, column});
      value.SetFloat(d);
    }
  } else if (t->TokenType == tktFloat) {
    double d = 0;
    // from_chars ignores the locale, so the decimal point is always a dot. The end pointer is
    // compared as well, because parsing stops without an error at the first character it cannot
    // use.
    auto [end, ec] = std::from_chars(t->Text.data(), t->Text.data() + t->Text.size(), d);
    if (ec != std::errc() || end != t->Text.data() + t->Text.size())
      throw EABSException::CreateFmt(10151, "Invalid numeric literal '%s' at line %d, column %d",
                                     {t->Text, line, column});
    value.SetFloat(d);
  } else if (t->TokenType == tktQuotedString) {
    value = TABSVariant(bftString);
    value.SetString(t->Text);
  } else {
    // DATE 'YYYY-MM-DD', TIME 'HH:MM:SS', TIMESTAMP 'YYYY-MM-DD HH:MM:SS'
    int kind = t->ReservedWordIndex;
    // The reserved word was noted in kind beforehand, since the current token is now the quoted
    // text. A missing quoted text raises rather than letting another alternative try.
    Advance();
    const TToken* s = Current();
    int32_t sline, scolumn;
    TokenPosition(sline, scolumn);
    if (!s || s->TokenType != tktQuotedString) {
      std::string found = s ? s->Text : std::string();
      if (kind == rwDATE)
        throw EABSException::CreateFmt(20283, "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d",
                                       {found, sline, scolumn});
      throw EABSException::CreateFmt(kind == rwTIME ? 20285 : 20287,
                                     "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d",
                                     {found, sline, scolumn});
    }
    TDateTime serial = 0;
    bool ok = false;
    // A malformed text can show up as a false result or as a conversion exception. Both are turned
    // into the same error, which carries the position of the text.
    try {
      ok = kind == rwDATE ? ParseIsoDate(s->Text, serial)
           : kind == rwTIME ? ParseIsoTime(s->Text, serial)
                            : ParseIsoDateTime(s->Text, serial);
    } catch (const EConvertError&) {
      ok = false;
    }
    if (!ok) {
      int32_t code = kind == rwDATE ? 20284 : kind == rwTIME ? 20286 : 20288;
      throw EABSException::CreateFmt(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                                     {kind == rwTIME ? "HH:MM:SS" : "YYYY-MM-DD", s->Text, sline, scolumn});
    }
    if (kind == rwDATE) value.SetDateSerial(serial);
    else if (kind == rwTIME) value.SetTimeSerial(serial);
    else value.SetDateTimeSerial(serial);
  }
  Advance();
  return MakeConst(value);
}

// A name followed by a parenthesis is left to Function, also in the form a.b(. A failure after the
// dot leaves the lexer moved, and Primary restores it.
NodePtr TABSExprParser::FieldReference() {
  const TToken* first = Current();
  if (!IsNameToken(first)) return nullptr;
  const TToken* next = lexer_.PeekToken(1);
  if (next && next->TokenType == tktLeftParenthesis) return nullptr;
  std::string table, field = first->Text;
  Advance();
  if (next && next->TokenType == tktDot) {
    // The dot is the current token at this point, so offset 1 is the column name and offset 2 the
    // token behind it.
    const TToken* second = lexer_.PeekToken(1);
    if (!IsNameToken(second)) return nullptr;
    const TToken* after = lexer_.PeekToken(2);
    if (after && after->TokenType == tktLeftParenthesis) return nullptr;
    table = field;
    field = second->Text;
    Advance();
    Advance();
  }
  return std::make_unique<TABSExprNodeField>(std::move(table), std::move(field));
}

NodePtr TABSExprParser::DateArithmetic() {
  int32_t pos = Position();
  // Three shapes are tried in turn: a date plus or minus a value, a text or field minus a date,
  // and either of them in parentheses. A date alone fails here and is returned by TextExpression
  // instead.
  if (NodePtr date = DatePrimary()) {
    if (IsText("+") || IsText("-")) {
      bool minus = IsText("-");
      Advance();
      if (NodePtr value = ParseValueExpression()) {
        // There is no subtraction operator: a date minus 1 becomes ADD(date, NEG(1)).
        if (minus) value = MakeNode<TABSExprNodeArithmetic>(opNEG, std::move(value));
        return MakeNode<TABSExprNodeArithmetic>(opADD, std::move(date), std::move(value));
      }
    }
  }
  Restore(pos);
  // With d a date-time parameter, hired - :d arrives here, because NumericExpression cannot read
  // the parameter as a factor. It becomes ADD(hired, NEG(:d)).
  if (NodePtr text = TextPrimary()) {
    if (AcceptText("-")) {
      if (NodePtr date = DatePrimary())
        return MakeNode<TABSExprNodeArithmetic>(opADD, std::move(text),
                                                MakeNode<TABSExprNodeArithmetic>(opNEG, std::move(date)));
    }
  }
  Restore(pos);
  if (AcceptKind(tktLeftParenthesis)) {
    if (NodePtr inner = DateArithmetic()) {
      if (!AcceptKind(tktRightParenthesis)) Expected(30501, ")");
      return inner;
    }
  }
  Restore(pos);
  return nullptr;
}

// Only a non-NULL date-time parameter counts as a date; a NULL one has no value to calculate with
// and is handled by the later rules.
NodePtr TABSExprParser::DatePrimary() {
  const TABSVariant* param = ParamOf(Current());
  if (param && !param->IsNull() && IsDateTimeBaseType(param->BaseType())) {
    Advance();
    return MakeParamConst(lexer_, *param, param);
  }
  return Function(static_cast<int>(TABSFunctionPlace::Date));
}

NodePtr TABSExprParser::TextExpression() {
  // The NULL literal (or a NULL parameter) is a text operand too, but only
  // inside a concatenation: alone it is rule 6's NULL, and joined by "+" it
  // needs a text operand beside it, so that NULL + 1 stays no text.
  bool hasNull = false, usedPlus = false, hasText = false;
  // Reads one operand and notes what the final decision needs: whether a NULL was used and whether
  // some operand is certainly text. A field does not set hasText, because its type is not known
  // here.
  auto operand = [&]() -> NodePtr {
    int32_t start = Position();
    NodePtr node = TextPrimary();
    if (!node) {
      Restore(start);
      node = NullTextOperand();
      if (node) hasNull = true;
    } else if (auto* c = dynamic_cast<TABSExprNodeConst*>(node.get()); c && IsTextBaseType(c->Value.BaseType())) {
      hasText = true;
    } else if (dynamic_cast<TABSExprNodeStringFunction*>(node.get())) {
      hasText = true;
    }
    return node;
  };
  NodePtr first = operand();
  if (!first) return nullptr;
  if (!IsText("||") && !IsText("+")) return hasNull ? nullptr : std::move(first);
  auto node = std::make_unique<TABSExprNodeStringFunction>(opCONCAT);
  node->AddChild(std::move(first));
  while (IsText("||") || IsText("+")) {
    int32_t pos = Position();
    bool plus = IsText("+");
    Advance();
    NodePtr next = operand();
    if (!next) {
      // An operator without an operand behind it is given back, so the caller sees it as the next
      // token and the concatenation ends before it.
      Restore(pos);
      break;
    }
    usedPlus = usedPlus || plus;
    node->AddChild(std::move(next));
  }
  // The first operator may have been given back, leaving one operand. It is returned without a
  // node around it, under the same NULL rule as above.
  if (node->Children.size() == 1) return hasNull ? nullptr : std::move(node->Children[0]);
  // NULL + 'a' is accepted because 'a' is text, and NULL || name because no plus is used. NULL +
  // name is refused, since nothing shows that text is meant.
  if (hasNull && usedPlus && !hasText) return nullptr;
  return node;
}

NodePtr TABSExprParser::NullTextOperand() {
  const TToken* t = Current();
  const TABSVariant* param = ParamOf(t);
  if (!IsReserved(rwNULL) && !(param && param->IsNull())) return nullptr;
  TABSBaseFieldType type = bftString;
  // A NULL parameter of a text type keeps that type and can therefore be linked to its cell. One
  // of another type becomes a String NULL, which MakeParamConst leaves unlinked.
  if (param && IsTextBaseType(param->BaseType())) type = param->BaseType();
  Advance();
  return MakeParamConst(lexer_, TABSVariant(type), param);
}

// Primary already covers fields, numbers and literals, so 'a' || 1 is accepted. Text functions and
// dates are added as operands that Primary does not read.
NodePtr TABSExprParser::TextPrimary() {
  int32_t pos = Position();
  if (NodePtr p = Primary()) return p;
  Restore(pos);
  if (NodePtr f = Function(static_cast<int>(TABSFunctionPlace::Text))) return f;
  Restore(pos);
  if (NodePtr d = DatePrimary()) return d;
  Restore(pos);
  return nullptr;
}

// The same name may be tried at several places, since the lookup is by place. Quoted and bracketed
// tokens are not considered function names.
NodePtr TABSExprParser::Function(int place) {
  const TToken* t = Current();
  if (!t || (t->TokenType != tktReservedWord && t->TokenType != tktString)) return nullptr;
  const TABSFunctionFactory* factory = FindFunction(static_cast<TABSFunctionPlace>(place), AsciiUpper(t->Text));
  if (!factory) return nullptr;
  int32_t pos = Position();
  // The factory starts with the lexer still on the function's name and reads the name and any
  // arguments itself. If it returns nullptr, the position goes back to the name, so another place
  // can be tried.
  NodePtr node = (*factory)(*this);
  if (!node) Restore(pos);
  return node;
}

}  // namespace tarvelon
