/*
 * Turns the text of a filter into a tree of nodes that can be evaluated once per record. The
 * parser pulls one token at a time from the lexer and descends from OR through AND and NOT to
 * single comparisons, so the nesting of its calls gives the precedence. Names are resolved to
 * field pointers and constants converted while parsing, so most mistakes surface before any record
 * is tested. Evaluating then walks the tree, and each field operand reads its value afresh through
 * the dataset, which must have the record to be tested in place by then.
 */
#include "platform/data/ClientFilter.h"

#include <cctype>
#include <vector>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/Strings.h"

namespace data {
namespace {

enum class Tok { End, Name, String, Number, LParen, RParen, Op };

// The position is 1-based, ready for messages. For quoted names and strings the text holds the
// content without its quotes; an End token has empty text.
struct Token {
  Tok kind = Tok::End;
  std::string text;
  size_t pos = 0;
};

class Lexer {
 public:
  explicit Lexer(const std::string& text) : s_(text) {}

  // Skips blanks, then picks the token kind from the first character alone. At the end of the text
  // it returns End again on each further call, so the parser may look at the current token freely.
  Token Next() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    Token t;
    t.pos = i_ + 1;
    if (i_ >= s_.size()) return t;
    char c = s_[i_];
    if (c == '(' || c == ')') {
      t.kind = c == '(' ? Tok::LParen : Tok::RParen;
      t.text = c;
      ++i_;
    } else if (c == '\'') {
      t.kind = Tok::String;
      t.text = Quoted('\'', "Unterminated string");
    } else if (c == '"' || c == '[') {
      t.kind = Tok::Name;
      t.text = Quoted(c == '[' ? ']' : '"', "Unterminated field name");
    } else if (c == '=' || c == '<' || c == '>') {
      t.kind = Tok::Op;
      t.text = c;
      ++i_;
      // Joins two-character operators: "<=", ">=" and "<>". "=" does not combine, so "=<" gives
      // two operators and the parser then rejects the second as an operand.
      if (i_ < s_.size() && c != '=' && (s_[i_] == '=' || (c == '<' && s_[i_] == '>'))) t.text += s_[i_++];
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.') {
      t.kind = Tok::Number;
      // A leading minus belongs to the number, as there is no arithmetic. Letters are swallowed
      // too, so "12ab" becomes one token that OperandOf refuses as a whole instead of a 12
      // followed by a name.
      size_t start = i_++;
      while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.')) ++i_;
      t.text = s_.substr(start, i_ - start);
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
      t.kind = Tok::Name;
      size_t start = i_;
      while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' ||
                                static_cast<unsigned char>(s_[i_]) >= 0x80))
        ++i_;
      t.text = s_.substr(start, i_ - start);
    } else {
      Fail(Format("Unexpected character '%s'", {std::string(1, c)}), i_ + 1);
    }
    return t;
  }

  [[noreturn]] void Fail(const std::string& what, size_t pos) const {
    DatabaseErrorFmt("Filter expression incorrect: %s at position %d in '%s'", {what, pos, s_});
  }

 private:
  // Reads from the opening quote to `close` and leaves the index behind it. Only single-quoted
  // strings know doubling: 'O''Brien' yields O'Brien, while a name ends at its first closing
  // character. An unterminated text is reported at its opening quote, not at the end.
  std::string Quoted(char close, const char* error) {
    size_t start = i_;
    std::string out;
    ++i_;
    for (;;) {
      if (i_ >= s_.size()) Fail(error, start + 1);
      if (s_[i_] == close) {
        if (close == '\'' && i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
          out += '\'';
          i_ += 2;
          continue;
        }
        ++i_;
        return out;
      }
      out += s_[i_++];
    }
  }

  // Only a reference: the filter text must outlive the lexer. The finished tree keeps no link to
  // it.
  const std::string& s_;
  size_t i_ = 0;
};

// One side of a comparison: a field when the pointer is set, otherwise the constant. Value reads
// the field anew on each call, which is what lets one tree serve all records.
struct Operand {
  TField* field = nullptr;
  Variant constant;
  bool partial = false;  // a string constant ending in "*"
  Variant Value() const { return field ? field->GetValue() : constant; }
};

bool IsWord(const Token& t, const char* word) { return t.kind == Tok::Name && SameText(t.text, word); }

class Node : public FilterExpression {};

class NotNode : public Node {
 public:
  explicit NotNode(std::unique_ptr<Node> a) : a_(std::move(a)) {}
  bool Evaluate() const override { return !a_->Evaluate(); }

 private:
  std::unique_ptr<Node> a_;
};

class AndOrNode : public Node {
 public:
  AndOrNode(bool isAnd, std::unique_ptr<Node> a, std::unique_ptr<Node> b)
      : and_(isAnd), a_(std::move(a)), b_(std::move(b)) {}
  // The right side is skipped when the left one decides, so a type mismatch there is raised only
  // for records that reach it.
  bool Evaluate() const override { return and_ ? a_->Evaluate() && b_->Evaluate() : a_->Evaluate() || b_->Evaluate(); }

 private:
  bool and_;
  std::unique_ptr<Node> a_, b_;
};

