#include "storage/ABSTableFiles.h"

#include "security/ABSMemoryStream.h"
#include "storage/ABSLittleEndian.h"
#include "support/ABSException.h"

namespace tarvelon {

int32_t TableHeaderRoom(int32_t fieldCount) { return (fieldCount * 8 + 8) * 4; }

std::vector<uint8_t> EncodeTableHeader(const TABSTableHeader& header) {
  const auto f = static_cast<int32_t>(header.LastAutoincValues.size());
  std::vector<uint8_t> bytes(static_cast<size_t>(4 + 8 * f + 8));
  uint8_t* p = bytes.data();
  PutInt32LE(p, f);
  p += 4;
  for (int64_t v : header.LastAutoincValues) {
    PutUInt64LE(p, static_cast<uint64_t>(v));
    p += 8;
  }
  PutInt32LE(p, header.ChangeCounter);
  PutInt32LE(p + 4, header.RecordCount);
  return bytes;
}

TABSTableHeader DecodeTableHeader(const uint8_t* bytes, int32_t size, int32_t fieldCount) {
  if (size < 4 || size > TableHeaderRoom(fieldCount)) throw EABSException(31830, "Invalid table header data");
  const int32_t f = GetInt32LE(bytes);
  if (f != fieldCount || static_cast<int64_t>(f) * 8 + 12 > size)
    throw EABSException(31832, "Invalid table header data");
  TABSTableHeader header;
  const uint8_t* p = bytes + 4;
  header.LastAutoincValues.resize(static_cast<size_t>(f));
  for (int64_t& v : header.LastAutoincValues) {
    v = static_cast<int64_t>(GetUInt64LE(p));
    p += 8;
  }
  header.ChangeCounter = GetInt32LE(p);
  header.RecordCount = GetInt32LE(p + 4);
  return header;
}

std::vector<uint8_t> EncodeTableMetadata(const TABSTableMetadata& metadata) {
  TABSMemoryStream stream;
  metadata.FieldDefs.SaveToStream(stream);
  metadata.IndexDefs.SaveToStream(stream);
  metadata.ConstraintDefs.SaveToStream(stream);
  uint8_t roots[8];
  PutInt32LE(roots, metadata.RecordPageIndexRoot);
  PutInt32LE(roots + 4, metadata.BlobPageIndexRoot);
  WriteStreamChecked(stream, roots, sizeof roots, 30233);
  const auto size = static_cast<size_t>(stream.GetSize());
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + size);
}

void DecodeTableMetadata(const uint8_t* bytes, int32_t size, TABSTableMetadata& metadata) {
  TABSMemoryStream stream(size);
  WriteStreamChecked(stream, bytes, size, 30234);
  stream.SetPosition(0);
  metadata.FieldDefs.LoadFromStream(stream);
  metadata.IndexDefs.LoadFromStream(stream);
  metadata.ConstraintDefs.LoadFromStream(stream);
  uint8_t roots[8];
  const int64_t left = stream.GetSize() - stream.GetPosition();
  if (left != 4 && left != 8) throw EABSException(31831, "Invalid table metadata");
  ReadStreamChecked(stream, roots, left, 30235);
  metadata.RecordPageIndexRoot = GetInt32LE(roots);
  metadata.BlobPageIndexRoot = left == 8 ? GetInt32LE(roots + 4) : -1;
}

void CheckTableMetadata(const TABSTableMetadata& metadata, int32_t pageDataSize) {
  const TABSFieldDefs& fields = metadata.FieldDefs;
  bool sound = fields.Count() > 0;
  int64_t stored = TABSFieldDefs::NullBitmapSize(fields.Count());
  for (int32_t i = 0; sound && i < fields.Count(); ++i) {
    const TABSFieldDef& f = fields[i];
    sound = IsKnownBaseType(f.BaseFieldType) && f.StoredSize > 0 && f.StoredSize <= pageDataSize && f.DataSize > 0 &&
            f.DataSize <= pageDataSize;
    stored += f.StoredSize;
  }
  if (!sound || stored >= pageDataSize) throw EABSException(30296, "Invalid table metadata");
}

}  // namespace tarvelon
