// An exclusive lock file that tells other processes of the program that its
// owner runs: the task list's "task.run" and a task editor's "TaskEdit".
//
// The lock is an flock on the open file, not the file's existence: a process
// that ends in any way (also killed) lets go of it, so no lock outlives its
// owner, and a leftover file of a killed owner is simply taken over. The
// descriptor is never inherited by started programs. The file holds the four
// bytes "test"; nothing reads them.
#pragma once

#include <string>

#include "core/base/SysObj.h"

class TLockFile {
 public:
  TLockFile() = default;
  ~TLockFile() { Release(); }
  TLockFile(const TLockFile&) = delete;
  TLockFile& operator=(const TLockFile&) = delete;

  // Creates (or takes over) the file and locks it. False when another
  // process holds it or the file cannot be made; Error then says which.
  bool Acquire(const String& path);
  // Deletes the file while still holding the lock, then closes it, so that
  // no other process can lock a name that is about to go.
  void Release();
  bool Held() const { return Fd_ >= 0; }
  // errno of the last failed Acquire (EWOULDBLOCK: held by another process).
  int Error() const { return Error_; }

 private:
  int Fd_ = -1;
  std::string Path_;
  int Error_ = 0;
};
