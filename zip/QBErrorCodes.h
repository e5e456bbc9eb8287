// The ZIP library's native error numbers, each named once. A number names
// the site (or the few twin sites) that raises it; the text beside it is the
// message it maps to through QBNativeToErrorCode and QBErrorMessage
// (QBConst.h), its placeholders filled from the site's arguments. The
// numbers never change: callers, handlers of OnProcessFileFailure and
// stored logs rely on them ("... - Native error: 00045").
//
// The table maps a few numbers that no site raises today (6, 11, 14, 39,
// 41, 53, 54, 63, 64, 66, 67): they keep their places and have no name.
//
// Threads: constants, any thread. Failure: none.
#pragma once

// "Unknown error": what a number outside the table maps to.
constexpr int QBNativeUnknownError = 0;

// --- The directory array. -----------------------------------------------------------------------

// "Index out of bounds": SetItem.
constexpr int QBNativeSetItemIndex = 1;
// "Index out of bounds": GetItem.
constexpr int QBNativeGetItemIndex = 2;
// "Index out of bounds": GetItemPtr.
constexpr int QBNativeGetItemPtrIndex = 3;
// "Index out of bounds": DeleteItem of the array.
constexpr int QBNativeDeleteDirItemIndex = 4;
// "Hashed list of file names is invalid": SetItem's name list out of step.
constexpr int QBNativeSetItemNameList = 58;
// "Hashed list of file names is invalid": SetItemName's name list out of step.
constexpr int QBNativeSetItemNameNameList = 59;

// --- Settings and state of the archiver. --------------------------------------------------------

// "Invalid compression mode. Mode must be in [0-9] range"
constexpr int QBNativeInvalidCompressionMode = 5;
// "File name is blank. Specify appropriate file name": OpenArchive().
constexpr int QBNativeBlankNameInOpen = 9;
// "File name is blank. Specify appropriate file name": OpenArchive(mode).
constexpr int QBNativeBlankNameInOpenMode = 10;
// "File name is blank. Specify appropriate file name": leaving in-memory mode.
constexpr int QBNativeBlankNameLeavingMemory = 29;
// "File \"%s\" not found": the archive to open.
constexpr int QBNativeArchiveNotFound = 12;
// "Archive is not open"
constexpr int QBNativeArchiveNotOpen = 13;
// "Cannot proceed when update is not ended. Preceding EndUpdate call is required."
constexpr int QBNativeUpdateNotEnded = 26;
// "In-memory archive can be created only": opening an in-memory archive.
constexpr int QBNativeInMemoryCreateOnly = 28;
// "File is open in read-only mode": BeginUpdate on a read-only archive.
constexpr int QBNativeReadOnlyArchive = 32;
// "Archive is open. You should close it beore performing this operation.": repair.
constexpr int QBNativeRepairOpenArchive = 37;
// "Multi-volume archive is not allowed for custom stream"
constexpr int QBNativeSpanningCustomStream = 51;
// "Multi-spanned archive is not allowed for modification. ..."
constexpr int QBNativeSpanningModification = 52;
// "Multiple transactions are not supported for multi-volume archives"
constexpr int QBNativeSpanningSecondTransaction = 62;

// --- Adding, changing and deleting items. -------------------------------------------------------

