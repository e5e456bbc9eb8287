/*
 * Moves field values between the native bytes of a dataset's record and variants, numbers, dates
 * and text. A read goes from an As... method through GetValue to GetData, which asks the dataset
 * or, during OnValidate, returns the value being checked. A write goes from SetValue through the
 * class's SetVariantValue, which builds the native bytes, to SetData, which checks the edit state,
 * validates and stores. BLOB fields read and write their contents through dataset streams instead.
 * The factory picks a field class for a type, and TFields holds a dataset's fields in order.
 */
#include "platform/data/Fields.h"

#include <cstring>
#include <limits>

#include "platform/data/DataSet.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Strings.h"

using namespace data;

namespace {

// A value buffer on the stack for fields up to a string of 1,024
// characters (a value read row after row costs no allocation); only the
// value's own bytes are cleared.
class ValueBuffer {
 public:
  // The zero fill matters to writers: text shorter than the field is copied in without a
  // terminator and ends at the zeros already there. By NativeDataSize a string of 1,024 needs
  // 1,025 bytes and stays on the stack, while a wide string of 600 needs 1,202 and goes to the
  // heap.
  explicit ValueBuffer(int size) : size_(static_cast<size_t>(size > 0 ? size : 0)) {
    if (size_ > sizeof small_)
      heap_.assign(size_, 0);
    else
      std::memset(small_, 0, size_);
  }
  std::uint8_t* data() { return size_ > sizeof small_ ? heap_.data() : small_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::uint8_t small_[1040];
  std::vector<std::uint8_t> heap_;
};

// Copies the bytes out because p need not be aligned for T.
template <typename T>
T Load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// Fractions carries milliseconds here, and SQLTimeStampToDateTime reads it back as such.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  Word y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  TSQLTimeStamp ts;
  ts.Year = static_cast<std::int16_t>(y);
  ts.Month = mo;
  ts.Day = d;
  ts.Hour = h;
  ts.Minute = mi;
  ts.Second = s;
  ts.Fractions = ms;
  return ts;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  // An all-zero date marks a time without a day; it is encoded as a time alone, since year, month
  // and day of 0 form no date.
  if (ts.Year == 0 && ts.Month == 0 && ts.Day == 0) return EncodeTime(ts.Hour, ts.Minute, ts.Second, static_cast<Word>(ts.Fractions));
  return EncodeDateTime(static_cast<Word>(ts.Year), ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second,
                        static_cast<Word>(ts.Fractions));
}

// --- TField ---------------------------------------------------------------------

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField() {
  // The dataset's list holds plain pointers, so a field must leave it before it goes away.
  if (dataSet_) dataSet_->fields_.Remove(this);
}

// Both datasets must be inactive. All checks come before the first change, so a raise leaves the
// field in the dataset it had. A null dataSet only detaches it.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_) dataSet_->CheckInactive();
  if (dataSet) {
    dataSet->CheckInactive();
    if (dataSet->FindField(fieldName_)) DatabaseErrorFmt(SDuplicateFieldName, {fieldName_}, dataSet);
  }
  if (dataSet_) dataSet_->fields_.Remove(this);
  dataSet_ = dataSet;
  if (dataSet_) dataSet_->fields_.Add(this);
}

int TField::Index() const { return dataSet_ ? dataSet_->fields_.IndexOf(this) : -1; }

bool TField::IsIndexField() const { return dataSet_ && dataSet_->GetIsIndexField(this); }

bool TField::IsBlob() const { return isBlob_; }

// Returns false for null, and otherwise fills buffer, which must hold DataSize() bytes. While
// OnValidate runs, the As... methods built on this see the new value and not the one still in the
// record.
bool TField::GetData(void* buffer) const {
  if (validating_ || validatingNull_) {
    if (validatingNull_) return false;
    std::memcpy(buffer, validating_, static_cast<size_t>(DataSize()));
    return true;
  }
  if (!dataSet_) DatabaseErrorFmt(SFieldAccessError, {DisplayName(), FieldTypeName(dataType_)});
  return dataSet_->GetFieldData(this, buffer);
}

