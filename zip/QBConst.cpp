/*
 * Turns error numbers into message text and formats the version string. Two constant tables do the
 * work: a native number goes through kNativeToCode to a message code, and that code indexes
 * QBErrorMessages. Several native numbers share one code, so the map cannot be reversed: which
 * raise site failed can only be told from the native number itself. A number outside either table
 * falls back to entry 0 rather than reading past the end.
 */
#include "zip/QBConst.h"

#include <cstdio>

namespace zip {
namespace {

// Position is the contract here: string i belongs to the Er constant of value i. A new text goes
// at the end, together with a new constant and a larger QBMaxError, because too few strings would
// leave null pointers in the fixed-size array.
const char* const QBErrorMessages[QBMaxError + 1] = {
    "Unknown error",
    "Index out of bounds",
    "Invalid compression mode. Mode must be in [0-9] range",
    "Unexpected nil pointer",
    "Invalid size or check sum of file or unsupported compression format",
    "File name is blank. Specify appropriate file name",
    "File \"%s\" not found",
    "Archive is not open",
    "SFXStub property is not specified",
    "Cannot create file \"%s\"",
    "Cannot create directory \"%s\"",
    "Internal error. Update is not started",
    "Cannot open file \"%s\"",
    "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",
    "Cannot delete file \"%s\"",
    "In-memory archive can be created only",
    "File is open in read-only mode",
    "Invalid compressed size, rfs.size = %d, count = %d",
    "Invalid archive file.",
    "Cannot create output file. Probably file is locked by another process. FileName = '%s'.",
    "Archive is open. You should close it beore performing this operation.",
    "Unable to create directory",
    "Cannot find 64-bit directory end record",
    "Cannot compress file '%s'. Zip64 mode is not enabled",
    "Cannot open archive file. Opening aborted or invalid file",
    "Write to stream error",
    "Cannot place SFX stub on volume. Volume size limit is too small",
    "Archive is damaged. Open failed",
    "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive creation "
    "instead of MakeSFX",
    "Archive already has SFX stub",
    "Multi-volume archive is not allowed for custom stream",
    "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods to "
    "add files several times",
    "Deflate64 compression method is not supported",
    "MakeSFX error",
    "Hashed list of file names is invalid",
    "Cannot delete folder \"%s\"",
    "File name is too long: \r\n\"%s\"",
    "Multiple transactions are not supported for multi-volume archives",
    "Invalid InitVector index = %d. Index should be >= 0 and < %d",
    "Disk is full. There is not enough free space on disk.",
    "Invalid password. Cannot decompress encrypted file.",
    "Archive items \"%s\" and \"%s\" share their data. The archive is damaged or crafted; open failed",
    "Item \"%s\" is stored under another name in its local header: \"%s\". The archive is damaged or crafted",
    "Cannot extract \"%s\": \"%s\" is a file, and a folder of the same name is needed",
    "Cannot extract \"%s\": \"%s\" is a folder, and a file of the same name is needed",
};

// Error code of native numbers 0..QBMaxNativeError, in order.
const unsigned char kNativeToCode[QBMaxNativeError + 1] = {
    0,  1,  1,  1,  1,  2,  3,  1,  4,  5,   // 0-9
    5,  6,  6,  7,  7,  6,  1,  8,  6,  9,   // 10-19
    10, 1,  11, 9,  1,  11, 13, 14, 15, 5,   // 20-29
    6,  6,  16, 12, 17, 18, 19, 20, 6,  21,  // 30-39
    22, 23, 6,  23, 24, 24, 25, 26, 27, 28,  // 40-49
    29, 30, 31, 6,  6,  32, 33, 27, 34, 34,  // 50-59
    35, 36, 37, 38, 38, 39, 39, 40, 41, 42,  // 60-69
    43, 44,                                  // 70-71
};

}  // namespace

// Texts with %s or %d come back with the placeholders still in them; filling them in is left to
// the caller.
const char* QBErrorMessage(int errorCode) {
  if (errorCode < 0 || errorCode > QBMaxError) return QBErrorMessages[0];
  return QBErrorMessages[errorCode];
}

// Native 71 gives code 44, while 58 and 59 both give 34.
int QBNativeToErrorCode(int nativeError) {
  if (nativeError < 0 || nativeError > QBMaxNativeError) return ErUnknownError;
  return kNativeToCode[nativeError];
}

// The 0.5 rounds to the nearest hundredth, so a product a hair below 680 still truncates to 680.
// That prints 6, a point, 80 and the trailing space. The two-digit format keeps a leading zero:
// 605 would print as 6.05.
std::string CurrentVersionText() {
  // Fixed point as decimal separator, whatever the locale.
  int hundredths = static_cast<int>(InternalCurrentVersion * 100 + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d ", hundredths / 100, hundredths % 100);
  return text;
}

}  // namespace zip
