/*
 * Keeps one operating-system file open and reads, writes, resizes and locks it at positions the
 * caller names. CreateFile or OpenFile comes first: they note the name and modes, open a handle,
 * take the share gate on it and store it in handle_, whose presence is what counts as open. When
 * reading, writing, sizing or flushing fails, Reconnect decides whether the file was lost, and the
 * step is repeated if a new handle was opened. Beside this, heldLocks_ records the byte locks this
 * object holds.
 */
#include "storage/ABSDatabaseFile.h"

#include <algorithm>
#include <cerrno>

#include "support/ABSException.h"

namespace tarvelon {
namespace {

constexpr int kReconnectAttempts = 3;
constexpr uint32_t kReconnectPauseMs = 1000;

// The reason given for a file whose share gate another opener holds, with
// the errno a refused non-blocking lock reports.
constexpr const char* kInUseText = "The file is in use by another process";
constexpr int kInUseCode = EWOULDBLOCK;

}  // namespace

TABSDatabaseFile::~TABSDatabaseFile() = default;

void TABSDatabaseFile::CheckOpened(const char* operation, int32_t code) const {
  if (!handle_)
    throw EABSException::CreateFmt(code, "Cannot perform this operation (%s) on a closed file", {operation});
}

void TABSDatabaseFile::CheckClosed(const char* operation, int32_t code) const {
  if (handle_)
    throw EABSException::CreateFmt(code, "Cannot perform this operation (%s) on a opened file", {operation});
}

// Works on the handle passed in, because it runs before that handle becomes handle_. Its locks are
// not entered in heldLocks_ and last as long as the handle. Example: a writer with smShareRead
// holds the gate byte shared and the next byte exclusively. A read-only opener with smShareRead
// gets the gate byte shared and is let in; a writer with smShareReadWrite asks for the next byte
// shared, gets Busy and is refused.
bool TABSDatabaseFile::TakeShareGate(TABSFileHandle& handle) {
  // An exclusive record lock needs a descriptor opened for writing, so a read-only opener asks for
  // the gate byte shared whatever its share mode.
  const bool canWrite = accessMode_ == amReadWrite;
  // Gate byte: exclusive openers hold it exclusively, everybody else shared.
  TABSLockResult gate = handle.Lock(kShareGatePosition, 1, shareMode_ == smExclusive && canWrite);
  if (gate == TABSLockResult::Busy) return false;
  if (gate == TABSLockResult::Unsupported) locksUnsupported_ = true;
  // Writers byte: writers hold it shared; "others may only read" holds it
  // exclusively, which keeps writers out both ways.
  TABSLockResult writers = TABSLockResult::Granted;
  if (shareMode_ == smShareRead && canWrite)
    writers = handle.Lock(kShareGatePosition + 1, 1, true);
  else if (canWrite)
    writers = handle.Lock(kShareGatePosition + 1, 1, false);
  return writers != TABSLockResult::Busy;
}

// Goes by fileName_, accessMode_ and shareMode_, so OpenFile has to set them first and Reconnect
// can reuse them unchanged.
std::unique_ptr<TABSFileHandle> TABSDatabaseFile::OpenHandle(std::string* error, int* errorCode) {
  TABSOpenMode mode;
  mode.write = accessMode_ == amReadWrite;
  mode.sequentialScan = true;
  *errorCode = 0;
  auto handle = FileSystem().Open(fileName_, mode, error, errorCode);
  if (handle && !TakeShareGate(*handle)) {
    *error = kInUseText;
    *errorCode = kInUseCode;
    return nullptr;
  }
  return handle;
}

void TABSDatabaseFile::CreateFile(const std::string& fileName) {
  CheckClosed("CreateFile", 10452);
  if (fileName.empty()) throw EABSException(10450, "Cannot create file with blank FileName");
  TABSFileSystem& fs = FileSystem();
  // Set before the probe, because TakeShareGate reads both modes. They keep these values if
  // creation fails, while handle_ stays empty.
  fileName_ = fileName;
  accessMode_ = amReadWrite;
  shareMode_ = smExclusive;
  if (fs.Exists(fileName)) {
    // A file that another process holds open is not pulled away from it.
    TABSOpenMode probeMode;
    probeMode.write = true;
    std::string probeError;
    auto probe = fs.Open(fileName, probeMode, &probeError);
    if (probe && !TakeShareGate(*probe))
      throw EABSException::CreateFmt(20326, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                                     {fileName, kInUseCode, std::string(kInUseText)});
    probe.reset();
    fs.Remove(fileName);
  }
  TABSOpenMode mode;
  mode.write = true;
  mode.create = true;
  mode.truncate = true;
  std::string error;
  int errorCode = 0;
  auto handle = fs.Open(fileName, mode, &error, &errorCode);
  // A refused gate is turned into an empty handle with a reason, so that it shares the exception
  // below with a failed open.
  if (handle && !TakeShareGate(*handle)) {
    handle.reset();
    error = kInUseText;
    errorCode = kInUseCode;
  }
  if (!handle)
    throw EABSException::CreateFmt(10451, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                                   {fileName, errorCode, error});
  handle_ = std::move(handle);
  position_ = 0;
  heldLocks_.clear();
}

void TABSDatabaseFile::OpenFile(const std::string& fileName, uint8_t accessMode, uint8_t shareMode) {
  CheckClosed("OpenFile", 10453);
  if (accessMode > amReadWrite) throw EABSException::CreateFmt(10454, "Unknown Access mode: '%d'", {accessMode});
  if (shareMode > smShareRead) throw EABSException::CreateFmt(10455, "Unknown Share mode: '%d'", {shareMode});
  fileName_ = fileName;
  accessMode_ = accessMode;
  shareMode_ = shareMode;
  std::string error;
  int errorCode = 0;
  auto handle = OpenHandle(&error, &errorCode);
  if (!handle)
    throw EABSException::CreateFmt(10456, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                                   {fileName, errorCode, error});
  // Filled only after open and gate have succeeded, so after a failed OpenFile the object is still
  // closed and can be opened again.
  handle_ = std::move(handle);
  position_ = 0;
  heldLocks_.clear();
}

void TABSDatabaseFile::CloseFile() {
  CheckOpened("CloseFile", 10457);
  // Closing a descriptor cannot fail in a way that leaves it open; the
  // object is closed afterwards in every case.
  handle_.reset();
  heldLocks_.clear();
  position_ = 0;
}

// True means that a new handle is in place and a retry is worthwhile. While the old handle still
// reports a size, the file is not lost: the result is false, nothing is reopened, and the caller
// reports the error it has.
bool TABSDatabaseFile::Reconnect() {
  uint64_t size = 0;
  if (handle_ && handle_->GetSize(&size)) return false;
  // The old handle has to go before the file is opened again: its gate locks would turn away the
  // new handle of an exclusive opener as Busy.
  handle_.reset();
  // Locks taken with LockByte ended with the old handle and are not taken again here; UnlockByte
  // returns false for them afterwards.
  heldLocks_.clear();
  for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
    std::string error;
    int errorCode = 0;
    // After the last failed try this is empty and the object counts as closed, which is why
    // callers test handle_ before asking for its error text.
    handle_ = OpenHandle(&error, &errorCode);
    if (handle_) return true;
    if (attempt + 1 < kReconnectAttempts) FileSystem().SleepMilliseconds(kReconnectPauseMs);
  }
  return false;
}

