// The data-access layer's field types, in the class library's order: the
// ordinals show in messages and must not move.
//
// Threads: any. Failure: FieldTypeName never throws (an ordinal outside the
// enumeration gives "Unknown").
#pragma once

#include <string>

enum TFieldType : int {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
  ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo,
  ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT,
  ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid,
  ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord,
  ftShortint, ftByte, ftExtended, ftConnection, ftParams, ftStream, ftTimeStampOffset, ftObject,
  ftSingle
};

namespace rtl {
constexpr TFieldType kLastFieldType = ftSingle;
}  // namespace rtl

// The type's name without the "ft" prefix ("WideString", "Largeint").
std::string FieldTypeName(TFieldType type);
