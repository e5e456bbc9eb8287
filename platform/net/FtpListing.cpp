/*
 * Turns the text of an FTP folder listing into entries with a name and a folder flag, for the MLSD
 * form and for the Unix and DOS forms of LIST. The text is cut into lines and each line is judged
 * by itself, so a line that fits no known form is dropped without spoiling the rest. Parsing works
 * on views into the caller's text, and only accepted names are copied. Two separate helpers judge
 * whether a name is a plain file name and make names fit for messages.
 */
#include "platform/net/FtpListing.h"

#include <cstdio>

namespace net {
namespace {

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Handles ASCII only, so the result does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Calls `onLine` for each line without its "\n" or "\r\n".
template <typename F>
void ForEachLine(std::string_view text, F onLine) {
  // A last line without a line break is still passed on: "a\r\nb" gives "a" and "b". Empty text
  // gives no line.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    onLine(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Text points into the line, which must outlive it. End lets a parser take the rest of the line as
// a name with its blanks intact.
struct Token {
  std::string_view Text;
  size_t End;  // offset just past the token in the line
};

// The first `max` blank-separated tokens of a line.
std::vector<Token> Tokens(std::string_view line, size_t max) {
  std::vector<Token> out;
  size_t i = 0;
  while (out.size() < max) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.push_back({line.substr(start, i - start), i});
  }
  return out;
}

bool IsMonth(std::string_view s) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  for (const char* m : kMonths)
    if (EqualsNoCase(s, m)) return true;
  return false;
}

// "18:59" or "2026".
bool IsTimeOrYear(std::string_view s) {
  if (s.size() == 4 && IsDigits(s)) return true;
  size_t colon = s.find(':');
  return colon != std::string_view::npos && colon > 0 && IsDigits(s.substr(0, colon)) &&
         IsDigits(s.substr(colon + 1));
}

bool IsUnixMode(std::string_view s) {
  // The eleventh character, such as the "+" some servers add for access lists, is allowed but not
  // examined.
  if (s.size() != 10 && s.size() != 11) return false;
  if (std::string_view("-dlbcpsD").find(s[0]) == std::string_view::npos) return false;
  for (size_t i = 1; i < 10; ++i)
    if (std::string_view("rwxsStTl-").find(s[i]) == std::string_view::npos) return false;
  return true;
}

// Finds the name by way of the date, because the columns before it vary. In "drwxr-xr-x 2 ftp ftp
// 4096 Jan 5 2026 my dir" the month is token 5, after the all-digit size, and the name is what
// follows the year.
bool ParseUnixLine(std::string_view line, FtpEntry& entry) {
  std::vector<Token> t = Tokens(line, 10);
  if (t.size() < 6 || !IsUnixMode(t[0].Text)) return false;
  // The date: month, day, time or year, after the size.
  for (size_t m = 3; m + 2 < t.size() && m <= 6; ++m) {
    // Requiring digits before the month keeps a group named "may" from being taken for the date.
    if (!IsMonth(t[m].Text) || !IsDigits(t[m - 1].Text)) continue;
    if (t[m + 1].Text.size() > 2 || !IsDigits(t[m + 1].Text) || !IsTimeOrYear(t[m + 2].Text)) continue;
    // Skips exactly one blank, so further blanks stay part of the name.
    size_t start = t[m + 2].End + 1;
    if (start >= line.size()) return false;
    std::string_view name = line.substr(start);
    if (t[0].Text[0] == 'l') {
      // A link is listed as "name -> target"; only the name is kept.
      size_t arrow = name.find(" -> ");
      if (arrow != std::string_view::npos) name = name.substr(0, arrow);
    }
    if (name.empty()) return false;
    entry.Name = std::string(name);
    entry.IsDirectory = t[0].Text[0] == 'd';
    return true;
  }
  return false;
}

// "12-12-26" or "12-12-2026".
bool IsDosDate(std::string_view s) {
  if (s.size() != 8 && s.size() != 10) return false;
  return IsDigits(s.substr(0, 2)) && s[2] == '-' && IsDigits(s.substr(3, 2)) && s[5] == '-' &&
         IsDigits(s.substr(6));
}

// "06:59PM", "06:59AM" or "18:59".
bool IsDosTime(std::string_view s) {
  // Without its suffix "06:59PM" has the same form as "18:59", so one check serves both.
  if (s.size() == 7 && (EqualsNoCase(s.substr(5), "AM") || EqualsNoCase(s.substr(5), "PM"))) s.remove_suffix(2);
  return s.size() == 5 && IsDigits(s.substr(0, 2)) && s[2] == ':' && IsDigits(s.substr(3));
}

// The third column is either "<DIR>" or a size in digits: "12-12-26 06:59PM <DIR> new files" is
// the folder "new files". Blanks before the name are padding here and are all skipped.
bool ParseDosLine(std::string_view line, FtpEntry& entry) {
  std::vector<Token> t = Tokens(line, 3);
  if (t.size() < 3 || !IsDosDate(t[0].Text) || !IsDosTime(t[1].Text)) return false;
  const bool folder = t[2].Text == "<DIR>";
  if (!folder && !IsDigits(t[2].Text)) return false;
  size_t start = t[2].End;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  if (start >= line.size()) return false;
  entry.Name = std::string(line.substr(start));
  entry.IsDirectory = folder;
  return true;
}

bool IsDotName(std::string_view name) { return name == "." || name == ".."; }

}  // namespace

std::vector<FtpEntry> ParseMlsdListing(std::string_view text) {
  std::vector<FtpEntry> entries;
  ForEachLine(text, [&](std::string_view line) {
    size_t space = line.find(' ');
    // The facts end in ";" right before the first space, and the rest is the name, blanks
    // included: "type=file;size=5; a b.txt" gives "a b.txt".
    if (space == std::string_view::npos || space == 0 || line[space - 1] != ';') return;
    std::string_view facts = line.substr(0, space);
    if (facts.find('=') == std::string_view::npos) return;
    std::string_view name = line.substr(space + 1);
    if (name.empty() || IsDotName(name)) return;
    bool folder = false;
    while (!facts.empty()) {
      size_t end = facts.find(';');
      std::string_view fact = facts.substr(0, end);
      if (StartsNoCase(fact, "type=")) {
        std::string_view type = fact.substr(5);
        // These types stand for the listed folder itself and its parent, which are left out
        // whatever name they carry.
        if (EqualsNoCase(type, "cdir") || EqualsNoCase(type, "pdir")) return;
        folder = EqualsNoCase(type, "dir");
      }
      if (end == std::string_view::npos) break;
      facts.remove_prefix(end + 1);
    }
    entries.push_back({std::string(name), folder});
  });
  return entries;
}

std::vector<FtpEntry> ParseListListing(std::string_view text) {
  std::vector<FtpEntry> entries;
  ForEachLine(text, [&](std::string_view line) {
    FtpEntry entry;
    // Lines such as "total 12" fit neither form and are dropped.
    if ((ParseUnixLine(line, entry) || ParseDosLine(line, entry)) && !IsDotName(entry.Name))
      entries.push_back(std::move(entry));
  });
  return entries;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  // Refuses ".." anywhere, so "a..b" fails as well.
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return name != ".";
}

std::string PrintableName(std::string_view name, size_t maxBytes) {
  std::string out;
  const bool cut = name.size() > maxBytes;
  // The cut is made before escaping, so the result can exceed maxBytes: each control byte becomes
  // four characters, a line feed "\x0A".
  if (cut) name = name.substr(0, maxBytes);
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace net
