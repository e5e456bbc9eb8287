/*
 * Turns a cursor's nonzero status into a thrown EORVEngineError. Both Check overloads let 0 pass;
 * the one taking a status throws through DbiError, the one taking a cursor through EngineErrorOf,
 * which can also attach the engine's exception. Either way the constructor picks the text and
 * builds the message.
 */
#include "db/query/ORVMainErrors.h"

#include <array>

#include "db/storage/ORVBaseCursor.h"

namespace {

// Index: -code - 1. -8's text is the cursor's own.
constexpr std::array<const char*, 13> EngineErrorTexts = {
    "Error adding record",
    "Error updating record",
    "Error deleting record",
    "Error updating record - record was modified by another process",
    "Error deleting record - record was modified by another process",
    "Error updating record - record was deleted by another process",
    "Error deleting record - record was deleted by another process",
    nullptr,
    "Cannot update record in temporary mode",
    "Cannot delete record in temporary mode",
    "Cannot cancel operation in temporary mode",
    "Record is locked",
    "Table is locked",
};

std::string EngineErrorText(std::int32_t code, const std::string& passed) {
  // Must come before the table lookup: the entry for -8 is null, and a std::string cannot be built
  // from a null pointer.
  if (code == -8) return passed;
  // For example, -1 reads index 0 and -13 reads index 12, the last entry.
  if (code <= -1 && code >= -13) return EngineErrorTexts[static_cast<std::size_t>(-code - 1)];
  return {};
}

}  // namespace

// The base starts with an empty message because the full one is built from the members, which are
// initialized after it.
EORVEngineError::EORVEngineError(std::int32_t ErrorCode, const std::string& ErrMessage)
    : EDatabaseError(std::string()), FErrorCode(ErrorCode), FErrorMessage(EngineErrorText(ErrorCode, ErrMessage)) {
  SetMessage("Orvalite Engine Error # " + std::to_string(FErrorCode) + " " + FErrorMessage);
}

void DbiError(std::int32_t ErrorCode, const std::string& ErrorMessage) {
  throw EORVEngineError(ErrorCode, ErrorMessage);
}

void Check(std::int32_t Status, const std::string& ErrorMessage) {
  if (Status != 0) DbiError(Status, ErrorMessage);
}

EORVEngineError EngineErrorOf(const TORVCursor& Cursor) {
  EORVEngineError error(Cursor.FErrorCode, Cursor.FErrorMessage);
  if (Cursor.FErrorCode == -8) error.FEngineException = Cursor.FErrorException;
  return error;
}

void Check(const TORVCursor& Cursor) {
  // Not thrown through DbiError, which gets only code and text and would lose the engine exception
  // that RaisingEngineExceptions rethrows.
  if (Cursor.FErrorCode != 0) throw EngineErrorOf(Cursor);
}
