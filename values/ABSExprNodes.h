// Expression trees: the node classes that parsed SQL expressions and table
// filters are made of, and the small interfaces through which nodes reach
// the rows they read (record buffers, cursors, relational operators) and the
// indexes that can answer a condition.
//
// Contract:
// - A node owns its children and its value cell. GetValue evaluates the node
//   and returns its own cell, which the next evaluation reuses: a caller that
//   keeps a result beyond that copies it.
// - Field nodes read record bytes in place (the cell borrows the bytes);
//   evaluating a tree of constants, fields and operators on values that fit
//   a cell allocates nothing.
// - Boolean results are LOGICAL cells; NULL stands for UNKNOWN.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "values/ABSTypes.h"
#include "values/ABSVariant.h"

namespace tarvelon {

// Operator codes of nodes.
enum TABSExprOperator : uint8_t {
  opNone = 0,
  opEQ = 1, opNE = 2, opGT = 3, opLT = 4, opGE = 5, opLE = 6,
  opNOT = 7, opAND = 8, opOR = 9, opIN = 10, opNOTIN = 11, opEXISTS = 12, opBETWEEN = 13,
  opNOTBETWEEN = 14, opLIKE = 15, opNOTLIKE = 16, opISNULL = 17, opISNOTNULL = 18,
  opADD = 21, opNEG = 22, opMUL = 23, opDIV = 24,
  opCONCAT = 25, opUPPER = 26, opLOWER = 27, opTRIM = 28, opLTRIM = 29, opRTRIM = 30,
  opLENGTH = 31, opPOS = 32, opSUBSTRING = 33,
  opSUM = 34, opAVG = 35, opMIN = 36, opMAX = 37, opCOUNT = 38, opCOUNTALL = 39,
  opNOW = 40, opCURRENTDATE = 41, opCURRENTTIME = 42, opTODATE = 43, opTOSTRING = 44, opEXTRACT = 45,
  opCAST = 46, opLASTAUTOINC = 47, opMIMETOBIN = 48, opROWNUM = 49,
  opFirstNumericFunction = 50, opLastNumericFunction = 65,
};

// The name an operator goes by in messages ("=", "AND", "COUNT(*)" ...), or
// "unknown".
std::string_view OperatorName(uint8_t op);

// "<" and ">" swapped, "<=" and ">=" swapped: the operator seen from the
// other operand.
uint8_t MirrorOperator(uint8_t op);

// Where one column lives in a record buffer. The null flags come first, one
// bit a field: field n is NULL when byte NullByte has bit NullMask set.
struct TABSExprFieldLayout {
  std::string TableName;
  std::string FieldName;
  int32_t FieldNo = -1;
  int32_t Offset = 0;      // of the value in the record buffer
  TABSAdvancedFieldType FieldType = aftUnknown;
  TABSBaseFieldType BaseType = bftUnknown;
  int32_t DataSize = 0;    // bytes of the value in the buffer
  int32_t FieldSize = 0;   // declared length of text and byte strings
  int32_t NullByte = 0;
  uint8_t NullMask = 0;
  // Null flags numbered from the start of the record, least significant bit first.
  void SetNullBitOf(int32_t fieldNo) {
    NullByte = fieldNo / 8;
    NullMask = static_cast<uint8_t>(1u << (fieldNo % 8));
  }
};

// What a field node can be bound to: a cursor's field definitions or a
// relational operator's columns. Implemented by the cursor (of the
// components layer) and by relational operators; tests use a fixture.
class TABSExprFieldSource {
 public:
  virtual ~TABSExprFieldSource() = default;
  // Finds the column tableName.fieldName (tableName may be empty); false when
  // there is none. A name that is ambiguous raises.
  virtual bool FindField(std::string_view tableName, std::string_view fieldName,
                         TABSExprFieldLayout& layout) const = 0;
  // The current record buffer, or nullptr when the source delivers values
  // through ReadField instead.
  virtual const uint8_t* CurrentRecord() const { return nullptr; }
  // Reads the current row's value of a field into cell (relational operators,
  // and BLOB-family fields of any source). False when the source cannot.
  virtual bool ReadField(const TABSExprFieldLayout& layout, const uint8_t* record, TABSVariant& cell) const {
    return false;
  }
  // True for a GROUP BY operator: aggregates evaluate there.
  virtual bool IsGroupBy() const { return false; }
  // A session-owned temporary index is usable only by its own session.
  virtual int32_t SessionID() const { return 0; }
};

class TABSExpression;
class TABSExprNode;
class TABSExprNodeSubquery;

// One item of a select list, for resolving references to its alias.
struct TABSExprSelectItem {
  std::string Alias;
  std::string TableName;   // of the real field
  std::string FieldName;
  bool IsExpression = false;
};

// One index as the search for usable conditions sees it.
struct TABSExprIndexColumn {
  std::string Name;
  bool Descending = false;
  bool CaseInsensitive = false;
};
struct TABSExprIndexDef {
  int32_t IndexID = 0;
  bool Temporary = false;
  int32_t SessionID = 0;   // owner of a temporary index
  std::vector<TABSExprIndexColumn> Columns;
};

// Condition kinds: where the wanted records lie relative to the key.
enum TABSScanConditionKind : int {
  sckEqual = 1, sckBefore = 2, sckAfter = 3, sckBeforeOrEqual = 4, sckAfterOrEqual = 5,
};

// A condition an index can answer: the key values of its first
// KeyColumnCount columns and where the wanted records lie. It remembers the
// nodes of the expression that produced it, so that the scan can take them
// out of the expression while the index range guarantees them.
struct TABSExprSearchCondition {
  int Kind = 0;
  int32_t IndexID = 0;
  int KeyColumnCount = 0;
  std::vector<TABSVariant> KeyValues;          // one a key column used
  TABSExpression* Expression = nullptr;        // the expression the nodes belong to
  std::vector<TABSExprNode*> Nodes;            // the conjuncts that produced it
  std::vector<std::unique_ptr<TABSExprNode>> Detached;  // while detached
};

// The node base class.
class TABSExprNode {
 public:
  explicit TABSExprNode(uint8_t op = opNone) : Operator(op) {}
  virtual ~TABSExprNode() = default;
  TABSExprNode(const TABSExprNode&) = delete;
  TABSExprNode& operator=(const TABSExprNode&) = delete;

