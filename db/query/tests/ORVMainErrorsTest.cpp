// The engine status codes become EORVEngineError with the engine's texts.
#include <gtest/gtest.h>

#include "db/query/ORVMainErrors.h"

namespace {

// Drives Check with a table of status codes and inspects what it throws. Each error is caught as
// the base EDatabaseError, cast back to EORVEngineError, then compared by code, bare text and full
// message. After the table come direct construction, the zero code and DbiError.
TEST(EngineErrorTest, EveryCodeHasItsText) {
  struct Case {
    int code;
    // Reaches the message for -8 alone. The other rows pass text that must be dropped, so -4 with
    // "ignored" still gives its fixed text.
    const char* passed;
    const char* text;
  };
  const Case cases[] = {
      {-1, "x", "Error adding record"},
      {-2, "x", "Error updating record"},
      {-3, "x", "Error deleting record"},
      {-4, "ignored", "Error updating record - record was modified by another process"},
      {-5, "x", "Error deleting record - record was modified by another process"},
      {-6, "x", "Error updating record - record was deleted by another process"},
      {-7, "x", "Error deleting record - record was deleted by another process"},
      {-8, "Field 'A' must not be null", "Field 'A' must not be null"},
      {-9, "x", "Cannot update record in temporary mode"},
      {-10, "x", "Cannot delete record in temporary mode"},
      {-11, "x", "Cannot cancel operation in temporary mode"},
      {-12, "x", "Record is locked"},
      {-13, "x", "Table is locked"},
      {7, "x", ""},
      {-14, "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    try {
      Check(c.code, c.passed);
      FAIL() << "no error";
    } catch (const EDatabaseError& e) {  // the data-access layer's handlers catch it
      auto* engine = dynamic_cast<const EORVEngineError*>(&e);
      ASSERT_NE(engine, nullptr);
      EXPECT_EQ(engine->FErrorCode, c.code);
      EXPECT_EQ(engine->FErrorMessage, c.text);
      EXPECT_EQ(e.Message(), "Orvalite Engine Error # " + std::to_string(c.code) + " " + c.text);
    }
  }
  // An unlisted code has an empty text, yet the space after the number stays.
  EXPECT_STREQ(EORVEngineError(7, "x").what(), "Orvalite Engine Error # 7 ");
  // Zero means success, whatever text comes with it.
  EXPECT_NO_THROW(Check(0, "anything"));
  EXPECT_THROW(DbiError(-12, ""), EORVEngineError);
}

}  // namespace
