/*
 * Keeps an editable list of text lines and converts it to and from plain text, delimited text and
 * streams. TStrings builds its operations on a few virtual methods, and TStringList supplies the
 * storage with a vector and overrides more of them for sorting. Incoming text is split in SetText
 * or SetDelimitedText and handed to Add, which is where a sorted list finds a line's place. Edits
 * made of several steps sit between BeginUpdate and EndUpdate, whose shared counter holds back the
 * change events until the outermost pair closes.
 */
#include "platform/rtl/StringList.h"

#include <algorithm>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Strings.h"

namespace {

// NUL is left out, so it does not split items in SetDelimitedText. The cast keeps UTF-8 bytes of
// 0x80 and up from being negative and so passing as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' ' && c != 0; }

// The updates a TStrings makes of itself count as one change.
class UpdateScope {
 public:
  explicit UpdateScope(TStrings& s) : s_(s) { s_.BeginUpdate(); }
  // Closing the update in the destructor covers exceptions too; a count left above zero would keep
  // the list's events silent.
  ~UpdateScope() { s_.EndUpdate(); }

 private:
  TStrings& s_;
};

}  // namespace

// --- TStrings ---------------------------------------------------------------

void TStrings::CheckIndex(int index, bool allowEnd) const {
  if (index < 0 || index > Count() || (index == Count() && !allowEnd))
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void TStrings::SetStrings(int index, const std::string& s) {
  // Delete drops the object along with the line, so it is fetched first.
  void* object = Objects(index);
  UpdateScope scope(*this);
  Delete(index);
  InsertObject(index, s, object);
}

void* TStrings::Objects(int index) const {
  CheckIndex(index);
  return nullptr;
}

void TStrings::SetObjects(int index, void*) { CheckIndex(index); }

int TStrings::Add(const std::string& s) {
  int index = Count();
  Insert(index, s);
  return index;
}

int TStrings::AddObject(const std::string& s, void* object) {
  UpdateScope scope(*this);
  int index = Add(s);
  SetObjects(index, object);
  return index;
}

void TStrings::InsertObject(int index, const std::string& s, void* object) {
  UpdateScope scope(*this);
  Insert(index, s);
  SetObjects(index, object);
}

void TStrings::AddStrings(const TStrings& other) {
  UpdateScope scope(*this);
  for (int i = 0; i < other.Count(); ++i) AddObject(other.Strings(i), other.Objects(i));
}

void TStrings::Assign(const TStrings& other) {
  if (&other == this) return;
  UpdateScope scope(*this);
  Clear();
  NameValueSeparator = other.NameValueSeparator;
  Delimiter = other.Delimiter;
  QuoteChar = other.QuoteChar;
  StrictDelimiter = other.StrictDelimiter;
  LineBreak = other.LineBreak;
  // Lines go in through AddObject, so a sorted target orders them its own way and applies its
  // Duplicates rule.
  AddStrings(other);
}

void TStrings::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  if (index1 == index2) return;
  UpdateScope scope(*this);
  std::string s1 = Strings(index1), s2 = Strings(index2);
  void *o1 = Objects(index1), *o2 = Objects(index2);
  SetStrings(index1, s2);
  SetObjects(index1, o2);
  SetStrings(index2, s1);
  SetObjects(index2, o1);
}

void TStrings::Move(int curIndex, int newIndex) {
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  if (curIndex == newIndex) return;
  UpdateScope scope(*this);
  std::string s = Strings(curIndex);
  void* object = Objects(curIndex);
  // `newIndex` counts positions after the removal: moving 0 to 2 in A B C D leaves B C D, then
  // inserts at 2 and gives B C A D.
  Delete(curIndex);
  InsertObject(newIndex, s, object);
}

int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(Strings(i), s) == 0) return i;
  return -1;
}

