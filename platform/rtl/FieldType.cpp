/*
 * Turns a field type's ordinal into its display name by indexing a table that runs parallel to the
 * enumeration.
 */
#include "platform/rtl/FieldType.h"

std::string FieldTypeName(TFieldType type) {
  static const char* const kNames[] = {
      "Unknown", "String", "Smallint", "Integer", "Word", "Boolean", "Float", "Currency", "BCD", "Date",
      "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic", "FmtMemo",
      "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString", "Largeint", "ADT",
      "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant", "Interface", "IDispatch", "Guid",
      "TimeStamp", "FMTBcd", "FixedWideChar", "WideMemo", "OraTimeStamp", "OraInterval", "LongWord",
      "Shortint", "Byte", "Extended", "Connection", "Params", "Stream", "TimeStampOffset", "Object",
      "Single"};
  // Stops the build when a type is added at the end without its name. It compares only the count,
  // so two swapped names would still compile.
  static_assert(sizeof kNames / sizeof kNames[0] == rtl::kLastFieldType + 1);
  if (type < ftUnknown || type > rtl::kLastFieldType) return kNames[0];
  return kNames[type];
}