// Has three outcomes: a pointer to the value, nullptr with isNull set for a null value, or nullptr
// with isNull false, which means the caller has to fetch a copy with GetData.
const std::uint8_t* TField::DataInPlace(bool& isNull) const {
  isNull = false;
  // A value under validation is not the record's.
  if (validating_ || validatingNull_ || !dataSet_) return nullptr;
  return dataSet_->FieldDataInPlace(this, isNull);
}

bool TField::IsNull() const {
  // A BLOB has no value in the form GetData delivers, so its size decides, and an empty BLOB
  // counts as null.
  if (IsBlob()) return static_cast<const TBlobField*>(this)->BlobSize() == 0;
  ValueBuffer buffer(DataSize());
  return !GetData(buffer.data());
}

// A null buffer stores null. The edit check comes first so that OnValidate runs only for a change
// that is allowed, and an exception from the handler keeps the value from being stored.
void TField::SetData(const void* buffer) {
  if (!dataSet_) DatabaseErrorFmt(SFieldAccessError, {DisplayName(), FieldTypeName(dataType_)});
  dataSet_->CheckEditing(this);
  Validate(buffer);
  dataSet_->SetFieldData(this, buffer);
}

void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  validating_ = buffer;
  // A null buffer leaves validating_ at nullptr, just as when nothing is being validated, so this
  // flag is needed to tell the two apart.
  validatingNull_ = buffer == nullptr;
  try {
    OnValidate(this);
  } catch (...) {
    // Without this reset, reads after a refused value would keep returning it, through a pointer
    // to a buffer that may be gone.
    validating_ = nullptr;
    validatingNull_ = false;
    throw;
  }
  validating_ = nullptr;
  validatingNull_ = false;
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

void TField::SetValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    SetData(nullptr);
    return;
  }
  // Conversion errors are raised again with the text and the field's name. SetVariantValue leads
  // to SetData, so a conversion error from an OnValidate handler is reported this way as well.
  try {
    SetVariantValue(value);
  } catch (const EVariantError&) {
    InvalidValue(VarToStr(value));
  } catch (const EConvertError&) {
    InvalidValue(VarToStr(value));
  }
}

void TField::InvalidValue(const std::string& text) const {
  DatabaseErrorFmt(SInvalidFieldValue, {text, DisplayName()});
}

// Both limits are allowed values. The dataset may raise an error of its own first; the general
// message follows only if FieldRangeError returns.
void TField::CheckRange(std::int64_t value, std::int64_t min, std::int64_t max) const {
  if (value < min || value > max) {
    if (dataSet_) dataSet_->FieldRangeError(*this, value);
    DatabaseErrorFmt("%d is not a valid value for field '%s'. The allowed range is %d to %d",
                     {value, DisplayName(), min, max});
  }
}

std::string TField::GetAsString() const {
  Variant v = GetValue();
  return VarToStr(v);
}

void TField::SetAsStringImpl(const std::string& value) {
  // Empty text means null here; TStringField overrides this and stores an empty string instead.
  if (value.empty())
    SetData(nullptr);
  else
    SetValue(Variant(value));
}

std::u16string TField::AsWideString() const { return rtl::Utf8ToUtf16(GetAsString()); }
void TField::SetAsWideString(const std::u16string& value) { SetAsStringImpl(rtl::Utf16ToUtf8(value)); }

namespace {
// Runs f and turns a conversion error into an access error naming the field and the wanted type.
// The handlers return nothing, so they rely on DatabaseErrorFmt to raise.
template <typename F>
auto Convert(const TField& field, const char* type, F f) {
  try {
    return f();
  } catch (const EVariantError&) {
    DatabaseErrorFmt(SFieldAccessError, {field.DisplayName(), type});
  } catch (const EConvertError&) {
    DatabaseErrorFmt(SFieldAccessError, {field.DisplayName(), type});
  }
}
}  // namespace

