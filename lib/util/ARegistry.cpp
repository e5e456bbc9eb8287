/*
 * Keeps a registry in memory as one tree of keys per root key and offers open, read, write,
 * search, save and load operations on it. Resolve turns a path into a node, starting at the
 * current key or the root, and Walk finds or creates the steps. Values are reached through the
 * current key, so a key must be opened first, and the access it was opened with is checked. Files
 * hold .reg text, which is parsed into a list of operations before the tree is changed. TARegistry
 * objects share one store.
 */
#include "lib/util/ARegistry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/os/FileSystem.h"
#include "platform/os/SafeWrite.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/UserHook.h"

namespace util {

// Data holds the raw bytes as the registry would store them, so text is UTF-16LE and numbers are
// little-endian; the typed readers and writers convert at the edge. An empty Name is the key's
// default value.
struct RegValue {
  std::string Name;
  uint32_t Type = 0;
  std::vector<uint8_t> Data;
};

// One key of the tree. A parent owns its children through shared pointers, and an open TARegistry
// shares ownership of its current key, so a node can outlive its removal from the tree. Deleted
// tells such a holder that the key is gone.
struct RegNode {
  std::string Name;
  // A plain pointer, as the parent already owns the child and a shared one would form a cycle. It
  // is not cleared on removal, so check Deleted before following it from a node that was held for
  // a while.
  RegNode* Parent = nullptr;        // nullptr for a root key
  std::vector<RegNodePtr> Keys;     // in name order (ignoring case)
  std::vector<RegValue> Values;     // in the order first written
  TDateTime LastWrite = 0;
  bool Deleted = false;
  bool Hive = false;                // mounted by LoadKey

  RegNodePtr Find(const std::string& name) const {
    for (const RegNodePtr& k : Keys)
      if (AnsiSameText(k->Name, name)) return k;
    return nullptr;
  }
  // Inserts before the first key whose name sorts after the new one, which keeps Keys ordered:
  // adding "b" to "A", "C" puts it between them. There is no check for an existing key of that
  // name, so callers use Find first or start from an empty node.
  RegNodePtr Add(const std::string& name) {
    auto node = std::make_shared<RegNode>();
    node->Name = name;
    node->Parent = this;
    node->LastWrite = Now();
    auto at = std::find_if(Keys.begin(), Keys.end(),
                           [&](const RegNodePtr& k) { return AnsiCompareText(k->Name, name) > 0; });
    Keys.insert(at, node);
    LastWrite = node->LastWrite;
    return node;
  }
  // The pointer leads into the Values vector and is good only until a value is added or removed.
  RegValue* Value(const std::string& name) {
    for (RegValue& v : Values)
      if (AnsiSameText(v.Name, name)) return &v;
    return nullptr;
  }
  // The whole subtree is marked, so an object that has a key open far below the deleted one
  // notices it as well.
  void MarkDeleted() {
    Deleted = true;
    for (const RegNodePtr& k : Keys) k->MarkDeleted();
  }
  void Remove(const RegNode* child) {
    std::erase_if(Keys, [&](const RegNodePtr& k) { return k.get() == child; });
  }
  // A node counts as inside itself, which MoveKey relies on to refuse a target equal to or below
  // the source.
  bool IsInside(const RegNode* ancestor) const {
    for (const RegNode* n = this; n != nullptr; n = n->Parent)
      if (n == ancestor) return true;
    return false;
  }
};

namespace {

// Key and value names are measured in characters by rtl::Utf8Length, not in UTF-8 bytes. The depth
// limit also bounds the recursion of the functions that go down the tree.
constexpr size_t kMaxKeyName = 255, kMaxDepth = 512, kMaxValueName = 16383;
// 16 MiB for the data of one value and 64 MiB for a file to be loaded.
constexpr size_t kMaxValueSize = 16u << 20, kMaxHiveFile = 64u << 20;

const std::pair<HKEY, const char*> kRootNames[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"}, {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}, {HKEY_USERS, "HKEY_USERS"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"}};

// Accepts the long names and the usual short forms, ignoring case. 0 means that the name is no
// root key, and the parser reports it as damage.
HKEY RootFromName(const std::string& name) {
  static const std::pair<const char*, HKEY> kShort[] = {{"HKCR", HKEY_CLASSES_ROOT}, {"HKCU", HKEY_CURRENT_USER},
                                                        {"HKLM", HKEY_LOCAL_MACHINE}, {"HKU", HKEY_USERS},
                                                        {"HKCC", HKEY_CURRENT_CONFIG}};
  for (const auto& [key, text] : kRootNames)
    if (SameText(name, text)) return key;
  for (const auto& [text, key] : kShort)
    if (SameText(name, text)) return key;
  return 0;
}

// Key path components; empty ones (doubled or outer backslashes) are skipped.
std::vector<std::string> SplitPath(const std::string& path) {
  // "\A\\B" gives A and B. An empty path, or one of backslashes only, gives no parts, and Walk
  // then returns the node it started from.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string JoinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "\\") + p;
  return out;
}

bool ValidPath(const std::vector<std::string>& parts) {
  if (parts.size() > kMaxDepth) return false;
  return std::all_of(parts.begin(), parts.end(), [](const std::string& p) { return rtl::Utf8Length(p) <= kMaxKeyName; });
}

// UTF-16LE bytes to text; a lone surrogate becomes U+FFFD. Stops at the
// first zero character when `cutAtZero`.
std::string DecodeUtf16(const uint8_t* data, size_t size, bool cutAtZero) {
  // The loop takes two bytes at a time, so an odd last byte is ignored. A surrogate pair uses
  // four: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600, all in hexadecimal. A high surrogate
  // without its partner uses only its own two bytes, so the character after it is still read.
  std::string out;
  for (size_t i = 0; i + 1 < size; i += 2) {
    char32_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0 && cutAtZero) break;
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < size) {
      char32_t low = static_cast<char16_t>(data[i + 2] | (data[i + 3] << 8));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    rtl::AppendUtf8(out, c);
  }
  return out;
}

// The low byte of each unit goes first. With terminate, two zero bytes follow, so "A" becomes 41
// 00 00 00 and an empty string still has two bytes of data.
std::vector<uint8_t> EncodeUtf16(const std::string& text, bool terminate) {
  const std::u16string wide = rtl::Utf8ToUtf16(text);
  std::vector<uint8_t> bytes;
  for (char16_t c : wide) bytes.push_back(c & 0xFF), bytes.push_back(c >> 8);
  if (terminate) bytes.push_back(0), bytes.push_back(0);
  return bytes;
}

