// TORVTable's script export: the table as DROP TABLE, CREATE TABLE and
// INSERT statements of the engine's SQL dialect, lines ended by CR LF.
//
// Script layout (default options, a table T with a required INTEGER ID, a
// VARCHAR(20) NAME and a primary index PK on ID):
//   DROP TABLE T;\r\n
//   CREATE TABLE T (\r\n
//     ID INTEGER NOT NULL,\r\n
//     NAME VARCHAR(20), \r\n          <- ", " before every index line
//     PRIMARY KEY PK (ID)\r\n
//   );\r\n
//   \r\n                               <- the script's last line
// INSERT INTO T values (1, 'it''s');\r\n per record with Data.
//
// Values: NULL; text and memos quoted, inner quotes doubled; numbers as
// their text with "." decimals whatever the locale; dates 'YYYY-MM-DD',
// times ToDate('HH:MM:SS','HH24:NN:SS'), date-times 'YYYY-MM-DD HH:MM:SS'
// (milliseconds dropped); Booleans True/False; BLOBs and bytes fields
// MimeToBin('<Base64 of the raw bytes>'). Defaults and bounds of text and
// date types are quoted the same way.
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "db/core/ORVConverts.h"
#include "db/core/ORVDecUtilFormats.h"
#include "db/query/ORVExpressions.h"
#include "db/query/ORVLexer.h"
#include "db/query/ORVMainTable.h"
#include "platform/data/Fields.h"
#include "platform/os/SafeWrite.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Strings.h"

