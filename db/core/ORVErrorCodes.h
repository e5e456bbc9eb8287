// The engine's native error codes, each named once. A code names the site
// that raises it (a handful of twin sites share one); the text beside it is
// the message raised there, its placeholders filled from the site's
// arguments. Routines that take the code as a parameter (the stream copy and
// file routines) raise with their caller's code and their own text, which is
// the one shown. The numbers never change: callers and stored logs rely on
// them. A few codes are raised with more than one text; each is listed.
// Codes below 10000 print with blanks in front ("Native error:  2011").
//
// Threads: constants, any thread. Failure: none.
#pragma once

// --- Codes of the SQL processor outside the bands. -----------------------------------------------

// "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d"
constexpr int ORVErNULLExpected = 2011;
// "Field name expected, but '%s' found at line %d, column %d"
constexpr int ORVErFieldNameExpectedInParse = 2156;

// --- Band 10000. ---------------------------------------------------------------------------------

// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErInvalidFieldNumberInGetFieldData = 10000;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErInvalidFieldNumberInSetFieldData = 10004;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErInvalidFieldNumberInCursorGetFieldData = 10005;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErInvalidFieldNumberInCursorSetFieldData = 10006;
// "Dataset not in edit or insert mode"
constexpr int ORVErDatasetNotEditInsertModeInSetFieldData = 10007;
// "Nil pointer occured"
constexpr int ORVErNilPointerInMemoryTableDataInternalGetRecordCount = 10009;
// "Nil pointer occured"
constexpr int ORVErMemoryTableDataInsertRecordNilRecordManager = 10010;
// "Invalid record size = %d"
constexpr int ORVErInvalidRecordSizeInTORVMemoryRecordManager = 10011;
// "Nil pointer occured"
constexpr int ORVErNilPointerInMemoryTableDataDeleteRecord = 10013;
// "Nil pointer occured"
constexpr int ORVErMemoryTableDataUpdateRecordNilRecordManager = 10014;
// "Nil pointer occured"
constexpr int ORVErInternalGetRecordBufferNilRecordManager = 10015;
// "Nil pointer occured"
constexpr int ORVErInternalGetRecordBufferNilRecordBuffer = 10016;
// "Nil pointer occured"
constexpr int ORVErMemoryTableDataUpdateRecordNilCurrentRecordBuffer = 10017;
// "Nil pointer occured"
constexpr int ORVErMemoryTableDataInsertRecordNilCurrentRecordBuffer = 10018;
// "Error retrieving record"
constexpr int ORVErRetrievingRecordInGetRecordBuffer = 10019;
// "Nil pointer occured"
constexpr int ORVErNilPointerInDatabaseOf = 10024;
// "Error creating table - no fields were specified"
constexpr int ORVErCreatingTableInMemoryTableDataCreateTable = 10025;
// "Cannot retrieve record"
constexpr int ORVErCannotRetrieveRecord = 10026;
// "Table not found, table name = %s"
constexpr int ORVErNoTableDataForDeleteTable = 10027;
// "Table not found, table name = %s"
constexpr int ORVErTableNotFoundInOpenTableByFieldDefs = 10028;
// "Dataset is not opened"
constexpr int ORVErDatasetNotOpenedInInternalPost = 10029;
// "Dataset is not in insert or edit mode"
constexpr int ORVErDatasetNotInsertEditModeInInternalPost = 10030;
// "Dataset is in read only mode"
constexpr int ORVErDatasetReadOnlyModeInInternalPost = 10032;
// "Nil pointer occured"
constexpr int ORVErNilPointerInMemoryTableDataInternalGetRecNo = 10033;
// "Nil pointer occured"
constexpr int ORVErGetBookmarkDataNilBuffer = 10034;
// "Nil pointer occured"
constexpr int ORVErGetBookmarkDataNilData = 10035;
// "Nil pointer occured"
constexpr int ORVErGetBookmarkDataNoHandle = 10036;
// "Nil pointer occured"
constexpr int ORVErInternalGotoBookmarkNilBookmark = 10037;
// "Nil pointer occured"
constexpr int ORVErInternalGotoBookmarkNoHandle = 10038;
// "Nil pointer occured"
constexpr int ORVErClearCalcFieldsNilBuffer = 10039;
// "Nil pointer occured"
constexpr int ORVErClearCalcFieldsNoHandle = 10040;
// "Nil pointer occured"
constexpr int ORVErNilPointerInGetRecord = 10041;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetRecNoImpl = 10042;
// "Nil pointer occured"
constexpr int ORVErNilPointerInGetRecNo = 10043;
// "Nil pointer occured"
constexpr int ORVErNilPointerInInternalFirst = 10044;
// "Nil pointer occured"
constexpr int ORVErNilPointerInInternalLast = 10045;
// "Nil pointer occured"
constexpr int ORVErInternalSetToRecordNoHandle = 10046;
// "Nil pointer occured"
constexpr int ORVErInternalSetToRecordNilBuffer = 10047;
// "Nil pointer occured"
constexpr int ORVErNilPointerInInternalPost = 10048;
// "Nil pointer occured"
constexpr int ORVErNilPointerInGetFieldData = 10050;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetFieldData = 10051;
// "Nil pointer occured"
constexpr int ORVErNilPointerInAllocRecordBuffer = 10052;
// "Nil pointer occured"
constexpr int ORVErNilPointerInInternalInitRecord = 10054;
// "Nil pointer occured"
constexpr int ORVErNilPointerInGetRecordSize = 10055;
// "Nil pointer occured"
constexpr int ORVErNilPointerInGetRecordCount = 10056;
// "Nil pointer occured"
constexpr int ORVErNilPointerInInitRecord = 10057;
// "Nil pointer occured"
constexpr int ORVErSetBookmarkDataNoHandle = 10058;
// "Nil pointer occured"
constexpr int ORVErGetBookmarkFlagNilBuffer = 10059;
// "Nil pointer occured"
constexpr int ORVErGetBookmarkFlagNoHandle = 10060;
// "Nil pointer occured"
constexpr int ORVErSetBookmarkDataNilBuffer = 10061;
// "Nil pointer occured"
constexpr int ORVErNilPointerInCompareBookmarks = 10063;
// "Nil pointer occured"
constexpr int ORVErInternalEditNoHandle = 10065;
// "Nil pointer occured"
constexpr int ORVErNilPointerInInternalCancel = 10066;
// "Nil pointer occured"
constexpr int ORVErInternalEditNilActive = 10067;
// "Dataset is not opened"
constexpr int ORVErDatasetNotOpenedInInternalDelete = 10068;
// "Dataset is in read only mode"
constexpr int ORVErDatasetReadOnlyModeInInternalDelete = 10069;
// "Nil pointer occured"
constexpr int ORVErInternalDeleteNoHandle = 10070;
// "Nil pointer occured"
constexpr int ORVErInternalDeleteNilActive = 10071;
// "Table not found, table name = %s"
constexpr int ORVErNoTableDataForEmptyTable = 10073;
// "Nil pointer occured"
constexpr int ORVErNilPointerInMemoryTableDataInternalSetRecNo = 10074;
// "Dataset is not opened"
constexpr int ORVErDatasetNotOpenedInInternalAddRecord = 10075;
// "Dataset is not in insert or edit mode"
constexpr int ORVErDatasetNotInsertEditModeInInternalAddRecord = 10076;
// "Dataset is in read only mode"
constexpr int ORVErDatasetReadOnlyModeInInternalAddRecord = 10077;
// "Nil pointer occured"
constexpr int ORVErNilPointerInInternalAddRecord = 10078;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int ORVErCannotSetStreamPositionInRead = 10079;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int ORVErCannotSetStreamPositionToFirstHeader = 10080;
// "Stream size = %d too small. Should be at least = %d"
constexpr int ORVErStreamSizeTooSmallForBLOB = 10081;
// "Stream size = %d too small. Should be at least = %d"
constexpr int ORVErStreamSizeTooSmallForHeaders = 10082;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int ORVErCannotSetStreamPositionToNextHeader = 10083;
// "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d"
constexpr int ORVErCompressBufferFailed = 10085;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErCannotReadStreamInReadBlock = 10086;
// "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d"
constexpr int ORVErDecompressBufferFailed = 10087;
// "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d"
constexpr int ORVErUncompressedSizeMismatch = 10088;
// "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d"
constexpr int ORVErBlockChecksumMismatch = 10089;
// "Cannot read from stream. ReadSize = %d"
constexpr int ORVErCannotReadStreamInRead = 10090;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int ORVErCannotSetStreamPositionInWriteGrow = 10091;
// "Invalid stream size = %d. Should be = %d"
constexpr int ORVErInvalidStreamSizeInWrite = 10092;
// "Invalid stream size = %d. Should be = %d"
constexpr int ORVErInvalidStreamSizeInShrinkTo = 10093;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int ORVErCannotSetStreamPositionInShrinkTo = 10094;
// "Error writing to stream"
constexpr int ORVErWritingStreamHeaderInShrinkTo = 10095;
// "Error writing to stream"
constexpr int ORVErWritingStreamDataInShrinkTo = 10096;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErCannotWriteStreamInSetSize = 10097;
// "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d"
constexpr int ORVErInvalidExtensionSize = 10098;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int ORVErCannotSetStreamPositionInWriteBlock = 10099;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErCompressedBLOBStreamSaveHeader = 10100;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErCompressedBLOBStreamSaveData = 10101;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int ORVErCannotSetStreamPositionInWrite = 10102;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int ORVErCannotSetStreamPositionInCreate = 10103;
// "Cannot create file. FileName = %s"
constexpr int ORVErCannotCreateFileInTORVFileStream = 10104;
// "Cannot open file. FileName = %s, Mode = %d"
constexpr int ORVErCannotOpenFile = 10105;
// "Dataset is in read only mode"
constexpr int ORVErDatasetReadOnlyModeInTORVBLOBStream = 10106;
// "Dataset is in read only mode"
constexpr int ORVErDatasetReadOnlyModeInCreateBlobStream = 10107;
// "Nil pointer occured"
constexpr int ORVErInternalCreateBlobStreamNoHandle = 10108;
// "Nil pointer occured"
constexpr int ORVErNilPointerInTORVBLOBStream = 10109;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErInvalidFieldNumberInInternalCreateBlobStream = 10110;
// "Dataset not in edit or insert mode"
constexpr int ORVErDatasetNotEditInsertModeInInternalCreateBlobStream = 10111;
// "Nil pointer occured"
constexpr int ORVErNilPointerInMemoryTableDataInternalCreateBlobStream = 10112;
// "Nil pointer occured"
constexpr int ORVErInternalCreateBlobStreamNilIsOpen = 10113;
// "Cannot write to read only stream"
// "BLOB field already opened. FieldNo = %d, FieldName = %s"
constexpr int ORVErCannotWriteReadOnlyStreamInWrite = 10115;
// "Cannot write to read only stream"
constexpr int ORVErCannotWriteReadOnlyStreamInSetSize = 10116;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErCannotReadStreamInWriteBLOBFieldToRecordBuffer = 10117;
// "No more BLOB handles"
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErNoMoreBLOBHandles = 10118;
// "Invalid BLOB stream"
constexpr int ORVErInvalidBLOBStream = 10119;
// "Nil pointer occured"
constexpr int ORVErCompareRecordBuffersNilFirst = 10122;
// "Nil pointer occured"
constexpr int ORVErCompareRecordBuffersNilSecond = 10123;
// "Invalid record size = %d"
constexpr int ORVErInvalidRecordSizeInTORVTemporaryRecordManager = 10124;
// "Invalid record count = %d. Limit is %d"
constexpr int ORVErInvalidRecordCount = 10126;
// "Error retrieving record"
constexpr int ORVErRetrievingRecordInReadRecord = 10127;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int ORVErCannotSetStreamPositionInSaveTempPage = 10128;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int ORVErCannotSetStreamPositionInReadRecord = 10129;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErCannotReadStreamInReadRecord = 10130;
// "Error creating table - record size of %d bytes is too large"
// "Error creating table - no fields were specified"
constexpr int ORVErCreatingTableInRecalcFieldOffsets = 10131;
// "Error creating table - no fields were specified"
constexpr int ORVErCreatingTableInTemporaryTableDataCreateTable = 10132;
// "Nil pointer occured"
constexpr int ORVErNilPointerInTemporaryTableDataInternalGetRecordCount = 10133;
// "Nil pointer occured"
constexpr int ORVErTemporaryTableDataInsertRecordNilRecordManager = 10134;
// "Nil pointer occured"
constexpr int ORVErTemporaryTableDataInsertRecordNilCurrentRecordBuffer = 10135;
// "Nil pointer occured"
constexpr int ORVErNilPointerInTemporaryTableDataInternalSetRecNo = 10136;
// "Nil pointer occured"
constexpr int ORVErNilPointerInTemporaryTableDataInternalGetRecNo = 10137;
// "Nil pointer occured"
constexpr int ORVErInternalCreateBlobStreamNilBLOBFile = 10140;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int ORVErCannotSetStreamPositionInInternalCreateBlobStream = 10141;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErCannotReadStreamInInternalCreateBlobStream = 10142;
// "Nil pointer occured"
constexpr int ORVErNilPointerInWriteBLOBFieldToRecordBuffer = 10144;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErTempTableBlobWrite = 10145;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErCannotReadStreamInSaveToStream = 10146;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErCannotWriteStreamInSaveToStream = 10147;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErCannotReadStreamInLoadFromStreamWithPosition = 10148;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErCannotWriteStreamInLoadFromStreamWithPosition = 10149;
// "Cannot rename table '%s'. Table is open by another dataset"
constexpr int ORVErCannotRenameTableTableOpen = 10150;
// "Table not found, table name = %s"
constexpr int ORVErNoTableDataForRenameTable = 10151;
// "Cannot write %d auto-increment values"
constexpr int ORVErCannotWriteAutoIncrementValues = 10158;
// "Cannot read the auto-increment values"
// "Cannot read %d auto-increment values"
constexpr int ORVErCannotReadAutoIncrementValues = 10159;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErMetaObjectDefSaveNameLength = 10164;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErMetaObjectDefSaveNameChars = 10165;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErMetaObjectDefLoadNameLength = 10166;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErMetaObjectDefLoadNameChars = 10167;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErMetaObjectDefSaveObjectID = 10168;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErMetaObjectDefLoadObjectID = 10169;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErFieldDefSaveBaseFieldType = 10170;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErFieldDefSaveAdvancedFieldType = 10171;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErFieldDefSaveFieldSize = 10172;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErFieldDefSaveBLOBCompressionAlgorithm = 10175;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErFieldDefSaveBLOBCompressionMode = 10176;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErFieldDefSaveBLOBBlockSize = 10177;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErVariantSaveType = 10179;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErVariantSaveNullFlag = 10180;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErVariantSaveDataSize = 10181;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErVariantSaveData = 10182;
// "Invalid data type %d in stream"
constexpr int ORVErInvalidDataTypeStream = 10183;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErVariantLoadNullFlag = 10184;
// "Invalid data size = %d for type '%s' in stream"
constexpr int ORVErInvalidDataSize = 10185;
// "Text of type '%s' in stream has no terminator"
constexpr int ORVErTextTypeStreamNoTerminator = 10186;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErFieldDefLoadBaseType = 10187;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErFieldDefLoadAdvancedType = 10188;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErFieldDefLoadFieldSize = 10189;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErFieldDefLoadAlgorithm = 10192;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErFieldDefLoadBLOBCompressionMode = 10193;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErFieldDefLoadBLOBBlockSize = 10194;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintDefsSaveConstraintType = 10219;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintDefsLoadType = 10220;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintCheckSaveSchemaNameLength = 10221;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintCheckSaveSchemaNameChars = 10222;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintCheckSaveTableNameLength = 10223;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintCheckSaveTableNameChars = 10224;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintCheckSaveColumnNameLength = 10225;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintCheckSaveColumnNameChars = 10226;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintCheckSaveSchemaObjectID = 10227;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintCheckSaveTableObjectID = 10228;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintCheckSaveColumnObjectID = 10229;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintCheckLoadSchemaObjectID = 10230;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintCheckLoadTableObjectID = 10231;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintCheckLoadColumnObjectID = 10232;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintCheckLoadSchemaNameLength = 10233;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintCheckLoadSchemaNameChars = 10234;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintCheckLoadTableNameLength = 10235;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintCheckLoadTableNameChars = 10236;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintCheckLoadColumnNameLength = 10237;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintCheckLoadColumnNameChars = 10238;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintNotNullSaveSchemaObjectID = 10240;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintNotNullSaveTableObjectID = 10241;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintNotNullSaveColumnObjectID = 10242;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintNotNullSaveSchemaNameLength = 10243;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintNotNullSaveSchemaNameChars = 10244;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintNotNullSaveTableNameLength = 10245;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintNotNullSaveTableNameChars = 10246;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintNotNullSaveColumnNameLength = 10247;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintNotNullSaveColumnNameChars = 10248;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintNotNullLoadSchemaObjectID = 10249;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintNotNullLoadTableObjectID = 10250;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintNotNullLoadColumnObjectID = 10251;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintNotNullLoadSchemaNameLength = 10252;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintNotNullLoadSchemaNameChars = 10253;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintNotNullLoadTableNameLength = 10254;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintNotNullLoadTableNameChars = 10255;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintNotNullLoadColumnNameLength = 10256;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintNotNullLoadColumnNameChars = 10257;
// "Nil pointer occured"
constexpr int ORVErTableCopyNoSource = 10259;
// "Nil pointer occured"
constexpr int ORVErNilPointerInTableDataOf = 10260;
// "Nil pointer occured"
constexpr int ORVErNilPointerInUnlockTableData = 10261;
// "Nil pointer occured"
constexpr int ORVErTableCopyNoDestination = 10262;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetFilterData = 10266;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetFiltered = 10267;
// "Nil pointer occured"
constexpr int ORVErNilPointerInFindRecord = 10268;
// "Nil pointer occured"
constexpr int ORVErNilPointerInActivateFilters = 10269;
// "Nil pointer occured"
constexpr int ORVErNilPointerInDeactivateFilters = 10270;
// "Cannot perform LOCATE on a closed dataset"
constexpr int ORVErCannotPerformLOCATEClosedDataset = 10271;
// "Nil pointer occured"
constexpr int ORVErNilPointerInLocate = 10272;
// "Nil pointer occured"
constexpr int ORVErNilPointerInLookup = 10273;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetOnFilterRecord = 10275;
// "Error - different list lengths. L1 = %d, L2 = %d"
constexpr int ORVErFindIndexOrderListLength = 10276;
// "Error - different list lengths. L1 = %d, L2 = %d"
constexpr int ORVErFindIndexCaseListLength = 10277;
// "Error - different list lengths. L1 = %d, L2 = %d"
constexpr int ORVErAssignByNamesOrderListLength = 10278;
// "Error - different list lengths. L1 = %d, L2 = %d"
constexpr int ORVErAssignByNamesCaseListLength = 10279;
// "Nil pointer occured"
constexpr int ORVErNilPointerInInitKeyBuffer = 10280;
// "Nil pointer occured"
constexpr int ORVErNilPointerInAllocKeyBuffers = 10281;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSwitchToIndex = 10282;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetKeyExclusive = 10283;
// "Nil pointer occured"
constexpr int ORVErNilPointerInKeyFieldCount = 10284;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetKeyFieldCount = 10285;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetKeyBuffer = 10286;
// "Nil pointer occured"
constexpr int ORVErNilPointerInResetCursorRange = 10287;
// "Nil pointer occured"
constexpr int ORVErNilPointerInPostKeyBuffer = 10288;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetKeyFields = 10289;
// "Nil pointer occured"
constexpr int ORVErNilPointerInGotoKey = 10290;
// "Nil pointer occured"
constexpr int ORVErNilPointerInGotoNearest = 10291;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetCursorRange = 10296;
// "Nil pointer occured"
constexpr int ORVErNilPointerInLastAutoincValue = 10298;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetLinkRanges = 10299;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetSQLFilter = 10300;
// "Error on opening table "%s" (InMemory = %d) in SQL query: %s"
constexpr int ORVErOpeningTable = 10303;
// "Cannot find field %s"
constexpr int ORVErCannotFindFieldInLookUpResultFields = 10305;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErInvalidFieldNumberInGetFieldName = 10306;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErInvalidFieldNumberInAOGetFieldValue = 10307;
// "Nil pointer occured"
constexpr int ORVErNilPointerInInternalSetIndex = 10308;
// "Invalid field link: table name = %s, FieldNo = %d"
constexpr int ORVErInvalidFieldLink = 10309;
// "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d"
constexpr int ORVErCannotAccessHiddenFieldInGetFieldValue = 10310;
// "Nil pointer occured"
constexpr int ORVErNilPointerInFindOrCreateIndex = 10311;
// "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d"
constexpr int ORVErCannotAccessHiddenFieldInCreateTableForMaterialize = 10312;
// "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d"
constexpr int ORVErCannotAccessHiddenFieldInFinalizeMaterialize = 10314;
// "Nil pointer occured"
constexpr int ORVErNilPointerInGetFieldValue = 10315;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetFieldValue = 10316;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErGetFieldValueBadVisibleFieldNo = 10317;
// "BLOB of %d bytes is too large for a value"
constexpr int ORVErBLOBBytesTooLargeValue = 10318;
// "Nil pointer occured"
constexpr int ORVErNilPointerInApplyDistinct = 10319;
// "Nil pointer occured"
constexpr int ORVErNilPointerInApplyProjection = 10320;
// "Error - different list lengths. L1 = %d, L2 = %d"
constexpr int ORVErDifferentListLengthsInApplyProjection = 10321;
// "No fields were specified while setting projection"
constexpr int ORVErNoFieldsSpecifiedWhileSetting = 10322;
// "Cannot find field %s"
constexpr int ORVErCannotFindFieldInApplyProjection = 10323;
// "Cannot find index by ID = %d"
constexpr int ORVErCannotFindIndexID = 10324;
// "Cannot find index %s"
constexpr int ORVErCannotFindIndex = 10325;
// "Nil pointer occured"
constexpr int ORVErNilPointerInIsDistinctApplied = 10326;
// "Cannot compare values for fields: %s, %s. Error: %s"
constexpr int ORVErCannotCompareValuesFieldsInAOJoinCompareRecords = 10328;
// "Error - different list lengths. L1 = %d, L2 = %d"
constexpr int ORVErDifferentListLengthsInTORVAOJoin = 10330;
// "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d"
constexpr int ORVErInvalidFieldJoinOperation = 10331;
// "Error - different list lengths. L1 = %d, L2 = %d"
constexpr int ORVErDifferentListLengthsInResolveKeys = 10332;
// "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d."
constexpr int ORVErBothJoinFieldsSameTable = 10334;
// "Cannot compare values for fields: %s, %s. Error: %s"
constexpr int ORVErCannotCompareFieldValues = 10335;
// "Empty field list, item count = %d"
constexpr int ORVErUnionCorrespondingByListEmpty = 10337;
// "Error - different list lengths. L1 = %d, L2 = %d"
constexpr int ORVErDifferentListLengthsInTORVAOUnion = 10338;
// "Empty field list, item count = %d"
constexpr int ORVErUnionNoCommonColumns = 10339;
// "Cannot compare values for fields: %s, %s. Error: %s"
constexpr int ORVErCannotCompareValuesFieldsInAOGroupByCompareRecords = 10340;
// "Cannot find field %s in table %s"
constexpr int ORVErCannotFindFieldTable = 10341;
// "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, Found field name = '%s'"
constexpr int ORVErFieldNotIncludedGROUPList = 10342;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErIndexDefsSaveCount = 10343;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErIndexDefSaveIndexType = 10344;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErIndexDefSaveUnique = 10345;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErIndexDefSavePrimary = 10346;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErIndexDefSaveGetColumnCount = 10347;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErIndexDefSaveRootPageNo = 10348;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErIndexDefLoadType = 10349;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErIndexDefLoadUnique = 10350;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErIndexDefLoadPrimary = 10351;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErIndexDefLoadCount = 10352;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErIndexDefLoadRootPageNo = 10353;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErIndexColumnSaveFieldNameLength = 10354;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErIndexColumnSaveFieldNameChars = 10355;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErIndexColumnSaveDescending = 10356;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErIndexColumnSaveCaseInsensitive = 10357;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErIndexColumnLoadFieldNameLength = 10358;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErIndexColumnLoadFieldNameChars = 10359;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErIndexColumnLoadDescending = 10360;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErIndexColumnLoadCaseInsensitive = 10361;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErMemoryPageManagerSaveAllocatedPageCount = 10362;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErMemoryPageManagerSaveLastAllocatedPageNo = 10363;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErMemoryPageManagerSaveAllocateBy = 10364;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErMemoryPageManagerSavePageSize = 10365;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErMemoryPageManagerSaveHeaderSize = 10366;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErMemoryPageManagerSavePageCount = 10367;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErMemoryPageManagerSaveI = 10368;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErMemoryPageManagerLoadAllocated = 10369;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErMemoryPageManagerLoadLast = 10370;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErMemoryPageManagerLoadStep = 10371;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErMemoryPageManagerLoadPageSize = 10372;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErMemoryPageManagerLoadHeaderSize = 10373;
// "Invalid memory page manager data"
constexpr int ORVErInvalidMemoryPageManagerData = 10374;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErCannotReadStreamInMemoryPageManagerLoadFromStream = 10375;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErInvalidFieldNumberInGetFieldType = 10376;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErInvalidFieldNumberInGetFieldSize = 10377;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErInvalidFieldNumberInGetFieldPrecision = 10378;
// "Nil pointer occured"
constexpr int ORVErInternalGetRecordBufferNilIndexManager = 10380;
// "Nil pointer occured"
constexpr int ORVErNilPointerInIsIndexApplied = 10381;
// "Invalid condition number = %d, count = %d"
constexpr int ORVErInvalidConditionNumber = 10382;
// "Cannot find record position in index %d, RecordID = %d %d"
constexpr int ORVErScanCannotPlaceCurrentRecord = 10386;
// "Cannot find record position in index %d, RecordID = %d %d"
constexpr int ORVErScanCannotReadCurrentRecord = 10387;
// "Invalid scan condition - indexID = %d, count = %d"
constexpr int ORVErInvalidScanCondition = 10388;
// "Nil pointer occured"
constexpr int ORVErFindIndexNilFieldNames = 10389;
// "Nil pointer occured"
constexpr int ORVErFindIndexNilAscDescList = 10390;
// "Nil pointer occured"
constexpr int ORVErFindIndexNilCaseSensitivityList = 10391;
// "Page allocation not released"
constexpr int ORVErPageAllocationNotReleasedInInternalReadPage = 10392;
// "Page allocation not released"
constexpr int ORVErPageAllocationNotReleasedInMemoryPageManagerInternalWritePage = 10393;
// "Invalid bit number %d. Bit count = %d"
// "Invalid bit no = %d, number of bits = %d"
constexpr int ORVErInvalidBitNumber = 10394;
// "Invalid bit no = %d, number of bits = %d"
constexpr int ORVErInvalidBitNoInSetBit = 10395;
// "Page allocation not released"
constexpr int ORVErInternalWritePageNilTempPageFile = 10397;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErBitsArraySaveBitCount = 10398;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSaveToStream = 10399;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErBitsArraySaveBits = 10400;
// "Invalid number of bits = %d in stream"
constexpr int ORVErInvalidNumberBits = 10401;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErCannotReadStreamInBitsArrayLoadFromStream = 10402;
// "Error importing table. Cannot copy data due to error: %s\r\n"
constexpr int ORVErImportingTable = 10403;
// "Ambiguous field reference to '%s'"
constexpr int ORVErAmbiguousFirstFieldInJoinCondition = 10404;
// "Ambiguous field reference to '%s'"
constexpr int ORVErAmbiguousSecondFieldInJoinCondition = 10405;
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErUnexpectedTokenFoundLineInParseColumnList = 10406;
// "Field name expected, but expression '%s...' found at line %d, column %d"
constexpr int ORVErFieldNameExpectedInParseColumnList = 10408;
// "Field name expected, but expression '%s...' found at line %d, column %d"
constexpr int ORVErFieldNameExpectedInParseFieldList = 10409;
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErUnexpectedTokenFoundLineInParseFieldList = 10410;
// "Invalid item number - ItemNo = %d, ItemCount = %d"
constexpr int ORVErInvalidItemNumber = 10413;
// "Nil pointer occured"
constexpr int ORVErNilPointerInDelete = 10414;
// "Stream block size = 0 is not allowed"
constexpr int ORVErStreamBlockSizeInSaveToStream = 10418;
// "Stream block size = 0 is not allowed"
constexpr int ORVErStreamBlockSizeInLoadFromStreamWithPosition = 10419;
// "Stream block size = 0 is not allowed"
constexpr int ORVErStreamBlockSizeInMemoryTableDataInternalCreateBlobStream = 10420;
// "BLOB block size should be > 0 for field %s"
constexpr int ORVErBLOBBlockSize0Field = 10421;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErTempTableBlobSeekEnd = 10422;
// "Duplicate field name %s"
constexpr int ORVErDuplicateFieldName = 10424;
// "Invalid number of set bits = %d, counted = %d"
constexpr int ORVErInvalidNumberSetBits = 10426;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErBitsArraySaveNonZeroBitCount = 10427;
// "Invalid bit no = %d, number of bits = %d"
constexpr int ORVErInvalidBitNoInGetBitNoByBitPosition = 10428;
// "Invalid bit no = %d, number of bits = %d"
constexpr int ORVErInvalidBitNoInGetBitPositionByBitNo = 10429;
// "Invalid item no = %d, number of items = %d"
constexpr int ORVErInvalidItemNo = 10430;
// "Cannot find record position in index %d, RecordID = %d %d"
constexpr int ORVErScanCannotPlaceFoundRecord = 10432;
// "Error - database file is not opened."
constexpr int ORVErDatabaseFileNotOpenedInLoadDBHeader = 10459;
// "Error - database file is not opened."
constexpr int ORVErDatabaseFileNotOpenedInSaveDBHeader = 10460;
// "Error - database file %s is in use."
constexpr int ORVErDatabaseFileUseInCreateAndOpenDatabase = 10461;
// "Error - database file %s is in use."
constexpr int ORVErDatabaseFileUseInOpenDatabase = 10462;
// "Cannot Read from file: '%s' Position = %d, Count = %d: the file ends after %d bytes (FileSize = %s)"
constexpr int ORVErCannotReadFileInLoadDBHeader = 10464;
// "Cannot encrypt page %d: %s"
constexpr int ORVErCannotEncryptPage = 10469;
// "Invalid file format. Found signature: '%s', expected: '%s'"
constexpr int ORVErInvalidFileFormat = 10470;
// "Invalid PageNo = %d"
constexpr int ORVErInvalidPageNo = 10471;
// "Cannot Read from file: '%s' Position = %d, Count = %d: the file ends after %d bytes (FileSize = %s)"
constexpr int ORVErCannotReadFileInReadPageRegion = 10474;
// "Cannot %s file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %s, ErrorCode:%d. ErrorMessage: %s"
constexpr int ORVErCannotFileInWritePageRegion = 10475;
// "Error - invalid page offset = %d, page size = %d"
constexpr int ORVErInvalidPageOffsetInReadPageRegion = 10476;
// "Error - invalid page offset = %d, page size = %d"
constexpr int ORVErInvalidPageOffsetInWritePageRegion = 10477;
// "Cannot write the journal '%s': %s"
constexpr int ORVErCannotWriteJournal = 10480;
// "Cannot read the journal '%s': %s"
constexpr int ORVErCannotReadJournal = 10481;
// "The database file '%s' holds an interrupted commit; open it for writing once to roll it back"
constexpr int ORVErDatabaseFileHoldsInterruptedCommit = 10482;
// "Nil pointer occured"
constexpr int ORVErNilPointerInGetStartPageNo = 10483;
// "Nil pointer occured"
constexpr int ORVErNilPointerInLockTable = 10489;
// "Nil pointer occured"
constexpr int ORVErNilPointerInIsTableLockedByAnyOtherSession = 10490;
// "Nil pointer occured"
constexpr int ORVErNilPointerInLockRecord = 10491;
// "Nil pointer occured"
constexpr int ORVErNilPointerInUnlockRecord = 10492;
// "Nil pointer occured"
constexpr int ORVErNilPointerInIsRecordLockedByAnyOtherSession = 10493;
// "Nil pointer occured"
constexpr int ORVErNilPointerInUnlockTable = 10494;
// "The field type is not supported by this version of the dataset framework. Use a higher version of it or change the field's data type. Table name: "%s", field name: "%s""
constexpr int ORVErFieldTypeNotSupportedVersion = 10499;
// "Nil pointer occured"
constexpr int ORVErCopyFieldValueNoHandle = 10500;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErCopyFieldValueBadSourceField = 10501;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErCopyFieldValueBadDestField = 10502;
// "Nil pointer occured"
constexpr int ORVErCopyFieldValueNilDestDataset = 10503;
// "Nil pointer occured"
constexpr int ORVErCopyFieldValueNilHandle = 10504;
// "Nil pointer occured"
constexpr int ORVErNilPointerInSetDirectBlobData = 10506;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErTempTableDirectBlobSeekEnd = 10507;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErTempTableDirectBlobWrite = 10508;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int ORVErCannotSetStreamPositionInGetDirectBlobData = 10509;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErCannotReadStreamInGetDirectBlobData = 10510;
// "Nil pointer occured"
constexpr int ORVErNilPointerInGetDirectBlobData = 10511;
// "Cannot repair page index for large table. Table name: "%s""
constexpr int ORVErCannotRepairPageIndexLarge = 10512;
// "Nil pointer occured"
constexpr int ORVErNilPointerInTransferIndexToParentIfNeeded = 10513;
// "Nil pointer occured"
constexpr int ORVErNilPointerInIndexExists = 10514;
// "Table '%s.%s' already exists"
constexpr int ORVErTableCopyTargetExistsInMemory = 10515;

