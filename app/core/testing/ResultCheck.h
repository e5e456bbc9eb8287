// A result of the program's work (app/core/Result.h) as a test assertion, with
// the message of a failure: ASSERT_TRUE(apptest::Done(WriteCatalogueRow(...))).
#pragma once

#include <gtest/gtest.h>

#include "app/core/Result.h"

namespace apptest {

inline ::testing::AssertionResult Done(const appcore::TResult& Result) {
  if (Result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed: " << Result.Message();
}

}  // namespace apptest