// Shifts instead of copying memory, so the stored order does not depend on the machine: 258 as a
// 32-bit value gives 02 01 00 00.
template <typename T>
std::vector<uint8_t> LittleEndian(T value) {
  std::vector<uint8_t> bytes(sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  return bytes;
}

// Missing high bytes count as 0 and bytes after the eighth are ignored. Callers that need an exact
// size have it checked by GetData beforehand.
uint64_t FromLittleEndian(const std::vector<uint8_t>& bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

// The target must have no subkeys yet, because Add does not look for an existing one. Values are
// copied whole, while the new keys get the current time as their last write time.
void CopyTree(const RegNode& from, RegNode& to) {
  to.Values = from.Values;
  for (const RegNodePtr& k : from.Keys) CopyTree(*k, *to.Add(k->Name));
}

// Marks before removing, so holders of any key in the subtree see the deletion. The caller has to
// hold its own shared pointer: removal drops the one in the parent, which may be the last besides
// it.
void DeleteNode(const RegNodePtr& node) {
  node->MarkDeleted();
  if (node->Parent != nullptr) node->Parent->Remove(node.get());
}

// Follows `parts` from `start`, creating missing keys when `create`.
RegNodePtr Walk(RegNodePtr node, const std::vector<std::string>& parts, bool create) {
  // Names are matched ignoring case, so an existing key keeps its spelling. With create set the
  // result is never null when the start node is not, and keys already there are only passed
  // through.
  for (const std::string& part : parts) {
    RegNodePtr child = node->Find(part);
    if (!child) {
      if (!create) return nullptr;
      child = node->Add(part);
    }
    node = child;
  }
  return node;
}

// ----- .reg text -----

std::string TextOfFile(const std::string& bytes) {
  // A file starting with the bytes FF FE is UTF-16LE. Zero characters do not end it here, unlike
  // in value data, so the parser gets to see the whole text.
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE)
    return DecodeUtf16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2, false);
  // A UTF-8 mark over bytes that are not UTF-8 is read like unmarked text:
  // names and values must hold valid UTF-8, or an export would not import
  // back to the same tree.
  const std::string text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
  if (rtl::IsValidUtf8(text)) return text;
  return rtl::CodePageToUtf8(text, rtl::CodePage::Latin1);
}

// One parsed line of the file. Operations are collected first and applied later, so a syntax error
// on the last line leaves the tree untouched. The value part is used only by kValue and, for its
// name, by kDeleteValue.
struct RegOp {
  enum Kind { kKey, kDeleteKey, kValue, kDeleteValue } kind = kKey;
  HKEY root = 0;
  std::vector<std::string> path;
  RegValue value;
};

// The exception type matters: RestoreKey and LoadKey catch EConvertError and turn it into
// ERROR_BADDB.
[[noreturn]] void Damaged(int line, const std::string& what) {
  throw EConvertError("Damaged registry file, line " + std::to_string(line) + ": " + what);
}

// A quoted string at `pos` (on the opening quote) with \\ and \" escapes.
std::string Quoted(const std::string& s, size_t& pos, int line) {
  std::string out;
  // On return pos is just after the closing quotation mark, where the caller goes on reading. A
  // backslash makes the next character literal, so the text a\\b gives a\b. A backslash at the
  // very end of the line is kept, and then the missing quotation mark is reported.
  for (++pos; pos < s.size(); ++pos) {
    if (s[pos] == '\\' && pos + 1 < s.size()) {
      out += s[++pos];
    } else if (s[pos] == '"') {
      ++pos;
      return out;
    } else {
      out += s[pos];
    }
  }
  Damaged(line, "a quotation mark is missing");
}

// "0a, 1" gives the bytes 10 and 1. An empty text gives no bytes, and a comma after the last byte
// is accepted, but an empty item between two commas is damage. The size is checked after each
// byte, so an oversized list stops early.
std::vector<uint8_t> HexBytes(const std::string& s, int line) {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  while (pos < s.size()) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    if (pos >= s.size()) break;
    size_t end = s.find(',', pos);
    std::string item = Trim(s.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    int value = 0;
    if (item.size() < 1 || item.size() > 2 || !TryStrToInt("$" + item, value))
      Damaged(line, "\"" + item + "\" is not a hexadecimal byte");
    bytes.push_back(static_cast<uint8_t>(value));
    if (bytes.size() > kMaxValueSize) Damaged(line, "the value is larger than 16 MiB");
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return bytes;
}

// Whether a value line ending in a backslash continues on the next line:
// binary data does (hex lists are wrapped that way), a quoted string does
// not, as it ends in its closing quotation mark. The name is skipped as
// Quoted reads it, so a name holding '=' or '"' does not decide it.
bool ContinuesOnNextLine(const std::string& pending) {
  const std::string s = TrimLeft(pending);
  if (s.empty() || s.back() != '\\') return false;
  size_t pos = 0;
  if (s[0] == '@') {
    pos = 1;
  } else if (s[0] == '"') {
    // An escaped character is skipped as a pair, so a \" inside the name does not end it.
    for (pos = 1; pos < s.size() && s[pos] != '"'; pos += s[pos] == '\\' ? 2 : 1) {
    }
    if (pos >= s.size()) return false;
    ++pos;
  } else {
    return false;
  }
  return pos + 1 < s.size() && s[pos] == '=' && s[pos + 1] != '"';
}

// Works in two passes: the first joins wrapped lines, the second turns each joined line into one
// operation. Nothing here touches the store. The result keeps the file's order, which matters
// because a later line may delete or overwrite what an earlier one made.
std::vector<RegOp> ParseRegText(const std::string& fileText) {
  std::vector<RegOp> ops;
  // Logical lines: a line ending in a backslash continues on the next.
  std::vector<std::pair<int, std::string>> lines;
  {
    // The \r\n pairs are replaced first, or each would count as two line ends and the line numbers
    // in messages would be off.
    std::string text = StringReplace(StringReplace(fileText, "\r\n", "\n", rfReplaceAll), "\r", "\n", rfReplaceAll);
    size_t start = 0;
    int number = 0;
    std::string pending;
    int pendingLine = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = TrimRight(text.substr(start, end - start));
      ++number;
      // A joined line is reported under the number of its first physical line.
      if (pending.empty()) pendingLine = number;
      pending += pending.empty() ? line : TrimLeft(line);
      if (ContinuesOnNextLine(pending)) {
        pending.pop_back();
      } else {
        lines.emplace_back(pendingLine, pending);
        pending.clear();
      }
      start = end + 1;
    }
    // Reached with text when the file ends in the middle of a wrapped value; that last piece is
    // still parsed.
    if (!pending.empty()) lines.emplace_back(pendingLine, pending);
  }
  bool header = false;
  bool inKey = false;
  for (const auto& [number, raw] : lines) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    // The first line that is neither blank nor a comment has to be the header; comments may stand
    // before it.
    if (!header) {
      if (line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4")
        Damaged(number, "the file does not start with \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
      header = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') Damaged(number, "a key line must end with \"]\"");
      std::string path = line.substr(1, line.size() - 2);
      RegOp op;
      // [-ROOT\Key] asks for the key to be deleted. The minus sign is taken off before the path is
      // split, as it would otherwise become part of the root name.
      if (!path.empty() && path[0] == '-') {
        op.kind = RegOp::kDeleteKey;
        path.erase(0, 1);
      }
      std::vector<std::string> parts = SplitPath(path);
      if (parts.empty() || (op.root = RootFromName(parts[0])) == 0)
        Damaged(number, "\"" + path + "\" does not start with a root key");
      parts.erase(parts.begin());
      if (!ValidPath(parts)) Damaged(number, "the key path is too deep or a name is too long");
      op.path = std::move(parts);
      // After a deletion line there is no key to put values in, so value lines are refused until
      // the next ordinary key line.
      inKey = op.kind == RegOp::kKey;
      ops.push_back(std::move(op));
      continue;
    }
    if (!inKey) Damaged(number, "a value outside a key");
    RegOp op;
    op.kind = RegOp::kValue;
    // inKey makes sure that the last operation is the key line or an earlier value under it, and
    // both carry the root and path needed here.
    op.root = ops.back().root;
    op.path = ops.back().path;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      op.value.Name = Quoted(line, pos, number);
    } else {
      Damaged(number, "a value name must be quoted");
    }
    if (rtl::Utf8Length(op.value.Name) > kMaxValueName) Damaged(number, "the value name is too long");
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size() || line[pos] != '=') Damaged(number, "\"=\" is missing");
    std::string data = Trim(line.substr(pos + 1));
    // A bare minus sign deletes the value. The text "-" in quotation marks is an ordinary string
    // and goes to the next branch.
    if (data == "-") {
      op.kind = RegOp::kDeleteValue;
    } else if (!data.empty() && data[0] == '"') {
      size_t p = 0;
      std::string text = Quoted(data, p, number);
      // Quoted stops after the closing mark, so any position before the end means that extra text
      // follows.
      if (p != data.size()) Damaged(number, "text after the closing quotation mark");
      op.value.Type = 1;
      op.value.Data = EncodeUtf16(text, true);
    } else if (data.compare(0, 6, "dword:") == 0) {
      // At most eight hexadecimal digits fit a DWORD. dword:0000000a is stored as 0a 00 00 00.
      std::string digits = data.substr(6);
      int64_t v = 0;
      if (digits.empty() || digits.size() > 8 || !TryStrToInt64("$" + digits, v))
        Damaged(number, "\"" + digits + "\" is not a DWORD");
      op.value.Type = 4;
      op.value.Data = LittleEndian(static_cast<uint32_t>(v));
    } else if (data.compare(0, 4, "hex:") == 0) {
      op.value.Type = 3;
      op.value.Data = HexBytes(data.substr(4), number);
    } else if (data.compare(0, 4, "hex(") == 0 && data.find("):") != std::string::npos) {
      // The type number in the brackets is hexadecimal: hex(2): is type 2 and hex(b): is type 11.
      // Any number up to FFFFFFFF is kept, even one that TypeToRegData has no name for.
      const size_t close = data.find("):");
      int64_t type = 0;
      if (!TryStrToInt64("$" + data.substr(4, close - 4), type) || type < 0 || type > 0xFFFFFFFF)
        Damaged(number, "\"" + data.substr(0, close + 2) + "\" names no value type");
      op.value.Type = static_cast<uint32_t>(type);
      op.value.Data = HexBytes(data.substr(close + 2), number);
    } else {
      Damaged(number, "\"" + data.substr(0, 40) + "\" is not a value");
    }
    ops.push_back(std::move(op));
  }
  // Also the result for a file that holds only blank lines and comments.
  if (!header) Damaged(1, "the file is empty");
  return ops;
}

