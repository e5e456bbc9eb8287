// Fields of a dataset: one TField object per column, reading and writing the
// value of the dataset's current record (or of the buffer its state names).
//
// Native record formats. A field moves its value between the record buffer
// and the caller through GetData/SetData in the native form below; this is
// the contract with every dataset's record buffers (the storage engine's
// cursor writes these bytes):
//   ftString, ftFixedChar, ftGuid  UTF-8, zero-terminated, Size + 1 bytes
//                                  (Size counts bytes; ftGuid has Size 38)
//   ftWideString                   UTF-16LE, zero-terminated, (Size + 1) * 2
//   ftSmallint int16, ftInteger int32, ftWord uint16, ftAutoInc int32,
//   ftLargeint int64
//   ftBoolean                      int16: -1 true, 0 false
//   ftFloat, ftCurrency            double
//   ftDate                         int32: days since 1 January 0001, counted
//                                  from 1 (trunc(TDateTime) + 693594)
//   ftTime                         int32: milliseconds since midnight
//   ftDateTime                     double: milliseconds since 1 January 0001
//                                  ((TDateTime + 693594) * 86400000)
//   ftTimeStamp                    TSQLTimeStamp, 16 bytes (below)
//   ftBytes                        Size + 1 bytes: the Size value bytes, then
//                                  one zero byte
//   ftVarBytes                     Size + 1 bytes: a length byte, then the
//                                  value's bytes, the rest zero (Size <= 255)
//   ftBlob, ftMemo, ftWideMemo...  nothing in the record: read and written
//                                  through the dataset's CreateBlobStream
// A string never holds a cut character: a value longer than Size bytes is
// cut at the last whole UTF-8 character that fits.
//
// Calculated and lookup fields live in the record's calculated area: at the
// field's Offset, one byte (0 null, 1 value) followed by DataSize bytes.
//
// Dates, times and time stamps are TDateTime to the caller; the dataset's
// DataConvert turns them into the native forms above and back, and a
// dataset may override it when its records hold another form.
//
// Ownership: a field created with an owner belongs to it (TComponent); a
// dataset's default fields belong to the dataset. A field detaches itself
// from its dataset when it is destroyed. Threads: the dataset's thread.
// Failure: EDatabaseError ("Field 'X' cannot be modified", "'v' is not a
// valid value for field 'X'", "Dataset not in edit or insert mode", ...).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Component.h"
#include "platform/rtl/FieldType.h"
#include "platform/rtl/Variant.h"

class TDataSet;
class TField;
std::unique_ptr<TField> CreateFieldForType(TFieldType type, TComponent* owner);

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

#pragma pack(push, 1)
struct TSQLTimeStamp {
  std::int16_t Year = 0;
  std::uint16_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  std::uint32_t Fractions = 0;  // milliseconds
};
#pragma pack(pop)
static_assert(sizeof(TSQLTimeStamp) == 16);

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);

using TFieldNotifyEvent = std::function<void(TField* sender)>;

class TField : public TComponent {
 public:
  explicit TField(TComponent* owner = nullptr);
  ~TField() override;

