#include "values/ABSFieldDefs.h"

#include <atomic>
#include <cstring>

#include "support/ABSException.h"
#include "support/ABSFormat.h"
#include "support/ABSStream.h"
#include "values/ABSExpression.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {

namespace {
std::atomic<TABSDefaultExpressionParser> gDefaultParser{nullptr};

// An expression default compiled by the expression layer.
class TABSParsedDefault : public TABSDefaultExpression {
 public:
  explicit TABSParsedDefault(std::unique_ptr<TABSExpression> expression) : expression_(std::move(expression)) {}
  void Evaluate(TABSVariant& result) override {
    TABSVariant* value = expression_->GetValue(true);
    if (value) result.Assign(*value, true);
    else result.SetNull();
  }

 private:
  std::unique_ptr<TABSExpression> expression_;
};

std::unique_ptr<TABSDefaultExpression> ParseWithExpressions(const TABSVariant& defaultValue) {
  if (!IsExpressionDefault(defaultValue)) return nullptr;
  auto expression = std::make_unique<TABSExpression>();
  if (!expression->TryParseValue(defaultValue.GetString())) return nullptr;
  return std::make_unique<TABSParsedDefault>(std::move(expression));
}

// Longest declared length a definition may carry: keeps every size sum of a
// record inside 32 bits.
constexpr int32_t kMaxDeclaredSize = 0x0FFFFFFF;
}  // namespace

void SetDefaultExpressionParser(TABSDefaultExpressionParser parser) { gDefaultParser.store(parser); }
TABSDefaultExpressionParser DefaultExpressionParser() { return gDefaultParser.load(); }

// ---------------------------------------------------------------------------

void TABSFieldDef::Assign(const TABSMetaObjectDef& source) {
  TABSMetaObjectDef::Assign(source);
  const auto* from = dynamic_cast<const TABSFieldDef*>(&source);
  if (!from) return;
  const TABSFieldDef& s = *from;
  BaseFieldType = s.BaseFieldType;
  AdvancedFieldType = s.AdvancedFieldType;
  Size = s.Size;
  StoredSize = s.StoredSize;
  DataSize = s.DataSize;
  StoredOffset = s.StoredOffset;
  BufferOffset = s.BufferOffset;
  UnderlyingFieldNo = s.UnderlyingFieldNo;
  DefaultValue.Assign(s.DefaultValue, true);
  BlobCompressionAlgorithm = s.BlobCompressionAlgorithm;
  BlobCompressionMode = s.BlobCompressionMode;
  BlobBlockSize = s.BlobBlockSize;
  AutoincIncrement = s.AutoincIncrement;
  AutoincInitialValue = s.AutoincInitialValue;
  AutoincMinValue = s.AutoincMinValue;
  AutoincMaxValue = s.AutoincMaxValue;
  AutoincCycled = s.AutoincCycled;
  UpdateDefaultExpression();
}

void TABSFieldDef::SetDataType(TABSAdvancedFieldType fieldType, int32_t size) {
  const TABSBaseFieldType base = BaseTypeOf(fieldType);
  if (base == bftUnknown)
    throw EABSException::CreateFmt(30007, "Unsupported data type '%s'", {FieldTypeName(fieldType)});
  AdvancedFieldType = fieldType;
  BaseFieldType = base;
  Size = size;
  if (DefaultValue.IsNull()) DefaultValue = TABSVariant(base);
  RecalculateSizes();
}

void TABSFieldDef::RecalculateSizes() {
  DataSize = ValueSize(BaseFieldType, Size);
  StoredSize = IsBlobBaseType(BaseFieldType) ? 6 : DataSize;
}

void TABSFieldDef::UpdateDefaultExpression() {
  DefaultExpression.reset();
  if (DefaultValue.IsNull()) return;
  const TABSDefaultExpressionParser parser = DefaultExpressionParser();
  DefaultExpression = parser ? parser(DefaultValue) : ParseWithExpressions(DefaultValue);
}

