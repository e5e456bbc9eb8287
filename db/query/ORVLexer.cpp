#include "db/query/ORVLexer.h"

#include <algorithm>
#include <array>
#include <string>

#include "db/core/ORVExcept.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Strings.h"

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNumber(TTokenType t) { return t == tktInt || t == tktFloat; }
// Characters that always start a token of their own.
bool IsOperatorStart(char c) {
  switch (c) {
    case '>': case '<': case '=': case '(': case ')': case ',': case '/': case '*': case ':': case '?': case '|':
      return true;
    default:
      return false;
  }
}

// The token store of the last lexer this thread finished, emptied, for
// the next one to fill. Stores larger than kSpareTokensMax are freed.
constexpr size_t kSpareTokensMax = 4096;
thread_local std::vector<TToken> spareTokens;

void TakeSpareTokens(std::vector<TToken>& tokens) {
  if (tokens.capacity() < spareTokens.capacity()) tokens.swap(spareTokens);
}

// The reserved words by their upper-case text in an open-addressed table:
// every word of every statement is looked up here, so a probe hashes only
// the length and three letters (folded), and a slot keeps its word's hash:
// a name that is no keyword is mostly turned away without comparing text,
// and a keyword is compared once, folding as it goes. Where a text appears
// twice in the word list, the first index answers.
class ReservedWordTable {
 public:
  ReservedWordTable() {
    for (int i = 0; i < ORVMaxSQLReservedWords; ++i) {
      const std::string_view w = ORVSQLReservedWords[static_cast<size_t>(i)];
      if (w.empty()) continue;
      maxLength_ = std::max(maxLength_, w.size());
      const std::uint32_t h = Hash(w);
      size_t slot = h & kMask;
      while (slots_[slot].index >= 0 && ORVSQLReservedWords[static_cast<size_t>(slots_[slot].index)] != w)
        slot = (slot + 1) & kMask;
      if (slots_[slot].index < 0) slots_[slot] = {h, static_cast<std::int16_t>(i)};
      starts_[static_cast<unsigned char>(w[0])] = true;
    }
  }
  // The index of `text` (in any case), or -1.
  int Find(std::string_view text) const {
    if (text.empty() || text.size() > maxLength_ || !starts_[static_cast<unsigned char>(AsciiUpper(text[0]))])
      return -1;
    const std::uint32_t h = Hash(text);
    for (size_t slot = h & kMask;; slot = (slot + 1) & kMask) {
      const Slot& e = slots_[slot];
      if (e.index < 0) return -1;
      if (e.hash == h && SameFolded(text, ORVSQLReservedWords[static_cast<size_t>(e.index)])) return e.index;
    }
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::int16_t index = -1;
  };
  static constexpr size_t kSize = 1024;  // a power of two, over three times the words
  static constexpr size_t kMask = kSize - 1;
  static_assert(kSize >= 3 * ORVMaxSQLReservedWords);
  static char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
  static std::uint32_t Letter(std::string_view text, size_t i) {
    return static_cast<unsigned char>(AsciiUpper(text[i]));
  }
  // Of a text that is not empty: its length, first, middle and last
  // letters, folded.
  static std::uint32_t Hash(std::string_view text) {
    const size_t n = text.size();
    std::uint32_t h = static_cast<std::uint32_t>(n) * 0x9E3779B1u;
    h ^= Letter(text, 0) * 0x85EBCA77u;
    h ^= Letter(text, n / 2) * 0xC2B2AE3Du;
    h ^= Letter(text, n - 1) * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 13);
  }
  // `text` in any case against an upper-case `word`.
  static bool SameFolded(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
      if (AsciiUpper(text[i]) != word[i]) return false;
    return true;
  }
  std::array<Slot, kSize> slots_{};
  // The first letters of the words: numbers and operators start none and
  // are turned away before any hashing.
  std::array<bool, 256> starts_{};
  size_t maxLength_ = 0;
};

// Built before any statement is lexed: the word list it reads is constant
// data, there before any code runs.
const ReservedWordTable& ReservedWords() {
  static const ReservedWordTable table;
  return table;
}

// One pass over the text. Position, line and column advance together; a
// column counts code points, so UTF-8 continuation bytes do not move it.
class Scanner {
 public:
  Scanner(const std::string& text, std::vector<TSQLCommand>& commands, const TORVSQLParams* params,
          bool noParams)
      : s_(text), commands_(commands), params_(params), noParams_(noParams) {}

