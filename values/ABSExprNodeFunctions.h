// The nodes of the built-in functions: text functions, numeric functions,
// date and time functions, CAST, CASE and COALESCE, the system functions
// LASTAUTOINC and ROWNUM, and MIMETOBIN. The aggregates live in
// values/ABSAggregates.h; the parse routines in values/ABSFunctions.cpp.
//
// Contract (besides that of every node):
// - A function evaluates its arguments (its children, in source order) left
//   to right at every GetValue; only the date formatter, the LASTAUTOINC
//   table and the ROWNUM counter live between evaluations.
// - The numeric functions pass floating-point domain errors and overflows on
//   as the platform's floating-point exceptions (EMathError below), not as
//   engine errors.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "values/ABSDateFormater.h"
#include "values/ABSExprNodes.h"

namespace tarvelon {

// The platform's floating-point exceptions, raised by the numeric functions.
class EMathError : public Exception {
 public:
  using Exception::Exception;
};
class EInvalidOp : public EMathError {
 public:
  EInvalidOp() : EMathError("Invalid floating point operation") {}
};
class EZeroDivide : public EMathError {
 public:
  EZeroDivide() : EMathError("Floating point division by zero") {}
};
class EOverflow : public EMathError {
 public:
  EOverflow() : EMathError("Floating point overflow") {}
};

// UPPER, LOWER, TRIM, LTRIM, RTRIM, LENGTH, POS and SUBSTRING (codes 26 to
// 33). Concatenation (25) stays with the base class.
class TABSExprNodeTextFunction : public TABSExprNodeStringFunction {
 public:
  using TABSExprNodeStringFunction::TABSExprNodeStringFunction;
  TABSVariant& GetValue() override;
  TABSAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;

 private:
  std::string text_;       // reused between evaluations
  std::u16string wide_;
};

// ABS ... SQRT (codes 50 to 65). ROUND keeps its method (0 for none given).
class TABSExprNodeNumericFunction : public TABSExprNodeArithmetic {
 public:
  using TABSExprNodeArithmetic::TABSExprNodeArithmetic;
  uint8_t RoundMethod = 0;

  TABSVariant& GetValue() override;
  TABSAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return 0; }

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;
};

// Operator codes of the numeric functions.
enum : uint8_t {
  opABS = 50, opACOS = 51, opASIN = 52, opATAN = 53, opCEIL = 54, opCOS = 55, opEXP = 56,
  opFLOOR = 57, opLOG = 58, opPOWER = 59, opRAND = 60, opROUND = 61, opSIGN = 62, opSIN = 63,
  opSQR = 64, opSQRT = 65,
};

// Parts of EXTRACT.
enum TABSExtractPart : uint8_t { epYear = 0, epMonth = 1, epDay = 2, epHour = 3, epMinute = 4, epSecond = 5 };

// The current local date and time as a serial date-time, from the file
// layer's wall clock (which tests replace with the file system).
TDateTime CurrentDateTime();

// CURRENT_TIMESTAMP / SYSDATE / NOW, CURRENT_DATE, CURRENT_TIME, TODATE,
// TOSTRING and EXTRACT (codes 40 to 45).
class TABSExprNodeDateFunction : public TABSExprNodeFunction {
 public:
  using TABSExprNodeFunction::TABSExprNodeFunction;
  // The format of TODATE and TOSTRING, compiled when the call is parsed.
  std::shared_ptr<const TDateFormater> Formater;
  uint8_t Part = epYear;  // of EXTRACT

  TABSVariant& GetValue() override;
  TABSAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;

 private:
  std::string text_;
};

// CAST ( value AS type [ ( size ) ] ) (code 46): child 0 the value, child 1
// the size when one was given.
class TABSExprNodeCast : public TABSExprNodeFunction {
 public:
  explicit TABSExprNodeCast(TABSAdvancedFieldType targetType = aftString)
      : TABSExprNodeFunction(opCAST), TargetType(targetType) {}
  TABSAdvancedFieldType TargetType;

  TABSVariant& GetValue() override;
  TABSAdvancedFieldType GetDataType() override { return TargetType; }
  int32_t GetDataSize() override;

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;
};