// Climbs to the top node and then looks up which root of the store it is. root stays 0 when the
// node hangs under none of them. Going by the node gives its real place, including a Wow6432Node
// step that the caller's path did not name.
std::string PathOf(const RegNode* node, HKEY& root) {
  std::vector<std::string> parts;
  const RegNode* n = node;
  for (; n->Parent != nullptr; n = n->Parent) parts.insert(parts.begin(), n->Name);
  root = 0;
  for (const auto& [key, name] : kRootNames)
    if (ARegistryStore::Instance().Root(key).get() == n) root = key;
  return JoinPath(parts);
}

// The counterpart of Quoted. Line breaks are not escaped, which is why ExportNode writes strings
// containing them as hexadecimal data.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

void ExportNode(const RegNode& node, const std::string& path, std::string& out) {
  out += "[" + path + "]\r\n";
  for (const RegValue& v : node.Values) {
    out += v.Name.empty() ? "@=" : "\"" + Escape(v.Name) + "\"=";
    // Tests for whole UTF-16 units that end in a zero character; only such data can be written in
    // quotation marks.
    const bool plainText = v.Type == 1 && v.Data.size() >= 2 && v.Data.size() % 2 == 0 &&
                           v.Data[v.Data.size() - 1] == 0 && v.Data[v.Data.size() - 2] == 0;
    std::string text = plainText ? DecodeUtf16(v.Data.data(), v.Data.size(), true) : std::string();
    // The text form is used only if encoding it again gives the same bytes. Data with something
    // after the first zero character, or with a lone surrogate, fails this and is written as
    // hex(1):, so nothing is lost.
    if (plainText && EncodeUtf16(text, true) == v.Data && text.find_first_of("\r\n") == std::string::npos) {
      out += "\"" + Escape(text) + "\"";
    } else if (v.Type == 4 && v.Data.size() == 4) {
      out += "dword:" + LowerCase(IntToHex(static_cast<int64_t>(FromLittleEndian(v.Data)), 8));
    } else {
      std::string line = v.Type == 3 ? "hex:" : "hex(" + LowerCase(IntToHex(v.Type, 1)) + "):";
      for (size_t i = 0; i < v.Data.size(); ++i) {
        line += LowerCase(IntToHex(v.Data[i], 2));
        if (i + 1 < v.Data.size()) line += ",";
        // Breaks only after a comma and only when more bytes follow, so the last line of a list
        // never ends in a backslash. The importer drops the two leading blanks when it joins the
        // lines.
        if (line.size() > 76 && i + 1 < v.Data.size()) {
          out += line + "\\\r\n";
          line = "  ";
        }
      }
      out += line;
    }
    out += "\r\n";
  }
  out += "\r\n";
  // A key is written before its subkeys, and the recursion extends the path with the stored names.
  for (const RegNodePtr& k : node.Keys) ExportNode(*k, path + "\\" + k->Name, out);
}

}  // namespace

ARegistryStore::ARegistryStore() { Clear(); }

ARegistryStore& ARegistryStore::Instance() {
  static ARegistryStore store;
  return store;
}

void ARegistryStore::Clear() {
  // Objects that still have a key open keep its node alive. Marking the old trees makes their next
  // access fail with ERROR_KEY_DELETED instead of working on a tree that no one else sees.
  for (auto& [key, node] : roots_) node->MarkDeleted();
  roots_.clear();
  for (const auto& [key, name] : kRootNames) {
    auto node = std::make_shared<RegNode>();
    node->Name = name;
    roots_.emplace_back(key, node);
  }
}

// Null for a handle that is not one of the predefined roots; callers have to test for it.
RegNodePtr ARegistryStore::Root(HKEY key) {
  for (auto& [k, node] : roots_)
    if (k == key) return node;
  return nullptr;
}

std::string RootKeyName(HKEY key) {
  for (const auto& [k, name] : kRootNames)
    if (k == key) return name;
  return {};
}