  std::vector<std::unique_ptr<TABSExprNode>> Children;
  uint8_t Operator;
  TABSVariant Value;
  bool CaseInsensitive = false;
  bool Partial = false;
  // Levels of the tree below and including this node, kept by AddChild.
  int32_t Height = 1;

  // Appends a child and returns it.
  TABSExprNode* AddChild(std::unique_ptr<TABSExprNode> child);
  TABSExprNode* Child(size_t i) const { return Children[i].get(); }

  // A deep copy: the same node kind, fields and children.
  std::unique_ptr<TABSExprNode> Clone() const;

  virtual void Prepare();
  virtual TABSVariant& GetValue() { return Value; }
  virtual void FetchRow() {}
  virtual bool GetRowValue(int index, TABSVariant& cell) { return false; }
  virtual bool HasAggregate() const;
  virtual bool IsCountAll() const { return false; }
  virtual void ResetAggregates();
  virtual void Accumulate();
  virtual void SetCount(int32_t count) {}
  virtual void BindToOperators(TABSExprFieldSource* first, TABSExprFieldSource* second,
                               TABSExprFieldSource* cursor);
  virtual void BindToCursor(TABSExprFieldSource* cursor, TABSExprFieldSource* op,
                            TABSExprFieldSource* outerCursor);
  virtual void SetRecordBuffer(const uint8_t* buffer, int side);
  virtual TABSAdvancedFieldType GetDataType();
  virtual int32_t GetDataSize();
  virtual bool CanEvaluateIn(TABSExprFieldSource* first, TABSExprFieldSource* second, bool flag,
                             TABSExprFieldSource* cursor);
  // Whether this node can drive column columnNo of index; equalitySoFar is
  // the kind of the condition being grown (1 when all earlier columns were
  // matched by equality), -1 for the first column.
  virtual bool CanUseIndex(int columnNo, int equalitySoFar, int32_t sessionID,
                           const TABSExprIndexDef& index) { return false; }
  virtual void AddSearchCondition(std::vector<TABSExprSearchCondition>& conditions,
                                  const TABSExprIndexDef& index, TABSExpression* owner) {}
  virtual void AddToSearchCondition(TABSExprSearchCondition& condition, const TABSExprIndexDef& index) {}
  virtual bool IsJoinKey(TABSExprFieldSource* left, TABSExprFieldSource* right) { return false; }
  virtual void ResolveSelectAliases(const std::vector<TABSExprSelectItem>& items);
  virtual bool RefersOnlyTo(const std::vector<std::string>& upperNames) const;