int64_t TABSDatabaseFile::SizeOrMinus1() {
  uint64_t size = 0;
  if (!handle_ || !handle_->GetSize(&size)) return -1;
  return static_cast<int64_t>(size);
}

// Accepts a negative value, where SetPosition raises 10471. Reads and writes go by their own
// position argument and on success leave position_ at their end, for example 150 after 50 bytes at
// 100.
void TABSDatabaseFile::Seek(int64_t position) {
  CheckOpened("Seek", 10458);
  position_ = position;
}

void TABSDatabaseFile::SetPosition(int64_t position) {
  CheckOpened("SetPosition", 10459);
  if (position < 0)
    throw EABSException::CreateFmt(10471,
                                   "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                                   {position, fileName_, position_, SizeOrMinus1()});
  position_ = position;
}

int64_t TABSDatabaseFile::GetPosition() {
  CheckOpened("GetPosition", 10460);
  return position_;
}

int64_t TABSDatabaseFile::GetSize() {
  CheckOpened("GetSize", 10461);
  uint64_t size = 0;
  if (handle_->GetSize(&size)) return static_cast<int64_t>(size);
  if (Reconnect() && handle_->GetSize(&size)) return static_cast<int64_t>(size);
  throw EABSException::CreateFmt(10473, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                                 {fileName_, 0, handle_ ? handle_->ErrorText() : std::string("file lost")});
}

void TABSDatabaseFile::SetSize(int64_t size) {
  CheckOpened("SetSize", 10462);
  const bool writable = accessMode_ == amReadWrite;
  if (writable && size >= 0 && handle_->SetSize(static_cast<uint64_t>(size))) return;
  // A read-only file or a negative size skips Reconnect, since a new handle would not help.
  if (writable && size >= 0 && Reconnect() && handle_->SetSize(static_cast<uint64_t>(size))) return;
  throw EABSException::CreateFmt(10474, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                                 {fileName_, size, 0,
                                  !writable  ? std::string("the database file is open for reading only")
                                  : size < 0 ? std::string("negative size")
                                             : (handle_ ? handle_->ErrorText() : std::string("file lost"))});
}

// One attempt on handle_, which must be set; moving position_ is left to the callers. Signs are
// checked before the casts, because -1 would become 18446744073709551615 as an unsigned offset.
bool TABSDatabaseFile::TryRead(void* buffer, int64_t position, int64_t count, std::string* error) {
  if (position < 0 || count < 0) {
    *error = "invalid position or count";
    return false;
  }
  uint64_t done = 0;
  if (!handle_->ReadAt(static_cast<uint64_t>(position), buffer, static_cast<uint64_t>(count), &done)) {
    *error = handle_->ErrorText();
    return false;
  }
  if (done < static_cast<uint64_t>(count)) {
    // A read that ends early is a failure: the bytes asked for are not there.
    *error = Format("only %d of %d bytes read", {done, count});
    return false;
  }
  return true;
}

bool TABSDatabaseFile::TryWrite(const void* buffer, int64_t position, int64_t count, std::string* error) {
  if (position < 0 || count < 0) {
    *error = "invalid position or count";
    return false;
  }
  uint64_t done = 0;
  if (!handle_->WriteAt(static_cast<uint64_t>(position), buffer, static_cast<uint64_t>(count), &done)) {
    *error = handle_->ErrorText();
    return false;
  }
  // A short write counts as failed although some bytes may already be in the file; the retry in
  // WriteBuffer covers the whole range again.
  if (done < static_cast<uint64_t>(count)) {
    *error = Format("only %d of %d bytes written", {done, count});
    return false;
  }
  return true;
}

// Reading 50 bytes at 80 from a file of 100 fails twice; Reconnect then finds that the handle
// still answers and returns false, so nothing is reopened, the result is false and position_ keeps
// its old value.
bool TABSDatabaseFile::ReadBuffer(void* buffer, int64_t position, int64_t count) {
  CheckOpened("ReadBuffer", 10463);
  std::string error;
  if (TryRead(buffer, position, count, &error)) {
    position_ = position + count;
    return true;
  }
  // Repeated once as it is, then once more on a reopened file.
  if (TryRead(buffer, position, count, &error) || (Reconnect() && TryRead(buffer, position, count, &error))) {
    position_ = position + count;
    return true;
  }
  return false;
}

void TABSDatabaseFile::ReadBuffer(void* buffer, int64_t position, int64_t count, int32_t errorCode) {
  CheckOpened("ReadBuffer", 10463);
  std::string error;
  bool ok = TryRead(buffer, position, count, &error) || TryRead(buffer, position, count, &error) ||
            (Reconnect() && TryRead(buffer, position, count, &error));
  if (ok) {
    position_ = position + count;
    return;
  }
  throw EABSException::CreateFmt(errorCode,
                                 "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, "
                                 "FileSize = %d, ErrorCode:%d. ErrorMessage: %s",
                                 {fileName_, position, count, position_, SizeOrMinus1(), 0, error});
}

void TABSDatabaseFile::WriteBuffer(const void* buffer, int64_t position, int64_t count, int32_t errorCode) {
  CheckOpened("WriteBuffer", 10464);
  std::string error;
  // A file opened for reading only (one the user may only read) is not
  // written at all: the message says so rather than "Bad file descriptor".
  const bool writable = accessMode_ == amReadWrite;
  if (!writable) error = "the database file is open for reading only";
  // Unlike a read, a write is not repeated on the same handle; the second attempt needs a reopened
  // file.
  bool ok = writable && (TryWrite(buffer, position, count, &error) ||
                         (Reconnect() && TryWrite(buffer, position, count, &error)));
  if (ok) {
    position_ = position + count;
    return;
  }
  throw EABSException::CreateFmt(errorCode,
                                 "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, "
                                 "FileSize = %d, ErrorCode:%d. ErrorMessage: %s",
                                 {fileName_, position, count, position_, SizeOrMinus1(), 0, error});
}

void TABSDatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers", 10465);
  if (handle_->Flush()) return;
  if (Reconnect() && handle_->Flush()) return;
  throw EABSException::CreateFmt(10475, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                                 {fileName_, 0, handle_ ? handle_->ErrorText() : std::string("file lost")});
}