// Null reads as 0, and the accessors below likewise give zero or false; a caller that must tell
// the two apart asks IsNull.
int TField::AsInteger() const {
  return Convert(*this, "Integer", [&] {
    Variant v = GetValue();
    return v.IsNull() ? 0 : v.AsInteger();
  });
}
std::int64_t TField::AsLargeInt() const {
  return Convert(*this, "Largeint", [&] {
    Variant v = GetValue();
    return v.IsNull() ? std::int64_t{0} : v.AsInt64();
  });
}
double TField::AsFloat() const {
  return Convert(*this, "Float", [&] {
    Variant v = GetValue();
    return v.IsNull() ? 0.0 : v.AsDouble();
  });
}
Currency TField::AsCurrency() const {
  return Convert(*this, "Currency", [&] {
    Variant v = GetValue();
    return v.IsNull() ? Currency{} : v.AsCurrency();
  });
}
bool TField::AsBoolean() const {
  return Convert(*this, "Boolean", [&] {
    Variant v = GetValue();
    return v.IsNull() ? false : v.AsBoolean();
  });
}
TDateTime TField::AsDateTime() const {
  return Convert(*this, "DateTime", [&] {
    Variant v = GetValue();
    return v.IsNull() ? 0.0 : v.AsDateTime();
  });
}
std::vector<std::uint8_t> TField::AsBytes() const {
  Variant v = GetValue();
  if (v.IsNull()) return {};
  // Text is handed over as its bytes, without conversion.
  if (VarIsStr(v)) {
    std::string s = v.AsString();
    return {s.begin(), s.end()};
  }
  return VarToBytes(v);
}

// --- Strings -------------------------------------------------------------------

TStringField::TStringField(TComponent* owner) : TField(owner) {
  SetDataType(ftString);
  SetSize(20);
}

std::string TStringField::GetAsString() const {
  std::string text;
  AssignAsString(text);
  return text;
}

// Writes into the caller's string so that its memory can be reused from row to row. The record's
// bytes are read in place where the dataset allows it and copied through a buffer otherwise; null
// gives empty text.
void TStringField::AssignAsString(std::string& text) const {
  auto assign = [&](const std::uint8_t* data) {
    const char* p = reinterpret_cast<const char*>(data);
    // The length is bounded by Size(), so text that fills the whole field needs no terminator to
    // be read correctly.
    const size_t n = strnlen(p, static_cast<size_t>(Size()));
    // Sized, then written: cheaper than assign's general case row after row.
    text.resize(n);
    std::memcpy(text.data(), p, n);
  };
  bool isNull = false;
  if (const std::uint8_t* data = DataInPlace(isNull)) return assign(data);
  if (isNull) return text.clear();
  ValueBuffer buffer(DataSize());
  if (!GetData(buffer.data())) return text.clear();
  assign(buffer.data());
}

Variant TStringField::GetValue() const {
  ValueBuffer buffer(DataSize());
  if (!GetData(buffer.data())) return Null;
  const char* p = reinterpret_cast<const char*>(buffer.data());
  return Variant(std::string(p, strnlen(p, static_cast<size_t>(Size()))));
}

// Empty text is stored as an empty string and not as null, because SetData gets a buffer either
// way. Longer text is cut to the field's size without an error.
void TStringField::SetAsStringImpl(const std::string& value) {
  ValueBuffer buffer(DataSize());
  std::string_view cut = rtl::Utf8Truncate(value, static_cast<size_t>(Size()));
  // A zero byte would end the value early: keep what comes before it.
  cut = cut.substr(0, cut.find('\0'));
  std::memcpy(buffer.data(), cut.data(), cut.size());
  SetData(buffer.data());
}

void TStringField::SetVariantValue(const Variant& value) { SetAsStringImpl(VarToStr(value)); }

TGuidField::TGuidField(TComponent* owner) : TStringField(owner) {
  SetDataType(ftGuid);
  TField::SetSize(38);
}

TWideStringField::TWideStringField(TComponent* owner) : TField(owner) {
  SetDataType(ftWideString);
  SetSize(20);
}

Variant TWideStringField::GetValue() const {
  ValueBuffer buffer(DataSize());
  if (!GetData(buffer.data())) return Null;
  std::u16string s;
  for (int i = 0; i < Size(); ++i) {
    // Size() counts UTF-16 units of two bytes each, so unit i starts at byte 2 * i.
    char16_t c = Load<char16_t>(buffer.data() + 2 * i);
    if (c == 0) break;
    s.push_back(c);
  }
  return Variant(std::move(s));
}

std::string TWideStringField::GetAsString() const {
  Variant v = GetValue();
  return v.IsNull() ? std::string() : rtl::Utf16ToUtf8(v.AsUString());
}