  // The node as a subquery, or nullptr (a cheap test for the hot paths).
  virtual class TABSExprNodeSubquery* AsSubquery() { return nullptr; }

  // Reads a child's value as a truth value: -1 UNKNOWN, 0 FALSE, 1 TRUE.
  static int TruthOf(TABSVariant& value);

 protected:
  // A node of the same kind with this node's own fields (children not copied).
  virtual std::unique_ptr<TABSExprNode> CloneSelf() const = 0;
  void CopyBaseTo(TABSExprNode& other) const;
};

class TABSExprParamLinks;

class TABSExprNodeConst : public TABSExprNode {
 public:
  TABSExprNodeConst() : TABSExprNode(opNone) {}
  explicit TABSExprNodeConst(const TABSVariant& value) : TABSExprNode(opNone) { Value.Assign(value, true); }
  ~TABSExprNodeConst() override;
  // Set while the constant is a parameter's value that a statement kept
  // for another run takes anew (TABSExprParamLinks); clones share the link.
  TABSExprParamLinks* Links = nullptr;
  const TABSVariant* Cell = nullptr;  // the parameter value it copies
  int32_t Statement = -1;             // the statement of the text it belongs to
  TABSAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool CanEvaluateIn(TABSExprFieldSource*, TABSExprFieldSource*, bool, TABSExprFieldSource*) override {
    return true;
  }

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;
};

// The constants that parsing made from parameter values, by the value
// cell they copy (one cell a parameter marker, owned by the lexer). A
// statement kept for another run with new parameter values gets them
// through Refresh instead of being parsed again. A constant unlinks itself
// when destroyed; the links detach the live constants when they go first.
// Where a parameter's value decided more than a constant (a table name, a
// row count, a LIKE pattern turned into a prefix), the parser marks the
// statement Fixed: it must be parsed anew for other values.
class TABSExprParamLinks {
 public:
  TABSExprParamLinks() = default;
  ~TABSExprParamLinks();
  TABSExprParamLinks(const TABSExprParamLinks&) = delete;
  TABSExprParamLinks& operator=(const TABSExprParamLinks&) = delete;

  void Link(TABSExprNodeConst& node, const TABSVariant* cell, int32_t statement);
  void Unlink(TABSExprNodeConst& node);
  void Fix(int32_t statement);
  bool Fixed(int32_t statement) const;
  // Whether a live constant of statement copies cell.
  bool Covers(int32_t statement, const TABSVariant* cell) const;
  // Copies each cell into the constants of statement. False (nothing
  // promised about the constants then) when a constant no longer holds a
  // value of its cell's type, so that the statement must be parsed anew.
  bool Refresh(int32_t statement);

 private:
  std::vector<TABSExprNodeConst*> nodes_;
  std::vector<int32_t> fixed_;
};

// A column read from a record buffer, a cursor or a relational operator.
class TABSExprNodeField : public TABSExprNode {
 public:
  TABSExprNodeField(std::string tableName, std::string fieldName)
      : TABSExprNode(opNone), TableName(std::move(tableName)), FieldName(std::move(fieldName)) {}