  void Run() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ';') {
        CloseCommand();
        Advance();
        continue;
      }
      if (c == '-' && Peek(1) == '-') {
        // A comment separates tokens: a word before it ends there.
        CloseToken();
        while (i_ < s_.size() && s_[i_] != '\n') Advance();
        if (i_ < s_.size()) Advance();
        continue;
      }
      if (c == '/' && Peek(1) == '*') {
        CloseToken();
        Advance();
        Advance();
        while (i_ < s_.size() && !(s_[i_] == '*' && Peek(1) == '/')) Advance();
        if (i_ < s_.size()) {
          Advance();
          Advance();
        }
        continue;
      }
      const bool sep = IsSeparator(c);
      if (sep && !open_) {
        // Blanks between tokens: only the place moves.
        if (c == '\n') {
          ++line_;
          column_ = 1;
        } else if (c != '\r') {
          ++column_;
        }
        prev_ = c;
        ++i_;
        continue;
      }
      const TToken* open = open_ ? &OpenToken() : nullptr;
      bool starts = false;
      if (!open) {
        starts = !sep;
      } else if (IsOperatorStart(c)) {
        starts = true;
      } else if (c == '.' && !IsNumber(open->TokenType)) {
        starts = true;
      } else if (open->TokenType == tktDot && !IsDigit(c) && c != ' ') {
        starts = true;
      } else if (IsNumber(open->TokenType) && (c == '+' || c == '-') && prev_ != 'e' && prev_ != 'E') {
        starts = true;
      } else if (open->TokenType == tktString && (c == '+' || c == '-')) {
        starts = true;
      }
      if (sep || starts) CloseToken();
      if (starts) {
        CreateToken();
        continue;
      }
      if (!sep && AppendRun(open->TokenType)) continue;
      if (!sep) Append(c);
      Advance();
    }
    CloseCommand();
  }

 private:
  char Peek(size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

  void Advance() {
    const char c = s_[i_];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column_;
    }
    prev_ = c;
    ++i_;
  }

  // Continues a word with the letters, digits and underscores that follow,
  // or a number with the digits that follow, in one step: each of them
  // would only be appended and passed, and a run is one column per byte.
  bool AppendRun(TTokenType open) {
    const bool word = open == tktString;
    if (!word && !IsNumber(open)) return false;
    size_t j = i_;
    while (j < s_.size() && (word ? IsWordChar(s_[j]) : IsDigit(s_[j]))) ++j;
    if (j == i_) return false;
    OpenToken().Text.append(s_, i_, j - i_);
    column_ += static_cast<std::int32_t>(j - i_);
    prev_ = s_[j - 1];
    i_ = j;
    return true;
  }
  // A character that ends an open word or number and is no part of it.
  static bool EndsWordOrNumber(char c) {
    return IsSeparator(c) || IsOperatorStart(c) || c == ';' || c == '+' || c == '-';
  }
  static bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
  }

  TSQLCommand& Command() {
    if (!inCommand_) {
      // Room for the tokens at once: the first command from the length of
      // the text (a token per three bytes, bounded), each later one as many
      // as the one before (scripts repeat their statements).
      const size_t room = commands_.empty() ? std::min<size_t>(s_.size() / 3 + 8, 512)
                                            : commands_.back().Tokens.size();
      const bool first = commands_.empty();
      commands_.emplace_back();
      // The first command takes the store a finished lexer of this thread
      // left: a statement's tokens are one allocation of several kilobytes,
      // and a fresh one per statement makes the allocator sort its freed
      // small blocks each time.
      if (first) TakeSpareTokens(commands_.back().Tokens);
      commands_.back().Tokens.reserve(room);
      inCommand_ = true;
      depth_ = 0;
      quoteOpen_ = false;
    }
    return commands_.back();
  }
  TToken& OpenToken() { return commands_.back().Tokens.back(); }

  void Append(char c) {
    TToken& t = OpenToken();
    if (IsNumber(t.TokenType) && !IsDigit(c) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
      throw EORVException(ORVErInvalidNumericSymbolLine, "Invalid numeric symbol '%s' at line %d, column %d",
                          {std::string(1, c), line_, column_});
    }
    if (t.TokenType == tktDot && IsDigit(c)) t.TokenType = tktInt;
    t.Text.push_back(c);
  }

  // Reads a quoted part from the character after the opening one up to the
  // closing one; a doubled closing character stands for itself.
  void ReadQuoted(TToken& t, char close, bool backslashEscapes) {
    quoteOpen_ = true;
    quoteLine_ = line_;
    quoteColumn_ = column_;
    Advance();  // the opening character
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (backslashEscapes && c == '\\' && i_ + 1 < s_.size()) {
        Advance();
        c = s_[i_];
      }
      if (c == close) {
        if (Peek(1) == close) {
          t.Text.push_back(close);
          Advance();
          Advance();
          continue;
        }
        Advance();
        quoteOpen_ = false;
        return;
      }
      t.Text.push_back(c);
      Advance();
    }
  }

  void CreateToken() {
    TSQLCommand& cmd = Command();
    const char c = s_[i_];
    TToken& t = cmd.Tokens.emplace_back();
    t.TokenType = tktString;
    t.Text.push_back(c);
    t.LineNum = line_;
    t.ColumnNum = column_;
    ++cmd.NumTokens;
    open_ = true;
    quotedName_ = false;
    // Parentheses, commas and operators are neither numbers, parameters
    // nor keywords: closing them only ends them.
    auto closeNow = [&] {
      Advance();
      open_ = false;
    };
    switch (c) {
      case '\'': case '"':
        t.TokenType = tktQuotedString;
        t.Text.clear();
        ReadQuoted(t, c, false);
        CloseToken();
        return;
      case '[':
        t.TokenType = tktBracketedString;
        t.Text.clear();
        ReadQuoted(t, ']', false);
        CloseToken();
        return;
      case '`':
        t.Text.clear();
        quotedName_ = true;
        ReadQuoted(t, '`', true);
        CloseToken();
        return;
      case ':': {
        const char q = Peek(1);
        if (q == '\'' || q == '"' || q == '[') {
          Advance();
          t.Text = ":";
          TToken quoted;
          ReadQuoted(quoted, q == '[' ? ']' : q, false);
          t.Text += quoted.Text;
          CloseToken();
          return;
        }
        break;
      }
      case '(':
        t.TokenType = tktLeftParenthesis;
        ++depth_;
        openLine_ = line_;
        openColumn_ = column_;
        closeNow();
        return;
      case ')':
        t.TokenType = tktRightParenthesis;
        --depth_;
        closeLine_ = line_;
        closeColumn_ = column_;
        closeNow();
        return;
      case ',':
        t.TokenType = tktComma;
        closeNow();
        return;
      case '.':
        t.TokenType = tktDot;
        break;
      default:
        if (IsDigit(c)) t.TokenType = tktInt;
        break;
    }
    if (IsWordChar(c)) {
      // A word or a number goes on with the letters, digits and
      // underscores (a number: the digits) that follow: taken here in one
      // step, as the loop would append them.
      const bool number = t.TokenType == tktInt;
      size_t j = i_ + 1;
      while (j < s_.size() && (number ? IsDigit(s_[j]) : IsWordChar(s_[j]))) ++j;
      if (j > i_ + 1) t.Text.assign(s_, i_, j - i_);
      column_ += static_cast<std::int32_t>(j - i_);
      prev_ = s_[j - 1];
      i_ = j;
      // What follows mostly ends the token whatever it is: it is closed
      // here. A number goes on with "." and an exponent, and both go on
      // with the other characters the loop appends.
      if (i_ == s_.size() || EndsWordOrNumber(s_[i_]) || (!number && s_[i_] == '.')) CloseOpenToken();
      return;
    }
    switch (c) {
      case '-': case '+': case '*': case '/': case '=':
        closeNow();
        return;
      case '|':
        Advance();
        if (i_ < s_.size() && s_[i_] == '|') {
          t.Text.push_back('|');
          Advance();
        }
        open_ = false;
        return;
      case '<':
        Advance();
        if (i_ < s_.size() && (s_[i_] == '=' || s_[i_] == '>')) {
          t.Text.push_back(s_[i_]);
          Advance();
        }
        open_ = false;
        return;
      case '>':
        Advance();
        if (i_ < s_.size() && s_[i_] == '=') {
          t.Text.push_back('=');
          Advance();
        }
        open_ = false;
        return;
      default:
        Advance();
        return;
    }
  }

  void CloseToken() {
    if (open_) CloseOpenToken();
  }
  void CloseOpenToken() {
    open_ = false;
    TToken& t = OpenToken();
    if (t.TokenType == tktInt &&
        std::any_of(t.Text.begin(), t.Text.end(), [](char ch) { return ch == '.' || ch == 'e' || ch == 'E'; }))
      t.TokenType = tktFloat;
    if (t.TokenType != tktString || quotedName_) return;
    if (!noParams_ && !t.Text.empty() && (t.Text[0] == ':' || t.Text[0] == '?')) {
      t.TokenType = tktParameter;
      const TORVSQLParam* p = nullptr;
      if (t.Text[0] == ':') {
        t.Text.erase(0, 1);
        if (params_) p = params_->GetParamByName(t.Text);
        if (!p) throw EORVException(ORVErValueParameterNotFound, "Value for parameter '%s' not found", {t.Text});
      } else {
        ++markers_;
        t.Text = "Param" + std::to_string(markers_);
        if (!params_)
          throw EORVException(ORVErValueParameterNotFound, "Value for parameter '%s' not found", {std::string()});
        // A marker past the end of the list names itself.
        if (markers_ > params_->GetCount())
          throw EORVException(ORVErValueParameterNotFound, "Value for parameter '%s' not found", {t.Text});
        p = params_->GetValue(markers_ - 1);
        t.ParamMarker = markers_;
      }
      auto value = std::make_shared<TORVVariant>();
      value->Assign(*p, true);
      t.ParamValue = std::move(value);
      return;
    }
    int rw = ReservedWords().Find(t.Text);
    if (rw >= 0) {
      t.TokenType = tktReservedWord;
      t.ReservedWord = static_cast<TReservedWord>(rw);
    }
  }

  void CloseCommand() {
    CloseToken();
    if (!inCommand_) return;
    inCommand_ = false;
    if (depth_ > 0)
      throw EORVException(ORVErMissingSymbolLineInIsOperatorStart, "Missing symbol ')' at line %d, column %d",
                          {openLine_, openColumn_});
    if (depth_ < 0)
      throw EORVException(ORVErUnexpectedSymbolFoundLine, "Unexpected symbol ')' found at line %d, column %d",
                          {closeLine_, closeColumn_});
    if (quoteOpen_)
      throw EORVException(ORVErUnterminatedStringLine, "Unterminated string at line %d, column %d",
                          {quoteLine_, quoteColumn_});
  }

  const std::string& s_;
  std::vector<TSQLCommand>& commands_;
  const TORVSQLParams* params_;
  bool noParams_;
  size_t i_ = 0;
  std::int32_t line_ = 1, column_ = 1;
  char prev_ = ' ';
  bool inCommand_ = false, open_ = false, quotedName_ = false, quoteOpen_ = false;
  int depth_ = 0;
  std::int32_t openLine_ = 0, openColumn_ = 0, closeLine_ = 0, closeColumn_ = 0;
  std::int32_t quoteLine_ = 0, quoteColumn_ = 0;
  int markers_ = 0;
};

}  // namespace

