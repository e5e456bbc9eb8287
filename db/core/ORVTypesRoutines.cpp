#include "db/core/ORVTypesRoutines.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <cstring>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Strings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Texts as cursors over code points: UTF-8 with a known length, UTF-8 up to
// its terminating zero, and UTF-16 with a known length.
struct Utf8Text {
  std::string_view s;
  bool AtEnd(size_t pos) const { return pos >= s.size(); }
  char32_t At(size_t& pos) const {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      ++pos;
      return c;
    }
    return rtl::NextCodePoint(s, pos);
  }
  const char* Bytes() const { return s.data(); }
  size_t Length() const { return s.size(); }
};

struct Utf8ZText {
  const char* s;
  bool AtEnd(size_t pos) const { return s[pos] == 0; }
  char32_t At(size_t& pos) const {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      ++pos;
      return c;
    }
    // A sequence is at most 4 bytes; the terminator ends a cut one.
    std::string_view rest(s + pos, strnlen(s + pos, 4));
    size_t in = 0;
    char32_t cp = rtl::NextCodePoint(rest, in);
    pos += in;
    return cp;
  }
  const char* Bytes() const { return s; }
  size_t Length() const { return std::strlen(s); }
};

struct Utf16Text {
  std::u16string_view s;
  bool AtEnd(size_t pos) const { return pos >= s.size(); }
  char32_t At(size_t& pos) const {
    char32_t c = s[pos++];
    if (c >= 0xD800 && c <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 && s[pos] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[pos++] - 0xDC00);
    return c;
  }
};

struct Token {
  enum Kind : std::uint8_t { kAny, kOne, kLiteral, kNever } kind;
  char32_t c;  // the literal, case-folded when matching ignores case
};

inline char32_t Fold(char32_t c, bool caseInsensitive) {
  if (!caseInsensitive) return c;
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return rtl::FoldCase(c);
}

// The pattern as tokens; runs of "%" become one.
template <typename Text>
void Compile(Text pattern, bool hasEscape, char32_t escape, bool caseInsensitive, std::vector<Token>& out) {
  for (size_t at = 0; !pattern.AtEnd(at);) {
    char32_t c = pattern.At(at);
    if (hasEscape && c == escape) {
      if (pattern.AtEnd(at)) out.push_back({Token::kNever, 0});
      else out.push_back({Token::kLiteral, Fold(pattern.At(at), caseInsensitive)});
    } else if (c == U'%') {
      if (out.empty() || out.back().kind != Token::kAny) out.push_back({Token::kAny, 0});
    } else if (c == U'_') {
      out.push_back({Token::kOne, 0});
    } else {
      out.push_back({Token::kLiteral, Fold(c, caseInsensitive)});
    }
  }
}

// Whether a character outside ASCII folds to the ASCII letter `literal`:
// the Kelvin sign to "k" and the long s to "s" are the only two.
inline bool FoldedFromOutsideAscii(char32_t literal) { return literal == U'k' || literal == U's'; }

