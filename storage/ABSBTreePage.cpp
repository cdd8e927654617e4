#include "storage/ABSBTreePage.h"

namespace tarvelon {}  // namespace tarvelon
