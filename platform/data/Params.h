// Parameters of SQL statements: TParam is a named value with a type and a
// direction; TParams is their list.
//
// ParseSQL turns ":name" and ':"quoted name"' markers in an SQL text into
// "?" and (optionally) creates one parameter per marker in order. Text inside
// '...' and "..." literals is skipped; "::" stands for a literal ":".
//
// Ownership: a TParams owns its parameters. Threads: one thread per object.
// Failure: EDatabaseError "Parameter 'X' not found" from ParamByName.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/FieldType.h"
#include "platform/rtl/Variant.h"

class TField;

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  TParam() = default;
  TParam(const std::string& name, TParamType type = ptUnknown) : Name(name), ParamType(type) {}

  std::string Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = ptUnknown;
  bool Bound = false;

  const Variant& Value() const { return value_; }
  // Sets the value; an unknown DataType takes the value's type.
  void SetValue(const Variant& value);
  bool IsNull() const { return value_.IsNull() || value_.IsEmpty(); }
  void Clear() { value_ = Null; }

  std::string AsString() const { return VarToStr(value_); }
  void SetAsString(const std::string& v) { Set(ftString, Variant(v)); }
  std::u16string AsWideString() const { return VarToWideStr(value_); }
  void SetAsWideString(const std::u16string& v) { Set(ftWideString, Variant(v)); }
  int AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
  void SetAsInteger(int v) { Set(ftInteger, Variant(v)); }
  double AsFloat() const { return IsNull() ? 0.0 : value_.AsDouble(); }
  void SetAsFloat(double v) { Set(ftFloat, Variant(v)); }
  bool AsBoolean() const { return IsNull() ? false : value_.AsBoolean(); }
  void SetAsBoolean(bool v) { Set(ftBoolean, Variant(v)); }
  TDateTime AsDateTime() const { return IsNull() ? 0.0 : value_.AsDateTime(); }
  void SetAsDateTime(TDateTime v) { Set(ftDateTime, Variant::FromDateTime(v)); }
  std::string AsBlob() const;  // the bytes
  void SetAsBlob(const std::string& bytes);
  std::string AsMemo() const { return AsString(); }
  void SetAsMemo(const std::string& text) { Set(ftMemo, Variant(text)); }

  // Takes the field's type and value (Null when the field is null).
  void AssignField(const TField& field);
  void AssignFieldValue(const TField& field, const Variant& value);
  void Assign(const TParam& other);

 private:
  void Set(TFieldType type, const Variant& value);
  Variant value_ = Null;
};

class TParams {
 public:
  TParams() = default;
  TParams(const TParams& other) { Assign(other); }
  TParams& operator=(const TParams& other) { Assign(other); return *this; }

  TParam& CreateParam(TFieldType type, const std::string& name, TParamType paramType);
  TParam& AddParam(const std::string& name) { return CreateParam(ftUnknown, name, ptUnknown); }
  int Count() const { return static_cast<int>(items_.size()); }
  TParam& operator[](int index);
  const TParam& operator[](int index) const;
  void Clear() { items_.clear(); }
  TParam* FindParam(const std::string& name);    // ignoring case
  TParam& ParamByName(const std::string& name);  // raises "Parameter 'X' not found"
  // Copies the value and type of each parameter of `source` into the one of
  // the same name here; names absent here are ignored.
  void AssignValues(const TParams& source);
  void Assign(const TParams& source);
  // Values of the named parameters ("A;B"): one value, or an array.
  Variant ParamValues(const std::string& names);

  // See the header comment. With doCreate the list is cleared and filled
  // with one parameter per marker (a repeated name gives one parameter).
  std::string ParseSQL(const std::string& sql, bool doCreate);

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};
