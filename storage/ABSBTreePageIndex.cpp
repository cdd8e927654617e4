#include "storage/ABSBTreePageIndex.h"

namespace tarvelon {}  // namespace tarvelon
