#include "storage/ABSKeyPath.h"

namespace tarvelon {}  // namespace tarvelon
