#include "sql/ABSSQLCommand.h"

#include <algorithm>
#include <charconv>

#include "support/ABSException.h"
#include "values/ABSCollation.h"

namespace tarvelon {

namespace {

constexpr std::string_view kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr std::string_view kTableNameExpected = "Table name expected, but '%s' found at line %d, column %d";
constexpr std::string_view kFieldNameExpected = "Field name expected, but '%s' found at line %d, column %d";

// A plain word (not an operator or other symbol run).
bool IsWord(const TToken& t) {
  if (t.TokenType != tktString || t.Text.empty()) return false;
  unsigned char c = static_cast<unsigned char>(t.Text[0]);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

// Statements nested in statements (subqueries, derived tables, parentheses
// around a query or a FROM item) on this thread, and their limit.
thread_local int tStatementDepth = 0;
constexpr int kMaxStatementDepth = 32;

}  // namespace

TABSSQLCommand::NestingGuard::NestingGuard(const TABSSQLCommand& command) {
  if (++tStatementDepth > kMaxStatementDepth) {
    --tStatementDepth;
    throw EABSException::CreateFmt(30835, "Statement is nested too deeply at line %d, column %d",
                                   {command.Token.LineNum, command.Token.ColumnNum});
  }
}

TABSSQLCommand::NestingGuard::~NestingGuard() { --tStatementDepth; }

std::unique_ptr<TABSExprSubqueryResult> TABSSQLContext::RunSubquery(TABSSQLUnion&) {
  throw EABSException(30740, "Subquery cannot be run without a database");
}

// Parses the subqueries met in this statement's expressions and keeps them,
// by the token index of their SELECT, for the execution layer.
class TABSSQLCommand::SubqueryParser : public TABSExprSubqueryRunner {
 public:
  explicit SubqueryParser(TABSSQLCommand& owner) : owner_(owner) {}

  std::unique_ptr<TABSExprSubqueryResult> Run(int32_t tokenIndex) override {
    TABSSQLUnion* subquery = Find(tokenIndex);
    if (!subquery || !owner_.Context())
      throw EABSException(30741, "Subquery cannot be run without a database");
    return owner_.Context()->RunSubquery(*subquery);
  }

  // The expression parser tries its alternatives in turn and may meet the
  // same subquery several times: it is parsed once, and met again it is
  // skipped to where it ended (else nested subqueries cost exponential time).
  bool Skip(bool& uncorrelated) override {
    int32_t start = owner_.Lexer().GetTokenIndex();
    auto found = parsed_.find(start);
    if (found == parsed_.end()) {
      Parsed parsed;
      parsed.subquery = std::make_unique<TABSSQLUnion>(owner_.Lexer(), owner_.Context(), true);
      parsed.subquery->Parse();
      parsed.end = owner_.Lexer().GetTokenIndex();
      parsed.uncorrelated = owner_.Context() && owner_.Context()->IsUncorrelated(*parsed.subquery);
      found = parsed_.emplace(start, std::move(parsed)).first;
    }
    owner_.Lexer().SetTokenIndex(found->second.end);
    uncorrelated = found->second.uncorrelated;
    return true;
  }

  bool Empty() const { return parsed_.empty(); }

  TABSSQLUnion* Find(int32_t tokenIndex) const {
    auto found = parsed_.find(tokenIndex);
    return found == parsed_.end() ? nullptr : found->second.subquery.get();
  }

