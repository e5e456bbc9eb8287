// The dataset components' error for an engine cursor's status after a record
// operation (insert, edit, post, cancel, delete): EORVEngineError, and the
// two functions that raise it.
//
// A cursor never raises for a refused record write; it leaves a negative
// status code and a text in FErrorCode / FErrorMessage (ORVBaseCursor.h).
// The component calls Check(FErrorCode, FErrorMessage) right after the
// cursor's operation. The message reads
//   "Orvalite Engine Error # " + code + " " + the text of the code
// where the text comes from the table in ORVMainErrors.cpp; -8 (a failure
// while checking constraints) passes the cursor's own text, and a code
// outside the table has no text (the message ends in a blank).
//
// EORVEngineError is an EDatabaseError, so handlers of the data-access
// layer's errors catch it too. Behind -8 stands an engine exception
// (EORVException with its NativeError), which the error keeps: the SQL
// layer raises that one to its callers, who tell errors by their code.
// Threads: any. Failure: DbiError always throws, Check throws for status != 0.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/data/DBError.h"

class TORVCursor;

class EORVEngineError : public EDatabaseError {
 public:
  EORVEngineError(std::int32_t ErrorCode, const std::string& ErrMessage);

  std::int32_t FErrorCode;
  std::string FErrorMessage;  // the code's text; empty for an unknown code
  std::exception_ptr FEngineException;  // the engine's own error behind -8, or none
};

[[noreturn]] void DbiError(std::int32_t ErrorCode, const std::string& ErrorMessage);
// Nothing for 0.
void Check(std::int32_t Status, const std::string& ErrorMessage);
// The error for the cursor's status, keeping its engine exception behind
// a -8.
EORVEngineError EngineErrorOf(const TORVCursor& Cursor);
// Check(Cursor.FErrorCode, Cursor.FErrorMessage) with EngineErrorOf's error.
void Check(const TORVCursor& Cursor);
// Runs `Statement`; an EORVEngineError from it that keeps an engine
// exception raises that exception instead.
template <typename F>
void RaisingEngineExceptions(F&& Statement) {
  try {
    Statement();
  } catch (const EORVEngineError& e) {
    if (e.FEngineException) std::rethrow_exception(e.FEngineException);
    throw;
  }
}