class BoolNode : public Node {
 public:
  explicit BoolNode(Operand a) : a_(std::move(a)) {}
  bool Evaluate() const override {
    Variant v = a_.Value();
    // A null counts as false here, not as unknown: for a null field PATH, "PATH" is false and "NOT
    // PATH" is true.
    if (v.IsNull() || v.IsEmpty()) return false;
    try {
      return v.AsBoolean();
    } catch (const Exception&) {
      DatabaseErrorFmt("Type mismatch in expression: '%s' is not a Boolean value", {VarToStr(v)});
    }
  }

 private:
  Operand a_;
};

class NullTestNode : public Node {
 public:
  NullTestNode(Operand a, bool negate) : a_(std::move(a)), negate_(negate) {}
  bool Evaluate() const override {
    Variant v = a_.Value();
    // Unequal to negate_ flips the answer for IS NOT NULL: a null value gives true != true, which
    // is false.
    return (v.IsNull() || v.IsEmpty()) != negate_;
  }

 private:
  Operand a_;
  bool negate_;
};

// Without case folding a text shorter than the prefix compares unequal. With it both texts advance
// by code points on separate indexes, so letters whose two cases differ in byte length still
// match. An empty prefix matches every text, so the pattern '*' accepts any string that is not
// null.
bool StartsWith(const std::string& s, const std::string& prefix, bool ci) {
  if (!ci) return s.compare(0, prefix.size(), prefix) == 0;
  size_t i = 0, j = 0;
  while (j < prefix.size()) {
    if (i >= s.size()) return false;
    if (rtl::FoldCase(rtl::NextCodePoint(s, i)) != rtl::FoldCase(rtl::NextCodePoint(prefix, j))) return false;
  }
  return true;
}

class CompareNode : public Node {
 public:
  CompareNode(Operand a, std::string op, Operand b, TFilterOptions options)
      : a_(std::move(a)), op_(std::move(op)), b_(std::move(b)), options_(options) {}

  bool Evaluate() const override {
    Variant x = a_.Value(), y = b_.Value();
    if (x.IsNull() || x.IsEmpty() || y.IsNull() || y.IsEmpty()) return false;
    bool ci = (options_ & foCaseInsensitive) != 0;
    int cmp;
    try {
      if (VarIsStr(x) && VarIsStr(y)) {
        std::string sx = x.AsString(), sy = y.AsString();
        // The pattern may stand on either side; the right one wins if both end in "*". Only = and
        // <> use it, so with < or > the star is compared as an ordinary character.
        const Operand& pattern = b_.partial ? b_ : a_;
        if ((op_ == "=" || op_ == "<>") && pattern.partial && (options_ & foNoPartialCompare) == 0) {
          std::string prefix = (&pattern == &b_ ? sy : sx);
          // Drops the star. The text cannot be empty here, since partial is set only for a
          // constant that ends in one.
          prefix.pop_back();
          bool match = StartsWith(&pattern == &b_ ? sx : sy, prefix, ci);
          return op_ == "=" ? match : !match;
        }
        cmp = ci ? AnsiCompareText(sx, sy) : AnsiCompareStr(sx, sy);
      } else {
        TVariantRelationship r = VarCompareValue(x, y);
        // The value 2 marks a pair that is neither equal nor ordered.
        cmp = r == vrEqual ? 0 : r == vrLessThan ? -1 : r == vrGreaterThan ? 1 : 2;
      }
    } catch (const EDatabaseError&) {
      // EDatabaseError is an Exception as well, so it must be caught first to keep its own text
      // instead of being reworded as a mismatch.
      throw;
    } catch (const Exception&) {
      DatabaseErrorFmt("Type mismatch in expression: cannot compare '%s' with '%s'", {VarToStr(x), VarToStr(y)});
    }
    // An unordered pair satisfies only <>. Without this line the 2 would pass as "greater" in the
    // tests below.
    if (cmp == 2) return op_ == "<>";
    if (op_ == "=") return cmp == 0;
    if (op_ == "<>") return cmp != 0;
    if (op_ == "<") return cmp < 0;
    if (op_ == ">") return cmp > 0;
    if (op_ == "<=") return cmp <= 0;
    return cmp >= 0;
  }

 private:
  Operand a_;
  std::string op_;
  Operand b_;
  TFilterOptions options_;
};

class Parser {
 public:
  Parser(const std::string& text, TDataSet& dataSet, TFilterOptions options)
      : lexer_(text), dataSet_(dataSet), options_(options) {
    // Loads the first token; the parsing methods expect cur_ to hold the next unread one.
    Advance();
  }

  std::unique_ptr<Node> Parse() {
    std::unique_ptr<Node> node = Or();
    // Text left over after a complete expression, such as a second operand or a stray bracket, is
    // an error rather than being ignored.
    if (cur_.kind != Tok::End) lexer_.Fail(Format("Unexpected '%s'", {cur_.text}), cur_.pos);
    return node;
  }

 private:
  void Advance() { cur_ = lexer_.Next(); }

