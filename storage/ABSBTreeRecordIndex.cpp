#include "storage/ABSBTreeRecordIndex.h"

namespace tarvelon {}  // namespace tarvelon