// --- Band 20000. ---------------------------------------------------------------------------------

// "Error creating table handle"
constexpr int ORVErCreatingTableHandle = 20001;
// "Invalid session name '%s'"
constexpr int ORVErInvalidSessionName = 20002;
// "Database Engine is not initialized"
constexpr int ORVErDatabaseEngineNotInitialized = 20007;
// "Cannot delete table '%s'. Table is open by another dataset"
constexpr int ORVErCannotDeleteTableTableOpen = 20017;
// "Index not found"
constexpr int ORVErIndexNotFoundInIndexDefByID = 20018;
// "Field %s is not in the current index"
constexpr int ORVErFieldNotCurrentIndex = 20019;
// "Internal index error"
constexpr int ORVErInternalIndexErrorInInsertNodeEntry = 20020;
// "Cannot delete index '%s'. Index not found"
constexpr int ORVErCannotDeleteIndexNotFound = 20021;
// "Cannot create index '%s'. Index already exists"
constexpr int ORVErCannotCreateIndexExists = 20022;
// "Internal index error"
constexpr int ORVErInternalIndexErrorInRemoveChildEntry = 20024;
// "Index error: page is empty"
constexpr int ORVErIndexErrorInDeleteLeafEntry = 20025;
// "Index error: cannot delete entry. Entry not found"
constexpr int ORVErIndexErrorInDeleteRecord = 20027;
// "Too many index entries to build at once"
// "Index integrity error. PageNo=%d EntryNo=%d"
constexpr int ORVErIndexIntegrity = 20028;
// "Index integrity error. PageNo=%d EntryNo=%d"
constexpr int ORVErIndexSeparatorsOutOfOrder = 20029;
// "Index integrity error. PageNo=%d EntryNo=%d"
constexpr int ORVErIndexLeftChildAboveSeparator = 20030;
// "Index integrity error. PageNo=%d EntryNo=%d"
constexpr int ORVErIndexRightChildBelowSeparator = 20031;
// "Index integrity error. Circular links. PageNo=%d EntryNo=%d"
constexpr int ORVErIndexCircularLinks = 20032;
// "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"
constexpr int ORVErIndexBadLeftLink = 20033;
// "No SQL statement available"
// "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"
constexpr int ORVErNoSQLStatementOrIndexBadRightLink = 20034;
// "Invalid page buffer. Buffer is Nil"
constexpr int ORVErInvalidPageBuffer = 20038;
// "Invalid page modification"
constexpr int ORVErInvalidPageModification = 20039;
// "Cannot find index field '%s'"
constexpr int ORVErCannotFindIndexFieldInAssign = 20043;
// "Pointer is nil"
constexpr int ORVErPointerNilInRecordKeyRefAssign = 20044;
// "Pointer is nil"
constexpr int ORVErAssignNilFieldDefs = 20045;
// "Invalid index name '%s'"
constexpr int ORVErInvalidIndexNameInAddIndexOn = 20046;
// "Cannot find index field '%s'"
constexpr int ORVErCannotFindIndexFieldInAddIndexOn = 20047;
// "Invalid index name '%s'"
constexpr int ORVErInvalidIndexNameInFillORVIndexDef = 20048;
// "Cannot find index field '%s'"
constexpr int ORVErIndexWithoutFields = 20049;
// "Cannot find index field '%s'"
constexpr int ORVErIndexFieldNotFound = 20050;
// "Invalid index key path"
constexpr int ORVErKeyPathDepthsDiffer = 20051;
// "Invalid index key path"
constexpr int ORVErKeyPathPagesDiffer = 20052;
// "Invalid 'get record' mode for index: grmCurrent"
constexpr int ORVErInvalidModeIndex = 20053;
// "Pointer is nil"
constexpr int ORVErAddAsIndexScanConditionNilIsBound = 20054;
// "Pointer is nil"
constexpr int ORVErPointerNilInExprNodeComparisonAddAsIndexScanCondition = 20055;
// "Buffer size exceeded"
constexpr int ORVErBufferSizeExceeded = 20056;
// "Invalid index for search"
constexpr int ORVErInvalidIndexSearchInExprNodeComparisonAddAsIndexScanCondition = 20057;
// "Pointer is nil"
constexpr int ORVErPointerNilInCandidateCost = 20058;
// "Invalid page number"
constexpr int ORVErInvalidPageNumberInAddPage = 20064;
// "Index error: invalid position"
constexpr int ORVErIndexEntryPositionInvalid = 20068;
// "Index error: invalid position"
constexpr int ORVErIndexStepFromEmptyPosition = 20069;
// "Index error: invalid page number"
constexpr int ORVErIndexStepPastLastPage = 20070;
// "Index error: invalid page number"
constexpr int ORVErIndexStepBeforeFirstPage = 20071;
// "Cannot retrieve record from empty index"
constexpr int ORVErCannotRetrieveRecordEmptyIndex = 20074;
// "Cannot set RecNo greater than RecordCount"
constexpr int ORVErCannotSetRecNoGreaterRecordCountInGetRecordIDByRecNo = 20075;
// "Pointer is nil"
constexpr int ORVErPointerNilInFindRecord = 20077;
// "Index error: invalid params"
constexpr int ORVErIndexErrorInFindRecord = 20078;
// "Invalid page"
constexpr int ORVErInvalidPage = 20085;
// "Cannot write used page"
constexpr int ORVErCannotWriteUsedPage = 20086;
// "Invalid index page"
constexpr int ORVErInvalidIndexPage = 20087;
// "Cannot remove used page"
constexpr int ORVErCannotRemoveUsedPage = 20088;
// "Page is used by other session"
constexpr int ORVErPageUsedOtherSession = 20090;
// "Cannot create database. Database is already open"
constexpr int ORVErCannotCreateDatabase = 20092;
// "Cannot unlock sessions file"
constexpr int ORVErCannotUnlockSessionsFileInMultiUserConnect = 20093;
// "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode"
constexpr int ORVErCannotConnectSession = 20094;
// "Cannot disconnect session"
constexpr int ORVErCannotDisconnectSession = 20095;
// "Cannot unlock sessions file"
constexpr int ORVErCannotUnlockSessionsFileInMultiUserDisconnect = 20096;
// "Index error: invalid position"
constexpr int ORVErPageIndexNextFromEmptyPosition = 20099;
// "Index error: invalid page number"
constexpr int ORVErPageIndexNextWithoutRoot = 20100;
// "Index error: invalid position"
constexpr int ORVErPageIndexPriorFromEmptyPosition = 20101;
// "Index error: invalid page number"
constexpr int ORVErPageIndexPriorWithoutRoot = 20102;
// "Index error: invalid position"
constexpr int ORVErIndexErrorInGetPageNo = 20103;
// "Invalid page number"
constexpr int ORVErRecordPageIndexNextOfUnknownPage = 20104;
// "Invalid page number"
constexpr int ORVErRecordPageIndexPriorOfUnknownPage = 20105;
// "Cannot add data item to page. Page is full"
constexpr int ORVErCannotAddDataItemPage = 20106;
// "Index error: invalid position"
constexpr int ORVErIndexErrorInGetPageValue = 20107;
// "Index error: invalid position"
constexpr int ORVErIndexErrorInSetPageValue = 20108;
// "Invalid page number"
constexpr int ORVErPageIndexDeleteWithoutRoot = 20110;
// "Invalid page number"
constexpr int ORVErPageIndexDeleteUnknownPage = 20111;
// "Index error: page is empty"
constexpr int ORVErIndexErrorInDeletePageItem = 20112;
// "Cannot set RecNo greater than RecordCount"
constexpr int ORVErCannotSetRecNoGreaterRecordCountInGetRecordByRecNo = 20113;
// "Invalid page number"
constexpr int ORVErInvalidPageNumberInGetRecNoByRecord = 20114;
// "Index error: invalid page number"
constexpr int ORVErIndexErrorInGetFirstPosition = 20115;
// "Index error: invalid page number"
constexpr int ORVErIndexErrorInGetLastPosition = 20116;
// "Index error: invalid page number"
constexpr int ORVErIndexErrorInGetPosition = 20117;
// "Index error: invalid page number"
constexpr int ORVErIndexErrorInAddPageItem = 20118;
// "Invalid page number"
constexpr int ORVErInvalidPageNumberInDropIndex = 20119;
// "Invalid page number"
constexpr int ORVErInvalidPageNumberInEmptyIndex = 20120;
// "Invalid page number"
constexpr int ORVErInvalidPageNumberInGetDepth = 20121;
// "Invalid page number"
constexpr int ORVErInvalidPageNumberInGetRecordBuffer = 20123;
// "Invalid page number"
constexpr int ORVErInvalidPageNumberInGetIndexPosition = 20124;
// "Invalid page number"
constexpr int ORVErInvalidPageNumberInGetApproxRangeRecordCount = 20125;
// "Invalid page number"
constexpr int ORVErInvalidPageNumberInCanInsertRecord = 20126;
// "Invalid page number"
constexpr int ORVErInvalidPageNumberInInsertRecord = 20127;
// "Error creating table - no fields were specified"
constexpr int ORVErCreatingTableInDiskTableDataCreateTable = 20128;
// "Pointer is nil"
constexpr int ORVErPointerNilInAddTable = 20129;
// "Pointer is nil"
constexpr int ORVErPointerNilInRemoveTable = 20130;
// "Pointer is nil"
constexpr int ORVErPointerNilInRenameTable = 20131;
// "Table '%s' not found"
constexpr int ORVErDeleteTableNotFound = 20132;
// "Table '%s' not found"
constexpr int ORVErEmptyTableNotFound = 20133;
// "Table '%s' not found"
constexpr int ORVErRenameTableNotFound = 20134;
// "Nil pointer occured"
constexpr int ORVErDiskTableDataInsertRecordNilRecordManager = 20135;
// "Nil pointer occured"
constexpr int ORVErDiskTableDataInsertRecordNilCurrentRecordBuffer = 20136;
// "Nil pointer occured"
constexpr int ORVErNilPointerInDiskTableDataDeleteRecord = 20137;
// "Nil pointer occured"
constexpr int ORVErDiskTableDataUpdateRecordNilRecordManager = 20138;
// "Nil pointer occured"
constexpr int ORVErDiskTableDataUpdateRecordNilCurrentRecordBuffer = 20139;
// "Invalid number of records on page"
constexpr int ORVErInvalidNumberRecordsPage = 20140;
// "Cannot add record to page. Page is full"
constexpr int ORVErCannotAddRecordPage = 20141;
// "Error creating table - no fields were specified"
constexpr int ORVErCreatingTableInGetDiskRecordBufferSize = 20142;
// "Record not found. PageNo=%d, PageRecordCount=%d"
constexpr int ORVErRecordNotFoundInGetFirstRecordID = 20143;
// "Record not found"
constexpr int ORVErRecordNotFoundInGetLastRecordID = 20144;
// "Record not found"
constexpr int ORVErStepNextRecordUnreadable = 20145;
// "Record not found"
constexpr int ORVErStepNextPageRecordUnreadable = 20146;
// "Record not found"
constexpr int ORVErStepPriorRecordUnreadable = 20147;
// "Record not found"
constexpr int ORVErStepPriorPageRecordUnreadable = 20148;
// "Stream block size = 0 is not allowed"
constexpr int ORVErStreamBlockSizeInDiskTableDataInternalCreateBlobStream = 20149;
// "Pointer is nil"
constexpr int ORVErPointerNilInCheckedCursor = 20151;
// "Some session pages not released"
constexpr int ORVErSomeSessionPagesNotReleased = 20152;
// "Invalid page type. Possible data corruption. Expecting type %d, but found %d%s"
constexpr int ORVErInvalidPageType = 20153;
// "Invalid PageType found: %d but expecting: %d"
constexpr int ORVErInvalidPageTypeFound = 20155;
// "Cannot perform this operation (%s) on closed internal file"
constexpr int ORVErCannotPerformOperationInInternalDBDirectAccessFileCheckOpened = 20156;
// "Cannot create internal file. File already exists. StartPageNo=%d"
constexpr int ORVErCannotCreateInternalFileInInternalDBDirectAccessFileCreateFile = 20157;
// "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d"
constexpr int ORVErCannotWriteAfterEndFile = 20158;
// "Seek position bigger than file size. FileSize=%d. Position=%d"
constexpr int ORVErSeekPositionBiggerFileSize = 20159;
// "Autoinc max value exceeded for field '%s'"
constexpr int ORVErAutoincMaxValueExceededField = 20160;
// "Cannot read BLOB field value"
constexpr int ORVErCannotReadBLOBFieldValueInCopyBlobFromRecordBufferToStream = 20162;
// "Invalid table header data"
constexpr int ORVErInvalidTableHeaderData = 20164;
// "TSortedPageList.Delete - no elements in array!"
constexpr int ORVErSortedPageListDeleteFromEmpty = 20165;
// "TSortedPageList.Delete - element not found, key = %d, itemCount = %d"
constexpr int ORVErSortedPageListDeleteMissingPage = 20166;
// "Page not found"
constexpr int ORVErPageNotFound = 20167;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErIndexColumnLoadMaxIndexedSize = 20168;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErIndexColumnSaveMaxIndexedSize = 20169;
// "Cannot retrieve record for index"
constexpr int ORVErCannotRetrieveRecordIndex = 20170;
// "Cannot find blob field"
constexpr int ORVErCannotFindBlobField = 20171;
// "Invalid blob field ID"
constexpr int ORVErInvalidBlobFieldID = 20172;
// "Cannot create table. Record is too large to fit in current database page. Please increase page size of database file or decrease record size"
constexpr int ORVErCannotCreateTableInORVCheckedMaxRecordsOnPage = 20174;
// "Cannot perform '%s' operation on a database in a transaction"
constexpr int ORVErCannotPerformOperationDatabaseTransactionInAddIndexOn = 20175;
// "Pointer is nil"
constexpr int ORVErPointerNilInLoadMostUpdated = 20176;
// "Cannot perform '%s' operation on a database in a transaction"
constexpr int ORVErCannotPerformOperationDatabaseTransactionInDeleteIndexOn = 20177;
// "Cannot perform '%s' operation on a database in a transaction"
constexpr int ORVErCannotPerformOperationDatabaseTransactionInDeleteAllIndexesOn = 20178;
// "Cannot perform '%s' operation on a database in a transaction"
constexpr int ORVErCannotPerformOperationDatabaseTransactionInRenameFieldOn = 20179;
// "Cannot perform '%s' operation on a database in a transaction"
constexpr int ORVErCannotPerformOperationDatabaseTransactionInRestructureTableOn = 20180;
// "Cannot perform '%s' operation on a database in a transaction"
constexpr int ORVErCannotPerformOperationDatabaseTransactionInRenameTableOn = 20181;
// "Cannot perform '%s' operation on a database in a transaction"
constexpr int ORVErCannotPerformOperationDatabaseTransactionInCreateTableFromDefs = 20182;
// "Cannot perform '%s' operation on a database in a transaction"
constexpr int ORVErCannotPerformOperationDatabaseTransactionInDeleteTableOn = 20183;
// "Invalid Session ID"
constexpr int ORVErInvalidSessionID = 20186;
// "Table file compression error"
constexpr int ORVErTableFileCompressionError = 20187;
// "Table file decompression error. Possible table corruption (%s)"
constexpr int ORVErTableFileDecompressionError = 20189;
// "Index '%s' not found"
constexpr int ORVErIndexNotFoundInDeleteIndexDef = 20190;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErGetFieldValueBadPhysicalFieldNo = 20191;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErSetFieldValueBadPhysicalFieldNo = 20192;
// "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int ORVErSetFieldValueBadVisibleFieldNo = 20193;
// "Index integrity error. PageNo=%d EntryNo=%d"
constexpr int ORVErIndexChildrenOverlap = 20194;
// "Cannot Read from file: '%s' Position = %d, Count = %d: the file ends after %d bytes (FileSize = %s)"
constexpr int ORVErCannotReadFileInInternalReadPageState = 20197;
// "Cannot %s file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %s, ErrorCode:%d. ErrorMessage: %s"
constexpr int ORVErCannotFileInInternalWritePageState = 20198;
// "Problem occured while copying table '%s': '%s'"
constexpr int ORVErProblemWhileCopyingTable = 20199;
// "Cannot set table lock. Try to repair the database or increase number of allowed connections"
constexpr int ORVErCannotSetTableLockInTableLocksFileLockTable = 20200;
// "Cannot remove table lock. Lock not found"
constexpr int ORVErCannotRemoveTableLock = 20202;
// "Cannot set table lock"
constexpr int ORVErCannotSetTableLockInDatabaseTableLockManagerLockTable = 20203;
// "Cannot unlock table"
constexpr int ORVErCannotUnlockTableInUnlockTable = 20204;
// "Cannot lock record"
constexpr int ORVErCannotLockRecord = 20205;
// "Cannot unlock record"
constexpr int ORVErCannotUnlockRecord = 20206;
// "Cannot access table '%s' in exclusive mode. Table is open by another user"
constexpr int ORVErTableExclusiveOpenByAnotherUser = 20208;
// "Cannot open table '%s'. Table is locked"
constexpr int ORVErCannotOpenTableTableLocked = 20209;
// "Database tables are locked"
constexpr int ORVErDatabaseTablesLocked = 20210;
// "Cannot unlock database tables"
constexpr int ORVErCannotUnlockDatabaseTables = 20211;
// "Database is locked"
constexpr int ORVErDatabaseLockedInApplyChanges = 20213;
// "Table is locked"
constexpr int ORVErTableLockedInLocate = 20214;
// "Table is locked"
constexpr int ORVErTableLockedInFindKey = 20215;
// "Table is locked"
constexpr int ORVErTableLockedInSetRecNo = 20216;
// "Table is locked"
constexpr int ORVErTableLockedInGetRecNo = 20217;
// "Table is locked"
constexpr int ORVErTableLockedInInternalGetRecordCount = 20218;
// "Table is locked"
constexpr int ORVErTableLockedInInternalSetRecNo = 20219;
// "Table is locked"
constexpr int ORVErTableLockedInInternalGetRecNo = 20220;
// "Pointer is nil"
constexpr int ORVErPointerNilInLockTable = 20221;
// "Pointer is nil"
constexpr int ORVErPointerNilInUnlockTable = 20222;
// "Table is locked"
constexpr int ORVErTableLockedInLockForChange = 20223;
// "Table is locked"
constexpr int ORVErTableLockedInInsertSelected = 20224;
// "Table is locked"
constexpr int ORVErTableLockedInOpenWaitingForLocks = 20225;
// "Cannot unlock table"
constexpr int ORVErCannotUnlockTableInOpenAndLockTablesBeforeSelect = 20226;
// "Cannot unlock table"
constexpr int ORVErCannotUnlockTableInExecSQL = 20227;
// "Cannot access table '%s' in exclusive mode. Table is open by another user"
constexpr int ORVErCannotAccessTableExclusiveModeInAddIndexOn = 20228;
// "Database is not within a transaction. Cannot perform operation"
constexpr int ORVErDatabaseNotWithinTransaction = 20229;
// "Database is locked"
constexpr int ORVErDatabaseLockedInOpenDatabase = 20230;
// "Database is locked"
constexpr int ORVErDatabaseLockedInGetPage = 20231;
// "Database is locked"
constexpr int ORVErDatabaseLockedInFreePage = 20232;
// "Cannot commit changes. Locks of modified tables failed"
constexpr int ORVErCannotCommitChanges = 20233;
// "Some table locks still exist"
constexpr int ORVErSomeTableLocksStillExist = 20234;
// "Cannot open database in multi-user and signle-user mode at the same time"
constexpr int ORVErCannotOpenDatabaseMultiUser = 20235;
// "Database is locked"
constexpr int ORVErDatabaseLockedInGetPageCount = 20236;
// "Invalid database format"
constexpr int ORVErInvalidDatabaseFormat = 20237;
// "Cannot convert database to the new format. Please contact the vendor of the program for help."
constexpr int ORVErCannotConvertDatabaseNewFormat = 20238;
// "Cannot unlock sessions file"
constexpr int ORVErCannotUnlockSessionsFileInSingleUserConnect = 20240;
// "Cannot unlock sessions file"
constexpr int ORVErCannotUnlockSessionsFileInSingleUserDisconnect = 20241;
// "Cannot access table '%s' in exclusive mode. Table is open by other cursors"
constexpr int ORVErTableExclusiveOpenByOtherCursors = 20242;
// "Invalid field number in ORDER BY clause: %d"
constexpr int ORVErInvalidFieldNumberORDERClause = 20243;
// "'Having' condition is not applicable"
constexpr int ORVErConditionNotApplicable = 20244;
// "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d"
constexpr int ORVErInvalidFieldTableName = 20245;
// "Subquery must have only one result field, but subquery's FieldCount=%d"
constexpr int ORVErSubqueryMustOnlyOneResult = 20246;
// "Subquery must have only one row"
constexpr int ORVErSubqueryMustOnlyOneRow = 20247;
// "Invalid blob field size"
constexpr int ORVErInvalidBlobFieldSize = 20248;
// "Subquery must have one row, but it contains 0 rows"
constexpr int ORVErSubqueryMustOneRow = 20249;
// "Index error: cannot delete entry. Entry not found"
constexpr int ORVErIndexErrorInUpdateRecord = 20250;
// "Pointer is nil"
constexpr int ORVErPointerNilInExprNodeBooleanAddAsIndexScanCondition = 20254;
// "Invalid index for search"
constexpr int ORVErInvalidIndexSearchInExprNodeBooleanAddAsIndexScanCondition = 20255;
// "Missing symbol ')' at line %d, column %d"
constexpr int ORVErMissingSymbolLineInParse = 20256;
// "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create table '%s'"
constexpr int ORVErInvalidBlobCompressionMode = 20257;
// "No active index is set for Key search. Set Table.IndexName to the index on search fields."
constexpr int ORVErNoActiveIndexSetKey = 20258;
// "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d"
constexpr int ORVErFieldNameAndValueCountsDiffer = 20259;
// "End of SQL command expected, but '%s' found at line %d, column %d"
constexpr int ORVErEndSQLCommandExpected = 20260;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryLogOpenParen = 20261;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErKeywordPrimaryNameArgument = 20262;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryLogCloseParen = 20263;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryPowerOpenParen = 20264;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErPowerBaseExpected = 20265;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryPowerCloseParen = 20266;
// "comma (",") expected but not found at line %d, column %d"
constexpr int ORVErComma = 20267;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErPowerExponentExpected = 20268;
// "Expression (Name="%s", DisplayName="%s") cannot be used with GROUP BY. Possibly expression is not aggregate, but it uses fields not included into group fields"
constexpr int ORVErExpression = 20269;
// "ON condition for JOIN is not applicable"
constexpr int ORVErConditionJOINNotApplicable = 20270;
// "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select ...) instead"
constexpr int ORVErUNIONSubselectCannotContainCaluse = 20272;
// "Pointer is nil"
constexpr int ORVErPointerNilInChooseScanConditions = 20273;
// "MaxConnections value must be positive ( >= 0)"
constexpr int ORVErMaxConnectionsValueMustPositive = 20274;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryCoalesceOpenParen = 20275;
// "COALESCE arguments are missing at line %d, column %d"
constexpr int ORVErCOALESCEArgumentsMissingLine = 20276;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryExtractOpenParen = 20277;
// "Token '%s' expected, but '%s' found at line %d, column %d"
// "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND"
constexpr int ORVErExtractPartExpected = 20278;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErExtractPartUnknown = 20279;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryNilRwFROM = 20280;
// "EXTRACT (... FROM ...)"
constexpr int ORVErEXTRACT = 20281;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryExtractCloseParen = 20282;
// "Date string expected "%s", but found "%s" at line %d, column %d"
constexpr int ORVErDateStringExpected = 20283;
// "Time string expected "%s", but found "%s" at line %d, column %d"
constexpr int ORVErTimeStringExpected = 20285;
// "Date string expected "%s", but found "%s" at line %d, column %d"
constexpr int ORVErTimestampStringExpected = 20287;
// "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, SizeInBlobPageIndex=%d"
constexpr int ORVErCannotAddBlob = 20290;
// "Cannot read BLOB field value"
constexpr int ORVErCannotReadBLOBFieldValueInGetDirectBlobInfoFromRecordBuffer = 20291;
// "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d"
constexpr int ORVErInvalidTableRecordPageIndexMostUpdated = 20292;
// "Invalid page number"
constexpr int ORVErInvalidPageNumberInGetClosestRecordBuffer = 20293;
// "Invalid escape character length (should be a single character) at line %d, column %d"
constexpr int ORVErInvalidEscapeCharacterLength = 20294;
// "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please use CAST(blob_field, string) function to convert BLOB field to a string expression before indexing."
constexpr int ORVErCannotIndexBLOBFieldDirect = 20295;
// "Index key is too long: %d bytes per entry leave fewer than two entries per page"
constexpr int ORVErIndexKeyTooLong = 20296;
// "Cannot copy table "%s". Field object for field "%s" is not created."
// "Cannot commit changes. A record operation failed in this transaction; roll it back"
// "Cannot commit changes: an earlier commit to '%s' failed"
constexpr int ORVErCannotCopyTableFieldObject = 20297;
// "Database password is invalid."
constexpr int ORVErDatabasePasswordInvalid = 20298;
// "Error reading database file page. Page No: %d, type %d"
// "Error reading database file page. Page No: %d, type %d%s"
constexpr int ORVErReadingDatabaseFilePage = 20299;
// "Error getting %d-th table file page. Probably database is corrupted and needs repair."
constexpr int ORVErCannotGetTableFilePage = 20300;
// "Invalid page number"
constexpr int ORVErInvalidPageNumberInInitFileHeader = 20301;
// "Invalid table name '%s': a table name takes 1 to 255 bytes"
constexpr int ORVErInvalidTableNameTableName = 20302;
// "There is not enough free space on drive to perform required operation with the database file."
constexpr int ORVErThereNotEnoughFreeSpace = 20303;

