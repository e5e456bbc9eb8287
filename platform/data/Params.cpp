/*
 * Keeps the typed values of SQL parameters and rewrites named markers to "?". ParseSQL can fill
 * the list with one untyped input parameter per distinct name; a value set later through SetValue
 * settles the type and marks the parameter bound. Each marker yields its own "?", so after a
 * repeated name the n-th "?" need not be the n-th parameter. References into a list survive its
 * growth but not Clear or Assign, which destroy the objects.
 */
#include "platform/data/Params.h"

#include "platform/data/DBError.h"
#include "platform/data/Defs.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Strings.h"

using namespace data;

namespace {
TFieldType TypeOfVariant(const Variant& v) {
  switch (v.VarType() & varTypeMask) {
    case varSmallint:
    case varShortInt:
    case varByte:
      return ftSmallint;
    case varWord:
      return ftWord;
    case varInteger:
      return ftInteger;
    // An unsigned 32-bit value can reach 4294967295, beyond ftInteger's int32, so it widens to
    // ftLargeint.
    case varLongWord:
    case varInt64:
    case varUInt64:
      return ftLargeint;
    case varSingle:
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftCurrency;
    case varDate:
      return ftDateTime;
    case varBoolean:
      return ftBoolean;
    case varOleStr:
    case varUString:
      return ftWideString;
    case varString:
      return ftString;
    default:
      // Null and Empty end here as ftUnknown, which leaves the type open for the next SetValue.
      return v.IsArray() ? ftBlob : ftUnknown;
  }
}
}  // namespace

void TParam::SetValue(const Variant& value) {
  value_ = value;
  // The type is taken once: after an integer has made it ftInteger, a later string value leaves it
  // ftInteger.
  if (DataType == ftUnknown) DataType = TypeOfVariant(value);
  Bound = true;
}

// Replaces the type whatever it was, unlike SetValue, so the last typed setter called decides it.
void TParam::Set(TFieldType type, const Variant& value) {
  DataType = type;
  value_ = value;
  Bound = true;
}

std::string TParam::AsBlob() const {
  if (IsNull()) return {};
  if (VarIsStr(value_)) return value_.AsString();
  std::vector<std::uint8_t> bytes = VarToBytes(value_);
  return std::string(bytes.begin(), bytes.end());
}

void TParam::SetAsBlob(const std::string& bytes) {
  Set(ftBlob, VarFromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
}

void TParam::AssignField(const TField& field) { AssignFieldValue(field, field.AsVariant()); }

void TParam::AssignFieldValue(const TField& field, const Variant& value) {
  DataType = field.DataType();
  // A parameter that already has a name keeps it, so it can take its value from a field named
  // differently.
  if (Name.empty()) Name = field.FieldName();
  value_ = value.IsEmpty() ? Null : value;
  Bound = true;
}

void TParam::Assign(const TParam& other) {
  Name = other.Name;
  DataType = other.DataType;
  ParamType = other.ParamType;
  Bound = other.Bound;
  value_ = other.value_;
}

TParam& TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  auto p = std::make_unique<TParam>(name, paramType);
  p->DataType = type;
  items_.push_back(std::move(p));
  return *items_.back();
}

TParam& TParams::operator[](int index) {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return *items_[static_cast<size_t>(index)];
}

const TParam& TParams::operator[](int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return *items_[static_cast<size_t>(index)];
}

TParam* TParams::FindParam(const std::string& name) {
  for (auto& p : items_)
    if (SameText(p->Name, name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) {
  TParam* p = FindParam(name);
  if (!p) DatabaseErrorFmt(SParameterNotFound, {name});
  return *p;
}

void TParams::AssignValues(const TParams& source) {
  for (const auto& s : source.items_)
    if (TParam* p = FindParam(s->Name)) {
      // TParam::Assign copies the direction too, so the one declared here is put back. The name
      // does follow the source: "id" matched by "ID" becomes "ID".
      TParamType keep = p->ParamType;
      p->Assign(*s);
      p->ParamType = keep;
    }
}

void TParams::Assign(const TParams& source) {
  // Clearing the list first would destroy the very parameters about to be copied.
  if (&source == this) return;
  items_.clear();
  for (const auto& s : source.items_) items_.push_back(std::make_unique<TParam>(*s));
}

Variant TParams::ParamValues(const std::string& names) {
  std::vector<std::string> list = SplitFieldNames(names);
  if (list.size() == 1) return ParamByName(list[0]).Value();
  Variant result = VarArrayCreate({{0, static_cast<int>(list.size()) - 1}}, varVariant);
  for (size_t i = 0; i < list.size(); ++i) result.PutElement({static_cast<int>(i)}, ParamByName(list[i]).Value());
  return result;
}

// "a = :x AND b = ':y' AND c = :X" gives "a = ? AND b = ':y' AND c = ?" and the single parameter
// x. Without doCreate the list stays untouched.
std::string TParams::ParseSQL(const std::string& sql, bool doCreate) {
  if (doCreate) Clear();
  // Bytes from 0x80 up belong to multi-byte UTF-8 characters, so a non-ASCII name is not cut
  // short.
  auto isNameChar = [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; };
  auto addParam = [&](const std::string& name) {
    if (doCreate && !FindParam(name)) CreateParam(ftUnknown, name, ptInput);
  };
  std::string out;
  out.reserve(sql.size());
  size_t i = 0, n = sql.size();
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      // A literal, with its doubled quotes, goes through untouched.
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // With no closing quote j stops at n; the limit keeps the end inside the text, and the rest
      // is copied as it is.
      size_t end = std::min(j + 1, n);
      out.append(sql, i, end - i);
      i = end;
    } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
      // One colon of the pair is dropped: "x::int" comes out as "x:int".
      out += ':';
      i += 2;
    } else if (c == ':' && i + 1 < n && sql[i + 1] == '"') {
      size_t close = sql.find('"', i + 2);
      if (close == std::string::npos) {
        out.append(sql, i, std::string::npos);
        break;
      }
      addParam(sql.substr(i + 2, close - i - 2));
      out += '?';
      i = close + 1;
    } else if (c == ':' && i + 1 < n && isNameChar(static_cast<unsigned char>(sql[i + 1]))) {
      size_t j = i + 1;
      while (j < n && isNameChar(static_cast<unsigned char>(sql[j]))) ++j;
      addParam(sql.substr(i + 1, j - i - 1));
      out += '?';
      i = j;
    } else {
      // Text up to the next quote or colon goes through as it is, at once.
      size_t j = i + 1;
      while (j < n && sql[j] != '\'' && sql[j] != '"' && sql[j] != ':') ++j;
      // The scan starts one past i, so a colon that begins no marker, as in ":=", is copied and
      // the loop still advances.
      out.append(sql, i, j - i);
      i = j;
    }
  }
  return out;
}
