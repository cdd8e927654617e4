#include "storage/ABSKeyPath.h"

#include "support/ABSException.h"

namespace tarvelon {

void TABSKeyPath::Push(int32_t pageNo, int32_t entryNo, int32_t entryCount) {
  if (Depth >= kMaxKeyPathDepth)
    throw EABSException::CreateFmt(20130, "Index integrity error. PageNo=%d EntryNo=%d", {pageNo, entryNo});
  Levels[Depth] = {pageNo, entryNo, entryCount};
  CurrentLevel = Depth;
  ++Depth;
}

TABSKeyPathLevel& TABSKeyPath::Leaf() {
  if (Depth <= 0) throw EABSException(20068, "Index error: invalid position");
  return Levels[Depth - 1];
}

const TABSKeyPathLevel& TABSKeyPath::Leaf() const {
  if (Depth <= 0) throw EABSException(20068, "Index error: invalid position");
  return Levels[Depth - 1];
}

int TABSKeyPath::Compare(const TABSKeyPath& other) const {
  if (Depth != other.Depth) throw EABSException(20051, "Invalid index key path");
  for (int32_t i = 0; i < Depth; ++i) {
    if (Levels[i].PageNo != other.Levels[i].PageNo) throw EABSException(20052, "Invalid index key path");
    if (Levels[i].EntryNo != other.Levels[i].EntryNo) return Levels[i].EntryNo < other.Levels[i].EntryNo ? -1 : 1;
  }
  return 0;
}

double TABSKeyPath::ApproximatePosition() const {
  if (Depth <= 0) throw EABSException(20069, "Index error: invalid position");
  double position = 0;
  double scale = 1;
  for (int32_t i = 0; i < Depth; ++i) {
    const int32_t count = Levels[i].EntryCount > 0 ? Levels[i].EntryCount : 1;
    scale *= count;
    position = position * count + (Levels[i].EntryNo < 0 ? 0 : Levels[i].EntryNo);
  }
  double result = position / scale;
  return result < 0 ? 0 : (result >= 1 ? 1 : result);
}

}  // namespace tarvelon
