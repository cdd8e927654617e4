// Parse routines of the built-in functions. Each is called with the parser at
// the function's name; it reads the whole call and builds its node, and every
// missing piece raises its own error naming the expected token (or the
// function) and the line and column where it was looked for.
#include "values/ABSFunctions.h"

#include <mutex>

#include "support/ABSException.h"
#include "values/ABSRound.h"

namespace tarvelon {

namespace {

using NodePtr = std::unique_ptr<TABSExprNode>;
using Parser = TABSExprParser;

int16_t Word(std::string_view text) { return FindReservedWord(text); }

[[noreturn]] void ArgumentExpected(Parser& p, int32_t code, std::string_view function) {
  int32_t line, column;
  p.TokenPosition(line, column);
  throw EABSException::CreateFmt(code, "Argument expected for function '%s' at line %d, column %d",
                                 {function, line, column});
}

[[noreturn]] void StringExpected(Parser& p, int32_t code, std::string_view function) {
  int32_t line, column;
  p.TokenPosition(line, column);
  throw EABSException::CreateFmt(code, "String argument expected for function '%s', but '%s' found at line %d, column %d",
                                 {function, p.TokenText(), line, column});
}

// A message of the form "<format>, but '%s' found at line %d, column %d".
[[noreturn]] void FoundError(Parser& p, int32_t code, std::string_view format) {
  int32_t line, column;
  p.TokenPosition(line, column);
  throw EABSException::CreateFmt(code, format, {p.TokenText(), line, column});
}

void Open(Parser& p, int32_t code) {
  if (!p.AcceptKind(tktLeftParenthesis)) p.Expected(code, "(");
}

void Close(Parser& p, int32_t code) {
  if (!p.AcceptKind(tktRightParenthesis)) p.Expected(code, ")");
}

NodePtr Value(Parser& p, int32_t code, std::string_view function) {
  NodePtr node = p.ParseValueExpression();
  if (!node) ArgumentExpected(p, code, function);
  return node;
}

// A quoted date format constant.
std::shared_ptr<const TDateFormater> FormatConstant(Parser& p, int32_t code) {
  const TToken* t = p.Current();
  if (!t || t->TokenType != tktQuotedString)
    FoundError(p, code, "Const DateFormat string expected, but '%s' found at line %d, column %d");
  auto formater = std::make_shared<const TDateFormater>(t->Text);
  p.Advance();
  return formater;
}

template <class Node>
std::unique_ptr<Node> Make(uint8_t op) {
  return std::make_unique<Node>(op);
}

// --- text functions

TABSFunctionFactory CaseOrTrim(uint8_t op, const char* name) {
  return [op, name](Parser& p) -> NodePtr {
    p.Advance();
    Open(p, 30090);
    NodePtr arg = p.ParseValueExpression();
    if (!arg) StringExpected(p, 30092, name);
    Close(p, 30091);
    auto node = Make<TABSExprNodeTextFunction>(op);
    node->AddChild(std::move(arg));
    return node;
  };
}

NodePtr ParseLength(Parser& p) {
  p.Advance();
  Open(p, 30083);
  NodePtr arg = Value(p, 30085, "LENGTH");
  Close(p, 30084);
  auto node = Make<TABSExprNodeTextFunction>(opLENGTH);
  node->AddChild(std::move(arg));
  return node;
}

NodePtr ParsePos(Parser& p) {
  p.Advance();
  Open(p, 30078);
  NodePtr sub = Value(p, 30079, "POS");
  if (!p.AcceptKind(tktComma) && !p.Accept(rwIN)) p.Expected(30080, ",' or 'IN");
  NodePtr s = Value(p, 30081, "POS");
  Close(p, 30082);
  auto node = Make<TABSExprNodeTextFunction>(opPOS);
  node->AddChild(std::move(sub));
  node->AddChild(std::move(s));
  return node;
}

NodePtr ParseSubstring(Parser& p) {
  static const int16_t rwFOR = Word("FOR");
  p.Advance();
  Open(p, 30098);
  NodePtr s = Value(p, 30099, "SUBSTRING");
  if (!p.AcceptKind(tktComma) && !p.Accept(rwFROM)) p.Expected(30100, ",' or 'from");
  NodePtr start = Value(p, 30101, "SUBSTRING");
  auto node = Make<TABSExprNodeTextFunction>(opSUBSTRING);
  node->AddChild(std::move(s));
  node->AddChild(std::move(start));
  if (p.AcceptKind(tktComma) || p.Accept(rwFOR)) {
    node->AddChild(Value(p, 10364, "SUBSTRING"));
    Close(p, 30104);
  } else if (!p.AcceptKind(tktRightParenthesis)) {
    p.Expected(30103, ")' or ',' or 'FOR");
  }
  return node;
}

// --- date and time functions

TABSFunctionFactory Clock(uint8_t op) {
  return [op](Parser& p) -> NodePtr {
    p.Advance();
    return Make<TABSExprNodeDateFunction>(op);
  };
}

NodePtr ParseToString(Parser& p) {
  p.Advance();
  Open(p, 30093);
  NodePtr value = Value(p, 30094, "TOSTRING");
  if (!p.AcceptKind(tktComma) && !p.Accept(rwFROM)) p.Expected(30095, ",");
  auto node = Make<TABSExprNodeDateFunction>(opTOSTRING);
  node->Formater = FormatConstant(p, 30096);
  Close(p, 30097);
  node->AddChild(std::move(value));
  return node;
}

NodePtr ParseToDate(Parser& p) {
  p.Advance();
  Open(p, 30105);
  NodePtr text = Value(p, 30107, "ToDate");
  if (!p.AcceptKind(tktComma)) p.Expected(30108, ",");
  auto node = Make<TABSExprNodeDateFunction>(opTODATE);
  node->Formater = FormatConstant(p, 30109);
  Close(p, 30106);
  node->AddChild(std::move(text));
  return node;
}

NodePtr ParseExtract(Parser& p) {
  static const char* const kParts[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
  static constexpr std::string_view kExpected = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
  p.Advance();
  Open(p, 20277);
  if (!p.IsKind(tktReservedWord)) p.Expected(20278, kExpected);
  int part = -1;
  for (int i = 0; i < 6; ++i)
    if (p.IsReserved(Word(kParts[i]))) part = i;
  if (part < 0) p.Expected(20279, kExpected);
  p.Advance();
  if (!p.Accept(rwFROM)) p.Expected(20280, "FROM");
  NodePtr value = Value(p, 20281, "EXTRACT (... FROM ...)");
  Close(p, 20282);
  auto node = Make<TABSExprNodeDateFunction>(opEXTRACT);
  node->Part = static_cast<uint8_t>(part);
  node->AddChild(std::move(value));
  return node;
}

// --- numeric functions

TABSFunctionFactory OneArgument(uint8_t op, const char* name) {
  return [op, name](Parser& p) -> NodePtr {
    p.Advance();
    Open(p, 20261);
    NodePtr arg = Value(p, 20262, name);
    Close(p, 20263);
    auto node = Make<TABSExprNodeNumericFunction>(op);
    node->AddChild(std::move(arg));
    return node;
  };
}

NodePtr ParsePower(Parser& p) {
  p.Advance();
  Open(p, 20264);
  NodePtr base = Value(p, 20265, "POWER");
  if (!p.AcceptKind(tktComma)) {
    int32_t line, column;
    p.TokenPosition(line, column);
    throw EABSException::CreateFmt(20267, "comma (\",\") expected but not found at line %d, column %d",
                                   {line, column});
  }
  NodePtr exponent = Value(p, 20268, "POWER");
  Close(p, 20266);
  auto node = Make<TABSExprNodeNumericFunction>(opPOWER);
  node->AddChild(std::move(base));
  node->AddChild(std::move(exponent));
  return node;
}

NodePtr ParseRound(Parser& p) {
  static const int16_t first = Word("HALFEVEN");
  p.Advance();
  Open(p, 30502);
  auto node = Make<TABSExprNodeNumericFunction>(opROUND);
  node->AddChild(Value(p, 30503, "ROUND"));
  if (p.AcceptKind(tktComma)) {
    node->AddChild(Value(p, 30504, "ROUND"));
    if (p.AcceptKind(tktComma)) {
      const TToken* t = p.Current();
      if (!t || t->TokenType != tktReservedWord) ArgumentExpected(p, 30505, "ROUND");
      // Only the nine rounding words select a method: any other reserved
      // word is refused rather than read as one by its number.
      int method = t->ReservedWordIndex - first;
      if (method < 0 || method > rmRndUp - rmHalfEven)
        FoundError(p, 10350, "Rounding method expected for function 'ROUND', but '%s' found at line %d, column %d");
      node->RoundMethod = static_cast<uint8_t>(rmHalfEven + method);
      p.Advance();
    }
  }
  Close(p, 30506);
  return node;
}

// --- CAST, CASE, COALESCE

NodePtr ParseCast(Parser& p) {
  p.Advance();
  Open(p, 10356);
  NodePtr value = Value(p, 10357, "CAST");
  if (!p.AcceptKind(tktComma) && !p.Accept(rwAS)) p.Expected(10358, "AS");
  const TToken* t = p.Current();
  TABSAdvancedFieldType type = aftUnknown;
  if (t && (t->TokenType == tktString || t->TokenType == tktReservedWord)) type = FieldTypeByName(t->Text);
  if (!IsCastableFieldType(type))
    throw EABSException::CreateFmt(30077, "Cannot convert an expression to specified type: '%s'",
                                   {FieldTypeName(type)});
  p.Advance();
  auto node = std::make_unique<TABSExprNodeCast>(type);
  node->AddChild(std::move(value));
  if (p.AcceptKind(tktLeftParenthesis)) {
    node->AddChild(Value(p, 10359, "CAST"));
    Close(p, 30465);
  }
  Close(p, 30076);
  return node;
}

NodePtr ParseCoalesce(Parser& p) {
  p.Advance();
  Open(p, 20275);
  auto node = std::make_unique<TABSExprNodeCase>(TABSExprNodeCase::ckCoalesce);
  NodePtr first = p.ParseValueExpression();
  if (!first) {
    int32_t line, column;
    p.TokenPosition(line, column);
    throw EABSException::CreateFmt(20276, "COALESCE arguments are missing at line %d, column %d", {line, column});
  }
  node->AddChild(std::move(first));
  while (p.AcceptKind(tktComma)) node->AddChild(Value(p, 10355, "COALESCE"));
  Close(p, 10354);
  return node;
}

// The error codes and texts of one form of CASE; each form raises its own.
struct TCaseForm {
  bool searched;  // WHEN takes a search condition (else a value to match)
  int32_t whenExpected, whenMissing;
  const char* whenMissingText;
  int32_t thenExpected, resultMissing;
  const char* resultMissingText;
  int32_t elseMissing, endExpected;
};

constexpr TCaseForm kSearchedCase{
    true,  30473, 30474, "Search Condition for CASE function expected, but '%s' found at line %d, column %d",
    30475, 30476, "When Expression for CASE function expected, but '%s' found at line %d, column %d",
    30477, 30478};
constexpr TCaseForm kSimpleCase{
    false, 30468, 30469, "When Expression for CASE function expected, but '%s' found at line %d, column %d",
    30470, 10353, "Result Expression for CASE function expected, but '%s' found at line %d, column %d",
    30471, 30472};

// From the first WHEN to END: pairs of test and result, then the ELSE result
// when there is one, as children of node.
void ReadCaseBranches(Parser& p, TABSExprNodeCase& node, const TCaseForm& form) {
  if (!p.Accept(rwWHEN)) p.Expected(form.whenExpected, "WHEN");
  do {
    NodePtr test = form.searched ? p.ParseSearchCondition() : p.ParseValueExpression();
    if (!test) FoundError(p, form.whenMissing, form.whenMissingText);
    if (!p.Accept(rwTHEN)) p.Expected(form.thenExpected, "THEN");
    NodePtr result = p.ParseValueExpression();
    if (!result) FoundError(p, form.resultMissing, form.resultMissingText);
    node.AddChild(std::move(test));
    node.AddChild(std::move(result));
  } while (p.Accept(rwWHEN));
  if (p.Accept(rwELSE)) {
    NodePtr result = p.ParseValueExpression();
    if (!result)
      FoundError(p, form.elseMissing,
                 "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d");
    node.AddChild(std::move(result));
    node.HasElse = true;
  }
  if (!p.Accept(rwEND)) p.Expected(form.endExpected, "END");
}

NodePtr ParseCase(Parser& p) {
  p.Advance();
  if (p.IsReserved(rwWHEN)) {
    auto node = std::make_unique<TABSExprNodeCase>(TABSExprNodeCase::ckSearched);
    ReadCaseBranches(p, *node, kSearchedCase);
    return node;
  }
  auto node = std::make_unique<TABSExprNodeCase>(TABSExprNodeCase::ckSimple);
  NodePtr input = p.ParseValueExpression();
  if (!input)
    FoundError(p, 30467, "Input expression for CASE function expected, but '%s' found at line %d, column %d");
  node->AddChild(std::move(input));
  ReadCaseBranches(p, *node, kSimpleCase);
  return node;
}

// --- aggregates

TABSFunctionFactory Aggregate(uint8_t op, const char* name) {
  return [op, name](Parser& p) -> NodePtr {
    p.Advance();
    Open(p, 30074);
    if (op == opCOUNT && p.AcceptText("*")) {
      Close(p, 30073);
      return std::make_unique<TABSExprNodeAggregated>(opCOUNTALL);
    }
    bool distinct = p.Accept(rwDISTINCT);
    NodePtr arg = Value(p, 30102, name);
    Close(p, 30075);
    auto node = std::make_unique<TABSExprNodeAggregated>(op, distinct);
    node->AddChild(std::move(arg));
    return node;
  };
}

// --- system functions

// A table or field name: a word, a bracketed or a quoted name.
bool TakeName(Parser& p, std::string& name) {
  const TToken* t = p.Current();
  if (!t || (t->TokenType != tktString && t->TokenType != tktBracketedString &&
             t->TokenType != tktQuotedString && t->TokenType != tktReservedWord))
    return false;
  if (t->TokenType == tktString && (t->Text.empty() || t->Text == ")" || t->Text == ",")) return false;
  name = t->Text;
  p.Advance();
  return true;
}

NodePtr ParseLastAutoInc(Parser& p) {
  static const int16_t rwMEMORY = Word("MEMORY");
  p.Advance();
  Open(p, 30086);
  std::string table, field;
  if (!TakeName(p, table))
    FoundError(p, 10360, "Table name expected for function 'LASTAUTOINC', but '%s' found at line %d, column %d");
  bool memory = p.Accept(rwMEMORY);
  if (!p.AcceptKind(tktComma)) p.Expected(30334, ",");
  if (!TakeName(p, field))
    FoundError(p, 10361, "Field name expected for function 'LASTAUTOINC', but '%s' found at line %d, column %d");
  Close(p, 30089);
  TABSExpression& owner = p.Owner();
  std::string database = owner.Query ? owner.Query->DatabaseName() : owner.DatabaseName;
  std::string session = owner.Query ? owner.Query->SessionName() : owner.SessionName;
  TABSAutoIncTableOpener* opener = AutoIncTableOpener();
  if (!opener) throw EABSException::CreateFmt(10362, "Table '%s' cannot be opened", {table});
  std::shared_ptr<TABSAutoIncTable> opened = opener->Open(database, session, table, memory || owner.InMemory);
  if (!opened) throw EABSException::CreateFmt(10365, "Table '%s' cannot be opened", {table});
  auto node = std::make_unique<TABSExprNodeSystem>(opLASTAUTOINC);
  if (!opened->FindField(field, node->FieldType))
    throw EABSException::CreateFmt(30337, "Field '%s' not found", {field});
  node->Table = std::move(opened);
  node->FieldName = field;
  return node;
}

NodePtr ParseRowNum(Parser& p) {
  p.Advance();
  return std::make_unique<TABSExprNodeSystem>(opROWNUM);
}

NodePtr ParseMimeToBin(Parser& p) {
  p.Advance();
  Open(p, 30479);
  const TToken* t = p.Current();
  if (!t || t->TokenType != tktQuotedString) StringExpected(p, 30480, "MimeToBin()");
  std::string bytes = DecodeMimeBase64(t->Text);
  p.Advance();
  Close(p, 30481);
  auto node = std::make_unique<TABSExprNodeBlob>();
  node->Value = TABSVariant(bftBlob);
  if (!bytes.empty()) node->Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), true, bftBlob);
  return node;
}

void RegisterAll() {
  using P = TABSFunctionPlace;
  static const struct {
    const char* name;
    uint8_t op;
  } kOneArgument[] = {{"ABS", opABS},     {"ACOS", opACOS}, {"ASIN", opASIN},   {"ATAN", opATAN},
                      {"CEIL", opCEIL},   {"COS", opCOS},   {"EXP", opEXP},     {"FLOOR", opFLOOR},
                      {"LOG", opLOG},     {"RAND", opRAND}, {"SIGN", opSIGN},   {"SIN", opSIN},
                      {"SQR", opSQR},     {"SQRT", opSQRT}};
  for (const auto& f : kOneArgument) RegisterExprFunction(P::Factor, f.name, OneArgument(f.op, f.name));
  RegisterExprFunction(P::Factor, "POWER", ParsePower);
  RegisterExprFunction(P::Factor, "ROUND", ParseRound);
  RegisterExprFunction(P::Factor, "POS", ParsePos);
  RegisterExprFunction(P::Factor, "POSITION", ParsePos);
  RegisterExprFunction(P::Factor, "EXTRACT", ParseExtract);
  RegisterExprFunction(P::Factor, "LENGTH", ParseLength);
  RegisterExprFunction(P::Factor, "LASTAUTOINC", ParseLastAutoInc);
  RegisterExprFunction(P::Factor, "ROWNUM", ParseRowNum);

  RegisterExprFunction(P::Text, "UPPER", CaseOrTrim(opUPPER, "UPPER"));
  RegisterExprFunction(P::Text, "LOWER", CaseOrTrim(opLOWER, "LOWER"));
  RegisterExprFunction(P::Text, "TRIM", CaseOrTrim(opTRIM, "TRIM"));
  RegisterExprFunction(P::Text, "LTRIM", CaseOrTrim(opLTRIM, "LTRIM"));
  RegisterExprFunction(P::Text, "RTRIM", CaseOrTrim(opRTRIM, "RTRIM"));
  RegisterExprFunction(P::Text, "SUBSTRING", ParseSubstring);
  RegisterExprFunction(P::Text, "TOSTRING", ParseToString);

  RegisterExprFunction(P::Date, "CURRENT_TIMESTAMP", Clock(opNOW));
  RegisterExprFunction(P::Date, "SYSDATE", Clock(opNOW));
  RegisterExprFunction(P::Date, "NOW", Clock(opNOW));
  RegisterExprFunction(P::Date, "CURRENT_DATE", Clock(opCURRENTDATE));
  RegisterExprFunction(P::Date, "CURRENT_TIME", Clock(opCURRENTTIME));
  RegisterExprFunction(P::Date, "TODATE", ParseToDate);

  RegisterExprFunction(P::Primary, "COUNT", Aggregate(opCOUNT, "COUNT"));
  RegisterExprFunction(P::Primary, "SUM", Aggregate(opSUM, "SUM"));
  RegisterExprFunction(P::Primary, "AVG", Aggregate(opAVG, "AVG"));
  RegisterExprFunction(P::Primary, "MIN", Aggregate(opMIN, "MIN"));
  RegisterExprFunction(P::Primary, "MAX", Aggregate(opMAX, "MAX"));
  RegisterExprFunction(P::Primary, "COALESCE", ParseCoalesce);
  RegisterExprFunction(P::Primary, "CASE", ParseCase);
  RegisterExprFunction(P::Primary, "CAST", ParseCast);

  RegisterExprFunction(P::Blob, "MIMETOBIN", ParseMimeToBin);
}

}  // namespace

void RegisterBuiltinFunctions() {
  static std::once_flag once;
  std::call_once(once, RegisterAll);
}

}  // namespace tarvelon