#if defined(__SSE2__)
// The offset from `s` of the first place where the `k` (1 to 4) bytes of
// `run` follow one another, or of the terminator when there is none, 16
// bytes at a time. A byte is compared with bit 0x20 set where `caseBits`
// has it: with the run's lower-case letter, that matches the letter in
// either case and nothing else. The loads are aligned, so none crosses into
// a page past the terminator's; a block is read only when the one before
// holds no terminator, and the bytes read past it are ignored.
// The run's length is a template argument, so the per-literal masks stay
// in registers.
template <int k>
[[gnu::no_sanitize_address]] size_t SpanToRun(const char* s, const char* run, const char* caseBits) {
  const auto misalign = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(s) & 15);
  const auto* block = reinterpret_cast<const __m128i*>(s - misalign);
  const __m128i zero = _mm_setzero_si128();
  __m128i want[4], bit[4];
  for (int i = 0; i < k; ++i) {
    want[i] = _mm_set1_epi8(static_cast<char>(run[i] | caseBits[i]));
    bit[i] = _mm_set1_epi8(caseBits[i]);
  }
  // Bit j of hits[i]: byte j of the block is the run's byte i. Answers the
  // block's terminator bits.
  auto scan = [&](__m128i x, std::uint32_t* hits) {
    for (int i = 0; i < k; ++i)
      hits[i] = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(x, bit[i]), want[i])));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)));
  };
  std::uint32_t cur[4], next[4];
  std::uint32_t from = (0xFFFFu << misalign) & 0xFFFFu;  // the places at or after `s`
  std::uint32_t ends = scan(_mm_load_si128(block), cur) & from;
  size_t offset = 0;  // of the block, from s - misalign
  for (;;) {
    std::uint32_t nextEnds = 0;
    if (ends == 0) {
      nextEnds = scan(_mm_load_si128(block + 1), next);
    } else {
      for (int i = 0; i < k; ++i) next[i] = 0;
    }
    // A run that starts in this block may end in the next.
    std::uint32_t places = from;
    for (int i = 0; i < k; ++i) places &= (cur[i] | next[i] << 16) >> i;
    if (ends) places &= (1u << __builtin_ctz(ends)) - 1;
    if (places) return offset + static_cast<size_t>(__builtin_ctz(places)) - misalign;
    if (ends) return offset + static_cast<size_t>(__builtin_ctz(ends)) - misalign;
    ++block;
    offset += 16;
    from = 0xFFFFu;
    ends = nextEnds;
    for (int i = 0; i < k; ++i) cur[i] = next[i];
  }
}

size_t SpanToRun(const char* s, const char* run, const char* caseBits, int k) {
  switch (k) {
    case 1: return SpanToRun<1>(s, run, caseBits);
    case 2: return SpanToRun<2>(s, run, caseBits);
    case 3: return SpanToRun<3>(s, run, caseBits);
    default: return SpanToRun<4>(s, run, caseBits);
  }
}
#endif

// Whether an ASCII literal is found by comparing bytes: it matches only an
// ASCII byte, unless case is ignored and a character outside ASCII folds to
// it.
inline bool ByteLiteral(const Token& k, bool caseInsensitive) {
  return k.kind == Token::kLiteral && k.c < 0x80 && k.c != 0 && !(caseInsensitive && FoldedFromOutsideAscii(k.c));
}

// Moves `t` to the next character equal to the literal `run[0]`; false when
// none. In zero-terminated text the literals that follow it (up to four
// that compare as bytes) are searched for together, so places where only
// the first matches are passed over.
template <typename Text>
bool SkipTo(const Text& text, size_t& t, const Token* run, size_t left, bool caseInsensitive) {
  const char32_t literal = run[0].c;
  if constexpr (!std::is_same_v<Text, Utf16Text>) {
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Text, Utf8ZText>) {
      if (ByteLiteral(run[0], caseInsensitive)) {
        char bytes[4], caseBits[4];
        int k = 0;
        for (; k < 4 && static_cast<size_t>(k) < left && ByteLiteral(run[k], caseInsensitive); ++k) {
          const char32_t c = run[k].c;
          bytes[k] = static_cast<char>(c);
          caseBits[k] = static_cast<char>(caseInsensitive && c >= 'a' && c <= 'z' ? 0x20 : 0);
        }
        t += SpanToRun(text.Bytes() + t, bytes, caseBits, k);
        return text.Bytes()[t] != 0;
      }
    }
#endif
    // An ASCII literal matches only an ASCII byte (unless case is ignored
    // and a character outside ASCII folds to it), and those always start a
    // character: scan bytes.
    if (literal < 0x80 && !(caseInsensitive && FoldedFromOutsideAscii(literal))) {
      const char* bytes = text.Bytes();
      const bool letter = caseInsensitive && literal >= 'a' && literal <= 'z';
      const char lower = static_cast<char>(literal), upper = static_cast<char>(letter ? literal - 32 : literal);
      for (; !text.AtEnd(t); ++t)
        if (bytes[t] == lower || bytes[t] == upper) return true;
      return false;
    }
  }
  for (; !text.AtEnd(t);) {
    size_t next = t;
    if (Fold(text.At(next), caseInsensitive) == literal) return true;
    t = next;
  }
  return false;
}