  // The lowest precedence: A OR B AND C groups as A OR (B AND C), because each operand is a whole
  // And. Chains group from the left.
  std::unique_ptr<Node> Or() {
    std::unique_ptr<Node> a = And();
    while (IsWord(cur_, "OR")) {
      Advance();
      a = std::make_unique<AndOrNode>(false, std::move(a), And());
    }
    return a;
  }

  std::unique_ptr<Node> And() {
    std::unique_ptr<Node> a = Not();
    while (IsWord(cur_, "AND")) {
      Advance();
      a = std::make_unique<AndOrNode>(true, std::move(a), Not());
    }
    return a;
  }

  // Binds looser than a comparison, so NOT A = 1 negates the result of A = 1. The recursion
  // permits repeated NOTs.
  std::unique_ptr<Node> Not() {
    if (IsWord(cur_, "NOT")) {
      Advance();
      return std::make_unique<NotNode>(Not());
    }
    return Primary();
  }

  std::unique_ptr<Node> Primary() {
    if (cur_.kind == Tok::LParen) {
      Advance();
      std::unique_ptr<Node> node = Or();
      if (cur_.kind != Tok::RParen) lexer_.Fail("Missing ')'", cur_.pos);
      Advance();
      return node;
    }
    Operand a = OperandOf();
    if (IsWord(cur_, "IS")) {
      Advance();
      bool negate = false;
      if (IsWord(cur_, "NOT")) {
        negate = true;
        Advance();
      }
      if (!IsWord(cur_, "NULL")) lexer_.Fail("NULL expected", cur_.pos);
      Advance();
      return std::make_unique<NullTestNode>(std::move(a), negate);
    }
    if (cur_.kind == Tok::Op) {
      std::string op = cur_.text;
      Advance();
      // Taken before OperandOf moves on, so a mismatch is reported at the second operand.
      size_t pos = cur_.pos;
      Operand b = OperandOf();
      // Checked both ways round, since the field may be on either side; the call with no field in
      // first place returns at once.
      CheckComparable(a, b, pos);
      CheckComparable(b, a, pos);
      return std::make_unique<CompareNode>(std::move(a), op, std::move(b), options_);
    }
    return std::make_unique<BoolNode>(std::move(a));
  }

  // A constant compared with a field must convert to the field's kind of
  // value; finding that out now keeps a mistyped filter from hiding rows.
  void CheckComparable(const Operand& field, const Operand& constant, size_t pos) {
    if (!field.field || constant.field || !VarIsStr(constant.constant)) return;
    TFieldType type = field.field->DataType();
    // Text-like fields accept any string constant, and blobs are not checked either.
    if (type == ftString || type == ftFixedChar || type == ftWideString || type == ftGuid || field.field->IsBlob()) return;
    try {
      if (type == ftBoolean)
        (void)StrToBool(constant.constant.AsString());
      else if (type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp)
        (void)constant.constant.AsDateTime();
      else
        (void)constant.constant.AsDouble();
    } catch (const Exception&) {
      lexer_.Fail(Format("type mismatch: '%s' is not a value for field '%s'",
                         {constant.constant.AsString(), field.field->FieldName()}),
                  pos);
    }
  }

  Operand OperandOf() {
    Operand o;
    switch (cur_.kind) {
      case Tok::String:
        o.constant = Variant(cur_.text);
        o.partial = !cur_.text.empty() && cur_.text.back() == '*';
        break;
      case Tok::Number: {
        std::int64_t i;
        // Whole numbers stay 64-bit integers, so large keys keep all their digits; others, such as
        // 2.5, become doubles.
        if (TryStrToInt64(cur_.text, i)) {
          o.constant = Variant(i);
        } else {
          try {
            o.constant = Variant(Variant(cur_.text).AsDouble());
          } catch (const Exception&) {
            lexer_.Fail(Format("'%s' is not a number", {cur_.text}), cur_.pos);
          }
        }
        break;
      }
      case Tok::Name:
        if (SameText(cur_.text, "TRUE") || SameText(cur_.text, "FALSE")) {
          o.constant = Variant(SameText(cur_.text, "TRUE"));
        } else if (SameText(cur_.text, "NULL")) {
          // Useful mainly as an operand: "A = NULL" parses, but CompareNode answers false for it
          // on every record. IS NULL is the test for null.
          o.constant = Null;
        } else {
          // Resolved once and kept as a bare pointer in the tree.
          o.field = dataSet_.FindField(cur_.text);
          if (!o.field) DatabaseErrorFmt(SFieldNotFound, {cur_.text}, &dataSet_);
        }
        break;
      default:
        lexer_.Fail(cur_.kind == Tok::End ? "Unexpected end" : Format("Unexpected '%s'", {cur_.text}), cur_.pos);
    }
    Advance();
    return o;
  }

  Lexer lexer_;
  TDataSet& dataSet_;
  TFilterOptions options_;
  Token cur_;
};

}  // namespace

std::unique_ptr<FilterExpression> ParseFilter(const std::string& text, TDataSet& dataSet, TFilterOptions options) {
  // Blank text has no tree, and the null result tells the caller that there is nothing to test.
  if (Trim(text).empty()) return nullptr;
  return Parser(text, dataSet, options).Parse();
}

}  // namespace data