 private:
  struct Parsed {
    std::unique_ptr<TABSSQLUnion> subquery;
    int32_t end = 0;
    bool uncorrelated = false;
  };
  TABSSQLCommand& owner_;
  std::map<int32_t, Parsed> parsed_;
};

TABSSQLCommand::TABSSQLCommand(TABSLexer& lexer, TABSSQLContext* context)
    : lexer_(&lexer), context_(context), subqueries_(std::make_unique<SubqueryParser>(*this)) {
  GetCurrentToken();
}

TABSSQLCommand::~TABSSQLCommand() = default;

std::string TABSSQLCommand::DatabaseName() const { return context_ ? context_->DatabaseName() : std::string(); }
std::string TABSSQLCommand::SessionName() const { return context_ ? context_->SessionName() : std::string(); }
TABSExprSubqueryRunner* TABSSQLCommand::SubqueryRunner() { return subqueries_.get(); }
TABSSQLUnion* TABSSQLCommand::Subquery(int32_t tokenIndex) const { return subqueries_->Find(tokenIndex); }
bool TABSSQLCommand::HasSubqueries() const { return !subqueries_->Empty(); }

void TABSSQLCommand::GetCurrentToken() {
  if (const TToken* t = lexer_->PeekToken(0)) {
    Token = *t;
    return;
  }
  // Past the end: no token, at the position of the statement's last token.
  Token = TToken();
  int32_t index = lexer_->CurrentCommandIndex();
  if (index >= 0 && index < lexer_->CommandCount()) {
    const TSQLCommand& command = lexer_->Command(index);
    if (command.TokenCount > 0) {
      const TToken& last = command.Tokens[static_cast<size_t>(command.TokenCount - 1)];
      Token.LineNum = last.LineNum;
      Token.ColumnNum = last.ColumnNum;
    }
  }
}

void TABSSQLCommand::GetNextToken() {
  if (lexer_->PeekToken(0)) lexer_->SetTokenIndex(lexer_->GetTokenIndex() + 1);
  GetCurrentToken();
}

bool TABSSQLCommand::IsNameToken(bool allowReserved, bool allowQuoted, bool allowParameter) const {
  switch (Token.TokenType) {
    case tktString: return IsWord(Token);
    case tktBracketedString: return true;
    case tktQuotedString: return allowQuoted;
    case tktReservedWord: return allowReserved;
    case tktParameter: return allowParameter;
    default: return false;
  }
}

std::string TABSSQLCommand::NameOf() const {
  if (Token.TokenType == tktParameter) return Token.ParamValue ? Token.ParamValue->GetString() : std::string();
  return Token.Text;
}

void TABSSQLCommand::Fail(int32_t code, std::string_view format) const {
  throw EABSException::CreateFmt(code, format, {Token.Text, Token.LineNum, Token.ColumnNum});
}

void TABSSQLCommand::FailExpected(int32_t code, std::string_view format, std::string_view expected) const {
  throw EABSException::CreateFmt(code, format, {std::string(expected), Token.Text, Token.LineNum, Token.ColumnNum});
}

void TABSSQLCommand::FailToken(int32_t code, std::string_view expected) const {
  FailExpected(code, kTokenExpected, expected);
}

void TABSSQLCommand::FailEnd(int32_t code) const {
  throw EABSException::CreateFmt(code, "Unexpected end of SQL command found at line %d, column %d",
                                 {Token.LineNum, Token.ColumnNum});
}

bool TABSSQLCommand::Accept(int reservedIndex) {
  if (!IsReserved(reservedIndex)) return false;
  GetNextToken();
  return true;
}

void TABSSQLCommand::Expect(int reservedIndex, int32_t code) {
  if (!Accept(reservedIndex)) FailToken(code, ReservedWord(reservedIndex));
}

TABSSQLTableName TABSSQLCommand::ParseTableName(bool allowAlias) {
  TABSSQLTableName name;
  name.InMemory = Accept(rwMEMORY);
  if (!IsNameToken()) Fail(30176, kTableNameExpected);
  name.TableName = NameOf();
  GetNextToken();
  if (IsKind(tktDot)) {
    GetNextToken();
    if (!IsNameToken()) Fail(30180, kTableNameExpected);
    name.DatabaseFileName = std::move(name.TableName);
    name.TableName = NameOf();
    GetNextToken();
  }
  if (allowAlias) name.Alias = ParseAlias(30177);
  ParsePassword(name.Password, 30178);
  return name;
}

std::string TABSSQLCommand::ParseAlias(int32_t code) {
  if (Accept(rwAS)) {
    if (!IsNameToken(false, true, true))
      Fail(code, "Field pseudonym expected, but '%s' found at line %d, column %d");
  } else if (!IsNameToken(false, false, true)) {
    return {};
  }
  std::string alias = NameOf();
  GetNextToken();
  return alias;
}

bool TABSSQLCommand::ParsePassword(std::string& password, int32_t code) {
  if (!Accept(rwPASSWORD)) return false;
  if (!IsKind(tktQuotedString) && !IsKind(tktParameter))
    Fail(code, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
  password = NameOf();
  GetNextToken();
  return true;
}

void TABSSQLCommand::ParseIndexColumnOptions(bool& descending, bool& caseInsensitive) {
  for (;;) {
    if (Accept(rwASC)) descending = false;
    else if (Accept(rwDESC)) descending = true;
    else if (Accept(rwNOCASE)) caseInsensitive = true;
    else if (Accept(rwCASE)) caseInsensitive = false;
    else return;
  }
}

std::unique_ptr<TABSExpression> TABSSQLCommand::ParseValue() {
  auto expression = std::make_unique<TABSExpression>();
  expression->InMemory = InMemory();
  if (!AtEnd()) {
    TABSExprParser parser(*expression, *lexer_);
    expression->Query = this;
    expression->DatabaseName = DatabaseName();
    expression->SessionName = SessionName();
    expression->SetRoot(parser.ParseValueExpression());
  }
  GetCurrentToken();
  return expression;
}

std::unique_ptr<TABSExpression> TABSSQLCommand::ParseCondition() {
  auto expression = std::make_unique<TABSExpression>();
  expression->InMemory = InMemory();
  expression->DatabaseName = DatabaseName();
  expression->SessionName = SessionName();
  expression->ParseCondition(this, *lexer_);
  GetCurrentToken();
  return expression;
}

// ---------------------------------------------------------------------------
// SELECT block

void TABSSQLCursorCommand::ParseOrderBy() {
  for (;;) {
    TABSSortItem sort;
    if (!IsNameToken() && !IsKind(tktInt))
      Fail(30190, "Sort specification expected, but '%s' found at line %d, column %d");
    sort.FieldName = NameOf();
    GetNextToken();
    if (IsKind(tktDot)) {
      GetNextToken();
      if (!IsNameToken()) Fail(30191, "Sort specification expected, but '%s' found at line %d, column %d");
      sort.TableName = std::move(sort.FieldName);
      sort.FieldName = NameOf();
      GetNextToken();
    }
    if (Accept(rwDESC)) sort.Descending = true;
    else Accept(rwASC);
    OrderBy.push_back(std::move(sort));
    if (!IsKind(tktComma)) return;
    GetNextToken();
  }
}

void TABSSQLSelect::Parse() {
  NestingGuard nesting(*this);
  Expect(rwSELECT, 30742);
  if (Accept(rwDISTINCT)) Distinct = true;
  else Accept(rwALL);
  if (Accept(rwTOP)) {
    TopRowCount = ParseTopNumber();
    if (IsKind(tktComma)) {
      GetNextToken();
      TopFirstRow = ParseTopNumber();
    }
  }
  ParseSelectList();
  if (IsReserved(rwINTO)) ParseInto();
  if (!IsReserved(rwFROM)) FailToken(30167, "FROM");
  GetNextToken();
  for (;;) {
    From.push_back(ParseTableReference());
    if (!IsKind(tktComma)) break;
    GetNextToken();
  }
  if (Accept(rwWHERE)) {
    Where = ParseCondition();
    GiveSelectList(Where.get());
  }
  if (IsReserved(rwGROUP)) {
    GetNextToken();
    Expect(rwBY, 30175);
    for (;;) {
      if (AtEnd()) FailEnd(30836);
      std::string text = Token.Text;
      int32_t line = Token.LineNum, column = Token.ColumnNum;
      auto field = ParseValue();
      if (!field->IsFieldReference())
        throw EABSException::CreateFmt(10407, "Field name expected, but expression '%s...' found at line %d, column %d",
                                       {text, line, column});
      TABSFieldReference reference;
      field->GetFieldName(reference.TableName, reference.FieldName);
      GroupBy.push_back(std::move(reference));
      if (!IsKind(tktComma)) break;
      GetNextToken();
    }
  }
  if (Accept(rwHAVING)) {
    Having = ParseCondition();
    GiveSelectList(Having.get());
  }
  if (IsReserved(rwORDER)) {
    GetNextToken();
    Expect(rwBY, 30221);
    ParseOrderBy();
  }
}

int64_t TABSSQLSelect::ParseTopNumber() {
  int64_t value = 0;
  bool ok = false;
  if (IsKind(tktInt)) {
    auto [end, ec] = std::from_chars(Token.Text.data(), Token.Text.data() + Token.Text.size(), value);
    ok = ec == std::errc() && end == Token.Text.data() + Token.Text.size();
  } else if (IsKind(tktParameter) && Token.ParamValue && !Token.ParamValue->IsNull()) {
    try {
      value = Token.ParamValue->GetLargeInt();
      ok = true;
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok || value < 0)
    Fail(TopRowCount < 0 ? 30158 : 30159, "Integer expected, but '%s' found at line %d, column %d");
  GetNextToken();
  return value;
}

void TABSSQLSelect::ParseSelectList() {
  if (IsSymbol("*")) {
    AllColumns = true;
    GetNextToken();
    return;
  }
  for (;;) {
    TABSSelectListItem item;
    const TToken* dot = Lexer().PeekToken(1);
    const TToken* star = Lexer().PeekToken(2);
    if (IsNameToken(false, true, false) && dot && dot->TokenType == tktDot && star &&
        star->TokenType == tktString && star->Text == "*") {
      item.TableName = Token.Text;
      item.AllFields = true;
      item.FieldName = "*";
      GetNextToken();
      GetNextToken();
      GetNextToken();
    } else {
      auto expression = ParseValue();
      if (!expression->Root()) Fail(30160, "Expression expected, but '%s' found at line %d, column %d");
      if (expression->IsFieldReference()) {
        expression->GetFieldName(item.TableName, item.FieldName);
      } else {
        item.IsExpression = true;
        item.Expression = std::move(expression);
      }
      if (Accept(rwAS)) {
        if (!IsWord(Token) && !IsKind(tktQuotedString) && !IsKind(tktBracketedString))
          Fail(30162, "Field pseudonym expected, but '%s' found at line %d, column %d");
        item.Pseudonym = Token.Text;
        GetNextToken();
      } else if (IsWord(Token) || IsKind(tktQuotedString) || IsKind(tktBracketedString)) {
        item.Pseudonym = Token.Text;
        GetNextToken();
      }
      // A bare field that repeats an earlier bare one is computed again.
      if (!item.IsExpression) {
        for (const auto& earlier : SelectList) {
          if (earlier.IsExpression || earlier.AllFields || earlier.IsDuplicate) continue;
          if (AnsiSameText(earlier.TableName, item.TableName) && AnsiSameText(earlier.FieldName, item.FieldName)) {
            item.IsExpression = true;
            item.IsDuplicate = true;
            item.Expression = std::move(expression);
            break;
          }
        }
      }
    }
    SelectList.push_back(std::move(item));
    if (!IsKind(tktComma)) break;
    GetNextToken();
  }
  NameDuplicates();
}

void TABSSQLSelect::NameDuplicates() {
  for (auto& item : SelectList) {
    if (!item.IsDuplicate || !item.Pseudonym.empty()) continue;
    for (int n = 1;; ++n) {
      std::string candidate = item.FieldName + "_" + std::to_string(n);
      bool used = std::any_of(SelectList.begin(), SelectList.end(), [&](const TABSSelectListItem& other) {
        return AnsiSameText(other.TableName, item.TableName) &&
               (AnsiSameText(other.FieldName, candidate) || AnsiSameText(other.Pseudonym, candidate));
      });
      if (!used) {
        item.Pseudonym = std::move(candidate);
        break;
      }
    }
  }
}

void TABSSQLSelect::ParseInto() {
  GetNextToken();
  HasInto = true;
  if (Accept(rwMEMORY)) {
    IntoInMemory = true;
    if (Accept(rwIMMEDIATE)) IntoImmediate = true;
  }
  if (!IsNameToken()) Fail(30165, kTableNameExpected);
  IntoTableName = NameOf();
  GetNextToken();
  if (IsKind(tktDot)) {
    GetNextToken();
    if (!IsNameToken()) Fail(30166, kTableNameExpected);
    IntoDatabaseName = std::move(IntoTableName);
    IntoTableName = NameOf();
    GetNextToken();
  }
  if (InMemory()) IntoInMemory = true;
}

std::unique_ptr<TABSTableReference> TABSSQLSelect::ParseTableReference() {
  auto left = ParseTablePrimary();
  for (;;) {
    auto join = std::make_unique<TABSTableReference>();
    join->Kind = trkJoin;
    if (Accept(rwCROSS)) {
      if (!Accept(rwJOIN)) FailToken(30184, "JOIN");
      join->JoinType = jtCross;
      join->Left = std::move(left);
      join->Right = ParseTablePrimary();
      left = std::move(join);
      continue;
    }
    bool keyword = false;
    if (Accept(rwNATURAL)) {
      join->Natural = true;
      keyword = true;
    }
    join->JoinType = jtInner;
    if (Accept(rwINNER)) {
      keyword = true;
    } else if (IsReserved(rwLEFT) || IsReserved(rwRIGHT) || IsReserved(rwFULL)) {
      join->JoinType = IsReserved(rwLEFT) ? jtLeft : IsReserved(rwRIGHT) ? jtRight : jtFull;
      GetNextToken();
      Accept(rwOUTER);
      keyword = true;
    }
    if (!IsReserved(rwJOIN)) {
      if (keyword) FailToken(30185, "JOIN");
      return left;
    }
    GetNextToken();
    join->Left = std::move(left);
    join->Right = ParseTablePrimary();
    if (Accept(rwON)) {
      join->OnCondition = ParseCondition();
      GiveSelectList(join->OnCondition.get());
    } else if (Accept(rwUSING)) {
      if (!IsKind(tktLeftParenthesis)) FailToken(30188, "(");
      for (;;) {
        GetNextToken();
        if (!IsNameToken(true, true, false)) Fail(30743, kFieldNameExpected);
        join->UsingFields.push_back(Token.Text);
        GetNextToken();
        if (IsKind(tktRightParenthesis)) break;
        if (!IsKind(tktComma))
          Fail(30744, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
      }
      GetNextToken();
    }
    left = std::move(join);
  }
}

std::unique_ptr<TABSTableReference> TABSSQLSelect::ParseTablePrimary() {
  auto reference = std::make_unique<TABSTableReference>();
  if (IsKind(tktLeftParenthesis)) {
    NestingGuard nesting(*this);
    GetNextToken();
    if (IsReserved(rwSELECT)) {
      reference->Kind = trkDerived;
      reference->Derived = std::make_unique<TABSSQLUnion>(Lexer(), Context(), true);
      reference->Derived->Parse();
      GetCurrentToken();
    } else {
      reference = ParseTableReference();
    }
    if (!IsKind(tktRightParenthesis)) FailToken(30745, ")");
    GetNextToken();
    std::string alias = ParseAlias(30746);
    if (!alias.empty()) reference->Alias = std::move(alias);
    return reference;
  }
  if (AtEnd()) FailEnd(30203);
  TABSSQLTableName name = ParseTableName();
  reference->InMemory = name.InMemory || InMemory();
  reference->DatabaseFileName = std::move(name.DatabaseFileName);
  reference->TableName = std::move(name.TableName);
  reference->Alias = std::move(name.Alias);
  reference->Password = std::move(name.Password);
  return reference;
}

void TABSSQLSelect::GiveSelectList(TABSExpression* condition) const {
  if (AllColumns || !condition) return;
  std::vector<TABSExprSelectItem> items;
  for (const auto& entry : SelectList) {
    if (entry.Pseudonym.empty()) continue;
    items.push_back({entry.Pseudonym, entry.TableName, entry.FieldName, entry.IsExpression});
  }
  condition->ResolveSelectAliases(items);
}

// ---------------------------------------------------------------------------
// SELECT statement

void TABSSQLUnion::Parse() {
  Root = ParseQueryExpression();
  if (IsReserved(rwORDER)) {
    GetNextToken();
    Expect(rwBY, 30222);
    ParseOrderBy();
  }
  if (Root->Operation != soLeaf && OrderBy.empty() && Root->Right->Operation == soLeaf &&
      !Root->Right->Select->OrderBy.empty())
    OrderBy = std::move(Root->Right->Select->OrderBy);
  if (TABSSQLSelect* single = SingleSelect()) {
    if (single->HasInto) {
      HasInto = true;
      IntoTableName = single->IntoTableName;
      IntoDatabaseName = single->IntoDatabaseName;
      IntoInMemory = single->IntoInMemory;
      IntoImmediate = single->IntoImmediate;
    }
  } else {
    std::vector<const TABSQueryExprNode*> pending{Root.get()};
    while (!pending.empty()) {
      const TABSQueryExprNode* node = pending.back();
      pending.pop_back();
      if (node->Operation == soLeaf) {
        if (node->Select->HasInto)
          throw EABSException(20272, "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM "
                                     "(select ... union select ...) instead");
      } else {
        pending.push_back(node->Left.get());
        pending.push_back(node->Right.get());
      }
    }
  }
  if (!nested_ && !AtEnd()) Fail(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
}

TABSSQLSelect* TABSSQLUnion::SingleSelect() const {
  return Root && Root->Operation == soLeaf ? Root->Select.get() : nullptr;
}

std::unique_ptr<TABSQueryExprNode> TABSSQLUnion::ParseQueryExpression() {
  auto node = ParseQueryTerm();
  while (IsReserved(rwUNION) || IsReserved(rwMINUS) || IsReserved(rwEXCEPT)) {
    auto parent = std::make_unique<TABSQueryExprNode>();
    parent->Operation = IsReserved(rwUNION) ? soUnion : soExcept;
    GetNextToken();
    ParseSetOptions(*parent);
    parent->Left = std::move(node);
    parent->Right = ParseQueryTerm();
    node = std::move(parent);
  }
  return node;
}

std::unique_ptr<TABSQueryExprNode> TABSSQLUnion::ParseQueryTerm() {
  auto node = ParseQueryPrimary();
  while (IsReserved(rwINTERSECT)) {
    auto parent = std::make_unique<TABSQueryExprNode>();
    parent->Operation = soIntersect;
    GetNextToken();
    ParseSetOptions(*parent);
    parent->Left = std::move(node);
    parent->Right = ParseQueryPrimary();
    node = std::move(parent);
  }
  return node;
}

std::unique_ptr<TABSQueryExprNode> TABSSQLUnion::ParseQueryPrimary() {
  if (IsKind(tktLeftParenthesis)) {
    NestingGuard nesting(*this);
    GetNextToken();
    auto node = ParseQueryExpression();
    if (!IsKind(tktRightParenthesis)) FailToken(30747, ")");
    GetNextToken();
    return node;
  }
  if (AtEnd()) FailEnd(30213);
  if (!IsReserved(rwSELECT)) FailToken(30748, "SELECT");
  auto node = std::make_unique<TABSQueryExprNode>();
  node->Select = std::make_unique<TABSSQLSelect>(Lexer(), Context());
  node->Select->Parse();
  GetCurrentToken();
  return node;
}

void TABSSQLUnion::ParseSetOptions(TABSQueryExprNode& node) {
  node.All = Accept(rwALL);
  if (!Accept(rwCORRESPONDING)) return;
  node.Corresponding = true;
  if (!Accept(rwBY)) return;
  if (!IsKind(tktLeftParenthesis)) Fail(30164, "Field list expected, but '%s' found at line %d, column %d");
  for (;;) {
    GetNextToken();
    if (!IsNameToken(true, true, false)) Fail(30163, kFieldNameExpected);
    node.CorrespondingBy.push_back(Token.Text);
    GetNextToken();
    if (IsKind(tktRightParenthesis)) break;
    if (!IsKind(tktComma)) Fail(30749, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
  }
  GetNextToken();
}

// ---------------------------------------------------------------------------
// INSERT

void TABSSQLInsert::Parse() {
  Expect(rwINSERT, 30750);
  if (!IsReserved(rwINTO)) FailToken(30193, "INTO");
  GetNextToken();
  if (AtEnd()) FailEnd(30223);
  Table = ParseTableName(false);
  const TToken* next = Lexer().PeekToken(1);
  if (IsKind(tktLeftParenthesis) && !(next && TABSLexer::IsReservedWord(*next, rwSELECT))) {
    for (;;) {
      GetNextToken();
      if (!IsNameToken(true, true, false)) Fail(30187, kFieldNameExpected);
      Columns.push_back(Token.Text);
      GetNextToken();
      if (IsKind(tktRightParenthesis)) break;
      if (!IsKind(tktComma)) Fail(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
    GetNextToken();
  }
  if (Accept(rwVALUES)) {
    for (;;) {
      if (!IsKind(tktLeftParenthesis)) Fail(30273, "'(' symbol expected, but '%s' found at line %d, column %d");
      std::vector<std::unique_ptr<TABSExpression>> row;
      for (;;) {
        GetNextToken();
        auto value = ParseValue();
        if (!value->Root()) Fail(30357, "Error parsing parameter '%s' at line %d, column %d");
        row.push_back(std::move(value));
        if (IsKind(tktRightParenthesis)) break;
        if (!IsKind(tktComma)) Fail(30229, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
      }
      if (Rows.empty() && !Columns.empty() && Columns.size() != row.size())
        throw EABSException::CreateFmt(
            20259, "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d",
            {static_cast<int>(Columns.size()), static_cast<int>(row.size()), Token.LineNum, Token.ColumnNum});
      Rows.push_back(std::move(row));
      GetNextToken();
      if (!IsKind(tktComma)) break;
      GetNextToken();
    }
  } else if (IsKind(tktLeftParenthesis)) {
    GetNextToken();
    Select = std::make_unique<TABSSQLSelect>(Lexer(), Context());
    Select->Parse();
    GetCurrentToken();
    if (!IsKind(tktRightParenthesis))
      throw EABSException::CreateFmt(20256, "Missing symbol ')' at line %d, column %d", {Token.LineNum, Token.ColumnNum});
    GetNextToken();
  } else if (IsReserved(rwSELECT)) {
    Select = std::make_unique<TABSSQLSelect>(Lexer(), Context());
    Select->Parse();
    GetCurrentToken();
  } else {
    FailToken(30494, "VALUES");
  }
  if (!AtEnd()) Fail(30751, "End of SQL command expected, but '%s' found at line %d, column %d");
}

// ---------------------------------------------------------------------------
// UPDATE

TABSSQLUpdate::~TABSSQLUpdate() {
  // The rows' statement reads its own lexer: free it first.
  Select.reset();
}

void TABSSQLUpdate::Parse() {
  const TToken keyword = Token;
  Expect(rwUPDATE, 30752);
  if (AtEnd()) FailEnd(30753);
  int32_t tableStart = Lexer().GetTokenIndex();
  Table = ParseTableName();
  int32_t tableEnd = Lexer().GetTokenIndex();
  if (!IsReserved(rwSET)) FailToken(30194, "SET");
  GetNextToken();
  auto parseColumn = [&](int32_t code) {
    if (!IsNameToken(true, true, false)) Fail(code, kFieldNameExpected);
    std::string column = Token.Text;
    const TToken* dot = Lexer().PeekToken(1);
    if (dot && dot->TokenType == tktDot && AnsiSameText(column, Table.TableName)) {
      GetNextToken();
      GetNextToken();
      if (!IsNameToken(true, true, false)) Fail(30754, kFieldNameExpected);
      column = Token.Text;
    }
    GetNextToken();
    return column;
  };
  if (IsKind(tktLeftParenthesis)) {
    RowForm = true;
    for (;;) {
      GetNextToken();
      Columns.push_back(parseColumn(30227));
      if (IsKind(tktRightParenthesis)) break;
      if (!IsKind(tktComma)) Fail(30755, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
    GetNextToken();
    if (!IsSymbol("=")) FailToken(30206, "=");
    GetNextToken();
    const TToken* next = Lexer().PeekToken(1);
    if (IsKind(tktLeftParenthesis) && next && TABSLexer::IsReservedWord(*next, rwSELECT)) {
      auto row = ParseValue();
      if (!row->Root()) Fail(30756, "Expression expected, but '%s' found at line %d, column %d");
      if (auto* subquery = row->Root()->AsSubquery()) subquery->SingleField = false;
      Values.push_back(std::move(row));
    } else {
      if (!IsKind(tktLeftParenthesis)) Fail(30757, "'(' symbol expected, but '%s' found at line %d, column %d");
      for (;;) {
        GetNextToken();
        auto value = ParseValue();
        if (!value->Root()) Fail(30758, "Expression expected, but '%s' found at line %d, column %d");
        Values.push_back(std::move(value));
        if (IsKind(tktRightParenthesis)) break;
        if (!IsKind(tktComma)) Fail(30759, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
      }
      GetNextToken();
      if (Values.size() != Columns.size())
        throw EABSException::CreateFmt(
            30760, "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d",
            {static_cast<int>(Columns.size()), static_cast<int>(Values.size()), Token.LineNum, Token.ColumnNum});
    }
  } else {
    for (;;) {
      Columns.push_back(parseColumn(30761));
      if (!IsSymbol("=")) FailToken(30762, "=");
      GetNextToken();
      auto value = ParseValue();
      if (!value->Root()) Fail(30763, "Expression expected, but '%s' found at line %d, column %d");
      Values.push_back(std::move(value));
      if (!IsKind(tktComma)) break;
      GetNextToken();
    }
  }
  int32_t whereStart = Lexer().GetTokenIndex();
  if (!AtEnd() && !IsReserved(rwWHERE)) FailToken(30220, ",");

  // SELECT * FROM <the table as written> <the WHERE clause>, in a lexer of its own.
  selectLexer_ = std::make_unique<TABSLexer>(std::string(), true, nullptr);
  selectLexer_->AddCommand();
  auto add = [&](TTokenType type, int16_t word, std::string text) {
    TToken t = keyword;
    t.TokenType = type;
    t.ReservedWordIndex = word;
    t.Text = std::move(text);
    t.ParamValue = nullptr;
    selectLexer_->AddToken(t);
  };
  add(tktReservedWord, rwSELECT, "SELECT");
  add(tktString, kReservedWordCount, "*");
  add(tktReservedWord, rwFROM, "FROM");
  const TSQLCommand& own = Lexer().Command(Lexer().CurrentCommandIndex());
  for (int32_t i = tableStart; i < tableEnd; ++i) selectLexer_->AddToken(own.Tokens[static_cast<size_t>(i)]);
  for (int32_t i = whereStart; i < own.TokenCount; ++i) selectLexer_->AddToken(own.Tokens[static_cast<size_t>(i)]);
  selectLexer_->SetTokenIndex(0);
  Select = std::make_unique<TABSSQLSelect>(*selectLexer_, Context());
  Select->Parse();
  // The WHERE clause is parsed again over the copy: the statement ends where it does.
  if (const TToken* left = selectLexer_->PeekToken(0))
    throw EABSException::CreateFmt(30764, "End of SQL command expected, but '%s' found at line %d, column %d",
                                   {left->Text, left->LineNum, left->ColumnNum});
}

// ---------------------------------------------------------------------------
// DELETE

void TABSSQLDelete::Parse() {
  if (!IsReserved(rwDELETE)) FailToken(30765, "DELETE");
  TSQLCommand& own = Lexer().Command(Lexer().CurrentCommandIndex());
  auto at = own.Tokens.begin() + Lexer().GetTokenIndex();
  TToken select = *at;
  select.ReservedWordIndex = rwSELECT;
  select.Text = "SELECT";
  TToken star = select;
  star.TokenType = tktString;
  star.ReservedWordIndex = kReservedWordCount;
  star.Text = "*";
  *at = select;
  own.Tokens.insert(at + 1, star);
  own.TokenCount = static_cast<int32_t>(own.Tokens.size());
  GetCurrentToken();
  Select = std::make_unique<TABSSQLSelect>(Lexer(), Context());
  Select->Parse();
  GetCurrentToken();
  if (!AtEnd()) Fail(30766, "End of SQL command expected, but '%s' found at line %d, column %d");
}

}  // namespace tarvelon
