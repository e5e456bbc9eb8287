// The database engine's one exception class. Every failure that the engine
// detects (foundation, storage engine, query engine) is raised as an
// EORVException whose `NativeError` names the raise site; each site writes
// its own code (named in ORVErrorCodes.h, included here for every raise
// site) and English text. The message already ends with the code, so
// whoever shows the message shows the code too.
//
// Two forms:
//   EORVException(10082, "text")          "text - Native error: 10082"
//                                          (code zero-padded to 5 digits)
//   EORVException(2011, "x = %d", {5})    "x = 5 - Native error:  2011"
//                                          (code blank-padded to 5 places)
// A format that does not fit its arguments never escapes as a formatting
// error: the message is the unformatted text + " Arguments are invalid!".
//
// Threads: any. Failure: constructing never throws beyond std::bad_alloc.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "db/core/ORVErrorCodes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

class EORVException : public Exception {
 public:
  EORVException(int nativeErrorCode, std::string_view errorMsg);
  EORVException(int nativeErrorCode, std::string_view errorMsg, std::initializer_list<TVarRec> args);

  std::int32_t NativeError;
};
