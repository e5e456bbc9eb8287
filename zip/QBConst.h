// Constants of the ZIP library: the message table, the map from the native
// numbers that raise sites use to message codes, the record signatures and
// version numbers, and the library's version text.
//
// Threads: read-only data, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zip {

constexpr int QBMaxError = 44;
constexpr int QBMaxNativeError = 71;

// Error codes: indexes into the message table (QBErrorMessages in the
// source, read through QBErrorMessage).
enum : int {
  ErUnknownError = 0,
  ErIndexOutOfBounds = 1,
  ErInvalidCompressionMode = 2,
  ErUnexpectedNil = 3,
  ErInvalidCheckSum = 4,
  ErBlankFileName = 5,
  ErFileNotFound = 6,
  ErArchiveIsNotOpen = 7,
  ErStubNotSpecified = 8,
  ErCannotCreateFile = 9,
  ErCannotCreateDir = 10,
  ErNotInUpdate = 11,
  ErCannotOpenFile = 12,
  ErInUpdate = 13,
  ErCannotDeleteFile = 14,
  ErInMemoryArchiveCanBeCreatedOnly = 15,
  ErFileIsInReadonlyMode = 16,
  ErInvalidCompressedSize = 17,
  ErInvalidFormat = 18,
  ErCannotCreateOutputFile = 19,
  ErArchiveIsOpen = 20,
  ErUnableToCreateDirectory = 21,
  ErUnableToFindZip64DirEnd = 22,
  ErHugeFileModeIsNotEnabled = 23,
  ErCannotOpenArchiveFile = 24,
  ErCannotWriteToStream = 25,
  ErCannotFitSFXStubOnVolume = 26,
  ErDamagedArchive = 27,
  ErMakeSFXIsNotAllowed = 28,
  ErArchiveAlreadyHasSFXStub = 29,
  ErMultiVolumeArchiveIsNotAllowed = 30,
  ErSpanningModificationIsNotAllowed = 31,
  ErDeflate64NotSupported = 32,
  ErMakeSFXError = 33,
  ErInvalidHashedNamesList = 34,
  ErCannotDeleteFolder = 35,
  ErFileNameTooLong = 36,
  ErMultipleTransactionsNotAllowedForMutlivolumeArchives = 37,
  ErInvalidIVIndex = 38,
  ErDiskFull = 39,
  ErInvalidPassword = 40,
  ErOverlappingItems = 41,
  ErLocalNameDiffers = 42,
  ErFileWhereFolderIsNeeded = 43,
  ErFolderWhereFileIsNeeded = 44,
};

// The text of an error code (0..QBMaxError); "Unknown error" outside.
const char* QBErrorMessage(int errorCode);
// The error code of a native number: 0 for a number outside the table.
int QBNativeToErrorCode(int nativeError);

// Record signatures (little-endian u32 values).
constexpr uint32_t ZipFileHeaderSignature = 0x04034B50;
constexpr uint32_t ZipCentralDirSignature = 0x02014B50;
constexpr uint32_t ZipCentralDirEndSignature = 0x06054B50;
constexpr uint32_t Zip64CentralDirEndSignature = 0x06064B50;
constexpr uint32_t Zip64CentralDirEndLocatorSignature = 0x07064B50;
constexpr uint32_t ZipDataDescriptorSignature = 0x08074B50;

// Extra-field ids.
constexpr uint16_t Zip64ExtraFieldHeaderID = 0x0001;
constexpr uint16_t AesExtraFieldHeaderID = 0x9901;
constexpr uint16_t UnicodeExtraFieldHeaderID = 0x554E;  // "NU"
constexpr uint32_t UnicodeAdditionalSignature = 0x5843554E;  // "NUCX"

// Versions written into the records.
constexpr uint16_t ZipVersion = 20;
constexpr uint16_t ZipVersionNoOEM = 0x0B14;
constexpr uint16_t Zip64Version = 45;
// The high byte of "version made by" for an entry made on Unix.
constexpr uint16_t UnixHost = 3;
// Items whose extract version is at or above this belong to the library's
// other formats; every ZIP item is below it.
constexpr uint16_t NonZipVersionLimit = 16660;

// All-ones markers of values that live in the Zip64 extra field.
constexpr uint32_t Zip64Marker32 = 0xFFFFFFFFu;
constexpr uint16_t Zip64Marker16 = 0xFFFFu;

// The library version and its text ("6.80 ").
constexpr double InternalCurrentVersion = 6.8;
std::string CurrentVersionText();

}  // namespace zip