void TABSFieldDef::SaveToStream(TABSStream& stream) const {
  TABSMetaObjectDef::SaveToStream(stream);
  WriteStreamChecked(stream, &BaseFieldType, 1, 10261);
  WriteStreamChecked(stream, &AdvancedFieldType, 1, 10262);
  WriteStreamChecked(stream, &Size, 4, 10263);
  if (IsBlobBaseType(BaseFieldType)) {
    WriteStreamChecked(stream, &BlobCompressionAlgorithm, 1, 10264);
    WriteStreamChecked(stream, &BlobCompressionMode, 1, 10265);
    WriteStreamChecked(stream, &BlobBlockSize, 4, 10266);
  }
  WriteStreamChecked(stream, &AutoincIncrement, 8, 10267);
  WriteStreamChecked(stream, &AutoincInitialValue, 8, 10268);
  WriteStreamChecked(stream, &AutoincMinValue, 8, 10269);
  WriteStreamChecked(stream, &AutoincMaxValue, 8, 10270);
  WriteStreamChecked(stream, &AutoincCycled, 1, 10271);
  DefaultValue.SaveToStream(stream);
}

void TABSFieldDef::LoadFromStream(TABSStream& stream) {
  TABSMetaObjectDef::LoadFromStream(stream);
  ReadStreamChecked(stream, &BaseFieldType, 1, 10272);
  ReadStreamChecked(stream, &AdvancedFieldType, 1, 10273);
  ReadStreamChecked(stream, &Size, 4, 10274);
  if (!IsKnownBaseType(BaseFieldType) || Size < 0 || Size > kMaxDeclaredSize)
    throw EABSException::CreateFmt(10287, "Invalid field definition '%s': base type %d, field type %d, size %d",
                                   {EscapeUnprintable(Name), int(BaseFieldType), int(AdvancedFieldType), Size});
  if (IsBlobBaseType(BaseFieldType)) {
    ReadStreamChecked(stream, &BlobCompressionAlgorithm, 1, 10275);
    ReadStreamChecked(stream, &BlobCompressionMode, 1, 10280);
    ReadStreamChecked(stream, &BlobBlockSize, 4, 10281);
  }
  ReadStreamChecked(stream, &AutoincIncrement, 8, 10282);
  ReadStreamChecked(stream, &AutoincInitialValue, 8, 10283);
  ReadStreamChecked(stream, &AutoincMinValue, 8, 10284);
  ReadStreamChecked(stream, &AutoincMaxValue, 8, 10285);
  ReadStreamChecked(stream, &AutoincCycled, 1, 10286);
  DefaultValue = TABSVariant(BaseFieldType);
  DefaultValue.LoadFromStream(stream);
  UpdateDefaultExpression();
  RecalculateSizes();
}

// ---------------------------------------------------------------------------

void TABSFieldDefs::ComputeLayout() {
  const int32_t n = Count();
  int32_t buffer = NullBitmapSize(n);
  int32_t stored = buffer;
  for (int32_t i = 0; i < n; ++i) {
    TABSFieldDef& f = (*this)[i];
    f.BufferOffset = buffer;
    f.StoredOffset = stored;
    buffer += f.DataSize;
    stored += f.StoredSize;
  }
}

int32_t TABSFieldDefs::RecordBufferSize() const {
  int32_t size = NullBitmapSize(Count());
  for (int32_t i = 0; i < Count(); ++i) size += (*this)[i].DataSize;
  return size;
}

int32_t TABSFieldDefs::StoredRecordSize() const {
  int32_t size = NullBitmapSize(Count());
  for (int32_t i = 0; i < Count(); ++i) size += (*this)[i].StoredSize;
  return size;
}

void TABSFieldDefs::ApplyDefaults(uint8_t* recordBuffer) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const TABSFieldDef& f = (*this)[i];
    if (IsBlobBaseType(f.BaseFieldType) || !f.HasDefault()) continue;
    TABSVariant value;
    if (f.DefaultExpression) f.DefaultExpression->Evaluate(value);
    else value.Assign(f.DefaultValue, true);
    if (value.IsNull()) continue;
    value.ConvertTo(f.BaseFieldType);
    uint8_t* place = recordBuffer + f.BufferOffset;
    std::memset(place, 0, static_cast<size_t>(f.DataSize));
    if (value.GetData(place, f.DataSize)) SetNullBit(recordBuffer, i, false);
  }
}

}  // namespace tarvelon
