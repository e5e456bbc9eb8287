// Record copying between datasets (InternalCopyRecords) and the field copy
// behind it (AssignField).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/core/ORVVariant.h"
#include "db/query/ORVMainDataSet.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Format.h"

namespace {

// The framework's own assignment: a null source clears the destination.
void AssignValue(TField* source, TField* dest) {
  if (source->IsNull())
    dest->Clear();
  else
    dest->SetValue(source->GetValue());
}

// Returns the bytes after the first skip ones: 20 stored bytes with a skip of 8 give 12. A value
// no longer than skip gives an empty string, which also keeps the subtraction from going negative.
std::string ReadBlob(TField* field, std::int64_t skip = 0) {
  std::unique_ptr<TStream> stream = field->DataSet()->CreateBlobStream(field, false);
  if (!stream) return {};
  const std::int64_t size = stream->Size();
  if (size <= skip) return {};
  std::string bytes(static_cast<std::size_t>(size - skip), '\0');
  stream->SetPosition(skip);
  stream->ReadBuffer(bytes.data(), size - skip);
  return bytes;
}

void WriteBlob(TField* field, const void* data, std::int64_t size) {
  // The dataset must already accept edits when the stream is opened for writing, so this check
  // comes first.
  field->DataSet()->CheckEditing(field);
  std::unique_ptr<TStream> stream = field->DataSet()->CreateBlobStream(field, true);
  // Emptying the blob first keeps old bytes from surviving behind shorter data. With a size of 0
  // this is the whole job.
  stream->SetSize(0);
  if (size > 0) stream->WriteBuffer(data, size);
}

// The 8 bytes some writers put before a picture: count 1, type 0x0100 and
// the size of what follows.
bool HasGraphicHeader(const std::string& bytes) {
  // Guards the three copies below, which read 8 bytes, and keeps size() - 8 from wrapping around.
  if (bytes.size() <= 7) return false;
  std::uint16_t count, type;
  std::uint32_t size;
  std::memcpy(&count, bytes.data(), 2);
  std::memcpy(&type, bytes.data() + 2, 2);
  std::memcpy(&size, bytes.data() + 4, 4);
  // The recorded size must match exactly: 108 bytes qualify only if the header says 100. Other
  // data that happens to begin with the same count and type is therefore kept whole.
  return count == 1 && type == 0x0100 && size == bytes.size() - 8;
}

bool IsWideString(const TField* f) { return f->DataType() == ftWideString || f->DataType() == ftFixedWideChar; }

bool IsIntegerField(const TField* f) {
  switch (f->DataType()) {
    case ftShortint: case ftByte: case ftSmallint: case ftWord: case ftInteger: case ftAutoInc: case ftLongWord:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

// Kinds that the framework's own assignment turns into an integer
// otherwise than the engine does (rounded rather than truncated toward
// zero, true as -1 rather than 1).
bool IsFloatOrLogical(const TField* f) {
  switch (f->DataType()) {
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: case ftExtended: case ftSingle: case ftBoolean:
      return true;
    default:
      return false;
  }
}

// The source's value as an integer by the engine's conversion, which every
// other way of storing a value into an integer column takes too.
void AssignAsEngineInteger(TField* source, TField* dest) {
  if (source->IsNull()) {
    dest->Clear();
    return;
  }
  TORVVariant value;
  // Going through TORVVariant applies the engine's rule: 2.7 is stored as 2 and true as 1.
  value.SetDataAsVariant(source->GetValue());
  dest->SetAsLargeInt(value.GetDataAsSignedInt64());
}

bool IsTextMemo(const TField* f) { return f->DataType() == ftMemo || f->DataType() == ftFmtMemo; }

void CopyStoredBytes(TField* source, TField* dest) {
  // No picture header is looked for here, unlike in the other blob branches of AssignField.
  const std::string bytes = ReadBlob(source);
  WriteBlob(dest, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

}  // namespace

// Picks the conversion from the two field types. The order of the branches matters: each one
// relies on the earlier ones having taken their cases, so a same-kind blob pair never reaches the
// text conversions, and a float going into a 64-bit field is caught before the general 64-bit
// branch.
void AssignField(TField* Source, TField* Dest) {
  const TFieldType type = Source->DataType();
  if (type == ftVarBytes) {
    const Variant value = Source->GetValue();
    const Variant current = Dest->GetValue();
    // Two nulls are equal and a null differs from any value; the bytes are compared only when both
    // are present. An equal value is not assigned, so the destination is left untouched.
    const bool equal = value.IsNull() || current.IsNull() ? value.IsNull() == current.IsNull()
                                                          : VarToBytes(value) == VarToBytes(current);
    if (!equal) Dest->SetValue(value);
  } else if (type == ftLargeint) {
    if (Source->IsNull())
      Dest->Clear();
    else if (Dest->DataType() == ftLargeint)
      Dest->SetAsLargeInt(Source->AsLargeInt());
    else
      AssignValue(Source, Dest);
  } else if (Source->IsBlob() && Dest->DataType() == type) {
    // The same kind on both sides: the stored bytes, whatever they hold.
    std::string bytes = ReadBlob(Source);
    // A leading picture header is dropped and only the picture is stored. Wide memos are exempt,
    // since their bytes are text that could match the pattern by chance.
    const std::size_t skip = type != ftWideMemo && HasGraphicHeader(bytes) ? 8 : 0;
    WriteBlob(Dest, bytes.data() + skip, static_cast<std::int64_t>(bytes.size() - skip));
  } else if (type == ftWideMemo) {
    // A binary blob receives the UTF-16 bytes unchanged, while a text memo or string field gets
    // the text and does its own conversion.
    if (Dest->IsBlob() && !IsTextMemo(Dest))
      CopyStoredBytes(Source, Dest);
    else
      Dest->SetAsWideString(Source->AsWideString());
  } else if (Source->IsBlob() && Dest->IsBlob()) {
    if (Dest->DataType() == ftWideMemo) {
      // Text becomes UTF-16; other bytes go as they are.
      if (Source->IsNull())
        Dest->Clear();
      else if (IsTextMemo(Source))
        Dest->SetAsString(Source->AsString());
      else
        CopyStoredBytes(Source, Dest);
    } else {
      std::string bytes = ReadBlob(Source);
      const std::size_t skip = HasGraphicHeader(bytes) ? 8 : 0;
      WriteBlob(Dest, bytes.data() + skip, static_cast<std::int64_t>(bytes.size() - skip));
    }
  } else if (IsWideString(Source) && Dest->IsBlob()) {
    std::u16string text = Source->AsWideString();
    // The blob gets UTF-16 code units without a terminator, two bytes each: a text of 5 units is
    // stored as 10 bytes.
    WriteBlob(Dest, text.data(), static_cast<std::int64_t>(text.size() * 2));
  } else if (IsWideString(Dest) && Source->IsBlob()) {
    std::string bytes = ReadBlob(Source);
    // Halving drops an odd last byte: 7 bytes become 3 code units, and the copy below takes only 6
    // bytes.
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    Dest->SetAsWideString(text);
  } else if (IsIntegerField(Dest) && IsFloatOrLogical(Source)) {
    // Comes before the 64-bit branch so that floats and booleans follow the engine's rule for
    // every integer width.
    AssignAsEngineInteger(Source, Dest);
  } else if (Dest->DataType() == ftLargeint) {
    if (Source->IsNull())
      Dest->Clear();
    else
      Dest->SetAsLargeInt(static_cast<std::int32_t>(Source->AsInteger()));
  } else {
    AssignValue(Source, Dest);
  }
}

namespace {

constexpr char UnsupportedField[] =
    "The field type is not supported by this version of the dataset framework. Use a higher version of it "
    "or change the field's data type. Table name: \"%s\", field name: \"%s\"";

std::string MessageOf(const std::exception& e) { return e.what(); }

}  // namespace

// Inserts each source record into the destination and collects problems in Log. With IgnoreErrors,
// a failed value or record is logged, the result turns false and the copy goes on; without it, the
// first such error is logged and thrown. The source returns to its starting record either way.
bool TORVDataSet::InternalCopyRecords(TDataSet* SourceDataset, TDataSet* DestinationDataset, std::string& Log,
                                      bool& Continue, bool IgnoreErrors, bool RestructuringTable,
                                      const TORVCopyProgressEvent& ProgressEvent, int MinProgress,
                                      int MaxProgress) {
  bool result = true;
  SourceDataset->CheckBrowseMode();
  // Number of the record being copied, counted from 1. It goes into the log messages and is also
  // the record number tried after a failed Next.
  std::int64_t n = 1;
  const std::int64_t total = SourceDataset->RecordCount();
  // Records per progress point. 1000 records over 0 to 100 give 1000 / 100 + 1 = 11. The added 1
  // keeps the step above zero for small tables, and equal bounds are handled apart to avoid
  // dividing by zero.
  const std::int64_t step = MaxProgress == MinProgress ? 1 : total / (MaxProgress - MinProgress) + 1;
  std::string tableName = SourceDataset->PSGetTableName();
  if (tableName.empty()) tableName = "unknown";
  try {
    SourceDataset->Refresh();
  } catch (...) {
    // A refresh that fails leaves the records as they were read.
  }
  // Taken after the refresh, so it marks the position the copy really starts from.
  TBookmark bookmark = SourceDataset->GetBookmark();
  auto* source = dynamic_cast<TORVDataSet*>(SourceDataset);
  auto* dest = dynamic_cast<TORVDataSet*>(DestinationDataset);
  const bool pairByObjectID = RestructuringTable && source && dest;

  auto body = [&] {
    SourceDataset->First();
    while (!SourceDataset->Eof()) {
      DestinationDataset->Insert();
      TFieldDefs& defs = SourceDataset->FieldDefs();
      for (int i = 0; i < defs.Count(); ++i) {
        // Equal counts allow pairing by position. When some definitions have no field object the
        // positions no longer line up, so the name is used.
        TField* sourceField = SourceDataset->FieldCount() == defs.Count() ? SourceDataset->Fields()[i]
                                                                          : SourceDataset->FindField(defs[i].Name);
        if (!sourceField) {
          std::string text = Format(UnsupportedField, {tableName, defs[i].Name});
          // This sits inside the record loop, so with IgnoreErrors the message is logged again for
          // every record.
          Log += text;
          if (!IgnoreErrors) throw EORVException(ORVErFieldTypeNotSupportedVersion, text);
          result = false;
          continue;
        }
        TField* destField = nullptr;
        if (pairByObjectID) {
          const TORVAdvFieldDefs& wanted = source->RestructureFieldDefs();
          // While restructuring, columns are paired by object ID, so a renamed column still
          // receives its data. The index in the new definitions is taken as the destination
          // field's position.
          const TORVAdvFieldDef* adv = source->FAdvFieldDefs.Find(sourceField->FieldName());
          if (adv)
            for (std::int32_t j = 0; j < wanted.Count(); ++j)
              if (wanted[j]->FObjectID == adv->FObjectID) {
                if (j < DestinationDataset->FieldCount()) destField = DestinationDataset->Fields()[j];
                break;
              }
        }
        // Fallback by name, also for columns whose ID has no match. A source field without a
        // destination is skipped and does not make the result false.
        if (!destField) destField = DestinationDataset->FindField(sourceField->FieldName());
        if (!destField) continue;
        try {
          AssignField(sourceField, destField);
        } catch (const std::exception& e) {
          Log += Format("Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due to error: "
                        "%s\r\n",
                        {tableName, n, sourceField->FieldName(), MessageOf(e)});
          // Counts values lost to null, including one whose error is about to end the copy.
          ++FValuesNulledByCopies;
          try {
            destField->Clear();
          } catch (...) {
          }
          // Rethrows the assignment's error; whatever Clear threw was already dealt with in the
          // inner block.
          if (!IgnoreErrors) throw;
          result = false;
        }
      }
      try {
        DestinationDataset->Post();
      } catch (const std::exception& e) {
        Log += Format("Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n",
                      {tableName, n, MessageOf(e)});
        Log += "\r\n";
        try {
          // Discards the unposted record, so the next Insert does not start with a failed one
          // still pending.
          DestinationDataset->Cancel();
        } catch (...) {
        }
        if (!IgnoreErrors) throw;
        result = false;
      }
      // Advances for failed records too, to stay in step with the source.
      ++n;
      try {
        SourceDataset->Next();
      } catch (...) {
        // Go on after the record that cannot be read: try the next numbers
        // while there are records left. Each try moves n on, so this ends.
        bool placed = false;
        while (!placed && SourceDataset->RecordCount() > n) {
          try {
            SourceDataset->SetRecNo(static_cast<int>(n));
            placed = true;
          } catch (...) {
            Log += "Record #" + std::to_string(n) + " corrupted and skipped.\r\n";
            ++n;
          }
        }
        if (!placed) break;
      }
      // Rounded half to even, like the percentages of the other copies; a
      // source whose count reads 0 reports its end.
      if ((n - 2) % std::min<std::int64_t>(step, 30) == 0) {
        // n - 1 records are done: 50 of 200 over a range of 0 to 100 give 25, and 25 of 200 give
        // 12.5, which rounds to 12.
        const int progress =
            total > 0 ? MinProgress + static_cast<int>(std::nearbyint(static_cast<double>(n - 1) *
                                                                    (MaxProgress - MinProgress) / total))
                      : MaxProgress;
        if (ProgressEvent) ProgressEvent(SourceDataset, progress, Continue);
        // Tested even without a handler, so a caller that passes Continue as false stops the copy
        // after the first record. That record stays copied.
        if (!Continue) {
          Log += "Terminated by User.\r\n";
          result = false;
          // Leaves only the lambda; the position is still restored and the false result returned.
          return;
        }
      }
    }
  };
  // Failing to return to the bookmark is ignored, so it cannot replace an error from the copy
  // itself. The bookmark is freed in both cases.
  auto restore = [&] {
    try {
      if (!bookmark.empty()) SourceDataset->GotoBookmark(bookmark);
    } catch (...) {
    }
    SourceDataset->FreeBookmark(bookmark);
  };
  try {
    body();
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return result;
}