// Parses, moves the paths if asked to, and only then applies the operations. Both kinds of
// EConvertError are thrown before the store is touched. A rebaseRoot of 0 means that the file's
// own paths are used.
void ImportRegText(const std::string& text, HKEY rebaseRoot, const std::string& rebasePath) {
  std::vector<RegOp> ops = ParseRegText(TextOfFile(text));
  if (rebaseRoot != 0) {
    const std::vector<std::string> target = SplitPath(rebasePath);
    std::vector<std::string> base;
    HKEY baseRoot = 0;
    for (RegOp& op : ops) {
      // The first key in the file is taken as the saved key. If that is Software\A and the target
      // is X, Software\A\B becomes X\B. A key outside Software\A has no place under the target and
      // is refused.
      if (baseRoot == 0) baseRoot = op.root, base = op.path;
      const bool under = op.root == baseRoot && op.path.size() >= base.size() &&
                         std::equal(base.begin(), base.end(), op.path.begin(),
                                    [](const std::string& a, const std::string& b) { return AnsiSameText(a, b); });
      if (!under) throw EConvertError("Damaged registry file: a key outside the saved key \"" + JoinPath(op.path) + "\"");
      std::vector<std::string> path = target;
      path.insert(path.end(), op.path.begin() + static_cast<long>(base.size()), op.path.end());
      if (!ValidPath(path)) throw EConvertError("Damaged registry file: the key path is too deep");
      op.root = rebaseRoot;
      op.path = std::move(path);
    }
  }
  ARegistryStore& store = ARegistryStore::Instance();
  for (const RegOp& op : ops) {
    RegNodePtr root = store.Root(op.root);
    switch (op.kind) {
      case RegOp::kKey:
        Walk(root, op.path, true);
        break;
      case RegOp::kDeleteKey:
        // Deleting a missing key does nothing, and a root key is left in place.
        if (RegNodePtr node = Walk(root, op.path, false); node && node != root) DeleteNode(node);
        break;
      case RegOp::kValue: {
        RegNodePtr node = Walk(root, op.path, true);
        // Overwriting keeps the value's position in the list but takes over the spelling of the
        // name from the file.
        if (RegValue* v = node->Value(op.value.Name)) *v = op.value;
        else node->Values.push_back(op.value);
        break;
      }
      case RegOp::kDeleteValue:
        if (RegNodePtr node = Walk(root, op.path, false))
          std::erase_if(node->Values, [&](const RegValue& v) { return AnsiSameText(v.Name, op.value.Name); });
        break;
    }
  }
}

// Returns an empty string when the root or the key does not exist. A key without values and
// subkeys still gives the header and its own line, so the two cases can be told apart.
std::string ExportRegText(HKEY root, const std::string& path) {
  RegNodePtr start = ARegistryStore::Instance().Root(root);
  if (!start) return {};
  const std::vector<std::string> parts = SplitPath(path);
  RegNodePtr node = Walk(start, parts, false);
  if (!node) return {};
  std::string out = "Windows Registry Editor Version 5.00\r\n\r\n";
  std::string full = RootKeyName(root);
  for (const std::string& p : parts) full += "\\" + p;
  ExportNode(*node, full, out);
  return out;
}

}  // namespace util

using util::RegNode;
using util::RegNodePtr;
using util::RegValue;

