#include "storage/ABSActiveSessionsFile.h"

#include <algorithm>

#include "storage/ABSDiskPageManager.h"
#include "support/ABSException.h"
#include "support/ABSFileSystem.h"

namespace tarvelon {

TABSActiveSessionsFile::TABSActiveSessionsFile(TABSDiskPageManager& pageManager)
    : pm_(pageManager), file_(pageManager, ptActiveSessionList) {}

int32_t TABSActiveSessionsFile::CreateSessionsFile(int32_t maxConnections) {
  if (maxConnections <= 0)
    throw EABSException::CreateFmt(10585, "Invalid maximum connections quantity: %d", {maxConnections});
  int32_t start = file_.CreateFile(maxConnections);
  slotCount_ = maxConnections;
  return start;
}

void TABSActiveSessionsFile::OpenSessionsFile(int32_t startPageNo) {
  file_.OpenFile(startPageNo);
  if (file_.StoredSize() <= 0) {
    int32_t stored = file_.StoredSize();
    file_.CloseFile();
    throw EABSException::CreateFmt(10586,
                                   "Invalid sessions file size: %d. Probably database is corrupted and needs repair.",
                                   {stored});
  }
  slotCount_ = std::min(file_.StoredSize(), file_.GetSize());
}

void TABSActiveSessionsFile::CloseSessionsFile() {
  // A closed database file has dropped every lock already.
  const bool held = allSlotsLocked_;
  allSlotsLocked_ = false;
  if (held && file_.IsOpened() && pm_.IsOpened()) file_.UnlockRegion(0, slotCount_);
  file_.CloseFile();
  slotCount_ = 0;
}

void TABSActiveSessionsFile::LockSessionsFile() {
  for (int attempt = 0; attempt < kFileLockAttempts; ++attempt) {
    if (file_.LockFile()) return;
    if (attempt + 1 < kFileLockAttempts) FileSystem().SleepMilliseconds(kFileLockPauseMs);
  }
  throw EABSException(10587, "Cannot lock sessions file");
}

void TABSActiveSessionsFile::UnlockSessionsFile() {
  if (!file_.UnlockFile()) throw EABSException(10588, "Cannot unlock sessions file");
}

int32_t TABSActiveSessionsFile::ConnectSession() {
  if (!pm_.MultiUser()) return 0;
  // A read-only handle holds shared byte locks only, which every other
  // read-only opener could share: two sessions would own one slot.
  if (pm_.ReadOnly())
    throw EABSException(31530,
                        "Cannot connect session. A read-only database cannot take a session slot in multi-user "
                        "mode; open it exclusively");
  LockSessionsFile();
  int32_t slot = -1;
  try {
    for (int32_t s = 0; s < slotCount_ && slot < 0; ++s)
      if (file_.LockByte(s)) slot = s;
  } catch (...) {
    UnlockSessionsFile();
    throw;
  }
  UnlockSessionsFile();
  if (slot < 0)
    throw EABSException(10589,
                        "Cannot connect session. Maximum connections quantity exceeded or database is open in "
                        "single-user mode");
  return slot;
}

void TABSActiveSessionsFile::DisconnectSession(int32_t slot) {
  if (!pm_.MultiUser()) return;
  if (slot < 0 || slot >= slotCount_ || !file_.UnlockByte(slot))
    throw EABSException(10590, "Cannot disconnect session");
}

bool TABSActiveSessionsFile::LockAllSlots() {
  if (allSlotsLocked_) return true;
  LockSessionsFile();
  bool taken = false;
  try {
    taken = !file_.IsRegionLocked(0, slotCount_) && file_.LockRegion(0, slotCount_);
  } catch (...) {
    UnlockSessionsFile();
    throw;
  }
  UnlockSessionsFile();
  allSlotsLocked_ = taken;
  return taken;
}

void TABSActiveSessionsFile::UnlockAllSlots() {
  if (!allSlotsLocked_) return;
  allSlotsLocked_ = false;
  if (!file_.UnlockRegion(0, slotCount_)) throw EABSException(10591, "Cannot disconnect session");
}

}  // namespace tarvelon