  // The dataset this field belongs to; setting it adds the field to the
  // dataset's Fields (the dataset must be closed).
  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& name) { fieldName_ = name; }
  const std::string& DisplayLabel() const { return displayLabel_; }
  void SetDisplayLabel(const std::string& label) { displayLabel_ = label; }
  std::string DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }

  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  virtual void SetSize(int size) { size_ = size; }
  // Bytes the value takes in a record buffer (0 for BLOBs).
  virtual int DataSize() const { return 0; }

  TFieldKind FieldKind() const { return kind_; }
  void SetFieldKind(TFieldKind kind) { kind_ = kind; }
  bool Calculated() const { return kind_ == fkCalculated || kind_ == fkLookup; }
  bool Lookup() const { return kind_ == fkLookup; }
  int FieldNo() const { return fieldNo_; }       // 1-based physical number, 0 when calculated
  int Offset() const { return offset_; }         // in the calculated area
  int Index() const;                             // position in the dataset's Fields
  bool IsBlob() const;
  bool IsIndexField() const;  // part of the dataset's current index

  bool Required = false;
  bool ReadOnly = false;
  bool Visible = true;
  int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultDisplayWidth(); }
  void SetDisplayWidth(int width) { displayWidth_ = width; }

  // Lookup fields: the value of LookupResultField in the record of
  // LookupDataSet whose LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet = nullptr;
  std::string KeyFields, LookupKeyFields, LookupResultField;

  bool IsNull() const;
  void Clear() { SetData(nullptr); }
  // The native value (see the table above); false when null. `buffer` holds
  // DataSize bytes.
  bool GetData(void* buffer) const;
  // Writes the native value, nullptr for null; validates first.
  void SetData(const void* buffer);

  // The value as text, held by the field until it is next read as text:
  // a read row after row reuses the one text's storage instead of making a
  // string per value. Copy it (std::string s = f->AsString()) to keep it.
  const std::string& AsString() const {
    AssignAsString(text_);
    return text_;
  }
  void SetAsString(const std::string& value) { SetAsStringImpl(value); }
  std::string AsAnsiString() const { return GetAsString(); }
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& value);
  int AsInteger() const;
  void SetAsInteger(int value) { SetValue(Variant(value)); }
  std::int64_t AsLargeInt() const;
  void SetAsLargeInt(std::int64_t value) { SetValue(Variant(value)); }
  double AsFloat() const;
  void SetAsFloat(double value) { SetValue(Variant(value)); }
  Currency AsCurrency() const;
  void SetAsCurrency(Currency value) { SetValue(Variant(value)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { SetValue(Variant(value)); }
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value) { SetValue(Variant::FromDateTime(value)); }
  Variant AsVariant() const { return GetValue(); }
  void SetAsVariant(const Variant& value) { SetValue(value); }
  std::vector<std::uint8_t> AsBytes() const;
  void SetAsBytes(const std::vector<std::uint8_t>& value) { SetValue(VarFromBytes(value)); }
  // What a grid shows.
  std::string DisplayText() const { return GetAsString(); }
  // Sets the value from a Variant of any type (FindKey, SetRange, params).
  void AssignValue(const Variant& value) { SetValue(value); }

  // The field's value as a Variant: Null when null.
  virtual Variant GetValue() const = 0;
  // Null and Empty clear the field.
  void SetValue(const Variant& value);

  // Runs OnValidate with `buffer` as the field's value for the duration.
  void Validate(const void* buffer);
  // Tells the OnChange handler that the value changed.
  void Change();

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

 protected:
  friend class TDataSet;
  friend class TFields;
  friend std::unique_ptr<TField> CreateFieldForType(TFieldType type, TComponent* owner);

  void SetDataType(TFieldType type) { dataType_ = type; }
  // The native value where the dataset holds it (see
  // TDataSet::FieldDataInPlace); null when null (`isNull`) or when it must
  // be read through GetData.
  const std::uint8_t* DataInPlace(bool& isNull) const;
  virtual std::string GetAsString() const;
  // GetAsString's text into `text`, whose storage a field may reuse.
  virtual void AssignAsString(std::string& text) const { text = GetAsString(); }
  virtual void SetAsStringImpl(const std::string& value);
  // Converts and writes a value that is neither Null nor Empty.
  virtual void SetVariantValue(const Variant& value) = 0;
  virtual int DefaultDisplayWidth() const { return 10; }
  [[noreturn]] void InvalidValue(const std::string& text) const;
  void CheckRange(std::int64_t value, std::int64_t min, std::int64_t max) const;

 private:
  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  std::string displayLabel_;
  TFieldType dataType_ = ftUnknown;
  int size_ = 0;
  TFieldKind kind_ = fkData;
  int fieldNo_ = 0;
  int offset_ = 0;
  int displayWidth_ = 0;
  const void* validating_ = nullptr;  // the value being validated
  bool validatingNull_ = false;
  // Set by TBlobField: a reader asks for every value whether the field is a
  // BLOB, where a failed dynamic_cast walks the class tree each time.
  bool isBlob_ = false;
  mutable std::string text_;  // AsString's
  friend class TBlobField;
};

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner = nullptr);
  int DataSize() const override { return Size() + 1; }
  Variant GetValue() const override;

 protected:
  std::string GetAsString() const override;
  void AssignAsString(std::string& text) const override;
  void SetAsStringImpl(const std::string& value) override;
  void SetVariantValue(const Variant& value) override;
  int DefaultDisplayWidth() const override { return Size(); }
};

class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner = nullptr);
};

class TWideStringField : public TField {
 public:
  explicit TWideStringField(TComponent* owner = nullptr);
  int DataSize() const override { return (Size() + 1) * 2; }
  Variant GetValue() const override;

 protected:
  std::string GetAsString() const override;
  void SetVariantValue(const Variant& value) override;
  int DefaultDisplayWidth() const override { return Size(); }
};

// The integer fields share one implementation over their native width.
class TIntegerFieldBase : public TField {
 public:
  int DataSize() const override { return width_; }
  Variant GetValue() const override;
  // GetValue's text, made without the variant.
  std::string GetAsString() const override;

 protected:
  TIntegerFieldBase(TComponent* owner, TFieldType type, int width, bool isSigned);
  void AssignAsString(std::string& text) const override;
  void SetVariantValue(const Variant& value) override;

 private:
  int width_;
  bool signed_;
};

