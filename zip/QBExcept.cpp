/*
 * Builds the message and codes that an EQBException carries from a native error number, and turns
 * negative zlib results into exceptions.
 */
#include "zip/QBExcept.h"

#include "platform/rtl/Component.h"
#include "zip/QBConst.h"

namespace {

std::string BuildMessage(int nativeError, const TComponent* component, const std::vector<TVarRec>* args) {
  int code = zip::QBNativeToErrorCode(nativeError);
  std::string text = zip::QBErrorMessage(code);
  // The arguments go in before the component name is prefixed, so a percent sign in that name is
  // never read as a placeholder.
  if (args) text = Format(text, *args);
  if (component && !component->Name().empty()) text = Format("%s: %s", {component->Name(), text});
  // Width 5 pads with spaces, which the loop turns into zeros: 45 ends up as 00045.
  std::string number = Format("%5d", {nativeError});
  for (char& c : number)
    if (c == ' ') c = '0';
  return text + " - Native error: " + number;
}

}  // namespace

EQBException::EQBException(int nativeError, const TComponent* component)
    : Exception(BuildMessage(nativeError, component, nullptr)),
      errorCode_(zip::QBNativeToErrorCode(nativeError)),
      nativeError_(nativeError) {}

EQBException::EQBException(int nativeError, const TComponent* component, const std::vector<TVarRec>& args)
    : Exception(BuildMessage(nativeError, component, &args)),
      errorCode_(zip::QBNativeToErrorCode(nativeError)),
      nativeError_(nativeError) {}

int CCheck(int code) {
  if (code < 0) throw ECompressionError("error " + std::to_string(code));
  return code;
}

// Positive codes pass through, such as zlib's 1 for the end of the stream.
int DCheck(int code) {
  if (code < 0) throw EDecompressionError("error");
  return code;
}
