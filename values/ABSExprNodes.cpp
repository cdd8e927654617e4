/*
 * Evaluates SQL expressions held as a tree of nodes, and matches comparisons and NULL tests to
 * index ranges and join keys. Fields are bound first, through BindToOperators or BindToCursor,
 * then the tree is prepared, and GetValue on the root then pulls values up from the children, a
 * node leaving its answer in its own Value and returning a reference to it. Truth has three
 * states, a NULL logical cell standing for unknown. For a search, CanUseIndex is asked column by
 * column, AddSearchCondition opens the key with the first column and AddToSearchCondition extends
 * it. Subquery nodes keep their result between calls unless they are correlated.
 */
#include "values/ABSExprNodes.h"

#include <algorithm>

#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSConvert.h"
#include "values/ABSExprNodeFunctions.h"
#include "values/ABSLike.h"

namespace tarvelon {

// Supplies operator text for error messages. Operators without a case here, such as opIN,
// opBETWEEN and opEXISTS, come out as "unknown". The views point at string literals, so a caller
// may keep them.
std::string_view OperatorName(uint8_t op) {
  switch (op) {
    case opEQ: return "=";
    case opNE: return "<>";
    case opGT: return ">";
    case opLT: return "<";
    case opGE: return ">=";
    case opLE: return "<=";
    case opNOT: return "NOT";
    case opAND: return "AND";
    case opOR: return "OR";
    case opLIKE: return "LIKE";
    case opNOTLIKE: return "NOT LIKE";
    case opISNULL: return "IS NULL";
    case opISNOTNULL: return "IS NOT NULL";
    case opADD: return "+";
    case opNEG: return "-";
    case opMUL: return "*";
    case opDIV: return "/";
    case opCONCAT: return "||";
    case opUPPER: return "UPPER";
    case opLOWER: return "LOWER";
    case opTRIM: return "TRIM";
    case opLTRIM: return "LTRIM";
    case opRTRIM: return "RTRIM";
    case opSUM: return "SUM";
    case opAVG: return "AVG";
    case opMIN: return "MIN";
    case opMAX: return "MAX";
    case opCOUNT: return "COUNT";
    case opCOUNTALL: return "COUNT(*)";
    default: return "unknown";
  }
}

// Gives the operator to use once the two operands trade places: 5 < x becomes x > 5. Equality and
// inequality read the same both ways and fall to the default. This is not negation, which
// NegateComparison does: the mirror of < is >, its negation is >=.
uint8_t MirrorOperator(uint8_t op) {
  switch (op) {
    case opLT: return opGT;
    case opGT: return opLT;
    case opLE: return opGE;
    case opGE: return opLE;
    default: return op;
  }
}

namespace {

// The code tells which evaluator met the operator, as each caller passes its own. Being noreturn,
// it can end a switch in a function that returns a value without a return after it.
[[noreturn]] void UnknownOperator(int32_t code, uint8_t op) {
  throw EABSException::CreateFmt(code, "Unknown operator: '%s'", {OperatorName(op)});
}

// Takes 1 for true, 0 for false and a negative number for unknown. The logical value is set first
// so that the cell is of logical type before it turns NULL; in the other order SetLogical would
// replace the NULL with FALSE.
void SetTruth(TABSVariant& cell, int truth) {
  cell.SetLogical(truth > 0);
  if (truth < 0) cell.SetNull();
}

}  // namespace

// ---------------------------------------------------------------------------
// TABSExprNode

TABSExprNode* TABSExprNode::AddChild(std::unique_ptr<TABSExprNode> child) {
  // Height is raised only at the moment of attaching, so a child should have its own children
  // before it is added here; a grandchild added later does not change this node's Height. The
  // returned pointer stays good when Children grows, because the vector moves the owning pointers
  // and not the nodes.
  if (child->Height + 1 > Height) Height = child->Height + 1;
  Children.push_back(std::move(child));
  return Children.back().get();
}

// Covers only the members shared by the node kinds. Children and Height are left out because Clone
// rebuilds both through AddChild. Members added by a derived class must be copied in its own
// CloneSelf, or clones lose them silently.
void TABSExprNode::CopyBaseTo(TABSExprNode& other) const {
  other.Operator = Operator;
  other.Value.Assign(Value, true);
  other.CaseInsensitive = CaseInsensitive;
  other.Partial = Partial;
}

// CloneSelf makes a childless node of the right derived type, and the recursion then attaches a
// deep copy of each child, so the two trees share no nodes.
std::unique_ptr<TABSExprNode> TABSExprNode::Clone() const {
  auto copy = CloneSelf();
  copy->Children.reserve(Children.size());
  for (const auto& child : Children) copy->AddChild(child->Clone());
  return copy;
}

void TABSExprNode::Prepare() {
  for (auto& child : Children) child->Prepare();
}

bool TABSExprNode::HasAggregate() const {
  for (const auto& child : Children)
    if (child->HasAggregate()) return true;
  return false;
}

void TABSExprNode::ResetAggregates() {
  for (auto& child : Children) child->ResetAggregates();
}

// Visits every child without a shortcut, unlike GetValue of AND and OR, which may stop early. A
// node below an already decided AND therefore still gets its call for the record.
void TABSExprNode::Accumulate() {
  for (auto& child : Children) child->Accumulate();
}

void TABSExprNode::BindToOperators(TABSExprFieldSource* first, TABSExprFieldSource* second,
                                   TABSExprFieldSource* cursor) {
  for (auto& child : Children) child->BindToOperators(first, second, cursor);
}

void TABSExprNode::BindToCursor(TABSExprFieldSource* cursor, TABSExprFieldSource* op,
                                TABSExprFieldSource* outerCursor) {
  for (auto& child : Children) child->BindToCursor(cursor, op, outerCursor);
}

void TABSExprNode::SetRecordBuffer(const uint8_t* buffer, int side) {
  for (auto& child : Children) child->SetRecordBuffer(buffer, side);
}

TABSAdvancedFieldType TABSExprNode::GetDataType() {
  throw EABSException(30283, "Cannot determine expression type");
}

int32_t TABSExprNode::GetDataSize() { return 0; }

// Stops at the first child that says no. The answer has a side effect further down: a field found
// in the second source or the cursor marks itself Outer, so after a false answer the fields behind
// the refusing child have not been marked by this call.
bool TABSExprNode::CanEvaluateIn(TABSExprFieldSource* first, TABSExprFieldSource* second, bool flag,
                                 TABSExprFieldSource* cursor) {
  for (auto& child : Children)
    if (!child->CanEvaluateIn(first, second, flag, cursor)) return false;
  return true;
}

void TABSExprNode::ResolveSelectAliases(const std::vector<TABSExprSelectItem>& items) {
  for (auto& child : Children) child->ResolveSelectAliases(items);
}

// A node with no children answers true here, so an expression without fields refers only to any
// list of names, even an empty one.
bool TABSExprNode::RefersOnlyTo(const std::vector<std::string>& upperNames) const {
  for (const auto& child : Children)
    if (!child->RefersOnlyTo(upperNames)) return false;
  return true;
}

// Maps a cell to the three truth states: -1 for NULL, 0 for false, 1 for true. NULL must be tested
// first, since the logical content of a NULL cell says nothing.
int TABSExprNode::TruthOf(TABSVariant& value) {
  if (value.IsNull()) return -1;
  return value.GetLogical() ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Constants

std::unique_ptr<TABSExprNode> TABSExprNodeConst::CloneSelf() const {
  auto copy = std::make_unique<TABSExprNodeConst>();
  CopyBaseTo(*copy);
  // A clone of a linked constant registers itself for the same cell and statement, so Refresh
  // updates the copy along with the original.
  if (Links) Links->Link(*copy, Cell, Statement);
  return copy;
}

// Without this the registry would keep a pointer to a dead node, and the next Refresh would write
// through it.
TABSExprNodeConst::~TABSExprNodeConst() {
  if (Links) Links->Unlink(*this);
}

// Covers the opposite order of destruction: constants that outlive the registry lose their link,
// so their destructors do not call into a registry that is gone.
TABSExprParamLinks::~TABSExprParamLinks() {
  for (TABSExprNodeConst* node : nodes_) node->Links = nullptr;
}

// A node belongs to one registry at a time and is listed there once, which is why an existing link
// is dropped first, even one to this same registry. The cell is kept by address and not owned, so
// it has to stay alive as long as Refresh may read it.
void TABSExprParamLinks::Link(TABSExprNodeConst& node, const TABSVariant* cell, int32_t statement) {
  if (node.Links) node.Links->Unlink(node);
  node.Links = this;
  node.Cell = cell;
  node.Statement = statement;
  nodes_.push_back(&node);
}

void TABSExprParamLinks::Unlink(TABSExprNodeConst& node) {
  // Constants go mostly in the reverse order of their making.
  for (size_t i = nodes_.size(); i-- > 0;)
    if (nodes_[i] == &node) {
      nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  node.Links = nullptr;
}

// Keeps each statement number at most once, so repeated calls do not grow the list.
void TABSExprParamLinks::Fix(int32_t statement) {
  if (!Fixed(statement)) fixed_.push_back(statement);
}

bool TABSExprParamLinks::Fixed(int32_t statement) const {
  return std::find(fixed_.begin(), fixed_.end(), statement) != fixed_.end();
}

// Cells are matched by address, not by content: two parameters holding equal values are still
// different cells.
bool TABSExprParamLinks::Covers(int32_t statement, const TABSVariant* cell) const {
  for (const TABSExprNodeConst* node : nodes_)
    if (node->Statement == statement && node->Cell == cell) return true;
  return false;
}

// Works in two passes so that it changes all constants of the statement or none. The first pass
// refuses if any cell differs from its constant in base type or in being NULL. With two
// parameters, 7 changing to 8 and 'a' changing to NULL, the second one fails the test and the
// first constant still holds 7. A statement with no linked constants gives true.
bool TABSExprParamLinks::Refresh(int32_t statement) {
  for (TABSExprNodeConst* node : nodes_) {
    if (node->Statement != statement) continue;
    if (node->Value.BaseType() != node->Cell->BaseType() || node->Value.IsNull() != node->Cell->IsNull())
      return false;
  }
  for (TABSExprNodeConst* node : nodes_)
    if (node->Statement == statement) node->Value.Assign(*node->Cell, true);
  return true;
}

TABSAdvancedFieldType TABSExprNodeConst::GetDataType() {
  TABSAdvancedFieldType type = FieldTypeOfBase(Value.BaseType());
  if (type == aftUnknown) throw EABSException(30283, "Cannot determine expression type");
  return type;
}

// Size in bytes, not characters: a wide text of 5 characters gives 10, a narrow one gives 5. A
// negative TextLength, meaning there is no text length to report, gives 0.
int32_t TABSExprNodeConst::GetDataSize() {
  int32_t length = Value.TextLength();
  if (length < 0) return 0;
  return IsWideBaseType(Value.BaseType()) ? length * 2 : length;
}

// ---------------------------------------------------------------------------
// Fields

std::unique_ptr<TABSExprNode> TABSExprNodeField::CloneSelf() const {
  // The binding is copied as well, so a clone of a bound field can be read at once from the same
  // source and buffer. Those pointers are borrowed by both nodes; binding or SetRecordBuffer on
  // one leaves the other as it was.
  auto copy = std::make_unique<TABSExprNodeField>(TableName, FieldName);
  CopyBaseTo(*copy);
  copy->Cursor = Cursor;
  copy->RelOperator = RelOperator;
  copy->RecordBuffer = RecordBuffer;
  copy->ResolvedName = ResolvedName;
  copy->Layout = Layout;
  copy->Outer = Outer;
  return copy;
}

std::string TABSExprNodeField::FullName() const {
  return TableName.empty() ? FieldName : TableName + "." + FieldName;
}

// Stores where the column lies in a record. The caller must set Cursor and RelOperator itself,
// since Bind knows only the layout. ResolvedName keeps the name the source reported, which may
// differ from FieldName and lets a later BindToCursor find the column again.
void TABSExprNodeField::Bind(const TABSExprFieldLayout& layout, bool outer) {
  Layout = layout;
  Outer = outer;
  if (Layout.FieldName.empty()) Layout.FieldName = FieldName;
  ResolvedName = Layout.FieldName;
  Value = TABSVariant(Layout.BaseType);  // a NULL read keeps the column's type
}

// Picks the record in a fixed order: an explicitly set RecordBuffer first, then the cursor's
// current record, the latter only when no operator is bound. With an operator and no buffer, the
// operator itself is asked to deliver the field, being passed a null record. If none of these
// gives a value, the read throws instead of returning NULL.
TABSVariant& TABSExprNodeField::GetValue() {
  const uint8_t* record = RecordBuffer;
  TABSExprFieldSource* source = RelOperator ? RelOperator : Cursor;
  if (!record && Cursor && !RelOperator) record = Cursor->CurrentRecord();
  if (!record || !IsBound()) {
    if (RelOperator && IsBound() && RelOperator->ReadField(Layout, nullptr, Value)) return Value;
    // A field that was never resolved has no place in any record.
    throw EABSException(30196, "Dataset and AO not assigned");
  }
  // A set bit in the null mask means the column is NULL. It is tested before the data is touched,
  // because the bytes at Offset then carry no value.
  if (record[Layout.NullByte] & Layout.NullMask) {
    Value.SetNull();
    return Value;
  }
  // A blob is not taken from the record bytes directly; the source has to read it. When there is
  // no source or the read fails, the field counts as NULL.
  if (IsBlobBaseType(Layout.BaseType)) {
    if (!source || !source->ReadField(Layout, record, Value)) Value.SetNull();
    return Value;
  }
  Value.SetData(record + Layout.Offset, Layout.DataSize, false, Layout.BaseType);
  return Value;
}

// Searches the first operator, then the second, then the cursor, and the first hit wins. The
// cursor is tried only for a field already marked Outer, which CanEvaluateIn does, so that
// question normally comes before this call. Outer is never cleared here: a field once marked stays
// so even when an operator supplies it.
void TABSExprNodeField::BindToOperators(TABSExprFieldSource* first, TABSExprFieldSource* second,
                                        TABSExprFieldSource* cursor) {
  TABSExprFieldLayout layout;
  TABSExprFieldSource* found = nullptr;
  bool outer = false;
  if (first && first->FindField(TableName, FieldName, layout)) {
    found = first;
  } else if (second && second->FindField(TableName, FieldName, layout)) {
    found = second;
  } else if (Outer && cursor && cursor->FindField(TableName, FieldName, layout)) {
    found = cursor;
    outer = true;
  }
  if (!found) throw EABSException::CreateFmt(30197, "Field '%s' not found", {FullName()});
  Bind(layout, outer || Outer);
  RelOperator = found == cursor ? nullptr : found;
  Cursor = found == cursor ? cursor : nullptr;
  // A buffer set earlier was laid out for the former source, and the new offsets must not be
  // applied to it.
  RecordBuffer = nullptr;
}

// An Outer field is looked up in the outer cursor and then in the operator, and never in the plain
// cursor; any other field is looked up only in the plain cursor. Exactly one of Cursor and
// RelOperator is set on success, which GetValue relies on to choose its source.
void TABSExprNodeField::BindToCursor(TABSExprFieldSource* cursor, TABSExprFieldSource* op,
                                     TABSExprFieldSource* outerCursor) {
  TABSExprFieldLayout layout;
  if (Outer) {
    if (outerCursor && outerCursor->FindField(TableName, FieldName, layout)) {
      Bind(layout, true);
      Cursor = outerCursor;
      RelOperator = nullptr;
      return;
    }
    if (op && op->FindField(TableName, FieldName, layout)) {
      Bind(layout, true);
      RelOperator = op;
      Cursor = nullptr;
      return;
    }
    throw EABSException::CreateFmt(30115, "Field '%s' not found", {FullName()});
  }
  if (!cursor) throw EABSException(30202, "Value is Null");
  // By its own name, else by the name it was resolved to when bound before.
  if (!cursor->FindField(TableName, FieldName, layout) &&
      (ResolvedName.empty() || ResolvedName == FieldName || !cursor->FindField(TableName, ResolvedName, layout)))
    throw EABSException::CreateFmt(30115, "Field '%s' not found", {FullName()});
  Bind(layout, false);
  Cursor = cursor;
  RelOperator = nullptr;
}

// Side 0 is the buffer for ordinary fields, any other side the one for Outer fields. Both calls
// may go through the whole tree, and each field picks up only its own.
void TABSExprNodeField::SetRecordBuffer(const uint8_t* buffer, int side) {
  if ((side != 0) == Outer) RecordBuffer = buffer;
}

TABSAdvancedFieldType TABSExprNodeField::GetDataType() {
  if (!IsBound()) throw EABSException(30284, "Cannot determine expression type");
  return Layout.FieldType;
}

// Only text and byte columns report a size; for the rest 0 means that the type alone settles it.
int32_t TABSExprNodeField::GetDataSize() {
  return IsTextFieldType(Layout.FieldType) || IsBytesFieldType(Layout.FieldType) ? Layout.FieldSize : 0;
}

// More than a question: a field missing from the first source but found in the second or in the
// cursor is marked Outer, and binding, SetRecordBuffer and the index tests later depend on that
// mark. The mark stays after the call.
bool TABSExprNodeField::CanEvaluateIn(TABSExprFieldSource* first, TABSExprFieldSource* second, bool flag,
                                      TABSExprFieldSource* cursor) {
  TABSExprFieldLayout layout;
  if (first && first->FindField(TableName, FieldName, layout)) return true;
  if (second && second->FindField(TableName, FieldName, layout)) {
    Outer = true;
    return true;
  }
  if (cursor && cursor->FindField(TableName, FieldName, layout)) {
    Outer = true;
    return true;
  }
  return false;
}

// Replaces a select-list alias by the real column behind it. Items that are expressions are passed
// over, as there is no single column to put in. For a list with Price AS P, the field P becomes
// Price of that item's table. The first match ends the search, so with duplicate aliases the
// earlier item wins.
void TABSExprNodeField::ResolveSelectAliases(const std::vector<TABSExprSelectItem>& items) {
  std::string upper = AnsiUpperCase(FieldName);
  for (const auto& item : items) {
    if (item.IsExpression || AnsiUpperCase(item.Alias) != upper) continue;
    if (!TableName.empty() && !AnsiSameText(TableName, item.TableName)) continue;
    FieldName = item.FieldName;
    TableName = item.TableName;
    return;
  }
}

// The names in the list must already be upper-cased, as only this field's name is converted. The
// table qualifier plays no part: T1.ID and T2.ID both match ID.
bool TABSExprNodeField::RefersOnlyTo(const std::vector<std::string>& upperNames) const {
  std::string upper = AnsiUpperCase(FieldName);
  for (const auto& name : upperNames)
    if (name == upper) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Arithmetic and concatenation

std::unique_ptr<TABSExprNode> TABSExprNodeArithmetic::CloneSelf() const {
  auto copy = std::make_unique<TABSExprNodeArithmetic>(Operator);
  CopyBaseTo(*copy);
  return copy;
}

// Works from left to right in this node's own Value: the first operand is assigned, then the
// others are applied to it one by one. For 2 + 3 + 4, Value goes 2, 5, 9. Sum and product accept
// any number of operands from one up, while division reads exactly the first two.
TABSVariant& TABSExprNodeArithmetic::GetValue() {
  switch (Operator) {
    case opADD:
      Value.Assign(Child(0)->GetValue(), true);
      for (size_t i = 1; i < Children.size(); ++i) Value.Add(Child(i)->GetValue());
      return Value;
    case opNEG:
      Value.Assign(Child(0)->GetValue(), true);
      Value.Negate();
      return Value;
    case opMUL:
      Value.Assign(Child(0)->GetValue(), true);
      for (size_t i = 1; i < Children.size(); ++i) Value.Multiply(Child(i)->GetValue());
      return Value;
    case opDIV:
      Value.Assign(Child(0)->GetValue(), true);
      Value.Divide(Child(1)->GetValue());
      return Value;
    default:
      UnknownOperator(30121, Operator);
  }
}

namespace {
// Combines operand types pairwise from the left, so the outcome for three operands is the common
// type of the first two combined with the third. An unknown type stops the loop, and an empty list
// ends in the same exception.
TABSAdvancedFieldType FoldResultType(const std::vector<std::unique_ptr<TABSExprNode>>& children) {
  TABSAdvancedFieldType type = aftUnknown;
  for (size_t i = 0; i < children.size(); ++i) {
    TABSAdvancedFieldType t = children[i]->GetDataType();
    type = i == 0 ? t : ResultFieldType(type, t, 0);
    if (type == aftUnknown) break;
  }
  if (type == aftUnknown) throw EABSException(30283, "Cannot determine expression type");
  return type;
}

// The size of a sum or concatenation: the operands' sizes, each operand of
// another type than the common one counted as a CAST to that type would
// give it (a text width for a text type, nothing otherwise).
int32_t SumOfSizes(const std::vector<std::unique_ptr<TABSExprNode>>& children) {
  TABSAdvancedFieldType common = aftUnknown;
  try {
    common = FoldResultType(children);
  } catch (const EABSException&) {
    common = aftUnknown;  // no common type: GetDataType reports it
  }
  // Two operands of the common text type with sizes 10 and 5 give 15. With no common type, the
  // operands' own sizes are added as they stand.
  int32_t size = 0;
  for (const auto& child : children) {
    int32_t own = child->GetDataSize();
    TABSAdvancedFieldType type = common == aftUnknown ? common : child->GetDataType();
    if (type == common) size += own;
    else if (IsCastTextTarget(common)) size += CastTextWidth(type, own);
  }
  return size;
}
}  // namespace

TABSAdvancedFieldType TABSExprNodeArithmetic::GetDataType() {
  TABSAdvancedFieldType type = FoldResultType(Children);
  if (Operator == opNEG) {
    // Negating an unsigned value yields the signed type of its width, and
    // the result's declared type must hold what the value holds.
    switch (BaseTypeOf(type)) {
      case bftByte: return aftShortInt;
      case bftWord: return aftSmallInt;
      case bftCardinal: return aftInteger;
      default: break;
    }
  }
  return type;
}

// Only addition can join texts, so it alone has a size to report; the other operators give 0.
int32_t TABSExprNodeArithmetic::GetDataSize() { return Operator == opADD ? SumOfSizes(Children) : 0; }

std::unique_ptr<TABSExprNode> TABSExprNodeStringFunction::CloneSelf() const {
  auto copy = std::make_unique<TABSExprNodeStringFunction>(Operator);
  CopyBaseTo(*copy);
  return copy;
}

// Joins by the same Add that arithmetic addition uses, starting from the first operand. The
// operator is checked before any child is evaluated, so a node with another operator throws
// without side effects.
TABSVariant& TABSExprNodeStringFunction::GetValue() {
  if (Operator != opCONCAT) UnknownOperator(30131, Operator);
  Value.Assign(Child(0)->GetValue(), true);
  for (size_t i = 1; i < Children.size(); ++i) Value.Add(Child(i)->GetValue());
  return Value;
}

TABSAdvancedFieldType TABSExprNodeStringFunction::GetDataType() {
  if (Operator != opCONCAT) UnknownOperator(30131, Operator);
  return FoldResultType(Children);
}

int32_t TABSExprNodeStringFunction::GetDataSize() {
  return Operator == opCONCAT ? SumOfSizes(Children) : 0;
}

// ---------------------------------------------------------------------------
// Comparisons

std::unique_ptr<TABSExprNode> TABSExprNodeComparison::CloneSelf() const {
  auto copy = std::make_unique<TABSExprNodeComparison>(Operator);
  CopyBaseTo(*copy);
  copy->StrictNull = StrictNull;
  copy->Quantifier = Quantifier;
  return copy;
}

// Turns a wide constant into narrow text once when it stands opposite a narrow text column, so
// that GetValue need not deal with mixed widths for each record. Both orders of the operands are
// tried. The field must be bound already, since its type comes from the layout; before binding the
// constant is left alone.
void TABSExprNodeComparison::Prepare() {
  TABSExprNode::Prepare();
  if (Children.size() != 2) return;
  for (int side = 0; side < 2; ++side) {
    auto* field = dynamic_cast<TABSExprNodeField*>(Child(side));
    auto* constant = dynamic_cast<TABSExprNodeConst*>(Child(1 - side));
    if (field && constant && field->IsBound() && IsTextFieldType(field->Layout.FieldType) &&
        !IsWideFieldType(field->Layout.FieldType) && IsWideBaseType(constant->Value.BaseType()))
      constant->Value.ConvertTo(bftString);
  }
}

namespace {
// Turns the result code of Compare into true or false. The code may be something other than less,
// equal or greater, and then the ordering operators and equality are all false. Inequality depends
// on strict: with it such a code is false as well, without it everything that is not equal counts
// as different.
bool ComparisonHolds(uint8_t op, int code, bool strict) {
  switch (op) {
    case opEQ: return code == cmpEqual;
    case opNE: return strict ? (code == cmpLess || code == cmpGreater) : code != cmpEqual;
    case opGT: return code == cmpGreater;
    case opLT: return code == cmpLess;
    case opGE: return code == cmpEqual || code == cmpGreater;
    case opLE: return code == cmpEqual || code == cmpLess;
    default: UnknownOperator(30117, op);
  }
}

// Gives the operator that holds where the given one fails, used to look for a counterexample. Do
// not mix it up with MirrorOperator, which swaps operands.
uint8_t NegateComparison(uint8_t op) {
  switch (op) {
    case opEQ: return opNE;
    case opNE: return opEQ;
    case opGT: return opLE;
    case opLT: return opGE;
    case opGE: return opLT;
    case opLE: return opGT;
    default: return op;
  }
}
}  // namespace

TABSVariant& TABSExprNodeComparison::GetValue() {
  TABSVariant& left = Child(0)->GetValue();
  if (Quantifier != 0) {
    auto* subquery = Child(1)->AsSubquery();
    if (!subquery) UnknownOperator(30117, Operator);
    const TABSExprSubqueryResult& result = subquery->Result();
    int64_t rows = result.RowCount();
    bool answer = false;
    if (rows > 0) {
      // With Quantifier 1 the comparison must hold for all rows, so the loop searches for one row
      // that breaks it, and finding one makes the answer false. For 3 > ALL over 1 and 5 the
      // negated operator is <=: 3 <= 1 fails, 3 <= 5 holds, so the answer is false. Other
      // quantifiers look for one row that satisfies the operator. Either way the loop ends at the
      // first hit.
      uint8_t op = Quantifier == 1 ? NegateComparison(Operator) : Operator;
      TABSVariant cell;
      bool found = false;
      for (int64_t row = 0; row < rows && !found; ++row) {
        result.GetValue(row, 0, cell);
        found = ComparisonHolds(op, left.Compare(cell, StrictNull, CaseInsensitive, Partial), StrictNull);
      }
      answer = Quantifier == 1 ? !found : found;
    }
    Value.SetLogical(answer);
    return Value;
  }
  TABSVariant& right = Child(1)->GetValue();
  int code = left.Compare(right, StrictNull, CaseInsensitive, Partial);
  Value.SetLogical(ComparisonHolds(Operator, code, StrictNull));
  return Value;
}

// Recognises a comparison of a column with a value that is fixed during a scan: a constant or an
// Outer field. The column may be wrapped in UPPER or LOWER, and field then points to the column
// inside the function; the value may not be wrapped. The outputs are set only when it returns
// true. For 5 < Price it gives Price as field, the constant as other and fieldFirst false.
bool TABSExprNodeComparison::SplitFieldOperand(TABSExprNodeField*& field, TABSExprNode*& other,
                                               bool& fieldFirst) const {
  if (Children.size() != 2 || Quantifier != 0) return false;
  auto fieldOf = [](TABSExprNode* node) -> TABSExprNodeField* {
    if (auto* f = dynamic_cast<TABSExprNodeField*>(node)) return f;
    if ((node->Operator == opUPPER || node->Operator == opLOWER) && node->Children.size() == 1 &&
        dynamic_cast<TABSExprNodeStringFunction*>(node))
      return dynamic_cast<TABSExprNodeField*>(node->Child(0));
    return nullptr;
  };
  auto isValue = [](TABSExprNode* node) {
    if (dynamic_cast<TABSExprNodeConst*>(node)) return true;
    auto* f = dynamic_cast<TABSExprNodeField*>(node);
    return f && f->Outer;
  };
  for (int side = 0; side < 2; ++side) {
    TABSExprNodeField* f = fieldOf(Child(side));
    if (f && !f->Outer && isValue(Child(1 - side))) {
      field = f;
      other = Child(1 - side);
      fieldFirst = side == 0;
      return true;
    }
  }
  return false;
}

namespace {
// Translates an operator, read with the field on the left, into a place in index order. On a
// descending column the larger values come first, so x > 5 lies before the key 5 there and after
// it on an ascending one. A result of 0 means the operator has no range.
int KindOf(uint8_t opFromField, bool descending) {
  switch (opFromField) {
    case opEQ: return sckEqual;
    case opLT: return descending ? sckAfter : sckBefore;
    case opGT: return descending ? sckBefore : sckAfter;
    case opLE: return descending ? sckAfterOrEqual : sckBeforeOrEqual;
    case opGE: return descending ? sckBeforeOrEqual : sckAfterOrEqual;
    default: return 0;
  }
}
}  // namespace

// Decides whether this comparison can be answered by the given column of the index. It only tests
// and changes nothing, and every refusal leaves the comparison to be evaluated record by record.
// AddSearchCondition and AddToSearchCondition repeat few of these tests, so they should be called
// only after a true answer here.
bool TABSExprNodeComparison::CanUseIndex(int columnNo, int equalitySoFar, int32_t sessionID,
                                         const TABSExprIndexDef& index) {
  if (columnNo < 0 || columnNo >= static_cast<int>(index.Columns.size())) return false;
  TABSExprNodeField* field = nullptr;
  TABSExprNode* other = nullptr;
  bool fieldFirst = true;
  if (!SplitFieldOperand(field, other, fieldFirst)) return false;
  TABSExprNode* fieldSide = fieldFirst ? Child(0) : Child(1);
  bool folded = fieldSide != field;  // UPPER or LOWER of the field
  const TABSExprIndexColumn& column = index.Columns[static_cast<size_t>(columnNo)];
  if (!AnsiSameText(field->FieldName, column.Name)) return false;
  // A temporary index serves only the session that made it. Testing this on the first column is
  // enough, because later columns are used only after the first.
  if (columnNo == 0 && index.Temporary && index.SessionID != sessionID) return false;
  if (IsBlobFieldType(field->Layout.FieldType) || IsBlobBaseType(field->Layout.BaseType)) return false;
  if (auto* constant = dynamic_cast<TABSExprNodeConst*>(other)) {
    const TABSVariant& v = constant->Value;
    // UPPER(x) = 'Abc' can hold for no record, but an index that ignores case would deliver 'ABC'
    // and 'abc' for it. A constant that folding would change is therefore refused, while 'ABC'
    // passes.
    if (folded && IsTextBaseType(v.BaseType()) && !v.IsNull()) {
      std::string text = v.GetString();
      std::string folded_ = fieldSide->Operator == opUPPER ? AnsiUpperCase(text) : AnsiLowerCase(text);
      if (text != folded_) return false;
    }
    // The constant must fit the column's place in the key (terminator
    // included); a longer one would be cut and match the wrong records.
    if (IsTextFieldType(field->Layout.FieldType) && field->Layout.DataSize > 0) {
      // Capacity is counted in characters. A narrow column with DataSize 11 takes constants of up
      // to 10 characters; a wide one with DataSize 22 has 11 places and also takes up to 10.
      int32_t capacity = IsWideFieldType(field->Layout.FieldType) ? field->Layout.DataSize / 2
                                                                  : field->Layout.DataSize;
      if (v.TextLength() >= capacity) return false;
    }
  }
  if (IsTextFieldType(field->Layout.FieldType)) {
    // UPPER(x) = 'ABC' holds for every case of x: only an index that ignores
    // case can answer it.
    bool wantsCaseInsensitive = CaseInsensitive || folded;
    if (column.CaseInsensitive != wantsCaseInsensitive) return false;
  } else if (folded) {
    return false;
  }
  if (Partial) return false;
  if (Operator != opEQ && Operator != opLT && Operator != opGT && Operator != opLE && Operator != opGE)
    return false;
  // Columns after the first can only narrow a run of equal keys. A range on the second column is
  // not contiguous in the index unless the first is fixed, and this code accepts only equality
  // there, with equality on everything before it.
  if (columnNo > 0 && (Operator != opEQ || equalitySoFar != sckEqual)) return false;
  return true;
}

// Opens a new condition on the index's first column. The other operand is evaluated now and its
// value stored in the key, so an Outer field must already have its record; when that record
// changes, the condition has to be built again.
void TABSExprNodeComparison::AddSearchCondition(std::vector<TABSExprSearchCondition>& conditions,
                                                const TABSExprIndexDef& index, TABSExpression* owner) {
  TABSExprNodeField* field = nullptr;
  TABSExprNode* other = nullptr;
  bool fieldFirst = true;
  if (!SplitFieldOperand(field, other, fieldFirst)) throw EABSException(20054, "Pointer is nil");
  if (index.Columns.empty()) throw EABSException(20057, "Invalid index for search");
  TABSExprSearchCondition condition;
  // KindOf expects the field on the left, so 5 < x has to be turned into x > 5 first. Without this
  // the range would lie on the wrong side of the key.
  uint8_t op = fieldFirst ? Operator : MirrorOperator(Operator);
  condition.Kind = KindOf(op, index.Columns[0].Descending);
  condition.IndexID = index.IndexID;
  condition.KeyColumnCount = 1;
  condition.KeyValues.emplace_back();
  condition.KeyValues.back().Assign(other->GetValue(), true);
  condition.Expression = owner;
  // Nodes lists the comparisons that the range answers completely. One that is left out still
  // narrows the range, but has to be tested on the delivered records.
  if (RangeGuarantees(op, condition.KeyValues.back())) condition.Nodes.push_back(this);
  conditions.push_back(std::move(condition));
}

bool TABSExprNodeComparison::RangeGuarantees(uint8_t opFromField, const TABSVariant& key) const {
  // A strict comparison is FALSE for a NULL field, yet NULL keys lie in the
  // index range of "<" and "<=" (NULL sorts before every value, after every
  // value on a descending column), and a NULL bound selects NULL keys or
  // everything beyond them: such a comparison stays in its expression and
  // is tested on every record the range delivers.
  if (!StrictNull) return true;
  return !key.IsNull() && opFromField != opLT && opFromField != opLE;
}

// Adds the next key column to a condition begun by AddSearchCondition. Kind is left as it was,
// which is right only because CanUseIndex admits nothing but equality after the first column; for
// the same reason opEQ is passed below. Calls must follow the order of the index columns, since
// key values are matched by position.
void TABSExprNodeComparison::AddToSearchCondition(TABSExprSearchCondition& condition,
                                                  const TABSExprIndexDef& index) {
  TABSExprNodeField* field = nullptr;
  TABSExprNode* other = nullptr;
  bool fieldFirst = true;
  if (!SplitFieldOperand(field, other, fieldFirst)) throw EABSException(20055, "Pointer is nil");
  condition.KeyValues.emplace_back();
  condition.KeyValues.back().Assign(other->GetValue(), true);
  condition.KeyColumnCount += 1;
  if (RangeGuarantees(opEQ, condition.KeyValues.back())) condition.Nodes.push_back(this);
}

// True for an equality whose two sides are fields, bare or inside UPPER or LOWER, one from each
// join input. A.ID = B.ID qualifies; A.ID = A.Parent does not, as both fields lie on the left. A
// field that both inputs know throws as ambiguous instead of being assigned to one of them.
bool TABSExprNodeComparison::IsJoinKey(TABSExprFieldSource* left, TABSExprFieldSource* right) {
  if (Operator != opEQ || Quantifier != 0 || Children.size() != 2 || !left || !right) return false;
  auto fieldOf = [](TABSExprNode* node) -> TABSExprNodeField* {
    if (auto* f = dynamic_cast<TABSExprNodeField*>(node)) return f;
    if ((node->Operator == opUPPER || node->Operator == opLOWER) && node->Children.size() == 1)
      return dynamic_cast<TABSExprNodeField*>(node->Child(0));
    return nullptr;
  };
  TABSExprNodeField* a = fieldOf(Child(0));
  TABSExprNodeField* b = fieldOf(Child(1));
  if (!a || !b) return false;
  // Side of a field: 1 left operator, 2 right, 0 neither.
  auto sideOf = [&](TABSExprNodeField* f, int32_t ambiguousCode) {
    TABSExprFieldLayout layout;
    bool inLeft = left->FindField(f->TableName, f->FieldName, layout);
    bool inRight = right->FindField(f->TableName, f->FieldName, layout);
    if (inLeft && inRight)
      throw EABSException::CreateFmt(ambiguousCode, "Ambiguous field reference to '%s'", {f->FullName()});
    return inLeft ? 1 : inRight ? 2 : 0;
  };
  int sa = sideOf(a, 10404);
  int sb = sideOf(b, 10405);
  return sa != 0 && sb != 0 && sa != sb;
}

// ---------------------------------------------------------------------------
// Boolean operators and predicates

std::unique_ptr<TABSExprNode> TABSExprNodeBoolean::CloneSelf() const {
  // The remembered IN lookup is not carried over, so the clone does its first lookup itself.
  auto copy = std::make_unique<TABSExprNodeBoolean>(Operator);
  CopyBaseTo(*copy);
  copy->EscapeText = EscapeText;
  return copy;
}

TABSVariant& TABSExprNodeBoolean::GetValue() {
  switch (Operator) {
    case opNOT: {
      int t = TruthOf(Child(0)->GetValue());
      SetTruth(Value, t < 0 ? -1 : !t);
      return Value;
    }
    // False decides at once and the remaining children are not evaluated, which also spares their
    // subqueries. An unknown is only remembered, because a later false still overrides it: NULL
    // AND FALSE goes from -1 to 0, while NULL AND TRUE stays at -1.
    case opAND: {
      int result = 1;
      for (auto& child : Children) {
        int t = TruthOf(child->GetValue());
        if (t == 0) {
          result = 0;
          break;
        }
        if (t < 0) result = -1;
      }
      SetTruth(Value, result);
      return Value;
    }
    // The counterpart of AND: the first true decides, and an unknown lasts only if no true
    // follows. NULL OR TRUE ends at 1, NULL OR FALSE at -1.
    case opOR: {
      int result = 0;
      for (auto& child : Children) {
        int t = TruthOf(child->GetValue());
        if (t == 1) {
          result = 1;
          break;
        }
        if (t < 0) result = -1;
      }
      SetTruth(Value, result);
      return Value;
    }
    case opIN:
    case opNOTIN: {
      TABSVariant& tested = Child(0)->GetValue();
      bool found = false;
      // Only a subquery standing alone on the right is searched row by row. Among several list
      // items it is an ordinary operand and gives the single value of its GetValue.
      auto* subquery = Children.size() == 2 ? Child(1)->AsSubquery() : nullptr;
      if (subquery) {
        // A lookup in the subquery's first column: TRUE or FALSE, a NULL
        // value finding a NULL row.
        found = InSubquery(*subquery, tested);
      } else {
        if (tested.IsNull()) {
          SetTruth(Value, -1);
          return Value;
        }
        // List items are compared without regard to case, whatever the node's CaseInsensitive
        // says. Items after the first match are not evaluated.
        for (size_t i = 1; i < Children.size() && !found; ++i)
          found = tested.Compare(Child(i)->GetValue(), true, true, false) == cmpEqual;
      }
      // Both operators share one search: IN is true when the value was found, NOT IN when it was
      // not.
      SetTruth(Value, (Operator == opIN) == found ? 1 : 0);
      return Value;
    }
    case opEXISTS: {
      auto* subquery = Child(0)->AsSubquery();
      Value.SetLogical(subquery && subquery->Result().RowCount() > 0);
      return Value;
    }
    case opBETWEEN:
    // Both bounds belong to the range: for 5 BETWEEN 5 AND 10 the first comparison gives equal and
    // the second less, so inside is true, and NOT BETWEEN gives false. A NULL in any of the three
    // operands makes both forms unknown. Texts are compared without regard to case.
    case opNOTBETWEEN: {
      TABSVariant& v = Child(0)->GetValue();
      TABSVariant& low = Child(1)->GetValue();
      TABSVariant& high = Child(2)->GetValue();
      if (v.IsNull() || low.IsNull() || high.IsNull()) {
        SetTruth(Value, -1);
        return Value;
      }
      int a = v.Compare(low, true, true, false);
      int b = v.Compare(high, true, true, false);
      bool inside = (a == cmpEqual || a == cmpGreater) && (b == cmpEqual || b == cmpLess);
      Value.SetLogical(inside == (Operator == opBETWEEN));
      return Value;
    }
    case opLIKE:
    case opNOTLIKE:
      return Like();
    case opISNULL:
      Value.SetLogical(Child(0)->GetValue().IsNull());
      return Value;
    case opISNOTNULL:
      Value.SetLogical(!Child(0)->GetValue().IsNull());
      return Value;
    default:
      UnknownOperator(30116, Operator);
  }
}

bool TABSExprNodeBoolean::InSubquery(TABSExprNodeSubquery& subquery, const TABSVariant& tested) {
  // An uncorrelated subquery's answer for the value looked up last is kept:
  // a repeated equal value (case-sensitive, NULL equal to NULL) skips the lookup.
  if (!subquery.Correlated && hasLast_ && tested.Compare(lastTested_, false, false, false) == cmpEqual)
    return lastFound_;
  const TABSExprSubqueryResult& result = subquery.Result();
  bool found = false;
  for (int64_t row = 0; row < result.RowCount() && !found; ++row) {
    result.GetValue(row, 0, scratch_);
    found = tested.Compare(scratch_, false, true, false) == cmpEqual;
  }
  // A correlated subquery may answer differently for the next outer record, so only the outcome of
  // an uncorrelated one is remembered. The value and its answer are stored together, and hasLast_
  // is set last to mark them as usable.
  if (!subquery.Correlated) {
    lastTested_.Assign(tested, true);
    lastFound_ = found;
    hasLast_ = true;
  }
  return found;
}

// A NULL pattern gives unknown, while a NULL left side is matched as an empty text. Matching is
// done on wide text when the common type is wide, otherwise on narrow text, and NOT LIKE inverts
// the match at the end.
TABSVariant& TABSExprNodeBoolean::Like() {
  TABSVariant& left = Child(0)->GetValue();
  TABSVariant& pattern = Child(1)->GetValue();
  if (pattern.IsNull()) {
    SetTruth(Value, -1);
    return Value;
  }
  // A NULL left side takes the pattern's type, so that it does not influence the choice between
  // narrow and wide matching.
  TABSBaseFieldType leftType = left.IsNull() ? pattern.BaseType() : left.BaseType();
  TABSBaseFieldType common = ResultType(leftType, pattern.BaseType(), 0);
  if (!IsTextBaseType(common))
    throw EABSException::CreateFmt(30120, "Not string argument in function '%s'", {"LIKE"});
  bool escapeUsed = !EscapeText.empty();
  // Only the first character of EscapeText counts. When there is none, the zero character passed
  // on is just a filler, and escapeUsed tells the matcher so.
  char escape = escapeUsed ? EscapeText[0] : '\0';
  bool match;
  if (IsWideBaseType(common)) {
    std::u16string text = left.IsNull() ? std::u16string() : left.GetWideString();
    match = LikeMatchWide(text, pattern.GetWideString(), escapeUsed, CaseInsensitive, AnsiCharToWide(
                                                                                         static_cast<unsigned char>(escape)));
  } else {
    std::string_view text, pat;
    if (!left.IsNull()) {
      if (IsAnsiTextBaseType(left.BaseType())) {
        text = left.StringView();
      } else {
        // The converted text is kept in a member because the view only points to it; a temporary
        // would be gone before LikeMatch reads it. Text that is already narrow is viewed in place
        // without conversion.
        text_ = left.GetString();
        text = text_;
      }
    }
    if (IsAnsiTextBaseType(pattern.BaseType())) {
      pat = pattern.StringView();
    } else {
      pattern_ = pattern.GetString();
      pat = pattern_;
    }
    match = LikeMatch(text, pat, escapeUsed, CaseInsensitive, escape);
  }
  Value.SetLogical(match == (Operator == opLIKE));
  return Value;
}

// Index search for NULL tests relies on NULL being stored in the index as a key of its own, at one
// end of the order. The operand must be a bare field that is not Outer, since a function result
// has no place in the index.
bool TABSExprNodeBoolean::CanUseIndex(int columnNo, int equalitySoFar, int32_t sessionID,
                                      const TABSExprIndexDef& index) {
  if (Operator != opISNULL && Operator != opISNOTNULL) return false;
  if (columnNo < 0 || columnNo >= static_cast<int>(index.Columns.size())) return false;
  auto* field = dynamic_cast<TABSExprNodeField*>(Child(0));
  if (!field || field->Outer) return false;
  if (!AnsiSameText(field->FieldName, index.Columns[static_cast<size_t>(columnNo)].Name)) return false;
  if (columnNo == 0 && index.Temporary && index.SessionID != sessionID) return false;
  if (IsBlobFieldType(field->Layout.FieldType)) return false;
  // IS NULL acts as an equality and may extend a key of equalities. IS NOT NULL is a range and is
  // accepted only on the first column.
  if (columnNo > 0 && (Operator != opISNULL || equalitySoFar != sckEqual)) return false;
  return true;
}

void TABSExprNodeBoolean::AddSearchCondition(std::vector<TABSExprSearchCondition>& conditions,
                                             const TABSExprIndexDef& index, TABSExpression* owner) {
  auto* field = Children.empty() ? nullptr : dynamic_cast<TABSExprNodeField*>(Child(0));
  if (!field) throw EABSException(20054, "Pointer is nil");
  if (index.Columns.empty()) throw EABSException(20057, "Invalid index for search");
  TABSExprSearchCondition condition;
  // NULL sorts before every value on an ascending column, so IS NOT NULL takes everything after
  // the NULL key; on a descending column NULL comes last and everything before it is taken.
  condition.Kind = Operator == opISNULL ? sckEqual : index.Columns[0].Descending ? sckBefore : sckAfter;
  condition.IndexID = index.IndexID;
  condition.KeyColumnCount = 1;
  // The key value is a cell of the column's type that is never filled, which stands for NULL. The
  // range then answers the test exactly, so the node is entered in Nodes without asking further.
  condition.KeyValues.emplace_back(field->Layout.BaseType);
  condition.Expression = owner;
  condition.Nodes.push_back(this);
  conditions.push_back(std::move(condition));
}

// Extends the key by a NULL for the next column. Kind is not touched, as CanUseIndex lets only IS
// NULL through at this place.
void TABSExprNodeBoolean::AddToSearchCondition(TABSExprSearchCondition& condition,
                                               const TABSExprIndexDef& index) {
  auto* field = Children.empty() ? nullptr : dynamic_cast<TABSExprNodeField*>(Child(0));
  if (!field) throw EABSException(20055, "Pointer is nil");
  condition.KeyValues.emplace_back(field->Layout.BaseType);
  condition.KeyColumnCount += 1;
  condition.Nodes.push_back(this);
}

// ---------------------------------------------------------------------------
// Subqueries

std::unique_ptr<TABSExprNode> TABSExprNodeSubquery::CloneSelf() const {
  // The clone shares the runner and the position of the subquery but not its result, so it runs
  // the subquery itself when first asked.
  auto copy = std::make_unique<TABSExprNodeSubquery>(runner_, tokenIndex_);
  CopyBaseTo(*copy);
  copy->SingleField = SingleField;
  copy->SingleRow = SingleRow;
  copy->Correlated = Correlated;
  return copy;
}

// Runs the subquery on the first call and keeps the result. A correlated one runs again on every
// call, because it depends on the current outer record. Callers therefore fetch the result once
// and work on that reference; another call may replace the object behind it.
const TABSExprSubqueryResult& TABSExprNodeSubquery::Result() {
  if (!result_ || Correlated) {
    if (!runner_) throw EABSException(30196, "Dataset and AO not assigned");
    result_ = runner_->Run(tokenIndex_);
    if (SingleField && result_->FieldCount() != 1)
      throw EABSException::CreateFmt(
          20246, "Subquery must have only one result field, but subquery's FieldCount=%d",
          {result_->FieldCount()});
  }
  return *result_;
}

// An uncorrelated subquery needs nothing from outside and can be evaluated anywhere. For a
// correlated one the runner decides, and without a runner the answer is no.
bool TABSExprNodeSubquery::CanEvaluateIn(TABSExprFieldSource* first, TABSExprFieldSource* second, bool flag,
                                         TABSExprFieldSource* cursor) {
  if (!Correlated) return true;
  return runner_ && runner_->CanEvaluateIn(tokenIndex_, first, second, flag, cursor);
}

// Copies the first row into row_ so that several columns can be read from one run; calling Result
// for each column would run a correlated subquery each time. Cells are reset first, so with no
// rows nothing remains from an earlier fetch.
void TABSExprNodeSubquery::FetchRow() {
  const TABSExprSubqueryResult& result = Result();
  row_.assign(static_cast<size_t>(result.FieldCount()), TABSVariant());
  if (result.RowCount() > 0)
    for (int i = 0; i < result.FieldCount(); ++i) result.GetValue(0, i, row_[static_cast<size_t>(i)]);
}

// Reads from the row stored by FetchRow and never runs the subquery. Before the first FetchRow
// row_ is empty, so every index gives false and the cell is left alone.
bool TABSExprNodeSubquery::GetRowValue(int index, TABSVariant& cell) {
  if (index < 0 || index >= static_cast<int>(row_.size())) return false;
  cell.Assign(row_[static_cast<size_t>(index)], true);
  return true;
}

// Uses the subquery as a single value: the first field of the first row. With SingleRow set,
// anything but exactly one row throws. Without it, no rows give NULL and further rows are ignored.
TABSVariant& TABSExprNodeSubquery::GetValue() {
  const TABSExprSubqueryResult& result = Result();
  int64_t rows = result.RowCount();
  if (SingleRow && rows == 0) throw EABSException(20249, "Subquery must have one row, but it contains 0 rows");
  if (SingleRow && rows > 1) throw EABSException(20247, "Subquery must have only one row");
  if (rows == 0) {
    Value.SetNull();
    return Value;
  }
  result.GetValue(0, 0, Value);
  return Value;
}

// Needs the result, so asking for the type may run the subquery. When the field's declared type is
// unknown, the type of the first row's cell is used instead; with no rows to look at, it throws.
TABSAdvancedFieldType TABSExprNodeSubquery::GetDataType() {
  // The type of the result's first field; asking it checks no row count.
  const TABSExprSubqueryResult& result = Result();
  TABSAdvancedFieldType type = result.FieldCount() > 0 ? result.FieldType(0) : TABSAdvancedFieldType{aftUnknown};
  if (type == aftUnknown && result.FieldCount() > 0 && result.RowCount() > 0) {
    TABSVariant cell;
    result.GetValue(0, 0, cell);
    type = FieldTypeOfBase(cell.BaseType());
  }
  if (type == aftUnknown) throw EABSException(30283, "Cannot determine expression type");
  return type;
}

}  // namespace tarvelon