// "Index out of bounds": a commit meets an item whose old data is gone.
constexpr int QBNativeCommitOldItemMissing = 7;
// "File \"%s\" not found": masks that find nothing to add, or a stored
// name that comes out empty; an item to extract that is not there.
constexpr int QBNativeItemNotFound = 15;
// "Index out of bounds": DeleteItem of the archiver.
constexpr int QBNativeDeleteItemIndex = 21;
// "Internal error. Update is not started": DeleteItem outside an update.
constexpr int QBNativeDeleteItemNotInUpdate = 22;
// "Index out of bounds": UpdateItem.
constexpr int QBNativeUpdateItemIndex = 24;
// "Internal error. Update is not started": UpdateItem outside an update.
constexpr int QBNativeUpdateItemNotInUpdate = 25;
// "Cannot create file \"%s\"": the staging file beside the archive or a
// temporary file.
constexpr int QBNativeCannotCreateStaging = 23;
// "Cannot delete file \"%s\"": moving a file into the archive.
constexpr int QBNativeCannotDeleteMovedFile = 27;
// "File \"%s\" not found": RenameFile's old or new name.
constexpr int QBNativeRenameNotFound = 30;
// "File \"%s\" not found": ChangeFilesAttr and ChangeFilesComment.
constexpr int QBNativeChangeNotFound = 31;
// "File \"%s\" not found": ChangeFilesIntAttr.
constexpr int QBNativeChangeIntAttrNotFound = 38;
// "Cannot open file \"%s\"": a source file to compress.
constexpr int QBNativeCannotOpenSource = 33;
// "Invalid compressed size, rfs.size = %d, count = %d": the compressor
// could not be set up, or the source gave fewer bytes than its size.
constexpr int QBNativeCompressorInit = 34;
// "Cannot create output file. ... FileName = '%s'.": the new file that a
// commit to an existing archive, a repair or MakeSFX makes beside its name.
constexpr int QBNativeCannotCreateOutput = 36;
// "Cannot compress file '%s'. Zip64 mode is not enabled"
constexpr int QBNativeZip64NotEnabled = 43;
// "Write to stream error": a write or copy into the archive that failed,
// or a record larger than a whole volume.
constexpr int QBNativeWriteToStream = 46;
// "Archive is damaged. Open failed": an archive with no end record (when
// OpenCorruptedArchives is off); while committing, an old item whose
// local header or data cannot be read back whole; while writing volumes,
// a staging file that reads short.
constexpr int QBNativeArchiveUnreadable = 48;
// "Cannot delete folder \"%s\"": moving a folder into the archive.
constexpr int QBNativeCannotDeleteMovedFolder = 60;
// "File name is too long: \r\n\"%s\""
constexpr int QBNativeSourceNameTooLong = 61;

// --- Reading the directory. ---------------------------------------------------------------------

// "Invalid archive file.": no local header to rebuild the directory from.
constexpr int QBNativeNoLocalHeader = 35;
// "Cannot find 64-bit directory end record"
constexpr int QBNativeZip64DirEndMissing = 40;
// "Cannot open archive file. Opening aborted or invalid file": rebuilding
// the directory of a spanned archive.
constexpr int QBNativeRebuildSpanned = 44;
// "Archive is damaged. Open failed": a directory that does not fit the
// archive (counts, sizes or offsets past its end, an entry without its
// signature).
constexpr int QBNativeArchiveDamaged = 57;
// "Archive items \"%s\" and \"%s\" share their data. ..."
constexpr int QBNativeOverlappingItems = 68;
// "Item \"%s\" is stored under another name in its local header: ..."
constexpr int QBNativeLocalNameDiffers = 69;

// --- Extracting. --------------------------------------------------------------------------------

// "Invalid size or check sum of file or unsupported compression format":
// an item that fails its checks, or whose method is neither stored nor
// deflated, when extracted or tested.
constexpr int QBNativeExtractCheckSum = 8;
// "Index out of bounds": ExtractItem.
constexpr int QBNativeExtractItemIndex = 16;
// "Cannot create file \"%s\"": an unsafe name or a file that could not be
// written at its destination.
constexpr int QBNativeCannotCreateExtracted = 19;
// "Cannot create directory \"%s\""
constexpr int QBNativeCannotCreateFolder = 20;
// "File \"%s\" not found": IsFilePasswordValid's item.
constexpr int QBNativePasswordItemNotFound = 42;
// "Deflate64 compression method is not supported"
constexpr int QBNativeDeflate64 = 55;
// "Cannot extract \"%s\": \"%s\" is a file, and a folder of the same name is needed"
constexpr int QBNativeFileWhereFolderIsNeeded = 70;
// "Cannot extract \"%s\": \"%s\" is a folder, and a file of the same name is needed"
constexpr int QBNativeFolderWhereFileIsNeeded = 71;

// --- Volumes and self-extractors. ---------------------------------------------------------------

// "SFXStub property is not specified"
constexpr int QBNativeNoSFXStub = 17;
// "File \"%s\" not found": the stub.
constexpr int QBNativeSFXStubNotFound = 18;
// "Cannot open archive file. Opening aborted or invalid file": a volume
// request cancelled, or a split part that is not there.
constexpr int QBNativeVolumeCancelled = 45;
// "Cannot place SFX stub on volume. Volume size limit is too small"
constexpr int QBNativeStubDoesNotFitVolume = 47;
// "MakeSFX is not allowed for splitted or spanned archives. ..."
constexpr int QBNativeSFXOfSpanned = 49;
// "Archive already has SFX stub"
constexpr int QBNativeHasSFXStub = 50;
// "MakeSFX error"
constexpr int QBNativeMakeSFX = 56;
// "Disk is full. There is not enough free space on disk.": a full disk
// when the archive is not spanned and OnDiskFull is not assigned.
constexpr int QBNativeDiskFull = 65;