class TSmallintField : public TIntegerFieldBase {
 public:
  explicit TSmallintField(TComponent* owner = nullptr) : TIntegerFieldBase(owner, ftSmallint, 2, true) {}
};
class TIntegerField : public TIntegerFieldBase {
 public:
  explicit TIntegerField(TComponent* owner = nullptr) : TIntegerFieldBase(owner, ftInteger, 4, true) {}
 protected:
  TIntegerField(TComponent* owner, TFieldType type) : TIntegerFieldBase(owner, type, 4, true) {}
};
class TWordField : public TIntegerFieldBase {
 public:
  explicit TWordField(TComponent* owner = nullptr) : TIntegerFieldBase(owner, ftWord, 2, false) {}
};
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner = nullptr) : TIntegerField(owner, ftAutoInc) {}
};
class TLargeintField : public TIntegerFieldBase {
 public:
  explicit TLargeintField(TComponent* owner = nullptr) : TIntegerFieldBase(owner, ftLargeint, 8, true) {}
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner = nullptr);
  int DataSize() const override { return 2; }
  Variant GetValue() const override;

 protected:
  std::string GetAsString() const override;
  void SetVariantValue(const Variant& value) override;
  int DefaultDisplayWidth() const override { return 5; }
};

class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner = nullptr);
  int DataSize() const override { return 8; }
  Variant GetValue() const override;

 protected:
  TFloatField(TComponent* owner, TFieldType type);
  void SetVariantValue(const Variant& value) override;
};
class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner = nullptr) : TFloatField(owner, ftCurrency) {}
};

// ftDate, ftTime, ftDateTime and ftTimeStamp: values are TDateTime to the
// caller and the native forms above in the record.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner = nullptr) : TDateTimeField(owner, ftDateTime) {}
  int DataSize() const override;
  Variant GetValue() const override;

 protected:
  TDateTimeField(TComponent* owner, TFieldType type);
  std::string GetAsString() const override;
  void SetAsStringImpl(const std::string& value) override;
  void SetVariantValue(const Variant& value) override;
  int DefaultDisplayWidth() const override { return 18; }
};
class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner = nullptr) : TDateTimeField(owner, ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner = nullptr) : TDateTimeField(owner, ftTime) {}
};
class TSQLTimeStampField : public TDateTimeField {
 public:
  explicit TSQLTimeStampField(TComponent* owner = nullptr) : TDateTimeField(owner, ftTimeStamp) {}
};

// ftBytes and ftVarBytes.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner = nullptr) : TBytesField(owner, ftBytes) {}
  int DataSize() const override { return Size() + 1; }
  Variant GetValue() const override;
  void SetSize(int size) override;

 protected:
  TBytesField(TComponent* owner, TFieldType type);
  std::string GetAsString() const override;
  void SetVariantValue(const Variant& value) override;
};
class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* owner = nullptr) : TBytesField(owner, ftVarBytes) {}
};

// BLOB fields hold nothing in the record; their value moves through the
// dataset's CreateBlobStream.
// A wide memo (ftWideMemo) stores its text as UTF-16LE: its string value
// is that text (as UTF-8 through AsString, as a wide string through
// GetValue and AsWideString), and text set as any kind of string is stored
// as UTF-16. Stored bytes that are no UTF-16 text (an odd count, a lone
// surrogate) raise the field-access error when read as text.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner = nullptr) : TBlobField(owner, ftBlob) {}
  TBlobField(TComponent* owner, TFieldType type);
  Variant GetValue() const override;
  std::int64_t BlobSize() const;
  // The value's bytes as stored, whatever the type.
  std::string StoredBytes() const;

 protected:
  std::string GetAsString() const override;
  void SetVariantValue(const Variant& value) override;
};
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner = nullptr) : TBlobField(owner, ftMemo) {}
};
class TWideMemoField : public TBlobField {
 public:
  explicit TWideMemoField(TComponent* owner = nullptr) : TBlobField(owner, ftWideMemo) {}
};
class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner = nullptr) : TBlobField(owner, ftGraphic) {}
};

// A new field object of the class that holds `type`; raises EDatabaseError
// for a type no field class holds.
std::unique_ptr<TField> CreateFieldForType(TFieldType type, TComponent* owner);

namespace data {
// Bytes a value of this type and size takes in a record buffer (the native
// forms above); 0 for BLOB types, -1 for types no field class holds.
int NativeDataSize(TFieldType type, int size);
// A wide memo's stored bytes (UTF-16LE) and its text; an odd count raises
// EConvertError.
std::u16string WideMemoText(std::string_view bytes);
std::string WideMemoBytes(std::u16string_view text);
}  // namespace data

// The fields of a dataset, in order. Does not own them.
class TFields {
 public:
  int Count() const { return static_cast<int>(list_.size()); }
  // Inline: a reader asks for each field of each row.
  TField* operator[](int index) const {
    if (index < 0 || index >= Count()) IndexError();
    return list_[static_cast<size_t>(index)];
  }
  TField* Fields(int index) const { return (*this)[index]; }
  TField* FindField(const std::string& name) const;   // ignoring case; nullptr when absent
  TField* FieldByName(const std::string& name) const;  // raises "Field 'X' not found"
  int IndexOf(const TField* field) const;
  void Add(TField* field);
  void Remove(TField* field);
  void Clear() { list_.clear(); }
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  friend class TDataSet;
  // Raises "Field index out of range".
  [[noreturn]] void IndexError() const;
  TDataSet* dataSet_ = nullptr;
  std::vector<TField*> list_;
};