void TWideStringField::SetVariantValue(const Variant& value) {
  std::u16string s = VarToWideStr(value);
  // The cut counts UTF-16 units. With Size() 20 and 21 units of which the 20th opens a surrogate
  // pair, n goes from 20 to 19 and the whole pair is dropped.
  size_t n = std::min(s.size(), static_cast<size_t>(Size()));
  if (n > 0 && n < s.size() && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;  // never split a pair
  s.resize(n);
  s = s.substr(0, s.find(u'\0'));
  ValueBuffer buffer(DataSize());
  // Only the text is copied; the zeroed rest of the buffer ends it.
  std::memcpy(buffer.data(), s.data(), s.size() * 2);
  SetData(buffer.data());
}

// --- Numbers ---------------------------------------------------------------------

TIntegerFieldBase::TIntegerFieldBase(TComponent* owner, TFieldType type, int width, bool isSigned)
    : TField(owner), width_(width), signed_(isSigned) {
  SetDataType(type);
}

namespace {

// `make` applied to the integer stored in `b`, read at its width and sign.
template <typename Make>
auto FromStoredInteger(const std::uint8_t* b, int width, bool isSigned, Make make) {
  // The sign matters only at width 2: the bytes FF FF give -1 when signed and 65535 when not.
  // Width 4 is read as signed, and any other width as 8 bytes. The branches hand make different
  // types, so it must return one and the same type for them.
  switch (width) {
    case 2:
      return isSigned ? make(Load<std::int16_t>(b)) : make(Load<std::uint16_t>(b));
    case 4:
      return make(Load<std::int32_t>(b));
    default:
      return make(Load<std::int64_t>(b));
  }
}

}  // namespace

Variant TIntegerFieldBase::GetValue() const {
  // Eight bytes hold the widest integer; narrower ones fill only the start.
  std::uint8_t b[8] = {};
  if (!GetData(b)) return Null;
  return FromStoredInteger(b, width_, signed_, [](auto value) { return Variant(value); });
}

std::string TIntegerFieldBase::GetAsString() const {
  std::string text;
  AssignAsString(text);
  return text;
}

void TIntegerFieldBase::AssignAsString(std::string& text) const {
  auto assign = [&](const std::uint8_t* data) {
    // Widening to 64 bits first lets one IntToStr call serve each width and sign.
    IntToStr(FromStoredInteger(data, width_, signed_, [](auto value) { return std::int64_t{value}; }), text);
  };
  bool isNull = false;
  if (const std::uint8_t* data = DataInPlace(isNull)) return assign(data);
  std::uint8_t b[8] = {};
  if (isNull || !GetData(b)) return text.clear();
  assign(b);
}

// The value is taken as 64 bits and narrowed only after CheckRange, so nothing is cut off
// silently: 70000 raises for a signed 2-byte field, whose maximum is 32767, and -1 raises for an
// unsigned one.
void TIntegerFieldBase::SetVariantValue(const Variant& value) {
  std::int64_t v = VarIsStr(value) ? StrToInt64(Trim(value.AsString())) : value.AsInt64();
  std::uint8_t b[8] = {};
  switch (width_) {
    case 2:
      if (signed_) {
        CheckRange(v, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max());
        auto x = static_cast<std::int16_t>(v);
        std::memcpy(b, &x, 2);
      } else {
        CheckRange(v, 0, std::numeric_limits<std::uint16_t>::max());
        auto x = static_cast<std::uint16_t>(v);
        std::memcpy(b, &x, 2);
      }
      break;
    case 4: {
      CheckRange(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
      auto x = static_cast<std::int32_t>(v);
      std::memcpy(b, &x, 4);
      break;
    }
    default:
      // No range check is needed, as v already has the stored width.
      std::memcpy(b, &v, 8);
  }
  SetData(b);
}

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) { SetDataType(ftBoolean); }

Variant TBooleanField::GetValue() const {
  std::int16_t v = 0;
  if (!GetData(&v)) return Null;
  // Any nonzero value reads as true, not just the -1 that SetVariantValue stores.
  return Variant(v != 0);
}

std::string TBooleanField::GetAsString() const {
  std::int16_t v = 0;
  if (!GetData(&v)) return {};
  return v != 0 ? "True" : "False";
}

void TBooleanField::SetVariantValue(const Variant& value) {
  bool b = VarIsStr(value) ? StrToBool(Trim(value.AsString())) : value.AsBoolean();
  std::int16_t v = b ? -1 : 0;
  SetData(&v);
}

TFloatField::TFloatField(TComponent* owner) : TFloatField(owner, ftFloat) {}
TFloatField::TFloatField(TComponent* owner, TFieldType type) : TField(owner) { SetDataType(type); }

Variant TFloatField::GetValue() const {
  double v = 0;
  if (!GetData(&v)) return Null;
  return Variant(v);
}

void TFloatField::SetVariantValue(const Variant& value) {
  double v = value.AsDouble();
  SetData(&v);
}

// --- Dates and times ------------------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner) { SetDataType(type); }

// Must agree with what DataConvert reads and writes for the type. GetValue and SetVariantValue use
// a 16-byte buffer, so no size given here may exceed that.
int TDateTimeField::DataSize() const {
  switch (DataType()) {
    case ftDate:
    case ftTime:
      return 4;
    case ftTimeStamp:
      return static_cast<int>(sizeof(TSQLTimeStamp));
    default:
      return 8;
  }
}

Variant TDateTimeField::GetValue() const {
  std::uint8_t native[16] = {};
  if (!GetData(native)) return Null;
  TDateTime value = 0;
  // The last argument gives the direction: false turns native bytes into a TDateTime, true does
  // the reverse when storing.
  DataSet()->DataConvert(this, native, &value, false);
  return Variant::FromDateTime(value);
}

std::string TDateTimeField::GetAsString() const {
  Variant v = GetValue();
  if (v.IsNull()) return {};
  switch (DataType()) {
    case ftDate:
      return DateToStr(v.AsDateTime());
    case ftTime:
      return TimeToStr(v.AsDateTime());
    default:
      return DateTimeToStr(v.AsDateTime());
  }
}

// Blank text stores null. Other text is parsed by the rule for the field's type, and text that
// does not parse raises through InvalidValue.
void TDateTimeField::SetAsStringImpl(const std::string& value) {
  if (Trim(value).empty()) {
    SetData(nullptr);
    return;
  }
  TDateTime d = 0;
  bool ok = DataType() == ftDate ? TryStrToDate(value, d)
            : DataType() == ftTime ? TryStrToTime(value, d)
                                   : TryStrToDateTime(value, d);
  if (!ok) InvalidValue(value);
  // The variant now holds a date and not text, so SetVariantValue goes on to store it and does not
  // call back here.
  SetVariantValue(Variant::FromDateTime(d));
}

void TDateTimeField::SetVariantValue(const Variant& value) {
  if (VarIsStr(value)) {
    SetAsStringImpl(value.AsString());
    return;
  }
  TDateTime d = value.AsDateTime();
  std::uint8_t native[16] = {};
  DataSet()->DataConvert(this, &d, native, true);
  SetData(native);
}

// --- Bytes ------------------------------------------------------------------------

TBytesField::TBytesField(TComponent* owner, TFieldType type) : TField(owner) {
  SetDataType(type);
  TField::SetSize(16);
}

void TBytesField::SetSize(int size) {
  // The length of such a value is kept in one byte in front of it, which can count to 255 at most.
  if (DataType() == ftVarBytes && size > 255)
    DatabaseErrorFmt("Size %d of field '%s' is too large (at most 255 bytes)", {size, DisplayName()});
  TField::SetSize(size);
}

Variant TBytesField::GetValue() const {
  ValueBuffer buffer(DataSize());
  if (!GetData(buffer.data())) return Null;
  const std::uint8_t* p = buffer.data();
  if (DataType() == ftVarBytes) {
    // The first byte is the length and the value follows: with p[0] of 3 the result is p[1] to
    // p[3]. The stored length is capped at Size() so that the copy stays within the buffer.
    size_t n = std::min<size_t>(p[0], static_cast<size_t>(Size()));
    return VarFromBytes(std::vector<std::uint8_t>(p + 1, p + 1 + n));
  }
  // A fixed-size value has no length of its own, so Size() bytes come back, including zeros that
  // padded a shorter one.
  return VarFromBytes(std::vector<std::uint8_t>(p, p + Size()));
}

std::string TBytesField::GetAsString() const {
  std::vector<std::uint8_t> bytes = AsBytes();
  return std::string(bytes.begin(), bytes.end());
}

void TBytesField::SetVariantValue(const Variant& value) {
  std::vector<std::uint8_t> bytes;
  if (VarIsStr(value)) {
    std::string s = value.AsString();
    bytes.assign(s.begin(), s.end());
  } else {
    bytes = VarToBytes(value);
  }
  // Too many bytes raise an error, where string fields cut the text. The check also keeps the
  // copies below inside the buffer and the length within its byte.
  if (bytes.size() > static_cast<size_t>(Size()))
    DatabaseErrorFmt(SFieldTooLong, {bytes.size(), DisplayName(), Size()});
  ValueBuffer buffer(DataSize());
  if (DataType() == ftVarBytes) {
    buffer.data()[0] = static_cast<std::uint8_t>(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.data() + 1, bytes.data(), bytes.size());
  } else if (!bytes.empty()) {
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
  }
  SetData(buffer.data());
}

// --- BLOBs ----------------------------------------------------------------------------

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner) {
  SetDataType(type);
  // IsNull casts to TBlobField on the strength of this flag, so it must be set only for objects of
  // this class.
  isBlob_ = true;
}

