// EQBException: every failure of the ZIP library. The raise site gives a
// native number (named in QBErrorCodes.h); the message comes from the table
// of QBConst.h, formatted with the site's arguments, prefixed by the raising
// component's name and followed by " - Native error: 000NN".
//
// Threads: values; any thread. Failure: constructing raises EConvertError
// only when a raise site passes arguments that do not fit its text.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

class TComponent;

class EQBException : public Exception {
 public:
  EQBException(int nativeError, const TComponent* component);
  EQBException(int nativeError, const TComponent* component, const std::vector<TVarRec>& args);

  int ErrorCode() const { return errorCode_; }
  int NativeError() const { return nativeError_; }

 private:
  int errorCode_;
  int nativeError_;
};

// The errors of the zlib wrapper: deflate ("error " and zlib's code) and
// inflate ("error").
class EZlibError : public Exception {
 public:
  using Exception::Exception;
};
class ECompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};
class EDecompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};

// Return `code`, raising for a negative one.
int CCheck(int code);
int DCheck(int code);