namespace {

// The class name of an object for the assignment error.
std::string ClassNameOf(const TObject* object) {
  if (!object) return "nil";
  const char* mangled = typeid(*object).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : mangled;
}

// A name the lexer reads back as one word that is no keyword: letters
// (any non-ASCII byte counts as one), digits and "_", not starting with a
// digit. Every other name goes between single quotes.
bool IsPlainName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (unsigned char c : name)
    if (!(c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')))
      return false;
  return FindReservedWord(name) < 0;
}

std::string SqlName(const std::string& name) { return IsPlainName(name) ? name : QuotedStr(name); }

// A number's text with "." as its decimal separator, whatever the settings
// say (FloatToStr and CurrToStr write no thousands separators).
std::string WithDecimalPoint(std::string text) {
  const char separator = FormatSettings.DecimalSeparator;
  if (separator != '.')
    for (char& c : text)
      if (c == separator) c = '.';
  return text;
}

std::string DateText(TDateTime value) {
  Word y, m, d;
  DecodeDate(value, y, m, d);
  char text[24];
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d", y, m, d);
  return text;
}

std::string TimeText(TDateTime value) {
  Word h, n, s, ms;
  DecodeTime(value, h, n, s, ms);
  char text[24];
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", h, n, s);
  return text;
}

std::string TimeValue(TDateTime value) { return "ToDate('" + TimeText(value) + "','HH24:NN:SS')"; }

std::string MimeToBin(std::string_view bytes) { return "MimeToBin('" + TStringFormat_MIME64::StrTo(bytes) + "')"; }

bool IsBlobType(TORVAdvancedFieldType type) {
  return type == aftBlob || type == aftGraphic || type == aftMemo || type == aftFormattedMemo || type == aftWideMemo;
}

// A default, minimum or maximum of a field definition as the script writes
// it: text and date values quoted, numbers locale-free. A default that is
// an expression (text on a field of another type, such as CURRENT_DATE, or
// the double-quoted literal CREATE TABLE stores for DEFAULT 'x') stays as
// it is, so reading the script back stores the same text.
std::string DefinitionValue(const TORVVariant& value, TORVAdvancedFieldType type, bool isDefault = false) {
  const TORVBaseFieldType held = value.DataType();
  if (IsStringFieldType(type) || IsBLOBFieldType(type)) {
    if (isDefault && query::IsNonConstantExpression(value)) return value.GetDataAsAnsiString();
    return QuotedStr(value.GetDataAsAnsiString());
  }
  if (value.IsStringDataType() || value.IsWideStringDataType()) return value.GetDataAsAnsiString();
  switch (held) {
    case bftDate:
      return QuotedStr(DateText(value.GetDataAsTDate()));
    case bftTime:
      return QuotedStr(TimeText(value.GetDataAsTTime()));
    case bftDateTime:
      return QuotedStr(DateText(value.GetDataAsTDateTime()) + " " + TimeText(value.GetDataAsTDateTime()));
    case bftLogical:
      return BoolToStr(value.GetDataAsBoolean(), true);
    case bftBytes:
    case bftVarBytes:
      return MimeToBin(value.GetDataAsAnsiString());
    default:
      return WithDecimalPoint(value.GetDataAsAnsiString());
  }
}

// The raw bytes of a BLOB field of the current record.
std::string BlobBytes(TField* field) {
  std::unique_ptr<TStream> stream = field->DataSet()->CreateBlobStream(field, false);
  if (!stream) return {};
  std::string bytes(static_cast<std::size_t>(stream->Size()), '\0');
  stream->SetPosition(0);
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

// One value of an INSERT.
std::string RecordValue(TField* field, TORVAdvancedFieldType type) {
  if (field->IsNull()) return "NULL";
  if (IsStringFieldType(type) || type == aftMemo) return QuotedStr(field->AsString());
  switch (type) {
    case aftDate:
      return QuotedStr(DateText(field->AsDateTime()));
    case aftTime:
      return TimeValue(field->AsDateTime());
    case aftDateTime:
    case aftTimeStamp:
      return QuotedStr(DateText(field->AsDateTime()) + " " + TimeText(field->AsDateTime()));
    case aftBoolean:
      return BoolToStr(field->AsBoolean(), true);
    case aftBlob:
    case aftGraphic:
    case aftFormattedMemo:
    case aftWideMemo:
      return MimeToBin(BlobBytes(field));
    case aftBytes:
    case aftVarBytes: {
      const std::vector<std::uint8_t> bytes = field->AsBytes();
      return MimeToBin(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case aftSingle:
    case aftDouble:
    case aftExtended:
    case aftCurrency:
      return WithDecimalPoint(field->AsString());
    default:
      return field->AsString();
  }
}

const char* AlgorithmName(TCompressionAlgorithm algorithm) {
  switch (algorithm) {
    case TCompressionAlgorithm::caZLIB:
      return "ZLIB";
    case TCompressionAlgorithm::caBZIP:
      return "BZIP";
    case TCompressionAlgorithm::caPPM:
      return "PPM";
    case TCompressionAlgorithm::caNone:
      break;
  }
  return "NONE";
}

std::string FieldLine(const TORVAdvFieldDef& def, bool blobSettings) {
  std::string line = "  " + SqlName(def.FName);
  line += def.FDataType == aftString ? " VARCHAR" : " " + AftToStr(def.FDataType);
  if (IsSizebleFieldType(def.FDataType)) line += "(" + std::to_string(def.FSize) + ")";
  if (blobSettings && IsBlobType(def.FDataType))
    line += " BLOBBlockSize " + std::to_string(def.FBLOBBlockSize) + " BLOBCompressionAlgorithm " +
            AlgorithmName(def.FBLOBCompressionAlgorithm) + " BLOBCompressionMode " +
            std::to_string(def.FBLOBCompressionMode);
  if (!def.FDefaultValue.IsNull()) line += " DEFAULT " + DefinitionValue(def.FDefaultValue, def.FDataType, true);
  if (def.FRequired) line += " NOT NULL";
  if (!def.FMinValue.IsNull()) line += " MINVALUE " + DefinitionValue(def.FMinValue, def.FDataType);
  if (!def.FMaxValue.IsNull()) line += " MAXVALUE " + DefinitionValue(def.FMaxValue, def.FDataType);
  return line;
}

std::string IndexLine(const TORVAdvIndexDef& def) {
  std::string line = (def.FOptions & ixPrimary) ? "  PRIMARY KEY" : (def.FOptions & ixUnique) ? "  UNIQUE INDEX" : "  INDEX";
  if (!def.FName.empty()) line += " " + SqlName(def.FName);
  line += " (";
  bool first = true;
  for (const std::string& field : data::SplitFieldNames(def.FFields)) {
    if (!first) line += ", ";
    first = false;
    line += SqlName(field);
    if (IsNameInList(field, def.FDescFields)) line += " DESC";
    if (IsNameInList(field, def.FCaseInsFields)) line += " NOCASE";
  }
  return line + ")";
}

}  // namespace

void TORVExportToSqlOptions::Assign(const TObject* Source) {
  const auto* options = dynamic_cast<const TORVExportToSqlOptions*>(Source);
  if (!options) throw EConvertError("Cannot assign a " + ClassNameOf(Source) + " to a TORVExportToSqlOptions");
  Structure = options->Structure;
  AddDropTable = options->AddDropTable;
  BlobSettings = options->BlobSettings;
  Data = options->Data;
  FieldNamesInInserts = options->FieldNamesInInserts;
}

void TORVTable::ExportToSQL(TStream& Stream) {
  CheckInactive();
  Open();
  try {
    const TORVExportToSqlOptions& options = FExportToSqlOptions;
    const std::string name = SqlName(FTableName);
    // Text gathers here and goes to the stream in pieces, so a long table
    // never needs its whole script in memory.
    std::string text;
    auto flush = [&] {
      Stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
      text.clear();
    };
    if (options.Structure) {
      if (options.AddDropTable) text += "DROP TABLE " + name + ";\r\n";
      text += "CREATE TABLE " + name + " (\r\n";
      for (std::int32_t i = 0; i < FAdvFieldDefs.Count(); ++i) {
        if (i > 0) text += ",\r\n";
        text += FieldLine(*FAdvFieldDefs[i], options.BlobSettings);
      }
      // The index of a running query is the session's, not the table's.
      TORVAdvIndexDefs indexes;
      indexes.Assign(FAdvIndexDefs, true);
      for (std::int32_t i = 0; i < indexes.Count(); ++i) text += ", \r\n" + IndexLine(*indexes[i]);
      text += "\r\n);\r\n";
    }
    if (options.Data) {
      std::string head = "INSERT INTO " + name + " ";
      const std::int32_t count = std::min<std::int32_t>(FAdvFieldDefs.Count(), FieldCount());
      if (options.FieldNamesInInserts) {
        head += "(";
        for (std::int32_t i = 0; i < count; ++i) head += (i ? ", " : "") + SqlName(FAdvFieldDefs[i]->FName);
        head += ") ";
      }
      head += "values (";
      std::vector<TORVAdvancedFieldType> types;
      for (std::int32_t i = 0; i < count; ++i) types.push_back(FAdvFieldDefs[i]->FDataType);
      for (First(); !Eof(); Next()) {
        text += head;
        for (std::int32_t i = 0; i < count; ++i) {
          if (i) text += ", ";
          text += RecordValue(Fields()[i], types[static_cast<std::size_t>(i)]);
        }
        text += ");\r\n";
        if (text.size() >= 65536) flush();
      }
    }
    text += "\r\n";
    flush();
  } catch (...) {
    try {
      Close();
    } catch (...) {
      // The export's own failure is the one reported.
    }
    throw;
  }
  Close();
}

void TORVTable::ExportToSQL(const std::string& FileName) {
  TStringStream script;
  ExportToSQL(script);
  os::SaveBytesToFileSafely(FileName, script.DataString());
}

std::u16string TORVTable::ExportToSQL() {
  TStringStream script;
  ExportToSQL(script);
  return rtl::Utf8ToUtf16(script.DataString());
}
