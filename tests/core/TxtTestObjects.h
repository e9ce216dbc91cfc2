// Objects for the container tests: each counts how often it was cleaned up
// (freed for the last time) and carries a number to sort by.
#pragma once

#include "core/base/SysObj.h"

class TCountedObject : public TRefObject {
 public:
  explicit TCountedObject(int* freed = nullptr, int value = 0) : Value(value), Freed(freed) {}
  int Value;
  int* Freed;

 protected:
  void Cleanup() override {
    if (Freed) ++*Freed;
    TRefObject::Cleanup();
  }
};
