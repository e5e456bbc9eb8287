/*
 * Pins down the texts shown for an error: how a native number is turned into an error code, the
 * code into a message template, and the template, its arguments and the component name into the
 * text of an EQBException. The native number stays at the end of the text, so raises that share
 * one message can still be told apart. The zlib return-code checks and the version text are
 * covered as well.
 */
#include <gtest/gtest.h>

#include "platform/rtl/Component.h"
#include "zip/QBConst.h"
#include "zip/QBExcept.h"

namespace {

TEST(QBErrors, MessageCarriesComponentTextAndPaddedNumber) {
  TComponent archiver;
  archiver.SetName("Archiver");
  // A named component goes in front with a colon and a space, a null one adds nothing, and the
  // native number is padded to five digits, so 8 shows as 00008.
  EXPECT_STREQ(EQBException(8, &archiver).what(),
               "Archiver: Invalid size or check sum of file or unsupported compression format - Native error: 00008");
  EXPECT_STREQ(EQBException(35, nullptr).what(), "Invalid archive file. - Native error: 00035");
  EXPECT_STREQ(EQBException(12, nullptr, {"a.zip"}).what(), "File \"a.zip\" not found - Native error: 00012");
  // Arguments fill the template's placeholders in order and may mix widths: the 64-bit 10 goes
  // into rfs.size and the plain 4 into count.
  EXPECT_STREQ(EQBException(34, nullptr, {int64_t{10}, 4}).what(),
               "Invalid compressed size, rfs.size = 10, count = 4 - Native error: 00034");
  // A number with no entry of its own falls back to error code 0 and its text, yet NativeError
  // still gives 99, so the raise can be traced.
  EQBException unknown(99, nullptr);
  EXPECT_STREQ(unknown.what(), "Unknown error - Native error: 00099");
  EXPECT_EQ(unknown.ErrorCode(), 0);
  EXPECT_EQ(unknown.NativeError(), 99);
}

// Each native number with the text its raise shows (the table's code).
TEST(QBErrors, EveryNativeNumberMapsToItsText) {
  // The position in the array is the native number. Its size follows QBMaxNativeError: a surplus
  // text does not compile, and a missing one leaves a null pointer that fails the comparison, so a
  // new number needs its text here. The texts are the raw templates, with %s and %d still
  // unfilled.
  const char* expected[zip::QBMaxNativeError + 1] = {
      "Unknown error", "Index out of bounds", "Index out of bounds", "Index out of bounds",
      "Index out of bounds", "Invalid compression mode. Mode must be in [0-9] range", "Unexpected nil pointer",
      "Index out of bounds", "Invalid size or check sum of file or unsupported compression format",
      "File name is blank. Specify appropriate file name",
      // 10
      "File name is blank. Specify appropriate file name", "File \"%s\" not found", "File \"%s\" not found",
      "Archive is not open", "Archive is not open", "File \"%s\" not found", "Index out of bounds",
      "SFXStub property is not specified", "File \"%s\" not found", "Cannot create file \"%s\"",
      // 20
      "Cannot create directory \"%s\"", "Index out of bounds", "Internal error. Update is not started",
      "Cannot create file \"%s\"", "Index out of bounds", "Internal error. Update is not started",
      "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",
      "Cannot delete file \"%s\"", "In-memory archive can be created only",
      "File name is blank. Specify appropriate file name",
      // 30
      "File \"%s\" not found", "File \"%s\" not found", "File is open in read-only mode",
      "Cannot open file \"%s\"", "Invalid compressed size, rfs.size = %d, count = %d", "Invalid archive file.",
      "Cannot create output file. Probably file is locked by another process. FileName = '%s'.",
      "Archive is open. You should close it beore performing this operation.", "File \"%s\" not found",
      "Unable to create directory",
      // 40
      "Cannot find 64-bit directory end record", "Cannot compress file '%s'. Zip64 mode is not enabled",
      "File \"%s\" not found", "Cannot compress file '%s'. Zip64 mode is not enabled",
      "Cannot open archive file. Opening aborted or invalid file",
      "Cannot open archive file. Opening aborted or invalid file", "Write to stream error",
      "Cannot place SFX stub on volume. Volume size limit is too small", "Archive is damaged. Open failed",
      "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive creation instead of "
      "MakeSFX",
      // 50
      "Archive already has SFX stub", "Multi-volume archive is not allowed for custom stream",
      "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods to add files "
      "several times",
      "File \"%s\" not found", "File \"%s\" not found", "Deflate64 compression method is not supported",
      "MakeSFX error", "Archive is damaged. Open failed", "Hashed list of file names is invalid",
      "Hashed list of file names is invalid",
      // 60
      "Cannot delete folder \"%s\"", "File name is too long: \r\n\"%s\"",
      "Multiple transactions are not supported for multi-volume archives",
      "Invalid InitVector index = %d. Index should be >= 0 and < %d",
      "Invalid InitVector index = %d. Index should be >= 0 and < %d",
      "Disk is full. There is not enough free space on disk.",
      "Disk is full. There is not enough free space on disk.", "Invalid password. Cannot decompress encrypted file.",
      "Archive items \"%s\" and \"%s\" share their data. The archive is damaged or crafted; open failed",
      "Item \"%s\" is stored under another name in its local header: \"%s\". The archive is damaged or crafted",
      // 70
      "Cannot extract \"%s\": \"%s\" is a file, and a folder of the same name is needed",
      "Cannot extract \"%s\": \"%s\" is a folder, and a file of the same name is needed",
  };
  // The limit is itself a valid number, hence the inclusive bound.
  for (int native = 0; native <= zip::QBMaxNativeError; ++native)
    EXPECT_STREQ(zip::QBErrorMessage(zip::QBNativeToErrorCode(native)), expected[native]) << native;
}

TEST(QBErrors, ZlibChecksAndVersion) {
  // The codes 1, zlib's end of stream, and 0 come back unchanged. The negative ones below throw,
  // with a type that tells compressing from decompressing.
  EXPECT_EQ(CCheck(1), 1);
  EXPECT_EQ(DCheck(0), 0);
  try {
    CCheck(-3);
    FAIL();
  } catch (const ECompressionError& e) {
    EXPECT_STREQ(e.what(), "error -3");
  }
  EXPECT_THROW(DCheck(-5), EDecompressionError);
  // The trailing space belongs to the version text.
  EXPECT_EQ(zip::CurrentVersionText(), "6.80 ");
}

}  // namespace