  TABSExprFieldSource* Cursor = nullptr;      // what the field was bound to
  TABSExprFieldSource* RelOperator = nullptr;
  const uint8_t* RecordBuffer = nullptr;
  std::string TableName;
  std::string FieldName;
  std::string ResolvedName;
  TABSExprFieldLayout Layout;                  // FieldNo -1 while unresolved
  bool Outer = false;                          // belongs to the enclosing (correlated) side

  bool IsBound() const { return Layout.FieldNo >= 0; }
  // Binds the field to a known layout without a cursor (tests, tools).
  void Bind(const TABSExprFieldLayout& layout, bool outer = false);

  TABSVariant& GetValue() override;
  void BindToOperators(TABSExprFieldSource* first, TABSExprFieldSource* second,
                       TABSExprFieldSource* cursor) override;
  void BindToCursor(TABSExprFieldSource* cursor, TABSExprFieldSource* op,
                    TABSExprFieldSource* outerCursor) override;
  void SetRecordBuffer(const uint8_t* buffer, int side) override;
  TABSAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool CanEvaluateIn(TABSExprFieldSource* first, TABSExprFieldSource* second, bool flag,
                     TABSExprFieldSource* cursor) override;
  bool RefersOnlyTo(const std::vector<std::string>& upperNames) const override;
  // A field named like an item's alias (and of that item's table or of no
  // table) takes the item's real names, unless the item is an expression.
  void ResolveSelectAliases(const std::vector<TABSExprSelectItem>& items) override;
  // "table.field" or "field".
  std::string FullName() const;

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;
};

class TABSExprNodeArithmetic : public TABSExprNode {
 public:
  using TABSExprNode::TABSExprNode;
  TABSVariant& GetValue() override;
  TABSAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;
};

// Concatenation and the text functions (the functions evaluate in their own
// subclasses; this class evaluates "||").
class TABSExprNodeStringFunction : public TABSExprNode {
 public:
  using TABSExprNode::TABSExprNode;
  TABSVariant& GetValue() override;
  TABSAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;
};

class TABSExprNodeComparison : public TABSExprNode {
 public:
  using TABSExprNode::TABSExprNode;
  bool StrictNull = true;
  uint8_t Quantifier = 0;  // 0 none, 1 ALL, 2 ANY or SOME

  void Prepare() override;
  TABSVariant& GetValue() override;
  TABSAdvancedFieldType GetDataType() override { return aftLogical; }
  bool CanUseIndex(int columnNo, int equalitySoFar, int32_t sessionID,
                   const TABSExprIndexDef& index) override;
  void AddSearchCondition(std::vector<TABSExprSearchCondition>& conditions,
                          const TABSExprIndexDef& index, TABSExpression* owner) override;
  void AddToSearchCondition(TABSExprSearchCondition& condition, const TABSExprIndexDef& index) override;
  bool IsJoinKey(TABSExprFieldSource* left, TABSExprFieldSource* right) override;

  // The field operand (also under UPPER or LOWER) and the other operand, when
  // the comparison has the shape field op value; fieldFirst tells the order.
  bool SplitFieldOperand(TABSExprNodeField*& field, TABSExprNode*& other, bool& fieldFirst) const;
  // Whether an index range for "field opFromField key" holds exactly the
  // records on which this comparison is TRUE, so that the comparison may be
  // taken out of its expression while the range drives a scan.
  bool RangeGuarantees(uint8_t opFromField, const TABSVariant& key) const;

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;
};

class TABSExprNodeBoolean : public TABSExprNode {
 public:
  using TABSExprNode::TABSExprNode;
  std::string EscapeText;  // of LIKE

  TABSVariant& GetValue() override;
  TABSAdvancedFieldType GetDataType() override { return aftLogical; }
  bool CanUseIndex(int columnNo, int equalitySoFar, int32_t sessionID,
                   const TABSExprIndexDef& index) override;
  void AddSearchCondition(std::vector<TABSExprSearchCondition>& conditions,
                          const TABSExprIndexDef& index, TABSExpression* owner) override;
  void AddToSearchCondition(TABSExprSearchCondition& condition, const TABSExprIndexDef& index) override;

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;

