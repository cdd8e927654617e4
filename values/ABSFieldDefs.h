// Field definitions of a table and the record layout they give.
//
// Record layout: a null bitmap of (n + 7) div 8 bytes (bit i of byte i div 8,
// value 2^(i mod 8), set for NULL) leads both the record buffer and the
// stored record; the field values follow in field order. A field takes
// DataSize bytes in a buffer and StoredSize bytes in a stored record; the two
// differ only for the BLOB family (10 bytes in the buffer: the 6-byte
// reference and a handle to the cached value; 6 stored).
//
// Streamed form of a field definition, after the root definition's form:
//   1 base type, 1 field type, 4 size,
//   [BLOB family only: 1 compression algorithm, 1 compression mode, 4 block size]
//   8 increment, 8 initial value, 8 minimum, 8 maximum, 1 cycled flag,
//   the default value as a streamed TABSVariant.
#pragma once
#include <cstdint>
#include <memory>

#include "values/ABSMetaObjectDef.h"
#include "values/ABSTypes.h"
#include "values/ABSVariant.h"

namespace tarvelon {

// A compiled expression default (such as NOW or CURRENT_DATE): yields the
// value a new record receives.
class TABSDefaultExpression {
 public:
  virtual ~TABSDefaultExpression() = default;
  virtual void Evaluate(TABSVariant& result) = 0;
};

// Compiles a default value into an expression when it is an expression
// default (a text default that parses as a value expression without field
// references whose value reads back as different text, or a text in double
// quotes); nullptr for a plain default. Without one installed, the
// expression layer's own test and parser are used (TryParseValue).
using TABSDefaultExpressionParser = std::unique_ptr<TABSDefaultExpression> (*)(const TABSVariant& defaultValue);
void SetDefaultExpressionParser(TABSDefaultExpressionParser parser);
TABSDefaultExpressionParser DefaultExpressionParser();

constexpr int32_t kDefaultBlobBlockSize = 102400;

class TABSFieldDef : public TABSMetaObjectDef {
 public:
  TABSFieldDef() = default;

  void Assign(const TABSMetaObjectDef& source) override;
  // An unknown base type or a size out of range raises 10287 "Invalid field
  // definition '<name>': ..." with the name as read, escaped.
  void LoadFromStream(TABSStream& stream) override;
  void SaveToStream(TABSStream& stream) const override;

  // Sets both type numbers and the size and recomputes the sizes. A field
  // type without base type raises "Unsupported data type '%s'" (30007). A
  // NULL default becomes NULL of the new base type.
  void SetDataType(TABSAdvancedFieldType fieldType, int32_t size = 0);
  // StoredSize and DataSize from the types and Size.
  void RecalculateSizes();
  // Frees the compiled default and compiles DefaultValue again (none when
  // the value is NULL or a plain default).
  void UpdateDefaultExpression();
  bool HasDefault() const { return !DefaultValue.IsNull(); }

  TABSBaseFieldType BaseFieldType = bftUnknown;
  TABSAdvancedFieldType AdvancedFieldType = aftUnknown;
  int32_t Size = 0;          // declared length of text and byte strings, else 0
  int32_t StoredSize = 0;    // bytes in a stored record
  int32_t DataSize = 0;      // bytes in a record buffer
  int32_t StoredOffset = 0;  // computed by TABSFieldDefs::ComputeLayout
  int32_t BufferOffset = 0;
  int32_t UnderlyingFieldNo = -1;  // for a projected field: the table field it shows

  // NULL of the field's base type when there is none (its type is sticky:
  // Clear() it first to store a text default for a field of another type).
  TABSVariant DefaultValue;
  std::unique_ptr<TABSDefaultExpression> DefaultExpression;

  // BLOB family only.
  uint8_t BlobCompressionAlgorithm = 0;  // 0 NONE, 1 ZLIB, 2 BZIP, 3 PPM
  uint8_t BlobCompressionMode = 0;       // 0..9
  int32_t BlobBlockSize = kDefaultBlobBlockSize;

  // Auto-increment field types only.
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  uint8_t AutoincCycled = 0;
};

class TABSFieldDefs : public TABSTypedDefs<TABSFieldDef> {
 public:
  // Offsets of every field: both start after the null bitmap and run as the
  // sums of the data sizes (buffer) and stored sizes (stored record).
  void ComputeLayout();
  // (n + 7) div 8 plus the sum of the data sizes.
  int32_t RecordBufferSize() const;
  // (n + 7) div 8 plus the sum of the stored sizes.
  int32_t StoredRecordSize() const;
  static int32_t NullBitmapSize(int32_t fieldCount) { return (fieldCount + 7) / 8; }

  // Fills the defaults into a prepared record buffer: every field outside
  // the BLOB family with a default gets the value of its expression (when
  // compiled) or its plain default, converted to the field's type, and its
  // null bit cleared.
  void ApplyDefaults(uint8_t* recordBuffer) const;

 protected:
  const char* ClassName() const override { return "TABSFieldDefs"; }
};

}  // namespace tarvelon