// The literals that end a pattern after its last "%": how many (0 when the
// pattern has no "%", or a "_" or a non-ASCII literal follows the last
// one), and whether the pattern is just "%" and them.
struct Tail {
  size_t literals = 0;
  bool whole = false;
};

Tail TailOf(const Token* tokens, size_t m) {
  size_t k = 0;
  while (k < m && tokens[m - 1 - k].kind == Token::kLiteral && tokens[m - 1 - k].c < 0x80) ++k;
  if (k == 0 || k == m || tokens[m - 1 - k].kind != Token::kAny) return {};
  return {k, m - k == 1};
}

// Whether the text's end decides the match: a text that matches ends in the
// pattern's tail literals. When the text's last bytes are ASCII they are its
// last characters (a byte below 0x80 is always a character of its own), so
// they are compared as bytes. Answers 1 (matches), 0 (does not) or -1 (the
// full match decides: the tail fits but more of the pattern is left, or a
// last byte is not ASCII, whose character may fold to an ASCII letter).
template <typename Text>
int TailDecides(const Text& text, const Token* tokens, size_t m, Tail tail, bool caseInsensitive) {
  const size_t n = text.Length(), k = tail.literals;
  if (n < k) return -1;
  const auto* end = reinterpret_cast<const unsigned char*>(text.Bytes()) + (n - k);
  unsigned any = 0;
  for (size_t i = 0; i < k; ++i) any |= end[i];
  if (any >= 0x80) return -1;
  for (size_t i = 0; i < k; ++i) {
    char32_t c = end[i];
    if (caseInsensitive && c >= 'A' && c <= 'Z') c += 32;
    if (c != tokens[m - k + i].c) return 0;
  }
  return tail.whole ? 1 : -1;
}

// Greedy matching with one restart point: the text position after the
// last "%" seen. A later "%" makes earlier choices irrelevant, so the text is
// scanned at most once per pattern token. After a "%" the text is skipped to
// the next place where the following literal occurs.
template <typename Text>
bool Match(const Text& text, const Token* tokens, size_t m, bool caseInsensitive, Tail tail = {}) {
  if constexpr (!std::is_same_v<Text, Utf16Text>) {
    if (tail.literals > 0) {
      const int decided = TailDecides(text, tokens, m, tail, caseInsensitive);
      if (decided >= 0) return decided == 1;
    }
  }
  size_t t = 0, p = 0;
  size_t star = SIZE_MAX, starT = 0;
  while (!text.AtEnd(t)) {
    if (p < m) {
      const Token& k = tokens[p];
      if (k.kind == Token::kAny) {
        star = ++p;
        if (p < m && tokens[p].kind == Token::kLiteral && !SkipTo(text, t, tokens + p, m - p, caseInsensitive))
          return false;
        starT = t;
        continue;
      }
      size_t next = t;
      char32_t c = text.At(next);
      if (k.kind == Token::kOne || (k.kind == Token::kLiteral && Fold(c, caseInsensitive) == k.c)) {
        ++p;
        t = next;
        continue;
      }
    }
    if (star == SIZE_MAX) return false;
    // Let the last "%" take one more character and try again after it.
    text.At(starT);
    t = starT;
    p = star - 1;  // back on the "%", which skips ahead again
  }
  while (p < m && tokens[p].kind == Token::kAny) ++p;
  return p == m;
}

// The last short pattern compiled on this thread, kept because a filter
// matches every row against the same pattern. Plain data, so reaching it
// costs no thread-local guard.
template <typename Unit>
struct CompiledPattern {
  static constexpr size_t kUnits = 128;
  Unit pattern[kUnits];
  size_t length;
  bool valid, hasEscape, caseInsensitive;
  char32_t escape;
  size_t count;
  Tail tail;
  Token tokens[kUnits];  // never more tokens than units
};

// Whether the cache holds `p` compiled with these flags. An inline loop:
// patterns are short, and a library call would cost more than the compare.
template <typename Unit>
bool IsCached(const CompiledPattern<Unit>& last, std::basic_string_view<Unit> p, bool hasEscape, char32_t escape,
              bool caseInsensitive) {
  if (!last.valid || last.length != p.size() || last.hasEscape != hasEscape || last.escape != escape ||
      last.caseInsensitive != caseInsensitive)
    return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (last.pattern[i] != p[i]) return false;
  return true;
}

