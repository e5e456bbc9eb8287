#include "db/core/ORVTypesRoutines.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Strings.h"

namespace {

struct Utf8Text {
  std::string_view s;
  char32_t At(size_t& pos) const {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      ++pos;
      return c;
    }
    return rtl::NextCodePoint(s, pos);
  }
  size_t Size() const { return s.size(); }
};

struct Utf16Text {
  std::u16string_view s;
  char32_t At(size_t& pos) const {
    char32_t c = s[pos++];
    if (c >= 0xD800 && c <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 && s[pos] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[pos++] - 0xDC00);
    return c;
  }
  size_t Size() const { return s.size(); }
};

inline bool SameChar(char32_t a, char32_t b, bool caseInsensitive) {
  return a == b || (caseInsensitive && rtl::FoldCase(a) == rtl::FoldCase(b));
}

// Greedy matching with one restart point: the character after the last "%"
// seen. A later "%" makes earlier choices irrelevant, so the text is scanned
// at most once per pattern position.
template <typename Text>
bool Match(Text text, Text pattern, bool hasEscape, char32_t escape, bool caseInsensitive) {
  enum Kind { kAny, kOne, kLiteral, kNever };
  size_t t = 0, p = 0;
  size_t restartP = SIZE_MAX, restartT = 0;
  // Reads the pattern token at p (advancing past it).
  auto token = [&](size_t& at, char32_t& c) {
    c = pattern.At(at);
    if (hasEscape && c == escape) {
      if (at >= pattern.Size()) return kNever;
      c = pattern.At(at);
      return kLiteral;
    }
    if (c == U'%') return kAny;
    if (c == U'_') return kOne;
    return kLiteral;
  };
  while (t < text.Size()) {
    if (p < pattern.Size()) {
      size_t next = p;
      char32_t pc;
      Kind kind = token(next, pc);
      if (kind == kAny) {
        restartP = p = next;
        restartT = t;
        continue;
      }
      size_t tNext = t;
      char32_t tc = text.At(tNext);
      if (kind == kOne || (kind == kLiteral && SameChar(tc, pc, caseInsensitive))) {
        p = next;
        t = tNext;
        continue;
      }
    }
    if (restartP == SIZE_MAX) return false;
    // Let the last "%" take one more character and try again after it.
    text.At(restartT);
    t = restartT;
    p = restartP;
  }
  while (p < pattern.Size()) {
    char32_t pc;
    if (token(p, pc) != kAny) return false;
  }
  return true;
}

}  // namespace

bool IsStrMatchPattern(std::string_view text, std::string_view pattern, bool hasEscape, char32_t escapeChar,
                       bool caseInsensitive) {
  return Match(Utf8Text{text}, Utf8Text{pattern}, hasEscape, escapeChar, caseInsensitive);
}

bool IsWideStrMatchPattern(std::u16string_view text, std::u16string_view pattern, bool hasEscape,
                           char32_t escapeChar, bool caseInsensitive) {
  return Match(Utf16Text{text}, Utf16Text{pattern}, hasEscape, escapeChar, caseInsensitive);
}

void AllocMemAndSetData(TORVBaseFieldType type, const void* data, void*& buffer, std::int32_t& size) {
  const void* from = data;
  std::int32_t n;
  if (type == bftChar || type == bftVarchar) {
    const auto& s = *static_cast<const std::string*>(data);
    from = s.c_str();
    n = static_cast<std::int32_t>(s.size() + 1);
  } else if (type == bftWideChar || type == bftWideVarchar) {
    const auto& s = *static_cast<const std::u16string*>(data);
    from = s.c_str();
    n = static_cast<std::int32_t>((s.size() + 1) * 2);
  } else {
    n = GetDataSizeInMemory(type, 0);
  }
  buffer = MemoryManager->GetMem(n);
  size = n;
  std::memcpy(buffer, from, static_cast<size_t>(n));
}

std::int64_t StreamCopyFrom(TStream& source, TStream& dest, std::int64_t count) {
  if (count <= 0) return 0;
  constexpr std::int64_t kChunk = 1048576;
  std::vector<std::uint8_t> buffer(static_cast<size_t>(std::min(count, kChunk)));
  for (std::int64_t left = count; left > 0;) {
    std::int64_t n = std::min(left, kChunk);
    source.ReadBuffer(buffer.data(), n);
    dest.WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}