// --- Parameters ---------------------------------------------------------------

size_t TORVSQLParams::CheckIndex(std::int32_t index) const {
  if (index < 0 || index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return static_cast<size_t>(index);
}

TORVSQLParam* TORVSQLParams::GetValue(std::int32_t index) const { return FParamList[CheckIndex(index)].get(); }

void TORVSQLParams::SetValue(std::int32_t index, std::unique_ptr<TORVSQLParam> param) {
  FParamList[CheckIndex(index)] = std::move(param);
}

TORVSQLParam* TORVSQLParams::AddCreated() {
  FParamList.push_back(std::make_unique<TORVSQLParam>(bftUnknown));
  return FParamList.back().get();
}

TORVSQLParam* TORVSQLParams::GetParamByName(std::string_view name) const {
  for (const auto& p : FParamList)
    if (SameText(p->Name, name)) return p.get();
  return nullptr;
}

// --- Lexer --------------------------------------------------------------------------

TORVLexer::TORVLexer(std::string sqlScript, const TORVSQLParams* sqlParams, bool noParams)
    : FSQL(std::move(sqlScript)), FSQLParams(sqlParams), FNoParams(noParams) {
  Parse();
  NumCommands = static_cast<std::int32_t>(Commands.size());
  CurrentCommandNo = -1;
  for (auto& c : Commands) c.CurrentTokenNo = 0;
}

TORVLexer::~TORVLexer() {
  if (Commands.empty()) return;
  std::vector<TToken>& tokens = Commands.front().Tokens;
  if (tokens.capacity() > kSpareTokensMax || tokens.capacity() <= spareTokens.capacity()) return;
  tokens.clear();
  spareTokens.swap(tokens);
}

void TORVLexer::Parse() {
  Scanner(FSQL, Commands, FSQLParams, FNoParams).Run();
}

TSQLCommand* TORVLexer::Current() {
  if (CurrentCommandNo < 0 || CurrentCommandNo >= NumCommands) return nullptr;
  return &Commands[static_cast<size_t>(CurrentCommandNo)];
}
const TSQLCommand* TORVLexer::Current() const { return const_cast<TORVLexer*>(this)->Current(); }

bool TORVLexer::GetNextCommand() {
  ++CurrentCommandNo;
  return CurrentCommandNo < NumCommands;
}

bool TORVLexer::GetCurrentToken(TToken& token) const {
  if (const TToken* current = CurrentToken()) {
    token = *current;
    return true;
  }
  token.TokenType = tktNone;
  return false;
}

bool TORVLexer::LookNextToken(TToken& token) const {
  if (const TToken* next = PeekNextToken()) {
    token = *next;
    return true;
  }
  token.TokenType = tktNone;
  token.Text.clear();
  return false;
}

const TToken* TORVLexer::PeekNextToken() const {
  const TSQLCommand* c = Current();
  if (c && c->CurrentTokenNo + 1 >= 0 && c->CurrentTokenNo + 1 < c->NumTokens)
    return &c->Tokens[static_cast<size_t>(c->CurrentTokenNo + 1)];
  return nullptr;
}

const TToken* TORVLexer::CurrentToken() const {
  const TSQLCommand* c = Current();
  if (c && c->CurrentTokenNo >= 0 && c->CurrentTokenNo < c->NumTokens)
    return &c->Tokens[static_cast<size_t>(c->CurrentTokenNo)];
  return nullptr;
}

void TORVLexer::StepToken() {
  if (TSQLCommand* c = Current(); c && c->CurrentTokenNo < c->NumTokens) ++c->CurrentTokenNo;
}

bool TORVLexer::GetNextToken(TToken& token) {
  bool found = LookNextToken(token);
  StepToken();
  return found;
}

bool TORVLexer::GetNextSpecifiedToken(TToken& token, TTokenTypes tokenTypes) {
  while (LookNextToken(token)) {
    ++Current()->CurrentTokenNo;
    if (tokenTypes & (1u << token.TokenType)) return true;
  }
  return false;
}

std::int32_t TORVLexer::GetCurrentTokenNo() const {
  const TSQLCommand* c = Current();
  return c ? c->CurrentTokenNo : 0;
}

bool TORVLexer::SetCurrentTokenNo(std::int32_t tokenNo) {
  TSQLCommand* c = Current();
  if (!c) return false;
  c->CurrentTokenNo = tokenNo;
  return tokenNo < c->NumTokens;
}

bool TORVLexer::SetCurrentTokenNo(std::int32_t tokenNo, TToken& token) {
  SetCurrentTokenNo(tokenNo);
  return GetCurrentToken(token);
}

void TORVLexer::AddCommand() {
  Commands.emplace_back();
  NumCommands = static_cast<std::int32_t>(Commands.size());
  CurrentCommandNo = NumCommands - 1;
}

void TORVLexer::AddToken(const TToken& token) {
  TSQLCommand* c = Current();
  if (!c) {
    AddCommand();
    c = Current();
  }
  c->Tokens.push_back(token);
  c->NumTokens = static_cast<std::int32_t>(c->Tokens.size());
  c->CurrentTokenNo = c->NumTokens - 1;
}

std::string TORVLexer::Test(bool, bool showDetails) const {
  std::string out = "Number of commands: " + std::to_string(NumCommands);
  for (std::int32_t i = 0; i < NumCommands; ++i) {
    out += "\r\nCommand #" + std::to_string(i + 1) + ":\r\n";
    for (const TToken& t : Commands[static_cast<size_t>(i)].Tokens) {
      out += t.Text + "\r\n";
      if (!showDetails) continue;
      out += "Type = " + std::string(TokenTypeName(t.TokenType)) + "\r\n";
      out += t.ReservedWord == rwNone ? std::string("ReservedWord = None")
                                      : "ReservedWord = " + std::string(ORVSQLReservedWords[t.ReservedWord]);
      out += "\r\nLine = " + std::to_string(t.LineNum) + "\r\nColumn = " + std::to_string(t.ColumnNum) + "\r\n\r\n";
    }
  }
  return out;
}

// --- Free functions ------------------------------------------------------------------

int FindReservedWord(std::string_view text) { return ReservedWords().Find(text); }

std::string_view TokenTypeName(TTokenType type) {
  static constexpr std::array<std::string_view, 12> names = {
      "tktNone", "tktString", "tktQuotedString", "tktBracketedString", "tktInt", "tktFloat",
      "tktReservedWord", "tktParameter", "tktLeftParenthesis", "tktRightParenthesis", "tktComma", "tktDot"};
  return type < names.size() ? names[type] : "tktNone";
}

TORVNestingGuard::TORVNestingGuard(TORVLexer& lexer, const TToken& at) : FLexer(lexer) {
  if (++FLexer.FNesting > ORVMaxNesting) {
    --FLexer.FNesting;
    throw EORVException(ORVErExpressionNestedTooDeeply, "Expression nested too deeply at line %d, column %d",
                        {at.LineNum, at.ColumnNum});
  }
}