// --- Band 30000. ---------------------------------------------------------------------------------

// "Invalid pointer"
constexpr int ORVErInvalidPointerInFreeAndNillMem = 30001;
// "Invalid pointer"
constexpr int ORVErInvalidPointerInReallocMem = 30002;
// "Memory limit exceeded (Limit = %d bytes)"
constexpr int ORVErMemoryLimitExceeded = 30004;
// "Invalid pointer"
constexpr int ORVErInvalidPointerInGetMemoryBufferSize = 30005;
// "Unsupported data type '%s'"
constexpr int ORVErUnsupportedAdvancedFieldType = 30007;
// "Unsupported data type '%s'"
constexpr int ORVErUnsupportedBaseFieldType = 30008;
// "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first"
constexpr int ORVErNoSequenceLastValueSessionSequenceCall = 30012;
// "ReallocMem error: %s"
constexpr int ORVErReallocMemError = 30014;
// "GetMem error: %s"
constexpr int ORVErGetMemError = 30015;
// "Value is Null"
constexpr int ORVErValueNullInCheckDataForNull = 30016;
// "Field #%d not found"
constexpr int ORVErNotNullFieldNoNotFound = 30024;
// "Constraint '%s' violated. Value in field '%s' cannot be null"
constexpr int ORVErNotNullViolated = 30026;
// "Field '%s' not found"
constexpr int ORVErConstraintFieldNotFound = 30027;
// "Field #%d not found"
constexpr int ORVErCheckFieldNoNotFound = 30028;
// "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'"
constexpr int ORVErCheckBelowMinimum = 30029;
// "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'"
constexpr int ORVErCheckAboveMaximum = 30030;
// "Field #%d not found"
constexpr int ORVErCheckColumnNotInDefs = 30031;
// "Field #%d not found"
constexpr int ORVErNotNullColumnNotInDefs = 30032;
// "Not implemented yet"
constexpr int ORVErNotImplementedYetInAssign = 30035;
// "Not implemented yet"
constexpr int ORVErNotImplementedYetInCheckConstraints = 30036;
// "Not implemented yet"
constexpr int ORVErNotImplementedYetInLinkObjectId = 30037;
// "Not implemented yet"
constexpr int ORVErNotImplementedYetInFillConstraintAutoNames = 30038;
// "Not implemented yet"
constexpr int ORVErNotImplementedYetInConvertORVFieldDefsToAdvFieldDefs = 30039;
// "Not implemented yet"
constexpr int ORVErNotImplementedYetInDiskTableDataCreateConstraintManager = 30040;
// "Cannot compare Incompatible DataTypes: '%s' and '%s'"
constexpr int ORVErCannotCompareIncompatibleDataTypes = 30044;
// "Unicode is not supported by your version of  Windows. Please download the Microsoft Layer for Unicode on Windows 95/98/Me Systems from http://msdn.microsoft.com and put "unicows.dll" file to the folder with your application"
constexpr int ORVErUnicodeNotSupportedYourVersion = 30046;
// "Unknown DataType: '%s'"
constexpr int ORVErUnknownDataTypeInCompareSized = 30047;
// "Unknown DataType: '%s'"
constexpr int ORVErUnknownDataTypeInGetDataSizeInMemory = 30050;
// "Cannot cast from '%s' to '%s'"
constexpr int ORVErCannotCastConversionRaised = 30051;
// "Cannot cast from '%s' to '%s'"
constexpr int ORVErCannotCastNotConverted = 30052;
// "Not implemented yet"
constexpr int ORVErNotImplementedYetInTableDataCreateConstraintManager = 30058;
// "Missing symbol ')' at line %d, column %d"
constexpr int ORVErMissingSymbolLineInIsOperatorStart = 30059;
// "Unexpected symbol ')' found at line %d, column %d"
constexpr int ORVErUnexpectedSymbolFoundLine = 30060;
// "Unterminated string at line %d, column %d"
constexpr int ORVErUnterminatedStringLine = 30061;
// "Invalid numeric symbol '%s' at line %d, column %d"
constexpr int ORVErInvalidNumericSymbolLine = 30062;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInRequireValue = 30063;
// "Token '%s' expected, but '%s' found at line %d, column %d"
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErTokenExpectedInPredicateTail = 30064;
// "Boolean expression expected, but '%s' found at line %d, column %d"
constexpr int ORVErBooleanExpressionExpectedInParseForBooleanExpression = 30066;
// "Token '%s' expected, but '%s' found at line %d, column %d"
// "TRUE, FALSE or UNKNOWN"
constexpr int ORVErTokenExpectedInBooleanTest = 30067;
// "Boolean expression expected, but '%s' found at line %d, column %d"
constexpr int ORVErBooleanExpressionExpectedInBooleanTerm = 30069;
// "Boolean expression expected, but '%s' found at line %d, column %d"
constexpr int ORVErBooleanExpressionExpectedInSearchCondition = 30070;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErCountAllCloseParenExpected = 30073;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryCountOpenParen = 30074;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErAggregateCloseParenExpected = 30075;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErCastCloseParenExpected = 30076;
// "Cannot convert an expression to specified type: '%s'"
constexpr int ORVErCannotConvertExpressionSpecifiedType = 30077;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryPositionOpenParen = 30078;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErPosSubstringExpected = 30079;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErPosSeparatorExpected = 30080;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErPosStringExpected = 30081;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryPositionCloseParen = 30082;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryLengthOpenParen = 30083;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryLengthCloseParen = 30084;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErKeywordPrimaryLengthArgument = 30085;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryLastAutoincOpenParen = 30086;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryLastAutoincCloseParen = 30089;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryUpperOpenParen = 30090;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryUpperCloseParen = 30091;
// "String argument expected for function '%s', but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryUpper = 30092;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErToStringOpenParenExpected = 30093;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErToStringArgumentExpected = 30094;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErToStringCommaExpected = 30095;
// "Const DateFormat string expected, but '%s' found at line %d, column %d"
constexpr int ORVErToStringFormatExpected = 30096;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErToStringCloseParenExpected = 30097;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimarySubstringOpenParen = 30098;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErSubstringStringExpected = 30099;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErSubstringFromExpected = 30100;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErSubstringStartOrLengthExpected = 30101;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErAggregateArgumentExpected = 30102;
// "Token '%s' expected, but '%s' found at line %d, column %d"
// ")' or ',' or 'FOR"
constexpr int ORVErKeywordPrimaryCloseParen = 30103;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimarySubstringCloseParen = 30104;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErToDateOpenParenExpected = 30105;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErToDateCloseParenExpected = 30106;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErToDateArgumentExpected = 30107;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErToDateCommaExpected = 30108;
// "Const DateFormat string expected, but '%s' found at line %d, column %d"
constexpr int ORVErToDateFormatExpected = 30109;
// "Value is Null"
constexpr int ORVErValueNullInGetResult = 30110;
// "Count of FieldNames (%d) does not equal counts of KeyValues (%d)"
constexpr int ORVErCountFieldNames = 30112;
// "Unsupported Variant Type %s"
constexpr int ORVErUnsupportedVariantTypeInSetDataAsVariant = 30113;
// "Unsupported Variant Type %s"
constexpr int ORVErUnsupportedVariantTypeInGetDataAsVariant = 30114;
// "Field '%s' not found"
constexpr int ORVErFieldNotFoundInAssignCursor = 30115;
// "Unknown operator: '%s'"
constexpr int ORVErGetDataValueNilSubquery = 30116;
// "Unknown operator: '%s'"
constexpr int ORVErUnknownOperatorInQuantifiedCompare = 30117;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInParseForBooleanExpression = 30118;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInParseForFilter = 30119;
// "Non-string argument in function '%s'"
constexpr int ORVErNonStringArgumentFunction = 30120;
// "Unknown operator: '%s'"
constexpr int ORVErGetDataValueRound = 30121;
// "Cannot invert value with non-numeric type '%s'"
constexpr int ORVErCannotInvertValueNonNumeric = 30123;
// "Non-numeric argument in numeric operator '%s'"
constexpr int ORVErNonNumericArgumentInAdd = 30124;
// "Non-numeric argument in numeric operator '%s'"
constexpr int ORVErNonNumericArgumentInSubtract = 30125;
// "Non-numeric argument in numeric operator '%s'"
constexpr int ORVErNonNumericArgumentInMultiply = 30126;
// "Non-numeric argument in numeric operator '%s'"
constexpr int ORVErNonNumericArgumentInDivide = 30127;
// "Division error: %s"
constexpr int ORVErDivisionError = 30128;
// "AM/PM word expected, but '%s' found"
constexpr int ORVErAMPMWordExpected = 30129;
// "Unknown operator: '%s'"
constexpr int ORVErGetDataValueExtract = 30130;
// "Unknown operator: '%s'"
constexpr int ORVErGetDataValueSubstring = 30131;
// "Non-numeric argument in numeric operator '%s'"
constexpr int ORVErSumOfNonNumeric = 30132;
// "Non-numeric argument in numeric operator '%s'"
constexpr int ORVErAvgOfNonNumeric = 30133;
// "Unknown operator: '%s'"
constexpr int ORVErUnknownOperatorInAccumulate = 30134;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInParseForValueExpression = 30136;
// "Memory overrun detected"
constexpr int ORVErMemoryOverrunDetected = 30137;
// "Value is Null"
constexpr int ORVErValueNullInCompareSized = 30140;
// "Cannot perform this operation on an open dataset"
constexpr int ORVErCannotPerformOperationOpenDataset = 30141;
// "No SQL statement available"
constexpr int ORVErNoSQLStatementAvailableInSetInnerPrepared = 30142;
// "Search condition is not applicable"
constexpr int ORVErSearchConditionNotApplicable = 30144;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInSQLProcessorParseNextCommand = 30145;
// "Blank SQL command"
constexpr int ORVErParseNextCommandNilToken = 30146;
// "Object type keyword expected, but '%s' found at line %d, column %d"
constexpr int ORVErObjectTypeKeywordExpectedInParseNextCommandCreate = 30147;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInParseNextCommandCreate = 30148;
// "Object type keyword expected, but '%s' found at line %d, column %d"
constexpr int ORVErObjectTypeKeywordExpectedInParseNextCommandDrop = 30149;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInParseNextCommandDrop = 30150;
// "Object type keyword expected, but '%s' found at line %d, column %d"
constexpr int ORVErObjectTypeKeywordExpectedInParseNextCommandAlter = 30151;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInParseNextCommandAlter = 30152;
// "SQL token expected, but '%s' found at line %d, column %d"
constexpr int ORVErParseNextCommandRollback = 30153;
// "SQL token expected, but '%s' found at line %d, column %d"
constexpr int ORVErSQLTokenExpectedInSQLProcessorParseNextCommand = 30154;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInParseSelectToken = 30155;
// "SQL token expected, but '%s' found at line %d, column %d"
constexpr int ORVErSQLTokenExpectedInParseSelectToken = 30156;
// "Integer expected, but '%s' found at line %d, column %d"
constexpr int ORVErTopRowCountExpected = 30158;
// "Integer expected, but '%s' found at line %d, column %d"
constexpr int ORVErTopFirstRowNoExpected = 30159;
// "Expression expected, but '%s' found at line %d, column %d"
constexpr int ORVErExpressionExpected = 30160;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInGetNextToken = 30161;
// "Field pseudonym expected, but '%s' found at line %d, column %d"
constexpr int ORVErFieldPseudonymExpectedInParseSelectSubList = 30162;
// "Table name expected, but '%s' found at line %d, column %d"
constexpr int ORVErIntoTableNameExpected = 30165;
// "Table name expected, but '%s' found at line %d, column %d"
constexpr int ORVErIntoTableAfterDatabaseExpected = 30166;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErTokenExpectedInParseNamedColumnsJoin = 30167;
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErKeywordExpectedAfterCross = 30168;
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErKeywordExpectedAfterNatural = 30169;
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErKeywordExpectedAfterInner = 30170;
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErKeywordExpectedAfterLeft = 30171;
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErKeywordExpectedAfterRight = 30172;
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErKeywordExpectedAfterFull = 30173;
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErKeywordExpectedAfterOuter = 30174;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErTokenExpectedInParseJoin = 30175;
// "Table name expected, but '%s' found at line %d, column %d"
constexpr int ORVErTableNameExpectedInParseJoin = 30176;
// "Field pseudonym expected, but '%s' found at line %d, column %d"
constexpr int ORVErFieldPseudonymExpectedInCheckPseudonym = 30177;
// "Quoted password expected (for PASSWORD "passwordData"), but '%s' found at line %d, column %d"
constexpr int ORVErQuotedPasswordExpectedInParseTableReference = 30178;
// "Field name expected, but '%s' found at line %d, column %d"
constexpr int ORVErFieldNameExpectedInParseTableReference = 30179;
// "Table name expected, but '%s' found at line %d, column %d"
constexpr int ORVErFromTableNameExpected = 30180;
// "Table name expected, but '%s' found at line %d, column %d"
constexpr int ORVErNextFromTableNameExpected = 30181;
// "Table name expected, but '%s' found at line %d, column %d"
constexpr int ORVErNextFromTableReferenceExpected = 30182;
// "Table name expected, but '%s' found at line %d, column %d"
constexpr int ORVErFromTableReferenceExpected = 30183;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErTokenExpectedInParseFromClause = 30184;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErTokenExpectedInParseGroupByClause = 30185;
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErUnexpectedTokenFoundLineInParseSortSpecification = 30186;
// "Field name expected, but '%s' found at line %d, column %d"
constexpr int ORVErFieldNameExpectedInParseSortSpecification = 30187;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErTokenExpectedInParseOrderByClause = 30188;
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErUnexpectedTokenFoundLineInParseOrderByClause = 30189;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErTokenExpectedInParseCorrespondingSpec = 30193;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErTokenExpectedInParseQuerySpecification = 30194;
// "Column '%s' from ORDER BY clause not found"
constexpr int ORVErColumnORDERClauseNotFound = 30195;
// "Dataset and AO not assigned"
constexpr int ORVErDatasetAONotAssigned = 30196;
// "Field '%s' not found"
constexpr int ORVErFieldNotFoundInAssignAO = 30197;
// "Node is not a field"
constexpr int ORVErNodeNotField = 30198;
// "Value is Null"
constexpr int ORVErValueNullInAssignCursor = 30202;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInParseValuesList = 30203;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInSQLInsertParse = 30204;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErInsertEndsBeforeInto = 30205;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErParseInto = 30206;
// "Table name expected, but '%s' found at line %d, column %d"
constexpr int ORVErInsertTableNameExpected = 30207;
// "Table name expected, but '%s' found at line %d, column %d"
constexpr int ORVErInsertMemoryTableNameExpected = 30208;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErInsertEndsAfterTableName = 30209;
// "Quoted password expected (for PASSWORD "passwordData"), but '%s' found at line %d, column %d"
constexpr int ORVErQuotedPasswordExpectedInSQLInsertParse = 30210;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErInsertEndsAfterPassword = 30211;
// "')' or ',' symbol expected, but '%s' found at line %d, column %d"
constexpr int ORVErSymbolExpectedInSQLInsertParse = 30212;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErInsertWithoutValuesOrSelect = 30213;
// "'(' symbol expected, but '%s' found at line %d, column %d"
constexpr int ORVErErrorInSQLInsertParse = 30214;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInSQLUpdateParse = 30216;
// "Table name expected, but '%s' found at line %d, column %d"
constexpr int ORVErTableNameExpectedInSQLUpdateParse = 30217;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErParseSet = 30220;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErUpdateEqualsExpected = 30221;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErParseComma = 30222;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInParseColumnName = 30223;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInParseNilGetCurrentToken = 30224;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErParseTableElementListOpenParen = 30226;
// "Field name expected, but '%s' found at line %d, column %d"
constexpr int ORVErFieldNameExpectedInParseTableElementList = 30227;
// "Field type expected, but '%s' found at line %d, column %d"
constexpr int ORVErFieldTypeExpected = 30228;
// "')' or ',' symbol expected, but '%s' found at line %d, column %d"
constexpr int ORVErSymbolExpectedInNextOptionToken = 30229;
// "Table name expected, but '%s' found at line %d, column %d"
constexpr int ORVErTableNameExpected = 30230;
// "Table name expected, but '%s' found at line %d, column %d"
constexpr int ORVErTableNameAfterPrefixExpected = 30231;
// "Unknown field type '%s' at line %d, column %d"
constexpr int ORVErUnknownFieldTypeLine = 30232;
// "'(' symbol expected, but '%s' found at line %d, column %d"
constexpr int ORVErErrorInFillColumnType = 30233;
// "Decimal constant expected, but '%s' found at line %d, column %d"
constexpr int ORVErDecimalConstantExpected = 30235;
// "')' or ',' symbol expected, but '%s' found at line %d, column %d"
constexpr int ORVErSymbolExpectedInFillColumnType = 30236;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInParseColumnRequared = 30237;
// "Quoted password expected (for PASSWORD "passwordData"), but '%s' found at line %d, column %d"
constexpr int ORVErQuotedPasswordExpectedInParseTableNameToken = 30238;
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErUnexpectedTokenFoundLineInParse = 30246;
// "Cannot create table. Table '%s' already exists"
constexpr int ORVErCannotCreateTableInExecSQL = 30247;
// "Error creating table: '%s'"
constexpr int ORVErCreatingTableInExecSQL = 30248;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInDDLCreateTableParse = 30249;
// "Error dropping table: '%s'"
constexpr int ORVErDroppingTable = 30250;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInDDLDropTableParse = 30251;
// "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d"
constexpr int ORVErParseRename = 30252;
// "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d"
constexpr int ORVErADDInDDLAlterTableParse = 30253;
// "Field '%s' not found"
constexpr int ORVErFieldNotFoundInAlter = 30259;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInDDLAlterTableParse = 30261;
// "Error altering table: '%s'"
constexpr int ORVErAlteringTable = 30265;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInDDLCreateIndexParse = 30266;
// "'INDEX' keyword expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordExpectedAfterUnique = 30267;
// "'INDEX' keyword expected, but '%s' found at line %d, column %d"
constexpr int ORVErIndexKeywordExpectedAfterUnique = 30268;
// "index name expected, but '%s' found at line %d, column %d"
constexpr int ORVErIndexNameExpected = 30269;
// "'ON' keyword expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordExpectedAfterIndexName = 30270;
// "'ON' keyword expected, but '%s' found at line %d, column %d"
constexpr int ORVErOnKeywordExpected = 30271;
// "'(' symbol expected, but '%s' found at line %d, column %d"
constexpr int ORVErErrorInDDLCreateIndexParse = 30273;
// "Field name expected, but '%s' found at line %d, column %d"
constexpr int ORVErFieldNameExpectedInParseIndexFields = 30274;
// "Quoted password expected (for PASSWORD "passwordData"), but '%s' found at line %d, column %d"
constexpr int ORVErQuotedPasswordExpectedInDDLCreateIndexParse = 30275;
// "')' or ',' symbol expected, but '%s' found at line %d, column %d"
constexpr int ORVErSymbolExpectedInDDLCreateIndexParse = 30276;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInDDLCreateIndexParse = 30277;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErDropIndexEndsEarly = 30278;
// "Unexpected end of SQL command found at line %d, column %d"
// "index name expected, but '%s' found at line %d, column %d"
constexpr int ORVErDropIndexNameExpectedAfterDot = 30281;
// "Quoted password expected (for PASSWORD "passwordData"), but '%s' found at line %d, column %d"
constexpr int ORVErQuotedPasswordExpectedInDDLDropIndexParse = 30282;
// "Cannot determine expression type"
constexpr int ORVErCannotDetermineExpressionTypeInExprNodeGetDataType = 30283;
// "Cannot determine expression type"
constexpr int ORVErCannotDetermineExpressionTypeInExprNodeFieldGetDataType = 30284;
// "Cannot allocate 0 bytes"
constexpr int ORVErCannotAllocate0Bytes = 30286;
// "Unknown operator: '%s'"
constexpr int ORVErUnknownOperatorInGetDataType = 30287;
// "Unknown DataType: '%s'"
constexpr int ORVErUnknownDataTypeInFieldTypeToORVAdvFieldType = 30289;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInFillColumnType = 30290;
// "Integer expected, but '%s' found at line %d, column %d"
constexpr int ORVErIntegerOutOfRange = 30291;
// "Integer expected, but '%s' found at line %d, column %d"
constexpr int ORVErIntegerExpected = 30292;
// "Unexpected token '%s' found at line %d, column %d"
constexpr int ORVErUnexpectedTokenFoundLineInFillColumnType = 30294;
// "Unsupported Autoinc DataType (%s) found at line %d, column %d"
constexpr int ORVErUnsupportedAutoincDataType = 30295;
// "Unexpected end of SQL command found at line %d, column %d"
// "Error parsing parameter '%s' at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInParseDefaultValue = 30297;
// "Default value for column '%s' declared twice"
constexpr int ORVErDefaultValueColumnDeclaredTwice = 30299;
// "Unexpected end of SQL command found at line %d, column %d"
// "Number expected, but '%s' found at line %d, column %d"
// "Value expected, but '%s' found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInParseBound = 30300;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintDefUniqueLoadTableSchemaObjectID = 30303;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintDefUniqueLoadTableObjectID = 30304;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintDefUniqueLoadTableSchemaNameLength = 30305;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintDefUniqueLoadTableSchemaNameChars = 30306;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintDefUniqueLoadTableNameLength = 30307;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintDefUniqueLoadTableNameChars = 30308;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintDefUniqueLoadCount = 30309;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintDefUniqueLoadColumnObjectID = 30310;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintDefUniqueLoadColumnNameLength = 30311;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErConstraintDefUniqueLoadColumnNameChars = 30312;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintDefUniqueSaveTableSchemaObjectID = 30313;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErConstraintDefUniqueSaveTableObjectID = 30314;
// "Cannot store name '%s': a constraint name part holds at most 254 bytes"
constexpr int ORVErConstraintDefUniqueSaveTableSchemaName = 30315;
// "Unknown Constraint Type: '%d'"
constexpr int ORVErUnknownConstraintType = 30316;
// "Cannot store name '%s': a constraint name part holds at most 254 bytes"
constexpr int ORVErConstraintDefUniqueSaveTableName = 30317;
// "Cannot store name '%s': a constraint name part holds at most 254 bytes"
constexpr int ORVErConstraintDefUniqueSaveIndexObjectID = 30318;
// "Primary Key constraint '%s' violated. Duplicate found."
constexpr int ORVErPrimaryKeyConstraintViolated = 30319;
// "Constraint unique '%s' violated. Duplicate found."
constexpr int ORVErConstraintUniqueViolated = 30320;
// "Cannot store name '%s': a constraint name part holds at most 254 bytes"
constexpr int ORVErConstraintDefUniqueColumnNameLength = 30321;
// "Cannot store name '%s': a constraint name part holds at most 254 bytes"
constexpr int ORVErConstraintDefUniqueColumnNameChars = 30322;
// "Cannot store name '%s': a constraint name part holds at most 254 bytes"
constexpr int ORVErConstraintDefUniqueSaveIndexNameLength = 30323;
// "Cannot store name '%s': a constraint name part holds at most 254 bytes"
constexpr int ORVErConstraintDefUniqueSaveIndexNameChars = 30324;
// "Index '%s' not found"
constexpr int ORVErPrimaryKeyIndexNotFound = 30325;
// "Index '%s' not found"
constexpr int ORVErUniqueIndexNotFound = 30326;
// "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s"
constexpr int ORVErInvalidTableNameReference = 30327;
// "Field #%d not found"
constexpr int ORVErPrimaryKeyFieldNoNotFound = 30329;
// "Constraint '%s' violated. Value in field '%s' cannot be null"
constexpr int ORVErPrimaryKeyNull = 30330;
// "Field '%s' not found"
constexpr int ORVErPrimaryKeyFieldNotFound = 30331;
// "Field '%s' not found"
constexpr int ORVErUniqueFieldNotFound = 30332;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInParseIndexField = 30333;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryLastAutoincComma = 30334;
// "Field '%s' not found"
constexpr int ORVErFieldNotFoundInTORVExprNodeSystem = 30337;
// "Unknown operator: '%s'"
constexpr int ORVErGetDataValueRownum = 30338;
// "The method '%s' is not overrided in class '%s'"
constexpr int ORVErMethodNotOverridedClass = 30339;
// "Unknown GetMem method type: %d"
constexpr int ORVErUnknownGetMemMethodType = 30340;
// "Field '%s' not found"
constexpr int ORVErFieldNotFoundInTableDataRenameField = 30343;
// "Cannot rename field '%s'. Field '%s' already exists"
constexpr int ORVErCannotRenameFieldFieldAlreadyInTableDataRenameField = 30344;
// "Field '%s' not found"
constexpr int ORVErFieldNotFoundInCursorRenameField = 30345;
// "Cannot rename field '%s'. Field '%s' already exists"
constexpr int ORVErCannotRenameFieldFieldAlreadyInCursorRenameField = 30346;
// "Restructure table error: '%s'"
constexpr int ORVErRestructureTableError = 30347;
// "Field '%s' not found"
constexpr int ORVErFieldNotFoundInDeleteFieldDef = 30349;
// "A field with the name '%s' already exists"
constexpr int ORVErFieldNameAlreadyExists = 30351;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErTokenExpectedInDDLAlterTableParse = 30352;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErParseNextCommandNilNext = 30353;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInDDLRenameTableParse = 30354;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErTokenExpectedInDDLRenameTableParse = 30355;
// "Parameter Value undefined (FieldName='%s', Type='%s')"
constexpr int ORVErParameterValueUndefined = 30356;
// "Error parsing parameter '%s' at line %d, column %d"
constexpr int ORVErParsingParameterLine = 30357;
// "Value for parameter '%s' not found"
constexpr int ORVErValueParameterNotFound = 30358;
// "Value is Null"
constexpr int ORVErValueNullInSetORVVariantIntoField = 30359;
// "Cannot create file: '%s' Error code: %d. ErrorMessage: %s"
constexpr int ORVErCannotCreateFileInCreateAndOpenFile = 30361;
// "Cannot open file:'%s' Error code: %d. ErrorMessage: %s"
constexpr int ORVErCannotOpenFileErrorCode = 30364;
// "Cannot close file:'%s' Error code: %d. ErrorMessage: %s"
constexpr int ORVErCannotCloseFileErrorCode = 30365;
// "Unknown Access mode: '%d'"
constexpr int ORVErUnknownAccessMode = 30366;
// "Unknown Share mode: '%d'"
constexpr int ORVErUnknownShareMode = 30367;
// "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s"
constexpr int ORVErCannotTruncateFileBytes = 30370;
// "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s"
constexpr int ORVErCannotGetFileSizeFile = 30371;
// "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %s"
constexpr int ORVErCannotSetFilePosition = 30372;
// "Cannot create file with blank FileName"
constexpr int ORVErCannotCreateFileBlankFileName = 30374;
// "Cannot perform this operation (%s) on a closed file"
constexpr int ORVErCheckOpenedNilIsOpened = 30376;
// "Cannot perform this operation (%s) on a opened file"
constexpr int ORVErCannotPerformOperationInCheckClosed = 30377;
// "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s"
constexpr int ORVErCannotFlushFileBuffersFile = 30379;
// "Unknown Page Type: (%d)"
constexpr int ORVErUnknownPageType = 30382;
// "Cannot create internal file. File already exists. StartPageNo=%d"
constexpr int ORVErCannotCreateInternalFileInInternalDBTransactedAccessFileCreateFile = 30383;
// "Cannot read internal file. FileSize=%d. ReadSize=%d"
constexpr int ORVErCannotReadInternalFileInReadWhole = 30387;
// "Cannot read internal file: its page chain ends after %d of %d bytes"
// "Cannot read internal file: stored size %d does not fit the file"
constexpr int ORVErCannotReadInternalFileInTransfer = 30388;
// "Cannot perform this operation (%s) on closed internal file"
constexpr int ORVErCannotPerformOperationInInternalDBTransactedAccessFileCheckOpened = 30389;
// "Error creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d."
constexpr int ORVErCreatingSystemDirectory = 30392;
// "Table list file already opened."
constexpr int ORVErTableListFileAlreadyOpened = 30393;
// "Cannot create table. Table '%s' already exists"
constexpr int ORVErCannotCreateTableInAddTable = 30395;
// "Table '%s' does not exist."
constexpr int ORVErTableDoesNotExistInOpenTable = 30396;
// "Table '%s' does not exist."
constexpr int ORVErTableDoesNotExistInRenameTable = 30397;
// "Error - database file is not opened."
constexpr int ORVErDatabaseFileNotOpenedInGetNextObjectID = 30399;
// "Expressions are not available: no query engine is registered"
// "Cannot Read from file: '%s' Position = %d, Count = %d: the file ends after %d bytes (FileSize = %s)"
constexpr int ORVErNoExpressionsOrLastObjectIDUnreadable = 30400;
// "Cannot get NextObjectID. File area is Locked."
constexpr int ORVErCannotGetNextObjectID = 30401;
// "Field #%d not found"
constexpr int ORVErAutoincFieldNoOutOfRange = 30402;
// "Field #%d not found"
constexpr int ORVErAutoincFieldNoWithoutCounter = 30403;
// "Cannot %s file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %s, ErrorCode:%d. ErrorMessage: %s"
constexpr int ORVErCannotFileInInitObjectID = 30404;
// "Table '%s' does not exist."
constexpr int ORVErTableDoesNotExistInRemoveTable = 30405;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErFieldDefLoadAutoincIncrement = 30407;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErFieldDefLoadAutoincInitialValue = 30408;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErFieldDefLoadAutoincMinValue = 30409;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErFieldDefLoadAutoincMaxValue = 30410;
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int ORVErFieldDefLoadAutoincCycled = 30411;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErFieldDefSaveAutoincIncrement = 30412;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErFieldDefSaveAutoincInitialValue = 30413;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErFieldDefSaveAutoincMinValue = 30414;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErFieldDefSaveAutoincMaxValue = 30415;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int ORVErFieldDefSaveAutoincCycled = 30416;
// "Cannot %s file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %s, ErrorCode:%d. ErrorMessage: %s"
constexpr int ORVErCannotFileInFindExtentWithFreePages = 30423;
// "Cannot %s file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %s, ErrorCode:%d. ErrorMessage: %s"
constexpr int ORVErCannotFileInSetPFSUsage = 30424;
// "Page: %d already used"
constexpr int ORVErPageAlreadyUsed = 30425;
// "Page: %d already free"
constexpr int ORVErPageAlreadyFree = 30427;
// "Cannot %s file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %s, ErrorCode:%d. ErrorMessage: %s"
constexpr int ORVErCannotFileInUpdateEAM = 30428;
// "Page: %d cannot be addressed. TotalPageCount=%d"
constexpr int ORVErPageBeyondFile = 30430;
// "Page: %d cannot be addressed. TotalPageCount=%d"
constexpr int ORVErPageInUpdateEAM = 30431;
// "Cannot %s file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %s, ErrorCode:%d. ErrorMessage: %s"
constexpr int ORVErCannotFileInFindLastUsedPageNo = 30432;
// "Cannot delete PFS or EAM page. PageNo=%d"
constexpr int ORVErCannotDeletePFSEAMPage = 30434;
// "Error - database file is not opened."
constexpr int ORVErDatabaseFileNotOpenedInLoadCryptoHeader = 30436;
// "Error - database file is not opened."
constexpr int ORVErDatabaseFileNotOpenedInSaveCryptoHeader = 30437;
// "Cannot %s file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %s, ErrorCode:%d. ErrorMessage: %s"
constexpr int ORVErCannotFileInSaveCryptoHeader = 30438;
// "Cannot %s file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %s, ErrorCode:%d. ErrorMessage: %s"
constexpr int ORVErCannotFileInLoadCryptoHeader = 30439;
// "Error - database file is not opened."
constexpr int ORVErDatabaseFileNotOpenedInLoadLockedBytes = 30441;
// "Cannot Read from file: '%s' Position = %d, Count = %d: the file ends after %d bytes (FileSize = %s)"
constexpr int ORVErCannotReadFileInLoadLockedBytes = 30442;
// "Error - database file is not opened."
constexpr int ORVErDatabaseFileNotOpenedInSaveLockedBytes = 30443;
// "Cannot %s file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %s, ErrorCode:%d. ErrorMessage: %s"
constexpr int ORVErCannotFileInSaveLockedBytes = 30444;
// "Cannot encrypt the password control block"
// "Cannot open database - incorrect password"
constexpr int ORVErCannotEncryptPasswordControlBlock = 30445;
// "Decrypt page error. Check CRC failed. PageNo: %d"
constexpr int ORVErDecryptPageError = 30446;
// "Cannot copy table '%s.%s' into it self"
// "Cannot copy table '"
constexpr int ORVErCannotCopyTableSelf = 30447;
// "Table '%s.%s' already exists"
constexpr int ORVErTableCopyTargetExists = 30448;
// "Create database error: '%s'"
constexpr int ORVErCreateDatabaseError = 30449;
// "Create table '%s.%s' error: '%s'"
// "Create table '"
constexpr int ORVErCreateTableError = 30450;
// "Table %s already exists"
constexpr int ORVErTableAlreadyExistsInRenameTable = 30451;
// "Cannot rename table '%s' into itself"
constexpr int ORVErCannotRenameTableItself = 30452;
// "Cannot create table '%s' with field: %s %s(%d)"
constexpr int ORVErCannotCreateTableField = 30453;
// "Table name '%s' is longer than 255 bytes"
constexpr int ORVErTableNameLonger255Bytes = 30454;
// "Operation %s failed: %s"
constexpr int ORVErOperationFailed = 30456;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInSQLStartTransactionParse = 30457;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErParseStart = 30458;
// "Unexpected end of SQL command found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInSQLStartTransactionParse = 30459;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErParseTransaction = 30460;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInSQLCommitParse = 30461;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErParseCommit = 30462;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInSQLRollbackParse = 30463;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErParseRollback = 30464;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErCastSizeCloseParenExpected = 30465;
// "Unsupported data type '%s'"
constexpr int ORVErUnsupportedDataTypeInGetDataSize = 30466;
// "Input expression for CASE function expected, but '%s' found at line %d, column %d"
constexpr int ORVErInputExpressionCASEFunctionExpected = 30467;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErSimpleCaseWhenExpected = 30468;
// "When Expression for CASE function expected, but '%s' found at line %d, column %d"
constexpr int ORVErSimpleCaseWhenOrResultExpected = 30469;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErSimpleCaseThenExpected = 30470;
// "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d"
constexpr int ORVErSimpleCaseElseExpected = 30471;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErSimpleCaseEndExpected = 30472;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErSearchedCaseWhenExpected = 30473;
// "Search Condition for CASE function expected, but '%s' found at line %d, column %d"
constexpr int ORVErSearchConditionCASEFunctionExpected = 30474;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErSearchedCaseThenExpected = 30475;
// "When Expression for CASE function expected, but '%s' found at line %d, column %d"
constexpr int ORVErSearchedCaseResultExpected = 30476;
// "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d"
constexpr int ORVErSearchedCaseElseExpected = 30477;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErSearchedCaseEndExpected = 30478;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryMimetobinOpenParen = 30479;
// "String argument expected for function '%s', but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryMimetobin = 30480;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryMimetobinCloseParen = 30481;
// "Cannot read temporary page %d: no page file"
constexpr int ORVErCannotReadTemporaryPage = 30482;
// "Cannot unlock sessions file"
constexpr int ORVErCannotUnlockSessionsFileInGetDBFileConnectionsCount = 30484;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErTokenExpectedInDDLDropTableParse = 30485;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErCreateTableIfNotExpected = 30486;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErTokenExpectedInDDLCreateTableParse = 30487;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErColumnIfNotExpected = 30488;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErParseTableElementListExists = 30489;
// "Blank SQL command"
constexpr int ORVErBlankSQLCommandInDDLTruncateTableParse = 30490;
// "Error truncating table: '%s'"
constexpr int ORVErTruncatingTable = 30491;
// "Missing symbol ')' at line %d, column %d"
constexpr int ORVErMissingSymbolLineInCloseParentheses = 30492;
// "Table name expected, but '%s' found at line %d, column %d"
constexpr int ORVErInsertTableAfterDatabaseExpected = 30493;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErParseCloseParen = 30494;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErUpdateRowEqualsExpected = 30495;
// "Unexpected end of SQL command found at line %d, column %d"
// "Subquery expected, but '%s' found at line %d, column %d"
constexpr int ORVErUnexpectedEndSQLCommandFoundInParseForRowSubqueryExpression = 30497;
// "Table name expected, but '%s' found at line %d, column %d"
// "%s statements are not supported by this version of the SQL engine (line %d, column %d)"
// "%s is supported on one table only: joins, derived tables, grouping, TOP and INTO are not"
constexpr int ORVErNotSupported = 30498;
// "Integer overflow"
// "Missing field name. FieldNo=%d, table '%s'"
constexpr int ORVErIntegerOverflow = 30499;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryRoundOpenParen = 30502;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErRoundValueExpected = 30503;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErRoundDigitsExpected = 30504;
// "Argument expected for function '%s' at line %d, column %d"
constexpr int ORVErKeywordPrimaryRound = 30505;
// "Token '%s' expected, but '%s' found at line %d, column %d"
constexpr int ORVErKeywordPrimaryRoundCloseParen = 30506;
// "Argument out of range or result overflow in function '%s'"
constexpr int ORVErArgumentOutOfRangeOrOverflow = 30507;
// "Expression nested too deeply at line %d, column %d"
constexpr int ORVErExpressionNestedTooDeeply = 30508;
// "Value %s is out of range for field '%s' (%d to %d)"
constexpr int ORVErValueOutOfRangeForField = 30509;
// "Cannot change table '%s': database '%s' is opened read-only"
constexpr int ORVErTableChangeInReadOnlyDatabase = 30510;
// "Cannot write to database file '%s': it is opened read-only"
constexpr int ORVErCommitToReadOnlyDatabase = 30511;