void TABSDatabaseFile::StartWriteback(int64_t position, int64_t count) {
  if (handle_ && position >= 0 && count > 0)
    handle_->StartWriteback(static_cast<uint64_t>(position), static_cast<uint64_t>(count));
}

// Treats both regions as half-open: a held lock of 5 bytes at 10 covers 10 to 14, so a query at 14
// overlaps and one at 15 does not.
bool TABSDatabaseFile::HoldsOverlap(int64_t position, int64_t count) const {
  for (const HeldLock& held : heldLocks_)
    if (position < held.position + held.count && held.position < position + count) return true;
  return false;
}

bool TABSDatabaseFile::LayerLock(uint64_t position, uint64_t count) {
  if (locksUnsupported_) return true;
  TABSLockResult result = handle_->Lock(position, count, accessMode_ == amReadWrite);
  if (result == TABSLockResult::Unsupported) {
    locksUnsupported_ = true;
    return true;
  }
  return result == TABSLockResult::Granted;
}

bool TABSDatabaseFile::LockByte(int64_t count, int64_t position) {
  CheckOpened("LockByte", 10466);
  // The overlap test is needed because the system would grant the same open file a lock it already
  // has.
  if (count <= 0 || position < 0 || HoldsOverlap(position, count)) return false;
  if (!LayerLock(static_cast<uint64_t>(position), static_cast<uint64_t>(count))) return false;
  heldLocks_.push_back({position, count});
  return true;
}

