#include "core/base/zqExceptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

const std::string& TCommonException::Message() const {
  if (!HasMessage_) {
    InitMessage();
    HasMessage_ = true;
  }
  return Message_;
}

const char* TCommonException::what() const noexcept {
  try {
    return Message().c_str();
  } catch (...) {
    // what() may not throw: building the message failed (out of memory), so
    // the fixed start of every message stands in for it.
    return "Tesmar Exception";
  }
}

void TCommonException::InitMessage() const {
  Message_ = "Tesmar Exception: \"" + DemangledClassName(typeid(*this)) + "\"";
}

void RaiseLastOsError() { RaiseLastOsError(errno); }

void RaiseLastOsError(int code) {
  std::string msg = "System Error.  Code: " + std::to_string(code) + ".\n" + GetSysErrorMessage(code);
  throw EOSError(code, msg);
}

std::exception_ptr GetExceptionObject() { return std::current_exception(); }

std::string GetSysErrorMessage(int code) {
  char buf[256];
  buf[0] = 0;
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  std::string s = text ? text : "";
  if (s.size() > 255) s.resize(255);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

void ShowExceptionMessage(const std::exception& e) { std::fprintf(stderr, "%s\n", e.what()); }
