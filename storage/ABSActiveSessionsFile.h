// The active sessions file: a direct-access internal file (page type 5)
// whose size in bytes is the maximum number of connections, made with the
// database. Byte k is session slot k; a session owns its slot by holding
// the byte lock on it, and the byte's content is never used. Byte locks die
// with the process that holds them, so a process that ends abnormally
// leaves its slots free.
//
// In single-user mode every session gets slot 0 without touching the file;
// the single-user opener instead locks all slots at once (LockAllSlots) to
// keep multi-user openers out, and finds them taken when anybody else is
// connected.
#pragma once
#include <cstdint>

#include "storage/ABSInternalDBFile.h"

namespace tarvelon {

class TABSActiveSessionsFile {
 public:
  static constexpr int kFileLockAttempts = 4500;
  static constexpr uint32_t kFileLockPauseMs = 20;

  explicit TABSActiveSessionsFile(TABSDiskPageManager& pageManager);
  TABSActiveSessionsFile(const TABSActiveSessionsFile&) = delete;
  TABSActiveSessionsFile& operator=(const TABSActiveSessionsFile&) = delete;

  // Creates the file in the system session (the caller commits).
  int32_t CreateSessionsFile(int32_t maxConnections);
  // Opens it; the slots are the smaller of the stored size and the file's
  // capacity. A stored size that is not positive is refused.
  void OpenSessionsFile(int32_t startPageNo);
  // Gives all slots back when LockAllSlots took them.
  void CloseSessionsFile();
  int32_t SlotCount() const { return slotCount_; }
  TABSInternalDBDirectAccessFile& File() { return file_; }

  // The slot of a new session (multi-user: the first free slot, locked).
  // A read-only opener in multi-user mode cannot lock a slot for itself
  // alone and is refused (31530).
  int32_t ConnectSession();
  void DisconnectSession(int32_t slot);
  // Under the file lock: when no slot is taken by anyone, takes them all.
  bool LockAllSlots();
  void UnlockAllSlots();
  bool AllSlotsLocked() const { return allSlotsLocked_; }

 private:
  void LockSessionsFile();
  void UnlockSessionsFile();

  TABSDiskPageManager& pm_;
  TABSInternalDBDirectAccessFile file_;
  int32_t slotCount_ = 0;
  bool allSlotsLocked_ = false;
};

}  // namespace tarvelon
