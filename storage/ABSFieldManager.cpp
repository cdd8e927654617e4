#include "storage/ABSFieldManager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/ABSException.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {

namespace {

template <class T>
bool ReadAs(const uint8_t* p, int64_t& value) {
  T v;
  std::memcpy(&v, p, sizeof v);
  value = static_cast<int64_t>(v);
  return true;
}

template <class T>
bool WriteAs(uint8_t* p, int64_t value) {
  if (value < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      static_cast<uint64_t>(value) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
    return false;
  const T v = static_cast<T>(value);
  std::memcpy(p, &v, sizeof v);
  return true;
}

// The largest value the integer base type holds.
int64_t TypeMaximum(TABSBaseFieldType type) {
  switch (type) {
    case bftShortInt: return std::numeric_limits<int8_t>::max();
    case bftSmallInt: return std::numeric_limits<int16_t>::max();
    case bftInteger: return std::numeric_limits<int32_t>::max();
    case bftByte: return std::numeric_limits<uint8_t>::max();
    case bftWord: return std::numeric_limits<uint16_t>::max();
    case bftCardinal: return std::numeric_limits<uint32_t>::max();
    default: return std::numeric_limits<int64_t>::max();
  }
}

}  // namespace

bool ReadIntegerField(TABSBaseFieldType type, const uint8_t* p, int64_t& value) {
  switch (type) {
    case bftShortInt: return ReadAs<int8_t>(p, value);
    case bftSmallInt: return ReadAs<int16_t>(p, value);
    case bftInteger: return ReadAs<int32_t>(p, value);
    case bftLargeInt: return ReadAs<int64_t>(p, value);
    case bftByte: return ReadAs<uint8_t>(p, value);
    case bftWord: return ReadAs<uint16_t>(p, value);
    case bftCardinal: return ReadAs<uint32_t>(p, value);
    default: return false;
  }
}

bool WriteIntegerField(TABSBaseFieldType type, uint8_t* p, int64_t value) {
  switch (type) {
    case bftShortInt: return WriteAs<int8_t>(p, value);
    case bftSmallInt: return WriteAs<int16_t>(p, value);
    case bftInteger: return WriteAs<int32_t>(p, value);
    case bftLargeInt: std::memcpy(p, &value, sizeof value); return true;
    case bftByte: return WriteAs<uint8_t>(p, value);
    case bftWord: return WriteAs<uint16_t>(p, value);
    case bftCardinal: return WriteAs<uint32_t>(p, value);
    default: return false;
  }
}

void TABSBaseFieldManager::SetFieldDefs(const TABSFieldDefs& source, const std::function<int32_t()>& nextObjectID) {
  TABSFieldDefs copy;
  copy.Assign(source);
  for (int32_t i = 0; i < copy.Count(); ++i) copy[i].ObjectID = nextObjectID();
  LoadFieldDefs(copy);
}

void TABSBaseFieldManager::LoadFieldDefs(const TABSFieldDefs& source) {
  defs_.Assign(source);
  defs_.ComputeLayout();
  ResetAutoincCounters();
}

void TABSBaseFieldManager::ResetAutoincCounters() {
  last_.assign(static_cast<size_t>(defs_.Count()), 0);
  for (int32_t i = 0; i < defs_.Count(); ++i)
    if (IsAutoIncFieldType(defs_[i].AdvancedFieldType)) last_[static_cast<size_t>(i)] = defs_[i].AutoincInitialValue;
}

void TABSBaseFieldManager::SetLastValues(const std::vector<int64_t>& values) {
  if (values.size() != static_cast<size_t>(defs_.Count()))
    throw EABSException(31813, "Invalid table header data");
  last_ = values;
}

int64_t TABSBaseFieldManager::LastValue(int32_t fieldNo) const {
  if (fieldNo < 0 || fieldNo >= defs_.Count()) throw EABSException::CreateFmt(31814, "Field #%d not found", {fieldNo});
  return last_[static_cast<size_t>(fieldNo)];
}

bool TABSBaseFieldManager::StoredAutoincValue(const uint8_t* recordBuffer, int32_t fieldNo, int64_t& value) const {
  const TABSFieldDef& def = defs_[fieldNo];
  if (!IsAutoIncFieldType(def.AdvancedFieldType) || GetNullBit(recordBuffer, fieldNo)) return false;
  return ReadIntegerField(def.BaseFieldType, recordBuffer + def.BufferOffset, value);
}

void TABSBaseFieldManager::RaiseAutoincCounters(const uint8_t* recordBuffer) {
  for (int32_t i = 0; i < defs_.Count(); ++i) {
    int64_t value = 0;
    if (StoredAutoincValue(recordBuffer, i, value) && value > last_[static_cast<size_t>(i)])
      last_[static_cast<size_t>(i)] = value;
  }
}

void TABSBaseFieldManager::ApplyAutoinc(uint8_t* recordBuffer, std::vector<TABSSequenceValue>& handedOut) {
  // Values are worked out first and written only when every field has one,
  // so that a refused record leaves buffer and counters as they were.
  struct Step {
    int32_t field;
    int64_t value;
    bool generated;
  };
  std::vector<Step> steps;
  for (int32_t i = 0; i < defs_.Count(); ++i) {
    const TABSFieldDef& def = defs_[i];
    if (!IsAutoIncFieldType(def.AdvancedFieldType)) continue;
    const int64_t last = last_[static_cast<size_t>(i)];
    if (GetNullBit(recordBuffer, i)) {
      const int64_t increment = def.AutoincIncrement == 0 ? 1 : def.AutoincIncrement;
      const int64_t typeMax = TypeMaximum(def.BaseFieldType);
      const int64_t limit = def.AutoincMaxValue != 0 && def.AutoincMaxValue < typeMax ? def.AutoincMaxValue : typeMax;
      int64_t next = 0;
      const bool overflow = __builtin_add_overflow(last, increment, &next);
      if (overflow || next > limit) {
        if (!def.AutoincCycled)
          throw EABSException::CreateFmt(30215, "Autoinc max value exceeded for field '%s'", {def.Name});
        next = def.AutoincMinValue;
      }
      uint8_t probe[8];
      if (!WriteIntegerField(def.BaseFieldType, probe, next))
        throw EABSException::CreateFmt(30218, "Autoinc max value exceeded for field '%s'", {def.Name});
      steps.push_back({i, next, true});
    } else {
      int64_t value = 0;
      if (ReadIntegerField(def.BaseFieldType, recordBuffer + def.BufferOffset, value))
        steps.push_back({i, value, false});
    }
  }
  for (const Step& s : steps) {
    const TABSFieldDef& def = defs_[s.field];
    int64_t& last = last_[static_cast<size_t>(s.field)];
    if (s.generated) {
      WriteIntegerField(def.BaseFieldType, recordBuffer + def.BufferOffset, s.value);
      SetNullBit(recordBuffer, s.field, false);
      last = s.value;
    } else if (s.value > last) {
      last = s.value;
    }
    handedOut.push_back({def.ObjectID, s.value});
  }
}

// ---------------------------------------------------------------------------
// Field data for the dataset layer

namespace {

const TABSFieldDef& CheckedField(int32_t fieldNo, const TABSFieldDefs& defs, int32_t code) {
  if (fieldNo < 0 || fieldNo >= defs.Count())
    throw EABSException::CreateFmt(code, "Invalid field number - FieldNo = %d, FieldCount = %d",
                                   {fieldNo, defs.Count()});
  return defs[fieldNo];
}

}  // namespace

bool ReadFieldData(int32_t fieldNo, const TABSFieldDefs& defs, void* target, const uint8_t* recordBuffer) {
  const TABSFieldDef& def = CheckedField(fieldNo, defs, 30216);
  if (GetNullBit(recordBuffer, fieldNo)) return false;
  if (!target || IsBlobFieldType(def.AdvancedFieldType)) return true;
  const uint8_t* p = recordBuffer + def.BufferOffset;
  switch (def.AdvancedFieldType) {
    case aftShortInt: {
      int8_t v;
      std::memcpy(&v, p, 1);
      const int16_t w = v;
      std::memcpy(target, &w, sizeof w);
      break;
    }
    case aftCardinal: {
      uint32_t v;
      std::memcpy(&v, p, sizeof v);
      const int64_t w = v;
      std::memcpy(target, &w, sizeof w);
      break;
    }
    case aftSingle: {
      float v;
      std::memcpy(&v, p, sizeof v);
      const double w = v;
      std::memcpy(target, &w, sizeof w);
      break;
    }
    case aftExtended: {
      long double v = 0;
      std::memcpy(&v, p, static_cast<size_t>(std::min<int32_t>(def.DataSize, sizeof v)));
      const double w = static_cast<double>(v);
      std::memcpy(target, &w, sizeof w);
      break;
    }
    default: std::memcpy(target, p, static_cast<size_t>(def.DataSize)); break;
  }
  return true;
}

void WriteFieldData(int32_t fieldNo, const TABSFieldDefs& defs, const void* source, uint8_t* recordBuffer) {
  const TABSFieldDef& def = CheckedField(fieldNo, defs, 31817);
  const auto* s = static_cast<const uint8_t*>(source);
  bool isNull = s == nullptr;
  if (!isNull) {
    const TABSAdvancedFieldType t = def.AdvancedFieldType;
    if (t == aftChar || t == aftString || t == aftGuid) isNull = s[0] == 0;
    else if (t == aftWideChar || t == aftWideString) isNull = s[0] == 0 && s[1] == 0;
  }
  uint8_t* p = recordBuffer + def.BufferOffset;
  if (isNull) {
    SetNullBit(recordBuffer, fieldNo, true);
    return;
  }
  SetNullBit(recordBuffer, fieldNo, false);
  switch (def.AdvancedFieldType) {
    case aftShortInt: p[0] = s[0]; break;
    case aftCardinal: std::memcpy(p, s, 4); break;
    case aftSingle: {
      double d;
      std::memcpy(&d, s, sizeof d);
      const float f = static_cast<float>(d);
      std::memcpy(p, &f, sizeof f);
      break;
    }
    case aftExtended: {
      double d;
      std::memcpy(&d, s, sizeof d);
      const long double e = d;
      std::memcpy(p, &e, static_cast<size_t>(std::min<int32_t>(def.DataSize, sizeof e)));
      break;
    }
    default: std::memcpy(p, s, static_cast<size_t>(def.DataSize)); break;
  }
}

}  // namespace tarvelon
