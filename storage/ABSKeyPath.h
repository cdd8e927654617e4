// TABSKeyPath: a position in one B-tree, filled from the root downwards by a
// descent. Level 0 is the root; each level holds the page, the entry number
// on that page and the page's entry count as seen when the level was taken.
// A path is plain data: it holds no page, and stays meaningful only while
// the tree is unchanged (a cursor rebuilds it from its record otherwise).
#pragma once
#include <cstdint>

#include "values/ABSContainers.h"

namespace tarvelon {

inline constexpr int32_t kMaxKeyPathDepth = 32;

struct TABSKeyPathLevel {
  int32_t PageNo = -1;
  int32_t EntryNo = -1;
  int32_t EntryCount = 0;
};

class TABSKeyPath : public TABSCachedKeyPath {
 public:
  TABSKeyPath() = default;
  TABSKeyPath(const TABSKeyPath&) = default;
  TABSKeyPath& operator=(const TABSKeyPath&) = default;

  void Clear() {
    Depth = 0;
    CurrentLevel = -1;
  }
  bool IsEmpty() const { return Depth == 0; }
  // Appends a level below the deepest; a tree deeper than kMaxKeyPathDepth
  // raises "Index integrity error. PageNo=%d EntryNo=%d" (20130).
  void Push(int32_t pageNo, int32_t entryNo, int32_t entryCount);
  // The deepest level; an empty path raises "Index error: invalid position"
  // (20068).
  TABSKeyPathLevel& Leaf();
  const TABSKeyPathLevel& Leaf() const;

  // Level by level by entry number: -1, 0 or 1. Paths of different depth
  // raise "Invalid index key path" (20051), different pages at one level
  // (20052).
  int Compare(const TABSKeyPath& other) const;
  // The entry numbers read as the digits of a mixed-radix number whose radices
  // are the entry counts, divided by the product of the counts: a value in
  // [0, 1). An empty path raises "Index error: invalid position" (20069).
  double ApproximatePosition() const;

  TABSKeyPathLevel Levels[kMaxKeyPathDepth];
  int32_t Depth = 0;          // levels in use
  int32_t CurrentLevel = -1;  // the level an operation works on
};

}  // namespace tarvelon
