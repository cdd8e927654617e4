/*
 * The mode is tested before the table's stream is touched, so a refused write or resize leaves the
 * stored value as it was.
 */
#include "components/ABSLocalBLOBStream.h"

#include "support/ABSException.h"

namespace tarvelon {

int64_t TABSLocalBLOBStream::Write(const void* buffer, int64_t count) {
  if (!Writable()) throw EABSException(31540, "Cannot write to read only stream");
  return stored_->Write(buffer, count);
}

void TABSLocalBLOBStream::SetSize(int64_t newSize) {
  if (!Writable()) throw EABSException(31541, "Cannot write to read only stream");
  stored_->SetSize(newSize);
}

}  // namespace tarvelon