template <typename Text, typename PatternText, typename Unit>
bool Like(const Text& text, std::basic_string_view<Unit> p, bool hasEscape, char32_t escape, bool caseInsensitive) {
  using Cache = CompiledPattern<Unit>;
  thread_local Cache last;
  if constexpr (std::is_same_v<Text, Utf8ZText>) {
    // A zero-terminated pattern equal to the cached one is found without
    // measuring it first (p.data() is then the pattern itself).
    if (last.valid && last.hasEscape == hasEscape && last.escape == escape && last.caseInsensitive == caseInsensitive) {
      const Unit* z = p.data();
      size_t i = 0;
      while (i < last.length && z[i] == last.pattern[i]) ++i;
      if (i == last.length && z[i] == 0) return Match(text, last.tokens, last.count, caseInsensitive, last.tail);
    }
    p = std::basic_string_view<Unit>(p.data());
  }
  if (p.size() > Cache::kUnits) {
    std::vector<Token> tokens;
    Compile(PatternText{p}, hasEscape, escape, caseInsensitive, tokens);
    return Match(text, tokens.data(), tokens.size(), caseInsensitive, TailOf(tokens.data(), tokens.size()));
  }
  if (!IsCached(last, p, hasEscape, escape, caseInsensitive)) {
    std::vector<Token> tokens;
    Compile(PatternText{p}, hasEscape, escape, caseInsensitive, tokens);
    std::copy(p.begin(), p.end(), last.pattern);
    std::copy(tokens.begin(), tokens.end(), last.tokens);
    last.length = p.size();
    last.count = tokens.size();
    last.tail = TailOf(tokens.data(), tokens.size());
    last.hasEscape = hasEscape;
    last.escape = escape;
    last.caseInsensitive = caseInsensitive;
    last.valid = true;
  }
  return Match(text, last.tokens, last.count, caseInsensitive, last.tail);
}

// Whether a pattern that starts with the ASCII literal `p` fails on a text
// that starts with the byte `t`, decided before the pattern is looked up:
// a filter's pattern mostly fails at its first character. Only an ASCII
// text character is judged here; another may fold to an ASCII letter (the
// Kelvin sign to "k"), and the full match decides it.
inline bool FirstCharFails(char t, char p, bool hasEscape, char32_t escape, bool caseInsensitive) {
  auto tc = static_cast<unsigned char>(t), pc = static_cast<unsigned char>(p);
  if (pc >= 0x80 || tc >= 0x80 || pc == 0 || pc == '%' || pc == '_' || (hasEscape && escape == pc)) return false;
  if (caseInsensitive) {
    if (tc >= 'A' && tc <= 'Z') tc += 32;
    if (pc >= 'A' && pc <= 'Z') pc += 32;
  }
  return tc != pc;
}

}  // namespace

bool IsStrMatchPattern(std::string_view text, std::string_view pattern, bool hasEscape, char32_t escapeChar,
                       bool caseInsensitive) {
  if (!text.empty() && !pattern.empty() && FirstCharFails(text[0], pattern[0], hasEscape, escapeChar, caseInsensitive))
    return false;
  return Like<Utf8Text, Utf8Text>(Utf8Text{text}, pattern, hasEscape, escapeChar, caseInsensitive);
}

bool IsStrMatchPattern(const char* text, const char* pattern, bool hasEscape, char32_t escapeChar,
                       bool caseInsensitive) {
  if (FirstCharFails(text[0], pattern[0], hasEscape, escapeChar, caseInsensitive)) return false;
  // The view's length is measured inside, only when the pattern is new.
  return Like<Utf8ZText, Utf8Text>(Utf8ZText{text}, std::string_view(pattern, 0), hasEscape, escapeChar,
                                   caseInsensitive);
}

bool IsWideStrMatchPattern(std::u16string_view text, std::u16string_view pattern, bool hasEscape,
                           char32_t escapeChar, bool caseInsensitive) {
  return Like<Utf16Text, Utf16Text>(Utf16Text{text}, pattern, hasEscape, escapeChar, caseInsensitive);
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