 private:
  TABSVariant& Like();
  // IN over a subquery: whether tested is in its first column.
  bool InSubquery(TABSExprNodeSubquery& subquery, const TABSVariant& tested);
  TABSVariant scratch_;
  std::string text_, pattern_;  // reused between evaluations
  // The last value looked up in an uncorrelated subquery and its answer.
  TABSVariant lastTested_;
  bool lastFound_ = false;
  bool hasLast_ = false;
};

// A subquery: run through the statement layer, which implements this
// interface for the node.
class TABSExprSubqueryResult {
 public:
  virtual ~TABSExprSubqueryResult() = default;
  virtual int FieldCount() const = 0;
  virtual int64_t RowCount() const = 0;
  // Value of field of row (0-based). Any row may be asked for, but a result
  // may keep only its first rows in memory and read the rest from a
  // temporary table, so rows are best read in increasing order (going back
  // reads that table again from its start).
  virtual void GetValue(int64_t row, int field, TABSVariant& cell) const = 0;
  // The declared type of a result field, or aftUnknown when the result does
  // not know it (the type is then read from the first row's value).
  virtual TABSAdvancedFieldType FieldType(int field) const { return aftUnknown; }
};

class TABSExprSubqueryRunner {
 public:
  virtual ~TABSExprSubqueryRunner() = default;
  // Runs the statement whose text starts at tokenIndex of the current
  // statement; with outer context when the subquery is correlated.
  virtual std::unique_ptr<TABSExprSubqueryResult> Run(int32_t tokenIndex) = 0;
  // Parses the subquery at the lexer's current position, moves past it and
  // says whether it refers to no column of an enclosing query.
  virtual bool Skip(bool& uncorrelated) = 0;
  // Whether the correlated subquery at tokenIndex resolves its outer columns
  // against these operators and cursor. A runner that cannot tell answers
  // false, which keeps the condition where every column is at hand.
  virtual bool CanEvaluateIn(int32_t tokenIndex, TABSExprFieldSource* first, TABSExprFieldSource* second,
                             bool flag, TABSExprFieldSource* cursor) {
    return false;
  }
};

class TABSExprNodeSubquery : public TABSExprNode {
 public:
  TABSExprNodeSubquery(TABSExprSubqueryRunner* runner, int32_t tokenIndex)
      : TABSExprNode(opNone), runner_(runner), tokenIndex_(tokenIndex) {}
  bool SingleField = true;
  bool SingleRow = true;
  bool Correlated = true;

  TABSExprNodeSubquery* AsSubquery() override { return this; }
  void FetchRow() override;
  bool GetRowValue(int index, TABSVariant& cell) override;
  TABSVariant& GetValue() override;
  TABSAdvancedFieldType GetDataType() override;
  // An uncorrelated subquery evaluates anywhere; a correlated one where the
  // runner resolves its outer columns.
  bool CanEvaluateIn(TABSExprFieldSource* first, TABSExprFieldSource* second, bool flag,
                     TABSExprFieldSource* cursor) override;
  // The result of the last run (runs the subquery when it has none or is correlated).
  const TABSExprSubqueryResult& Result();

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;

 private:
  TABSExprSubqueryRunner* runner_;
  int32_t tokenIndex_;
  std::unique_ptr<TABSExprSubqueryResult> result_;
  std::vector<TABSVariant> row_;
};

// Base of the classes that the built-in functions derive from (text, date,
// system, cast, case, blob and aggregate nodes). Such a class overrides
// GetValue and GetDataType and, where it needs to, CloneSelf's helpers.
class TABSExprNodeFunction : public TABSExprNode {
 public:
  using TABSExprNode::TABSExprNode;
};

// Limits that keep parsing and evaluation off the end of the stack: nesting
// of parentheses and sub-expressions, and the height of a built tree.
inline constexpr int kMaxExprDepth = 128;
inline constexpr int32_t kMaxExprHeight = 1024;

}  // namespace tarvelon
