/*
 * Composes the whole message before the Exception base is constructed, so the code ends up both in
 * the text and in NativeError.
 */
#include "db/core/ORVExcept.h"

namespace {

// Here msg bypasses Format, so a percent sign in it stays literal.
std::string PlainMessage(int code, std::string_view msg) {
  return std::string(msg) + " - Native error: " + Format("%.5d", {code});
}

std::string FormattedMessage(int code, std::string_view msg, std::initializer_list<TVarRec> args) {
  std::string text;
  // A formatting exception escaping from here would replace the EORVException being constructed.
  try {
    text = Format(msg, args);
  } catch (const Exception&) {
    text = std::string(msg) + " Arguments are invalid!";
  }
  return text + " - Native error: " + Format("%5d", {code});
}

}  // namespace

EORVException::EORVException(int nativeErrorCode, std::string_view errorMsg)
    : Exception(PlainMessage(nativeErrorCode, errorMsg)), NativeError(nativeErrorCode) {}

EORVException::EORVException(int nativeErrorCode, std::string_view errorMsg, std::initializer_list<TVarRec> args)
    : Exception(FormattedMessage(nativeErrorCode, errorMsg, args)), NativeError(nativeErrorCode) {}