std::string util::WinErrorText(int error) {
  static const std::map<int, const char*> kTexts = {
      {ERROR_SUCCESS, "The operation completed successfully."},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_BAD_NETPATH, "The network path was not found."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {ERROR_BADDB, "The configuration registry database is corrupt."},
      {ERROR_CANTREAD, "The configuration registry key could not be read."},
      {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."}};
  auto it = kTexts.find(error);
  return it != kTexts.end() ? it->second : "System error " + std::to_string(error) + ".";
}

// The table is indexed by the enumeration's value, so its entries have to stay in the
// enumeration's order. Two neighbouring members share type 4.
uint32_t RegDataToType(TRegDataType type) {
  static const uint32_t kTypes[] = {0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  return kTypes[type];
}

// Type 4 comes back as rdLittleEndianDWord, never as rdDWord, so a reader has to accept both.
// Numbers beyond the table become rdNone.
TRegDataType TypeToRegData(uint32_t type) {
  static const TRegDataType kData[] = {rdNone, rdString, rdExpandString, rdBinary, rdLittleEndianDWord,
                                       rdBigEndianDWord, rdLink, rdMultiString, rdResourceList,
                                       rdFullResourceDescriptor, rdResourceRequirementsList, rdQWord,
                                       rdLittleEndianQWord};
  return type < std::size(kData) ? kData[type] : rdNone;
}

// 11223344 becomes 44332211 in hexadecimal; applying it twice gives the first value back.
void EndianFlip(uint32_t& value) {
  value = (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

bool IsRelative(const std::string& key) { return key.empty() || key[0] != '\\'; }

uint32_t RegistryViewAccessFlag() { return sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

// ----- TARegistry -----

TARegistry::TARegistry() = default;

TARegistry::TARegistry(uint32_t AAccess) : FAccess(AAccess) {}

TARegistry::~TARegistry() { CloseKey(); }

void TARegistry::SetRootKey(HKEY value) {
  // Setting the same root again keeps the current key open. A different root closes it, as the
  // current path would otherwise belong to another tree.
  if (value == FRootKey) return;
  CloseKey();
  FRootKey = value;
}

// A path is relative only if it has no leading backslash and a key is open; otherwise it starts at
// the root key. error is set on each way out, and the current key is not changed, so callers can
// probe paths freely.
RegNodePtr TARegistry::Resolve(const std::string& key, bool create, uint32_t access, int& error) {
  const bool relative = IsRelative(key) && FCurrentKey != nullptr;
  std::vector<std::string> parts = util::SplitPath(key);
  if (!util::ValidPath(parts)) {
    error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  RegNodePtr start = relative ? FCurrentKey : util::ARegistryStore::Instance().Root(FRootKey);
  if (!start) {
    error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  // The open key may have been deleted through another object. Walking on from it would add keys
  // to a branch that is no longer in the tree.
  if (start->Deleted) {
    error = ERROR_KEY_DELETED;
    return nullptr;
  }
  // The 32-bit view sees HKLM\SOFTWARE through Wow6432Node.
  if (!relative && FRootKey == HKEY_LOCAL_MACHINE && (access & KEY_WOW64_32KEY) != 0 && !parts.empty() &&
      AnsiSameText(parts[0], "SOFTWARE") && (parts.size() < 2 || !AnsiSameText(parts[1], "Wow6432Node")))
    parts.insert(parts.begin() + 1, "Wow6432Node");
  // Checked before Walk, since that adds keys as it goes. It applies whenever create is set on a
  // relative path, even if the key already exists.
  if (create && relative && (keyAccess_ & KEY_CREATE_SUB_KEY) == 0) {
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  RegNodePtr node = util::Walk(start, parts, create);
  error = node ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  return node;
}

// The caller must pass a pointer of its own: CloseKey resets FCurrentKey before node is assigned,
// so passing FCurrentKey itself would lose the key. The new path is put together first for the
// same reason, as CloseKey clears the old one.
void TARegistry::ChangeKey(const RegNodePtr& node, const std::string& key, uint32_t access) {
  std::string path = util::JoinPath(util::SplitPath(key));
  if (IsRelative(key) && FCurrentKey != nullptr && !FCurrentPath.empty())
    path = path.empty() ? FCurrentPath : FCurrentPath + "\\" + path;
  CloseKey();
  FCurrentKey = node;
  FCurrentPath = path;
  keyAccess_ = access;
}

// On failure the key that was open before stays open; only the error code changes.
bool TARegistry::OpenKey(const std::string& key, bool CanCreate, int& RetErrCode) {
  RegNodePtr node = Resolve(key, CanCreate, FAccess, RetErrCode);
  lastError_ = RetErrCode;
  if (!node) return false;
  ChangeKey(node, key, FAccess);
  return true;
}

bool TARegistry::OpenKey(const std::string& key, bool CanCreate) {
  int error = 0;
  return OpenKey(key, CanCreate, error);
}

// The view flags of FAccess are kept while the rights are replaced. On success FAccess keeps the
// reduced rights, so later calls of OpenKey on this object use them too.
bool TARegistry::OpenKeyReadOnly(const std::string& key, int& RetErrCode) {
  const uint32_t views = FAccess & (KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  for (uint32_t tried : {KEY_READ, KEY_EXECUTE, KEY_QUERY_VALUE}) {
    RegNodePtr node = Resolve(key, false, tried | views, RetErrCode);
    lastError_ = RetErrCode;
    if (node) {
      FAccess = tried | views;
      ChangeKey(node, key, FAccess);
      return true;
    }
  }
  return false;
}

bool TARegistry::OpenKeyReadOnly(const std::string& key) {
  int error = 0;
  return OpenKeyReadOnly(key, error);
}

// Creates missing parents as well and succeeds if the key is already there. The current key stays
// the same.
bool TARegistry::CreateKey(const std::string& key) {
  int error = 0;
  if (!Resolve(key, true, FAccess, error)) {
    lastError_ = error;
    throw ERegistryException("Failed to create key " + key);
  }
  return true;
}

bool TARegistry::DeleteKey(const std::string& key) {
  int error = 0;
  RegNodePtr node = Resolve(key, false, FAccess, error);
  // An empty path with a key open means the current key itself. Deleting that leaves the object
  // holding a dead node, and later reads report ERROR_KEY_DELETED.
  if (node && node->Parent == nullptr) error = ERROR_INVALID_PARAMETER;  // a root key stays
  lastError_ = error;
  if (error != ERROR_SUCCESS) return false;
  util::DeleteNode(node);
  return true;
}

// Leaves the last error as it was, unlike ValueExists, which sets it through GetDataInfo.
bool TARegistry::KeyExists(const std::string& key) {
  int error = 0;
  return Resolve(key, false, KEY_EXECUTE | (FAccess & (KEY_WOW64_64KEY | KEY_WOW64_32KEY)), error) != nullptr;
}

void TARegistry::CloseKey() {
  // The model keeps everything in memory: LazyWrite has nothing to flush.
  FCurrentKey = nullptr;
  FCurrentPath.clear();
  keyAccess_ = 0;
}

// The common gate for reading values and names. The order of the tests matters: Deleted can be
// read only once a key is known to be open. The result is non-null exactly when error is
// ERROR_SUCCESS.
RegNodePtr TARegistry::ReadableKey(int& error) const {
  error = !FCurrentKey ? ERROR_INVALID_PARAMETER
          : FCurrentKey->Deleted ? ERROR_KEY_DELETED
          : (keyAccess_ & KEY_QUERY_VALUE) == 0 ? ERROR_ACCESS_DENIED
                                                 : ERROR_SUCCESS;
  return error == ERROR_SUCCESS ? FCurrentKey : nullptr;
}

bool TARegistry::GetKeyInfo(TRegKeyInfo& info) {
  info = {};
  int error = 0;
  RegNodePtr key = ReadableKey(error);
  lastError_ = error;
  if (!key) return false;
  info.NumSubKeys = static_cast<int>(key->Keys.size());
  info.NumValues = static_cast<int>(key->Values.size());
  // Name lengths are counted in UTF-16 units, so a character outside the basic plane counts as 2,
  // while MaxDataLen is in bytes.
  for (const RegNodePtr& k : key->Keys)
    info.MaxSubKeyLen = std::max(info.MaxSubKeyLen, static_cast<int>(rtl::Utf8ToUtf16(k->Name).size()));
  for (const RegValue& v : key->Values) {
    info.MaxValueLen = std::max(info.MaxValueLen, static_cast<int>(rtl::Utf8ToUtf16(v.Name).size()));
    info.MaxDataLen = std::max(info.MaxDataLen, static_cast<int>(v.Data.size()));
  }
  info.FileTime = key->LastWrite;
  return true;
}

// The list is emptied first, so without a readable key the caller gets an empty list and not the
// old names.
void TARegistry::GetKeyNames(TStrings& list) {
  list.Clear();
  int error = 0;
  if (RegNodePtr key = ReadableKey(error))
    for (const RegNodePtr& k : key->Keys) list.Add(k->Name);
}

void TARegistry::GetValueNames(TStrings& list) {
  list.Clear();
  int error = 0;
  if (RegNodePtr key = ReadableKey(error))
    for (const RegValue& v : key->Values) list.Add(v.Name);
}

bool TARegistry::HasSubKeys() {
  TRegKeyInfo info;
  return GetKeyInfo(info) && info.NumSubKeys > 0;
}

bool TARegistry::ValueExists(const std::string& name) {
  TRegDataInfo info;
  return GetDataInfo(name, info);
}

bool TARegistry::DeleteValue(const std::string& name) {
  if (!FCurrentKey || FCurrentKey->Deleted || (keyAccess_ & KEY_SET_VALUE) == 0) return false;
  return std::erase_if(FCurrentKey->Values, [&](const RegValue& v) { return AnsiSameText(v.Name, name); }) > 0;
}

// Refuses when the new name exists, which includes a change of case only, and when the old value
// has no data.
bool TARegistry::RenameValue(const std::string& OldName, const std::string& NewName) {
  if (!ValueExists(OldName) || ValueExists(NewName) || GetDataSize(OldName) <= 0) return false;
  // A copy is needed: PutData may grow the list of values and move them, which would leave a
  // pointer to the old one dangling. The new value is written before the old one is deleted, so an
  // exception from PutData loses nothing.
  RegValue value = *FCurrentKey->Value(OldName);
  PutData(NewName, value.Type, value.Data.data(), value.Data.size());
  return DeleteValue(OldName);
}

void TARegistry::MoveKey(const std::string& key, const std::string& NewKey, bool deleteOld) {
  int error = 0;
  RegNodePtr from = Resolve(key, false, FAccess, error);
  // A root key cannot be moved, and an existing target is never merged into or overwritten.
  if (!from || from->Parent == nullptr || Resolve(NewKey, false, FAccess, error)) return;
  // The longest existing part of the target path must not lie inside the
  // source: a key cannot be moved into itself.
  const bool relative = IsRelative(NewKey) && FCurrentKey != nullptr;
  // Walks the target without creating anything. A target below the source would be created inside
  // it, and the copy would then add keys to the tree it is reading.
  RegNodePtr node = relative ? FCurrentKey : util::ARegistryStore::Instance().Root(FRootKey);
  for (const std::string& part : util::SplitPath(NewKey)) {
    if (node->IsInside(from.get())) return;
    RegNodePtr child = node->Find(part);
    if (!child) break;
    node = child;
  }
  if (node->IsInside(from.get())) return;
  RegNodePtr to = Resolve(NewKey, true, FAccess, error);
  if (!to) return;
  util::CopyTree(*from, *to);
  if (deleteOld) util::DeleteNode(from);
}

bool TARegistry::RegistryConnect(const std::string& /*UNCName*/) {
  lastError_ = ERROR_BAD_NETPATH;
  return false;
}

bool TARegistry::SaveKey(const std::string& key, const std::string& fileName) {
  int error = 0;
  RegNodePtr node = Resolve(key, false, FAccess, error);
  lastError_ = error;
  if (!node) return false;
  HKEY root = 0;
  const std::string path = util::PathOf(node.get(), root);
  // Exported by the path of the node found, not by key, which may be relative or go through the
  // 32-bit view.
  const std::string text = util::ExportRegText(root, path);
  // UTF-16LE with a byte-order mark, as the registry editor writes it.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : rtl::Utf8ToUtf16(text)) bytes += static_cast<char>(c & 0xFF), bytes += static_cast<char>(c >> 8);
  try {
    os::SaveBytesToFileSafely(fileName, bytes);
  } catch (const EInOutError& e) {
    lastError_ = e.ErrorCode() == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
    return false;
  }
  return true;
}

namespace {

// The text of a hive file, or an error number: 2 when it cannot be read,
// 1009 when it is too large.
int ReadHiveFile(const std::string& fileName, std::string& bytes) {
  const int64_t size = ::FileSize(fileName);
  if (size < 0) return ERROR_FILE_NOT_FOUND;
  // The size is tested before the file is loaded, so a huge one takes no memory.
  if (static_cast<uint64_t>(size) > util::kMaxHiveFile) return ERROR_BADDB;
  try {
    bytes = os::LoadFileBytes(fileName);
  } catch (const EInOutError&) {
    return ERROR_FILE_NOT_FOUND;
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool TARegistry::RestoreKey(const std::string& key, const std::string& fileName) {
  int error = 0;
  RegNodePtr node = Resolve(key, false, FAccess, error);
  std::string bytes;
  if (node) error = ReadHiveFile(fileName, bytes);
  lastError_ = error;
  if (error != ERROR_SUCCESS) return false;
  HKEY root = 0;
  const std::string path = util::PathOf(node.get(), root);
  // The file is read whole before anything changes, so a damaged one
  // leaves the key as it was.
  const RegNode saved = *node;
  node->Keys.clear();
  node->Values.clear();
  try {
    util::ImportRegText(bytes, root, path);
  } catch (const EConvertError&) {
    node->Keys = saved.Keys;
    node->Values = saved.Values;
    lastError_ = ERROR_BADDB;
    return false;
  }
  // The import made new nodes, even for names that existed before. Old ones that are no longer
  // children are marked, so objects that had them open find out. The restored key itself stays the
  // same node and can remain open.
  for (const RegNodePtr& k : saved.Keys)
    if (std::find(node->Keys.begin(), node->Keys.end(), k) == node->Keys.end()) k->MarkDeleted();
  return true;
}

bool TARegistry::LoadKey(const std::string& key, const std::string& fileName) {
  const std::vector<std::string> parts = util::SplitPath(key);
  int error = ERROR_SUCCESS;
  // A file can be mounted only directly below HKEY_LOCAL_MACHINE or HKEY_USERS, so the path has
  // exactly one component.
  if ((FRootKey != HKEY_LOCAL_MACHINE && FRootKey != HKEY_USERS) || parts.size() != 1 || !util::ValidPath(parts))
    error = ERROR_INVALID_PARAMETER;
  RegNodePtr root = util::ARegistryStore::Instance().Root(FRootKey);
  if (error == ERROR_SUCCESS && root->Find(parts[0])) error = ERROR_ACCESS_DENIED;  // in use
  std::string bytes;
  if (error == ERROR_SUCCESS) error = ReadHiveFile(fileName, bytes);
  lastError_ = error;
  if (error != ERROR_SUCCESS) return false;
  try {
    util::ImportRegText(bytes, FRootKey, parts[0]);
  } catch (const EConvertError&) {
    if (RegNodePtr partial = root->Find(parts[0])) util::DeleteNode(partial);
    lastError_ = ERROR_BADDB;
    return false;
  }
  // With create set this also makes the key when the file holds nothing but its header. The mark
  // is what UnLoadKey looks for, so ordinary keys cannot be unloaded.
  util::Walk(root, parts, true)->Hive = true;
  return true;
}

bool TARegistry::UnLoadKey(const std::string& key) {
  const std::vector<std::string> parts = util::SplitPath(key);
  RegNodePtr root = util::ARegistryStore::Instance().Root(FRootKey);
  RegNodePtr node = root && parts.size() == 1 ? root->Find(parts[0]) : nullptr;
  if (!node || !node->Hive) {
    lastError_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  util::DeleteNode(node);
  return true;
}

bool TARegistry::ReplaceKey(const std::string& key, const std::string& fileName, const std::string& backupFileName) {
  std::string bytes;
  // Tried first, so that an unreadable file is refused before the backup is written. RestoreKey
  // reads the file again.
  if ((lastError_ = ReadHiveFile(fileName, bytes)) != ERROR_SUCCESS) return false;
  return SaveKey(key, backupFileName) && RestoreKey(key, fileName);
}

bool TARegistry::GetDataInfo(const std::string& name, TRegDataInfo& info) {
  info = {};
  int error = 0;
  RegNodePtr key = ReadableKey(error);
  const RegValue* value = key ? key->Value(name) : nullptr;
  // A missing value is told apart from an unreadable key, whose error from ReadableKey is kept.
  if (key && !value) error = ERROR_FILE_NOT_FOUND;
  lastError_ = error;
  if (!value) return false;
  info.RegData = TypeToRegData(value->Type);
  info.DataSize = static_cast<int>(value->Data.size());
  return true;
}

// -1 means no such value or no readable key, while 0 is a value without data.
int TARegistry::GetDataSize(const std::string& name) {
  TRegDataInfo info;
  return GetDataInfo(name, info) ? info.DataSize : -1;
}

TRegDataType TARegistry::GetDataType(const std::string& name) {
  TRegDataInfo info;
  return GetDataInfo(name, info) ? info.RegData : rdNone;
}

// The typed writers all end here. It replaces the type and data of an existing value but keeps the
// spelling of its name and its position; a new value goes to the end. The limits are tested before
// data is touched.
void TARegistry::PutData(const std::string& name, uint32_t type, const void* data, size_t size) {
  if (!FCurrentKey || FCurrentKey->Deleted || (keyAccess_ & KEY_SET_VALUE) == 0 || size > util::kMaxValueSize ||
      rtl::Utf8Length(name) > util::kMaxValueName)
    throw ERegistryException("Failed to set data for '" + name + "'");
  RegValue value{name, type, std::vector<uint8_t>(static_cast<const uint8_t*>(data),
                                                  static_cast<const uint8_t*>(data) + size)};
  if (RegValue* old = FCurrentKey->Value(name)) {
    old->Type = type;
    old->Data = std::move(value.Data);
  } else {
    FCurrentKey->Values.push_back(std::move(value));
  }
  FCurrentKey->LastWrite = Now();
}

// Checks for the typed readers: the type must be one of those accepted, and the size must match
// unless exactSize is 0. It throws for a missing value too, so a reader that wants a default has
// to ask for the size first.
std::vector<uint8_t> TARegistry::GetData(const std::string& name, std::initializer_list<TRegDataType> accepted,
                                         size_t exactSize) {
  int error = 0;
  RegNodePtr key = ReadableKey(error);
  const RegValue* value = key ? key->Value(name) : nullptr;
  if (!value) throw ERegistryException("Failed to get data for '" + name + "'");
  const TRegDataType type = TypeToRegData(value->Type);
  if (std::find(accepted.begin(), accepted.end(), type) == accepted.end() ||
      (exactSize != 0 && value->Data.size() != exactSize))
    throw ERegistryException("Invalid data type for '" + name + "'");
  return value->Data;
}

void TARegistry::WriteString(const std::string& name, const std::string& value) {
  const std::vector<uint8_t> data = util::EncodeUtf16(value, true);
  PutData(name, RegDataToType(rdString), data.data(), data.size());
}

void TARegistry::WriteExpandString(const std::string& name, const std::string& value) {
  const std::vector<uint8_t> data = util::EncodeUtf16(value, true);
  PutData(name, RegDataToType(rdExpandString), data.data(), data.size());
}

std::string TARegistry::ReadString(const std::string& name) {
  // A missing value reads as an empty string, but one of another type with data makes GetData
  // throw.
  if (GetDataSize(name) <= 0) return {};
  const std::vector<uint8_t> data = GetData(name, {rdString, rdExpandString}, 0);
  return util::DecodeUtf16(data.data(), data.size(), true);
}

void TARegistry::WriteDWord(const std::string& name, uint32_t value) {
  const auto data = util::LittleEndian(value);
  PutData(name, RegDataToType(rdDWord), data.data(), data.size());
}

uint32_t TARegistry::ReadDWord(const std::string& name) {
  // The exact size of 4 rules out a shortened value, which would otherwise read as a smaller
  // number.
  return static_cast<uint32_t>(
      util::FromLittleEndian(GetData(name, {rdDWord, rdLittleEndianDWord, rdBigEndianDWord}, 4)));
}

void TARegistry::WriteQWord(const std::string& name, uint64_t value) {
  const auto data = util::LittleEndian(value);
  PutData(name, RegDataToType(rdQWord), data.data(), data.size());
}

uint64_t TARegistry::ReadQWord(const std::string& name) {
  return util::FromLittleEndian(GetData(name, {rdQWord, rdLittleEndianQWord}, 8));
}

void TARegistry::WriteBool(const std::string& name, bool value) { WriteDWord(name, value ? 1 : 0); }

bool TARegistry::ReadBool(const std::string& name) { return ReadDWord(name) != 0; }

void TARegistry::WriteFloat(const std::string& name, double value) { WriteBinaryData(name, &value, sizeof value); }

// The double is kept as its raw bytes in a binary value. The size check makes sure that all of
// them are there before they are copied.
double TARegistry::ReadFloat(const std::string& name) {
  const std::vector<uint8_t> data = GetData(name, {rdBinary}, sizeof(double));
  double value = 0;
  std::memcpy(&value, data.data(), sizeof value);
  return value;
}

void TARegistry::WriteCurrency(const std::string& name, Currency value) {
  WriteBinaryData(name, &value.Value, sizeof value.Value);
}

Currency TARegistry::ReadCurrency(const std::string& name) {
  return Currency::FromScaled(static_cast<int64_t>(util::FromLittleEndian(GetData(name, {rdBinary}, 8))));
}

// Dates and times are stored as plain doubles, so the three pairs share one format and nothing in
// the stored value tells them apart.
void TARegistry::WriteDateTime(const std::string& name, TDateTime value) { WriteFloat(name, value); }
TDateTime TARegistry::ReadDateTime(const std::string& name) { return ReadFloat(name); }
void TARegistry::WriteDate(const std::string& name, TDateTime value) { WriteFloat(name, value); }
TDateTime TARegistry::ReadDate(const std::string& name) { return ReadFloat(name); }
void TARegistry::WriteTime(const std::string& name, TDateTime value) { WriteFloat(name, value); }
TDateTime TARegistry::ReadTime(const std::string& name) { return ReadFloat(name); }

void TARegistry::WriteBinaryData(const std::string& name, const void* Buffer, int BufSize) {
  // A negative size is turned into one above the limit, so PutData refuses it with its usual
  // exception and does not read the buffer.
  PutData(name, RegDataToType(rdBinary), Buffer, BufSize < 0 ? util::kMaxValueSize + 1 : static_cast<size_t>(BufSize));
}

int TARegistry::ReadBinaryData(const std::string& name, void* Buffer, int BufSize) {
  TRegDataInfo info;
  if (!GetDataInfo(name, info)) return 0;
  // A buffer that is too small raises the exception, so nothing is ever copied in part. Values of
  // no known type are accepted as bytes.
  if ((info.RegData != rdBinary && info.RegData != rdNone) || info.DataSize > BufSize)
    throw ERegistryException("Invalid data type for '" + name + "'");
  // Safe to look up directly, because GetDataInfo has just confirmed the open key and the value.
  const RegValue* value = FCurrentKey->Value(name);
  if (!value->Data.empty()) std::memcpy(Buffer, value->Data.data(), value->Data.size());
  return info.DataSize;
}

// ----- search -----

bool TARegistry::FindFirst(const std::string& data, TSearchParams params, std::string& value, std::string& path,
                           bool MatchWholeString) {
  // Starts a new depth-first search; the stack holds one level for each key from the root down to
  // the current one. With \A\B open these are the root placed on A, \A placed on B, and \A\B at
  // its beginning. Once B is done, the search goes on with the keys after B and then those after
  // A.
  FSearchStack.clear();
  // The search text is put in upper case once here, and each name is in FindNext, so the
  // comparison ignores case.
  FSearchString = AnsiUpperCase(data);
  FSearchParams = params;
  FMatchWholeString = MatchWholeString;
  // One level per component of the current path, each placed on the next
  // component, so the search goes on after the current key; then the current
  // key itself.
  RegNodePtr node = util::ARegistryStore::Instance().Root(FRootKey);
  std::string nodePath;
  for (const std::string& part : util::SplitPath(FCurrentKey ? FCurrentPath : std::string())) {
    if (!node) break;
    auto level = std::make_unique<TSearchNode>();
    level->FPath = nodePath;
    level->FRegRoot = FRootKey;
    for (size_t i = 0; i < node->Keys.size(); ++i)
      if (AnsiSameText(node->Keys[i]->Name, part)) level->FKeyIDX = static_cast<int>(i);
    level->FValueIDX = static_cast<int>(node->Values.size());  // its values come before the position
    FSearchStack.push_back(std::move(level));
    node = node->Find(part);
    nodePath += "\\" + (node ? node->Name : part);
  }
  auto current = std::make_unique<TSearchNode>();
  current->FPath = nodePath;
  current->FRegRoot = FRootKey;
  FSearchStack.push_back(std::move(current));
  return FindNext(path, value);
}

bool TARegistry::FindNext(std::string& path, std::string& value) {
  // Cancelling leaves the stack as it is, so another call goes on from the same place. A key match
  // returns with value empty.
  FCancelSearch = false;
  path.clear();
  value.clear();
  auto matches = [&](const std::string& name) {
    const std::string upper = AnsiUpperCase(name);
    return FMatchWholeString ? upper == FSearchString : upper.find(FSearchString) != std::string::npos;
  };
  while (!FCancelSearch && !FSearchStack.empty()) {
    rtl::GetUserHook().ProcessPendingEvents();
    // Handling events can run code that cancels the search or starts a new one, so both conditions
    // are tested again before the top level is used.
    if (FCancelSearch || FSearchStack.empty()) break;
    TSearchNode& top = *FSearchStack.back();
    RegNodePtr root = util::ARegistryStore::Instance().Root(top.FRegRoot);
    // The node is looked up again on each round, as keys may have changed between calls. The
    // indexes refer to the name lists taken earlier, so they stay valid.
    RegNodePtr node = root ? util::Walk(root, util::SplitPath(top.FPath), false) : nullptr;
    if (!node) {  // deleted meanwhile
      FSearchStack.pop_back();
      continue;
    }
    // Names are read once per level (original case kept for the answers).
    if (!top.FKeyNames) {
      top.FKeyNames = std::make_unique<TStringList>();
      top.FValueNames = std::make_unique<TStringList>();
      for (const RegNodePtr& k : node->Keys) top.FKeyNames->Add(k->Name);
      for (const RegValue& v : node->Values) top.FValueNames->Add(v.Name);
    }
    // The values of a key are gone through before its subkeys. Each index stands on the last name
    // taken, hence the increment before reading.
    if ((FSearchParams & rsValues) != 0 && top.FValueIDX + 1 < top.FValueNames->Count()) {
      const std::string name = top.FValueNames->Strings(++top.FValueIDX);
      if (matches(name)) {
        path = top.FPath;
        value = name;
        return true;
      }
      continue;
    }
    if (top.FKeyIDX + 1 >= top.FKeyNames->Count()) {
      FSearchStack.pop_back();
      continue;
    }
    const std::string name = top.FKeyNames->Strings(++top.FKeyIDX);
    const std::string childPath = top.FPath + "\\" + name;
    // The new level goes on the stack before the match is reported, so the next call starts with
    // the contents of this key.
    auto child = std::make_unique<TSearchNode>();
    child->FPath = childPath;
    child->FRegRoot = top.FRegRoot;
    // A matching key is searched too, when the search goes on.
    FSearchStack.push_back(std::move(child));
    if ((FSearchParams & rsKeys) != 0 && matches(name)) {
      path = childPath;
      return true;
    }
  }
  return false;
}

// ----- unit functions -----

namespace {

// Opens `key` read-only in this program's view, then in the 64-bit view.
std::unique_ptr<TARegistry> OpenForQuery(HKEY rootKey, const std::string& key, const std::string& name) {
  int error = 0;
  for (uint32_t view : {RegistryViewAccessFlag(), KEY_WOW64_64KEY}) {
    auto reg = std::make_unique<TARegistry>(view | KEY_QUERY_VALUE);
    reg->SetRootKey(rootKey);
    if (reg->OpenKeyReadOnly(key, error)) return reg;
  }
  throw Exception("Requested Value> " + key + name + "\nreturned the following error:\n" + util::WinErrorText(error));
}

}  // namespace

bool CheckRegistryEntry(HKEY rootKey, const std::string& key, const std::string& name) {
  std::unique_ptr<TARegistry> reg = OpenForQuery(rootKey, key, name);
  TRegDataInfo info;
  if (!reg->GetDataInfo(name, info)) return false;
  if (info.RegData != rdNone && info.RegData != rdBinary) return true;
  if (info.RegData == rdNone) return false;
  // The extra byte keeps the buffer non-empty when the value has no data.
  std::vector<uint8_t> Buffer(static_cast<size_t>(info.DataSize) + 1);
  return reg->ReadBinaryData(name, Buffer.data(), info.DataSize) == info.DataSize;
}

Variant GetRegistryEntry(HKEY rootKey, const std::string& key, const std::string& name) {
  // An empty key or name gives an empty Variant, while a key that cannot be opened or a missing
  // value throws.
  if (key.empty() || name.empty()) return Variant();
  std::unique_ptr<TARegistry> reg = OpenForQuery(rootKey, key, name);
  TRegDataInfo info;
  if (!reg->GetDataInfo(name, info)) throw Exception(util::WinErrorText(ERROR_CANTREAD));
  try {
    switch (info.RegData) {
      case rdString: case rdExpandString: case rdMultiString: case rdResourceList: case rdFullResourceDescriptor:
      case rdResourceRequirementsList: case rdLink: {
        // Every text type is read as text up to its first zero character.
        const std::vector<uint8_t> data = reg->GetData(name, {info.RegData}, 0);
        return Variant(util::DecodeUtf16(data.data(), data.size(), true));
      }
      case rdDWord: case rdLittleEndianDWord: case rdBigEndianDWord: {
        uint32_t value = static_cast<uint32_t>(util::FromLittleEndian(reg->GetData(name, {info.RegData}, 4)));
        // The stored bytes 00 00 00 01 are first read as 01000000 and become 1 after the flip.
        if (info.RegData == rdBigEndianDWord) EndianFlip(value);
        // The result is signed, so a DWORD of FFFFFFFF comes back as -1.
        return Variant(static_cast<int32_t>(value));
      }
      case rdQWord: case rdLittleEndianQWord:
        return Variant(static_cast<int64_t>(util::FromLittleEndian(reg->GetData(name, {info.RegData}, 8))));
      case rdBinary:
        return VarFromBytes(reg->GetData(name, {rdBinary}, 0));
      default:
        break;
    }
  } catch (const ERegistryException&) {
  }
  // Reached for types without a case and when GetData refuses the data, such as a DWORD that is
  // not 4 bytes long; the caller sees one error for both.
  throw Exception(util::WinErrorText(ERROR_CANTREAD));
}
