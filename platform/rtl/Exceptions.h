// The run-time library's exception classes, the root of every error the
// program raises. Each library derives its own classes from `Exception`
// (EORVException, EQBException, EDatabaseError, ...).
//
// Thread safety: exception objects are values; any thread may create them.
// Failure: constructing never throws beyond std::bad_alloc.
#pragma once

#include <stdexcept>
#include <string>

// Base of all our exceptions. `Message` is the text shown to the user.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A text that is not a valid number, date, or encoded string.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A file or device operation failed. `ErrorCode` is the operating system's
// error number (errno), 0 when the failure is not a system call's.
class EInOutError : public Exception {
 public:
  EInOutError(std::string message, int errorCode = 0)
      : Exception(std::move(message)), errorCode_(errorCode) {}
  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

// A file stream could not be created or opened.
class EFCreateError : public EInOutError {
 public:
  using EInOutError::EInOutError;
};
class EFOpenError : public EInOutError {
 public:
  using EInOutError::EInOutError;
};

// Stream reads and writes that moved fewer bytes than asked.
class EReadError : public EInOutError {
 public:
  using EInOutError::EInOutError;
};
class EWriteError : public EInOutError {
 public:
  using EInOutError::EInOutError;
};

// A resource (memory, handles, a lock) could not be had.
class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};

// An index outside a list's bounds, or a list operation that is not allowed
// in its current state (a duplicate in a sorted list that forbids them).
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A variant that cannot be converted to the requested type.
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// Arithmetic faults: an integer result out of range, a division by zero.
class EIntError : public Exception {
 public:
  using Exception::Exception;
};
class EIntOverflow : public EIntError {
 public:
  using EIntError::EIntError;
};
class EDivByZero : public EIntError {
 public:
  using EIntError::EIntError;
};
class EMathError : public Exception {
 public:
  using Exception::Exception;
};
class EOverflow : public EMathError {
 public:
  using EMathError::EMathError;
};
class EZeroDivide : public EMathError {
 public:
  using EMathError::EMathError;
};

// A component name that is not an identifier, or taken by a sibling.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

// A call that is not valid for the object's current state or arguments.
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};
class EArgumentException : public Exception {
 public:
  using Exception::Exception;
};

// The silent exception: it ends an operation without an error box. The
// application's guard never shows it.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};

// Raises EAbort.
[[noreturn]] inline void Abort() { throw EAbort(); }
