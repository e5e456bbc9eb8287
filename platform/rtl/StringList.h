// TStrings, the list-of-strings interface, and TStringList, its plain
// implementation with sorting, duplicates handling and change events.
//
// Each line may carry an opaque pointer (`Objects`); the list never owns or
// dereferences it. Lines of the form "name=value" are read through Names,
// Values and ValueFromIndex (NameValueSeparator, default "="); names compare
// as the list compares strings (TStringList: ignoring case unless
// CaseSensitive).
//
// Text joins the lines with LineBreak ("\n") after each; SetText and
// LoadFromStream split at LF, CRLF or CR. DelimitedText (CommaText with ","
// and '"') quotes items that hold blanks, quotes or delimiters; reading it
// splits at delimiters and, unless StrictDelimiter, at blanks outside quotes.
// Streams hold UTF-8; a leading byte-order mark is skipped.
//
// Ownership: the list owns its strings, not the objects. Threads: one thread.
// Failure: EListError for an index out of bounds ("List index out of bounds
// (5)"), an insert at a position of a sorted list, or a duplicate in a sorted
// list with dupError; EReadError/EWriteError from the streams.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Object.h"

class TStream;

class TStrings : public TObject {
 public:
  virtual int Count() const = 0;
  virtual std::string Strings(int index) const = 0;
  virtual void SetStrings(int index, const std::string& s);
  virtual void* Objects(int index) const;
  virtual void SetObjects(int index, void* object);
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  virtual int Add(const std::string& s);
  virtual int AddObject(const std::string& s, void* object);
  virtual void InsertObject(int index, const std::string& s, void* object);
  void AddStrings(const TStrings& other);
  void Assign(const TStrings& other);
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  virtual int IndexOf(const std::string& s) const;
  int IndexOfName(const std::string& name) const;
  int IndexOfObject(const void* object) const;

  std::string Names(int index) const;
  std::string Values(const std::string& name) const;
  // An empty value deletes the line; a missing name adds one.
  void SetValues(const std::string& name, const std::string& value);
  std::string ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const std::string& value);

  std::string Text() const;
  void SetText(std::string_view text);
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);
  std::string CommaText() const;
  void SetCommaText(std::string_view text);

  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  // Nested; the list reports changes once, when the outermost update ends.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  char NameValueSeparator = '=';
  char Delimiter = ',';
  char QuoteChar = '"';
  bool StrictDelimiter = false;
  std::string LineBreak = "\n";

 protected:
  // Called with true when the first BeginUpdate starts and false when the
  // last EndUpdate ends.
  virtual void SetUpdateState(bool updating);
  // How names and IndexOf compare: ignoring case by default.
  virtual int CompareStrings(const std::string& a, const std::string& b) const;
  void CheckIndex(int index, bool allowEnd = false) const;

 private:
  int updateCount_ = 0;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
 public:
  TStringList() = default;
  TStringList(const TStringList& other);
  TStringList& operator=(const TStringList& other);

  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Strings(int index) const override;
  void SetStrings(int index, const std::string& s) override;
  void* Objects(int index) const override;
  void SetObjects(int index, void* object) override;
  // In a sorted list Add puts the string in its place (see Duplicates),
  // SetStrings moves the changed line to its place, and Insert is not
  // allowed.
  int Add(const std::string& s) override;
  int AddObject(const std::string& s, void* object) override;
  void Insert(int index, const std::string& s) override;
  void InsertObject(int index, const std::string& s, void* object) override;
  void Delete(int index) override;
  void Clear() override;
  int IndexOf(const std::string& s) const override;

  // Binary search of a sorted list: true when found; `index` is where the
  // string is or would go.
  bool Find(const std::string& s, int& index) const;
  void Sort();
  // Sorts with `compare(list, i, j)` returning <0, 0 or >0 (stable).
  void CustomSort(const std::function<int(TStringList&, int, int)>& compare);

  // Room for this many lines before the list grows again (never less
  // than it holds).
  void SetCapacity(int capacity) { items_.reserve(static_cast<size_t>(std::max(capacity, Count()))); }

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool caseSensitive);
  TDuplicates Duplicates = dupIgnore;

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void SetUpdateState(bool updating) override;
  int CompareStrings(const std::string& a, const std::string& b) const override;
  virtual void Changed();
  virtual void Changing();

 private:
  struct Item {
    std::string text;
    void* object = nullptr;
  };
  void InsertItem(int index, const std::string& s, void* object);

  std::vector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
};