// The width a text-like CAST target takes without a size, by the source's
// field type and size; raises "Unsupported data type '%s'" (30466) for a
// source without one.
int32_t CastTextWidth(TABSAdvancedFieldType sourceType, int32_t sourceSize);
// Whether CAST cuts the result to its size.
bool IsCastTextTarget(TABSAdvancedFieldType type);

// CASE and COALESCE (code opNone). Children:
// - simple CASE: input, then WHEN value / THEN result pairs, then the ELSE result;
// - searched CASE: WHEN condition / THEN result pairs, then the ELSE result;
// - COALESCE: the arguments.
class TABSExprNodeCase : public TABSExprNodeFunction {
 public:
  enum Kind : uint8_t { ckSimple = 0, ckSearched = 1, ckCoalesce = 2 };
  explicit TABSExprNodeCase(Kind kind = ckSearched) : TABSExprNodeFunction(opNone), CaseKind(kind) {}
  Kind CaseKind;
  bool HasElse = false;

  TABSVariant& GetValue() override;
  TABSAdvancedFieldType GetDataType() override;
  // Wraps every result of another type than the result type in a CAST to it
  // and returns the largest of the results' sizes.
  int32_t GetDataSize() override;

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;

 private:
  // Indices of the children that are results.
  template <class F>
  void ForEachResult(F&& f);
  // The value that was chosen, shared with its branch.
  TABSVariant& Share(TABSVariant& chosen);
};

// The table LASTAUTOINC reads: opened read-only on the named table when the
// node is built, closed when the node goes. Table storage implements it.
class TABSAutoIncTable {
 public:
  virtual ~TABSAutoIncTable() = default;
  // The type of the field; false when the table has no field of that name.
  virtual bool FindField(std::string_view fieldName, TABSAdvancedFieldType& fieldType) = 0;
  // The table's last auto-increment value of the field.
  virtual int64_t LastAutoInc(std::string_view fieldName) = 0;
};

// Opens the table of LASTAUTOINC in a database and session (in memory when
// inMemory). Raises an engine error when the table cannot be opened.
class TABSAutoIncTableOpener {
 public:
  virtual ~TABSAutoIncTableOpener() = default;
  virtual std::unique_ptr<TABSAutoIncTable> Open(const std::string& databaseName,
                                                 const std::string& sessionName,
                                                 const std::string& tableName, bool inMemory) = 0;
};

// The process-wide opener (set once by the component layer; nullptr for none,
// in which case LASTAUTOINC raises "Table '%s' cannot be opened" (10362)).
void SetAutoIncTableOpener(TABSAutoIncTableOpener* opener);
TABSAutoIncTableOpener* AutoIncTableOpener();

// LASTAUTOINC (code 47) and ROWNUM (code 49).
class TABSExprNodeSystem : public TABSExprNodeFunction {
 public:
  using TABSExprNodeFunction::TABSExprNodeFunction;
  // LASTAUTOINC
  std::shared_ptr<TABSAutoIncTable> Table;
  std::string FieldName;
  TABSAdvancedFieldType FieldType = aftUnknown;
  // ROWNUM
  int32_t Counter = 0;

  TABSVariant& GetValue() override;
  TABSAdvancedFieldType GetDataType() override;

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;
};

// MIMETOBIN (code 48): the bytes decoded when the call was parsed.
class TABSExprNodeBlob : public TABSExprNodeFunction {
 public:
  TABSExprNodeBlob() : TABSExprNodeFunction(opMIMETOBIN) {}
  TABSVariant& GetValue() override { return Value; }
  TABSAdvancedFieldType GetDataType() override { return aftString; }
  int32_t GetDataSize() override { return 0; }
  bool CanEvaluateIn(TABSExprFieldSource*, TABSExprFieldSource*, bool, TABSExprFieldSource*) override {
    return true;
  }

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;
};

// MIME Base64 (RFC 2045) decoding: characters outside the alphabet are
// skipped, decoding stops at the first "=".
std::string DecodeMimeBase64(std::string_view text);

}  // namespace tarvelon