int TStrings::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    std::string line = Strings(i);
    size_t sep = line.find(NameValueSeparator);
    // A line without the separator has no name and cannot match, even when `name` is empty. The
    // first match wins.
    if (sep != std::string::npos && CompareStrings(line.substr(0, sep), name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const void* object) const {
  for (int i = 0; i < Count(); ++i)
    if (Objects(i) == object) return i;
  return -1;
}

std::string TStrings::Names(int index) const {
  std::string line = Strings(index);
  size_t sep = line.find(NameValueSeparator);
  return sep == std::string::npos ? std::string() : line.substr(0, sep);
}

std::string TStrings::Values(const std::string& name) const {
  int i = IndexOfName(name);
  // A missing name and a name with an empty value both give an empty string; IndexOfName tells
  // them apart.
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStrings::SetValues(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = name + NameValueSeparator + value;
  if (i < 0) Add(line);
  else SetStrings(i, line);
}

std::string TStrings::ValueFromIndex(int index) const {
  std::string line = Strings(index);
  size_t sep = line.find(NameValueSeparator);
  // The split is at the first separator, so "a=b=c" has the name "a" and the value "b=c".
  return sep == std::string::npos ? std::string() : line.substr(sep + 1);
}

void TStrings::SetValueFromIndex(int index, const std::string& value) {
  if (value.empty()) {
    Delete(index);
    return;
  }
  std::string name = Names(index);
  SetStrings(index, name + NameValueSeparator + value);
}

std::string TStrings::Text() const {
  std::string out;
  // The break after the last line lets SetText restore a final empty line: "a" and "" are written
  // with two breaks, which split back into the same two lines.
  for (int i = 0; i < Count(); ++i) out += Strings(i) + LineBreak;
  return out;
}

void TStrings::SetText(std::string_view text) {
  UpdateScope scope(*this);
  Clear();
  size_t start = 0;
  while (start < text.size()) {
    // One pass for either break: a search for a set of two characters
    // searches the set once per character of the line.
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    Add(std::string(text.substr(start, end - start)));
    if (end == text.size()) break;
    // CRLF is stepped over as one break: in "a", CRLF, CRLF, "b", `start` goes from 0 to 3 to 5
    // and the middle line is empty. A break at the very end moves `start` to the size, so no extra
    // line follows it.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
}

std::string TStrings::DelimitedText() const {
  // Unquoted, a single empty line would be the same empty text as a list with no lines.
  if (Count() == 1 && Strings(0).empty()) return std::string(2, QuoteChar);
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    std::string s = Strings(i);
    bool quote = std::any_of(s.begin(), s.end(), [&](char c) {
      return c == QuoteChar || c == Delimiter || c == 0 || (!StrictDelimiter && IsBlank(c));
    });
    if (i > 0) out += Delimiter;
    out += quote ? AnsiQuotedStr(s, QuoteChar) : s;
  }
  return out;
}

// Parses one item per round, then steps over at most one delimiter. With the default settings `a
// "b,c" d` gives a, then b,c because a delimiter inside quotes is plain text, then d because a
// blank alone also separates.
void TStrings::SetDelimitedText(std::string_view text) {
  UpdateScope scope(*this);
  Clear();
  size_t p = 0;
  auto skipBlanks = [&] {
    while (!StrictDelimiter && p < text.size() && IsBlank(text[p])) ++p;
  };
  skipBlanks();
  while (p < text.size()) {
    std::string item;
    if (text[p] == QuoteChar) {
      // A quoted item: doubled quotes stand for one; the item ends at the
      // closing quote (or the end of the text).
      ++p;
      while (p < text.size()) {
        if (text[p] == QuoteChar) {
          if (p + 1 < text.size() && text[p + 1] == QuoteChar) {
            item += QuoteChar;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      size_t start = p;
      while (p < text.size() && text[p] != Delimiter && (StrictDelimiter || !IsBlank(text[p]))) ++p;
      item.assign(text.substr(start, p - start));
    }
    Add(item);
    skipBlanks();
    if (p < text.size() && text[p] == Delimiter) {
      // An empty item follows a delimiter that is the last character. The loop ends before it
      // could read one, so it is added here: "a," gives "a" and "".
      if (p + 1 == text.size()) Add(std::string());
      ++p;
      skipBlanks();
    }
  }
}

std::string TStrings::CommaText() const {
  // DelimitedText reads the list's own settings, which a const method cannot change, so a copy
  // does the work. The copy is unsorted and keeps the order and the duplicates.
  TStringList copy;
  copy.Delimiter = ',';
  copy.QuoteChar = '"';
  copy.AddStrings(*this);
  return copy.DelimitedText();
}

void TStrings::SetCommaText(std::string_view text) {
  // SetDelimitedText takes its settings from the members, so they are swapped for the call and put
  // back on both ways out; Add can throw, for instance on a duplicate under dupError.
  char delimiter = Delimiter, quote = QuoteChar;
  bool strict = StrictDelimiter;
  Delimiter = ',';
  QuoteChar = '"';
  StrictDelimiter = false;
  try {
    SetDelimitedText(text);
  } catch (...) {
    Delimiter = delimiter, QuoteChar = quote, StrictDelimiter = strict;
    throw;
  }
  Delimiter = delimiter, QuoteChar = quote, StrictDelimiter = strict;
}

void TStrings::LoadFromStream(TStream& stream) {
  // Reads from the current position to the end, not the whole stream; a position past the end
  // counts as zero bytes.
  std::int64_t size = stream.Size() - stream.Position();
  std::string bytes(static_cast<size_t>(std::max<std::int64_t>(size, 0)), '\0');
  stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  std::string_view text = bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  SetText(text);
}

void TStrings::SaveToStream(TStream& stream) const {
  std::string text = Text();
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void TStrings::BeginUpdate() {
  // The hook runs while the count is still zero, because TStringList::Changing is silent
  // otherwise. EndUpdate mirrors this by lowering the count before it calls the hook.
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TStrings::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

int TStrings::CompareStrings(const std::string& a, const std::string& b) const { return AnsiCompareText(a, b); }

// --- TStringList --------------------------------------------------------------

TStringList::TStringList(const TStringList& other) : TStrings() {
  // Members are copied directly, so no event fires, and the copy starts without the other list's
  // handlers.
  sorted_ = other.sorted_;
  caseSensitive_ = other.caseSensitive_;
  Duplicates = other.Duplicates;
  NameValueSeparator = other.NameValueSeparator;
  Delimiter = other.Delimiter;
  QuoteChar = other.QuoteChar;
  StrictDelimiter = other.StrictDelimiter;
  LineBreak = other.LineBreak;
  items_ = other.items_;
}

TStringList& TStringList::operator=(const TStringList& other) {
  if (this != &other) {
    sorted_ = false;  // keep the other's order
    Assign(other);
    caseSensitive_ = other.caseSensitive_;
    Duplicates = other.Duplicates;
    // Turning the flag back on needs no sort: the lines arrived in the other list's order, and the
    // case setting which that order rests on was copied just above.
    sorted_ = other.sorted_;
  }
  return *this;
}

std::string TStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].text;
}

void TStringList::SetStrings(int index, const std::string& s) {
  CheckIndex(index);
  if (sorted_) {
    // Keep the order: the new text goes where it sorts.
    void* object = items_[static_cast<size_t>(index)].object;
    UpdateScope scope(*this);
    Delete(index);
    AddObject(s, object);
    return;
  }
  Changing();
  items_[static_cast<size_t>(index)].text = s;
  Changed();
}

void* TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].object;
}

void TStringList::SetObjects(int index, void* object) {
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].object = object;
  Changed();
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const std::string& s, void* object) {
  int index = Count();
  if (sorted_) {
    // Find sets `index` even on a miss, to the place that keeps the order. Under dupIgnore the
    // existing line keeps its own object; under dupAccept the new line goes before its equals.
    if (Find(s, index)) {
      switch (Duplicates) {
        case dupIgnore: return index;
        case dupError: throw EListError("String list does not allow duplicates");
        case dupAccept: break;
      }
    }
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const std::string& s, void* object) {
  // A position chosen by the caller could break the order that Find's binary search depends on.
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  CheckIndex(index, true);
  InsertItem(index, s, object);
}

void TStringList::InsertItem(int index, const std::string& s, void* object) {
  Changing();
  items_.insert(items_.begin() + index, Item{s, object});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

int TStringList::IndexOf(const std::string& s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

// Requires a list ordered by CompareStrings. After a match the search goes on to the left, so `lo`
// ends at the first text not less than `s`: for "b" in a b b c, mid 1 matches, mid 0 is less, and
// `index` is 1.
bool TStringList::Find(const std::string& s, int& index) const {
  // The first of equal strings, so duplicates are found from their start.
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = CompareStrings(items_[static_cast<size_t>(mid)].text, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = lo;
  return found;
}

void TStringList::Sort() {
  CustomSort([](TStringList& list, int a, int b) {
    return list.CompareStrings(list.items_[static_cast<size_t>(a)].text, list.items_[static_cast<size_t>(b)].text);
  });
}

void TStringList::CustomSort(const std::function<int(TStringList&, int, int)>& compare) {
  if (Count() < 2) return;
  Changing();
  // Sort positions, so the comparison sees the list as it stands.
  std::vector<int> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  // `order` holds old positions in their new sequence: c a b gives 1 2 0. Items are moved after
  // the sort has finished, since `compare` reads them by old position until then.
  for (int i : order) sorted.push_back(std::move(items_[static_cast<size_t>(i)]));
  items_ = std::move(sorted);
  Changed();
}

void TStringList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  // The lines are put in order before the flag lets Find rely on it. Duplicates already in the
  // list stay, and turning sorting off leaves the order alone.
  if (sorted) Sort();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool caseSensitive) {
  if (caseSensitive == caseSensitive_) return;
  caseSensitive_ = caseSensitive;
  // The two comparisons order lines differently, so a sorted list is put in the new order before
  // the next binary search.
  if (sorted_) Sort();
}

void TStringList::SetUpdateState(bool updating) {
  if (updating) Changing();
  else Changed();
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  return caseSensitive_ ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

void TStringList::Changed() {
  // Inside an update the count is above zero and nothing is reported; the closing EndUpdate
  // reports once for the whole batch.
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}
