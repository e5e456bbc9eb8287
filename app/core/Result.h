// How a step of the program's work fails: it returns a TResult, done or
// failed with the message for the user. Every workflow of app/ reports this
// way (a result struct of a workflow derives from it); exceptions of the
// libraries below are caught where a workflow calls them and become the
// result's message. The routines whose form is fixed as `bool ... (...,
// ErrStr)` keep that form and fill ErrStr from a result (Report); the window
// shows a failed result's message, or raises it where a failure goes to the
// application's error box. The detail behind a failure that the user
// need not read (a library's own message with its native number, a retry)
// goes to the program's log through LogDetail.
//
// A plain value, never dropped: a call that returns one is checked or
// passed on. Threads: any.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace appcore {

class [[nodiscard]] TResult {
 public:
  // Done.
  TResult() = default;
  static TResult Failed(std::string Message) {
    TResult r;
    r.failed_ = true;
    r.message_ = std::move(Message);
    return r;
  }

  bool Ok() const { return !failed_; }
  explicit operator bool() const { return Ok(); }
  // Why it failed; empty when done.
  const std::string& Message() const { return message_; }

  // Makes this result a failure with Message.
  void Fail(std::string Message) { *this = Failed(std::move(Message)); }

  // For a routine of the form `bool F(..., std::string& ErrStr)`: ErrStr
  // takes the message of a failure; returns Ok().
  bool Report(std::string& ErrStr) const {
    if (failed_) ErrStr = message_;
    return !failed_;
  }

 private:
  bool failed_ = false;
  std::string message_;
};

// Writes Line to the program's log, standard error, as one line marked
// "kv58: "; app/core writes there through it alone. Threads: any (a line
// is written whole). Never fails: a log that cannot be written is ignored.
inline void LogDetail(const std::string& Line) { std::fprintf(stderr, "kv58: %s\n", Line.c_str()); }

}  // namespace appcore
