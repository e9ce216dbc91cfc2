// Root of the program's own exceptions and thin access to the run-time's
// exception services.
#pragma once

#include <exception>
#include <string>

#include "core/base/SysObj.h"

class TCommonException : public std::exception {
 public:
  // Default message: Tesmar Exception: "ClassName".
  TCommonException() = default;
  explicit TCommonException(std::string message) : Message_(std::move(message)), HasMessage_(true) {}
  const char* what() const noexcept override;
  const std::string& Message() const;
  void SetMessage(std::string message) {
    Message_ = std::move(message);
    HasMessage_ = true;
  }

 protected:
  // Fills the default message; called on first use of the message, when the
  // object's dynamic type is known.
  virtual void InitMessage() const;
  mutable std::string Message_;
  mutable bool HasMessage_ = false;
};

// Error of the operating system, with its errno value.
class EOSError : public TCommonException {
 public:
  EOSError(int code, std::string message) : TCommonException(std::move(message)), ErrorCode(code) {}
  int ErrorCode;
};

// Raises EOSError for the thread's last error (errno).
[[noreturn]] void RaiseLastOsError();
[[noreturn]] void RaiseLastOsError(int code);
// The exception being handled, or null when none.
std::exception_ptr GetExceptionObject();
// The system's message text (UTF-8) for an error code (errno value).
std::string GetSysErrorMessage(int code);
// Writes the message of an exception to standard error.
void ShowExceptionMessage(const std::exception& e);