// Opens a stream on every call, which also makes IsNull on a BLOB more than a flag test. No stream
// counts as size 0. The const_cast is there because CreateBlobStream takes a field that is not
// const.
std::int64_t TBlobField::BlobSize() const {
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), false);
  return stream ? stream->Size() : 0;
}

std::string TBlobField::StoredBytes() const {
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), false);
  if (!stream) return {};
  std::string bytes(static_cast<size_t>(stream->Size()), '\0');
  stream->SetPosition(0);
  stream->ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

// Joins byte pairs low byte first, whatever the machine's own order: 3D D8 becomes 0xD83D. The
// casts to unsigned char keep a byte of 0x80 or more from spreading its sign into the high half.
// An odd count raises, as the last unit would be incomplete.
std::u16string data::WideMemoText(std::string_view bytes) {
  if (bytes.size() % 2 != 0)
    throw EConvertError("Invalid UTF-16 text: " + std::to_string(bytes.size()) + " bytes, an odd count");
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return text;
}

// The reverse of WideMemoText, low byte first, so 0xD83D is written as 3D D8.
std::string data::WideMemoBytes(std::u16string_view text) {
  std::string bytes(text.size() * 2, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return bytes;
}

std::string TBlobField::GetAsString() const {
  std::string bytes = StoredBytes();
  // Only wide memos are converted; other BLOBs, binary ones included, return their stored bytes
  // unchanged.
  if (DataType() != ftWideMemo) return bytes;
  try {
    return rtl::Utf16ToUtf8(data::WideMemoText(bytes));
  } catch (const EConvertError&) {
    DatabaseErrorFmt(SFieldAccessError, {DisplayName(), "String"});
  }
}

Variant TBlobField::GetValue() const {
  std::string bytes = StoredBytes();
  // An empty BLOB gives Null, in line with IsNull.
  if (bytes.empty()) return Null;
  if (DataType() == ftWideMemo) return Variant(data::WideMemoText(bytes));
  if (DataType() == ftMemo || DataType() == ftFmtMemo) return Variant(bytes);
  return VarFromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void TBlobField::SetVariantValue(const Variant& value) {
  // This path writes to a stream and does not pass through SetData, so it has to check the edit
  // state itself.
  DataSet()->CheckEditing(this);
  std::vector<std::uint8_t> bytes;
  if (VarIsStr(value) && DataType() == ftWideMemo) {
    // Stored as UTF-16, whichever kind of string the text comes as.
    const std::string s = data::WideMemoBytes(VarToWideStr(value));
    bytes.assign(s.begin(), s.end());
  } else if (VarIsStr(value)) {
    std::string s = value.AsString();
    bytes.assign(s.begin(), s.end());
  } else {
    bytes = VarToBytes(value);
  }
  // Opened only once the bytes are ready, so a value that cannot be converted raises before the
  // stored contents are touched.
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, true);
  // Without this, a shorter value would leave the end of the old one behind it.
  stream->SetSize(0);
  stream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// Gives the bytes a value takes in native form: text has room for a closing zero, so size 20 needs
// 21 bytes as ftString and 42 as ftWideString. BLOB types give 0, as their contents are reached by
// stream, and -1 means the type has no native form here.
int data::NativeDataSize(TFieldType type, int size) {
  switch (type) {
    case ftString:
    case ftFixedChar:
      return size + 1;
    case ftGuid:
      return 39;
    case ftWideString:
    case ftFixedWideChar:
      return (size + 1) * 2;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftLargeint:
    case ftFloat:
    case ftBCD:
    case ftCurrency:
    case ftDateTime:
      return 8;
    case ftTimeStamp:
      return static_cast<int>(sizeof(TSQLTimeStamp));
    case ftBytes:
    case ftVarBytes:
      return size + 1;
    case ftBlob:
    case ftMemo:
    case ftWideMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return 0;
    default:
      return -1;
  }
}

// --- Factory and list ---------------------------------------------------------------

std::unique_ptr<TField> CreateFieldForType(TFieldType type, TComponent* owner) {
  switch (type) {
    case ftString:
    case ftFixedChar: {
      std::unique_ptr<TField> f = std::make_unique<TStringField>(owner);
      // The TStringField constructor sets ftString, so the type is set again to keep ftFixedChar.
      f->SetDataType(type);
      return f;
    }
    case ftGuid: return std::make_unique<TGuidField>(owner);
    case ftWideString:
    case ftFixedWideChar: return std::make_unique<TWideStringField>(owner);
    case ftSmallint: return std::make_unique<TSmallintField>(owner);
    case ftInteger: return std::make_unique<TIntegerField>(owner);
    case ftWord: return std::make_unique<TWordField>(owner);
    case ftAutoInc: return std::make_unique<TAutoIncField>(owner);
    case ftLargeint: return std::make_unique<TLargeintField>(owner);
    case ftBoolean: return std::make_unique<TBooleanField>(owner);
    case ftFloat:
    case ftBCD: return std::make_unique<TFloatField>(owner);
    case ftCurrency: return std::make_unique<TCurrencyField>(owner);
    case ftDate: return std::make_unique<TDateField>(owner);
    case ftTime: return std::make_unique<TTimeField>(owner);
    case ftDateTime: return std::make_unique<TDateTimeField>(owner);
    case ftTimeStamp: return std::make_unique<TSQLTimeStampField>(owner);
    case ftBytes: return std::make_unique<TBytesField>(owner);
    case ftVarBytes: return std::make_unique<TVarBytesField>(owner);
    case ftMemo: return std::make_unique<TMemoField>(owner);
    case ftWideMemo: return std::make_unique<TWideMemoField>(owner);
    case ftGraphic: return std::make_unique<TGraphicField>(owner);
    case ftBlob:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    // These types share one class, so the field is told which of them it is.
    case ftOraClob: return std::make_unique<TBlobField>(owner, type);
    default:
      DatabaseErrorFmt("Field type %s is not supported", {FieldTypeName(type)});
  }
}

void TFields::IndexError() const {
  DatabaseError(SFieldIndexError, dataSet_);
}

// Compares name after name, ignoring case, and returns nullptr when there is none; FieldByName
// raises instead.
TField* TFields::FindField(const std::string& name) const {
  for (TField* f : list_)
    if (SameText(f->FieldName(), name)) return f;
  return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (!f) DatabaseErrorFmt(SFieldNotFound, {name}, dataSet_);
  return f;
}

int TFields::IndexOf(const TField* field) const {
  for (size_t i = 0; i < list_.size(); ++i)
    if (list_[i] == field) return static_cast<int>(i);
  return -1;
}

// Neither checks for duplicates nor takes ownership; TField::SetDataSet checks the name before it
// calls this.
void TFields::Add(TField* field) { list_.push_back(field); }
// The other fields keep their order, so those behind the removed one move down by one index.
void TFields::Remove(TField* field) { std::erase(list_, field); }