bool TABSDatabaseFile::UnlockByte(int64_t count, int64_t position) {
  CheckOpened("UnlockByte", 10467);
  // Position and count must match a held entry exactly; part of a region cannot be released.
  auto it = std::find_if(heldLocks_.begin(), heldLocks_.end(),
                         [&](const HeldLock& h) { return h.position == position && h.count == count; });
  if (it == heldLocks_.end()) return false;
  heldLocks_.erase(it);
  if (locksUnsupported_) return true;
  return handle_->Unlock(static_cast<uint64_t>(position), static_cast<uint64_t>(count));
}

bool TABSDatabaseFile::IsByteLocked(int64_t position) {
  CheckOpened("IsByteLocked", 10468);
  return IsRegionLocked(1, position);
}

bool TABSDatabaseFile::IsRegionLocked(int64_t count, int64_t position) {
  CheckOpened("IsRegionLocked", 10469);
  if (count <= 0 || position < 0) return false;
  // Own locks are answered from the list first. The probe below would be granted over them, and
  // its Unlock would then release a lock this object still relies on.
  if (HoldsOverlap(position, count)) return true;
  if (locksUnsupported_) return false;
  TABSLockResult result =
      handle_->Lock(static_cast<uint64_t>(position), static_cast<uint64_t>(count), accessMode_ == amReadWrite);
  switch (result) {
    case TABSLockResult::Granted:
      handle_->Unlock(static_cast<uint64_t>(position), static_cast<uint64_t>(count));
      return false;
    case TABSLockResult::Unsupported:
      locksUnsupported_ = true;
      return false;
    // A lock call that fails outright is reported as locked, so the caller does not go ahead on an
    // unclear answer.
    case TABSLockResult::Busy:
    case TABSLockResult::Failed:
      break;
  }
  return true;
}

}  // namespace tarvelon
