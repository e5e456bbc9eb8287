/*
 * Gives chosen pages of a PDF a crop box equal to their media box by appending an incremental
 * update, and reads a file's encryption revision. FileObjects finds objects by scanning the bytes,
 * not by trusting the cross-reference table, and Parser turns their text into Obj values that
 * remember where they began and ended. Walk follows the page tree from the trailer's Root and
 * collects each page with its media box. The chosen pages are then written again from slices of
 * their own text, behind the untouched original bytes. A structure that cannot be followed gives
 * an empty result.
 */
#include "platform/pdf/PdfBoxes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pdf {

namespace {

// PDF syntax (ISO 32000-1, 7.2 and 7.3): white space is NUL, tab, line
// feed, form feed, carriage return and space; the delimiters are
// ( ) < > [ ] { } / %; everything else is a regular character.
bool IsSpace(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
// strchr also finds the terminating NUL, so without the first test a NUL would count as a
// delimiter as well as white space.
bool IsDelimiter(char c) { return c != 0 && std::strchr("()<>[]{}/%", c) != nullptr; }
bool IsRegular(char c) { return !IsSpace(c) && !IsDelimiter(c); }

// Bounds three things: nesting while parsing, hops along a chain of references, and the depth of
// the page tree.
constexpr int kMaxDepth = 64;

// An object number, generation or count: a whole number in int's range.
bool Whole(double v) { return v >= 0 && v <= 2147483647.0 && v == static_cast<double>(static_cast<long long>(v)); }

// One parsed object; begin and end delimit its text in the buffer it was
// read from.
struct Obj {
  struct Entry;
  // Bad is the initial kind and means that no object could be read.
  enum Kind { Bad, Null, Bool, Number, Name, String, Array, Dict, Ref, Keyword } kind = Bad;
  double number = 0;
  // True when the number was written without a point or exponent: 12 qualifies, 12.0 does not.
  // Only such numbers can start a reference.
  bool integer = false;
  std::string text;  // a name without its slash, or a keyword
  int refNum = 0, refGen = 0;
  std::vector<Obj> items;
  std::vector<Entry> entries;     // dictionary
  // Runs parallel to entries, so that an entry can be copied as text from its key's slash to its
  // value's end.
  std::vector<size_t> keyBegins;  // where each entry's key starts
  size_t begin = 0, end = 0;

  const Obj* Get(std::string_view key) const;
  bool IsName(std::string_view name) const { return kind == Name && text == name; }
};

// Defined once Obj is complete: a std::pair of a type still being defined
// does not compile with clang.
struct Obj::Entry {
  std::string key;
  Obj value;
};

// Returns the first entry of that name, or null when there is none or this is not a dictionary.
// The pointer lasts as long as this object stays unchanged.
const Obj* Obj::Get(std::string_view key) const {
  for (const auto& e : entries)
    if (e.key == key) return &e.value;
  return nullptr;
}

class Parser {
 public:
  // Keeps only a view, so the text must outlive the parser.
  Parser(std::string_view data, size_t pos) : d_(data), pos_(pos) {}
  size_t Pos() const { return pos_; }

  void SkipSpace() {
    // White space and comments can alternate, so both are skipped until something else comes.
    while (pos_ < d_.size()) {
      if (IsSpace(d_[pos_])) {
        ++pos_;
      } else if (d_[pos_] == '%') {
        while (pos_ < d_.size() && d_[pos_] != '\n' && d_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }

  // One object; "n g R" is read as a reference.
  Obj Parse(int depth = 0) {
    Obj o = Simple(depth);
    if (o.kind != Obj::Number || !o.integer) return o;
    // The position after the first number, to return to if no reference follows.
    const size_t save = pos_;
    Obj gen = Simple(depth);
    if (gen.kind == Obj::Number && gen.integer && Whole(o.number) && Whole(gen.number)) {
      Obj r = Simple(depth);
      if (r.kind == Obj::Keyword && r.text == "R") {
        Obj ref;
        ref.kind = Obj::Ref;
        ref.refNum = static_cast<int>(o.number);
        ref.refGen = static_cast<int>(gen.number);
        ref.begin = o.begin;
        ref.end = r.end;
        return ref;
      }
    }
    // In "[0 0 612 792]" the first 0 is followed by another integer but not by R, so reading
    // resumes after that first 0 and the other numbers are parsed again as items of their own.
    pos_ = save;
    return o;
  }

 private:
  // Reads one object without looking for references. End of text, too much nesting or an unclosed
  // construct gives Bad.
  Obj Simple(int depth) {
    SkipSpace();
    Obj o;
    o.begin = pos_;
    if (pos_ >= d_.size() || depth > kMaxDepth) return o;
    const char c = d_[pos_];
    if (c == '/') {
      ++pos_;
      while (pos_ < d_.size() && IsRegular(d_[pos_])) ++pos_;
      o.kind = Obj::Name;
      o.text.assign(d_.substr(o.begin + 1, pos_ - o.begin - 1));
    } else if (c == '(') {
      // The loop starts on the opening parenthesis itself, which makes the count 1. For "(a(b)c)"
      // it goes 1, 2, 1, 0 and the string ends at the last one.
      int open = 0;
      for (; pos_ < d_.size(); ++pos_) {
        if (d_[pos_] == '\\') {
          // Steps over the escaped character, so that \) does not close the string.
          ++pos_;
        } else if (d_[pos_] == '(') {
          ++open;
        } else if (d_[pos_] == ')' && --open == 0) {
          ++pos_;
          // The content of a string is not stored; whoever needs it copies the text between begin
          // and end.
          o.kind = Obj::String;
          break;
        }
      }
    } else if (c == '<' && pos_ + 1 < d_.size() && d_[pos_ + 1] == '<') {
      pos_ += 2;
      for (;;) {
        SkipSpace();
        if (pos_ + 1 < d_.size() && d_[pos_] == '>' && d_[pos_ + 1] == '>') {
          pos_ += 2;
          o.kind = Obj::Dict;
          break;
        }
        Obj key = Simple(depth + 1);
        // Also ends the loop at the end of the text, where Simple returns Bad.
        if (key.kind != Obj::Name) return Obj{};
        Obj value = Parse(depth + 1);
        // A keyword here, such as endobj, means that the dictionary was never closed.
        if (value.kind == Obj::Bad || value.kind == Obj::Keyword) return Obj{};
        o.keyBegins.push_back(key.begin);
        o.entries.push_back({std::move(key.text), std::move(value)});
      }
    } else if (c == '<') {
      const size_t close = d_.find('>', pos_);
      if (close == std::string_view::npos) return o;
      pos_ = close + 1;
      o.kind = Obj::String;
    } else if (c == '[') {
      ++pos_;
      for (;;) {
        SkipSpace();
        if (pos_ < d_.size() && d_[pos_] == ']') {
          ++pos_;
          o.kind = Obj::Array;
          break;
        }
        Obj item = Parse(depth + 1);
        if (item.kind == Obj::Bad || item.kind == Obj::Keyword) return Obj{};
        o.items.push_back(std::move(item));
      }
    } else if (IsRegular(c)) {
      while (pos_ < d_.size() && IsRegular(d_[pos_])) ++pos_;
      // strtod needs a terminated string, which a view into the file does not give.
      const std::string word(d_.substr(o.begin, pos_ - o.begin));
      char* stop = nullptr;
      const double v = std::strtod(word.c_str(), &stop);
      // The first character is checked because strtod also accepts words such as "nan" and "inf".
      // The whole word must be used up, so "12abc" becomes a keyword.
      if ((std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') && stop &&
          *stop == 0) {
        o.kind = Obj::Number;
        o.number = v;
        o.integer = word.find_first_of(".eE") == std::string::npos;
      } else if (word == "true" || word == "false") {
        o.kind = Obj::Bool;
      } else if (word == "null") {
        o.kind = Obj::Null;
      } else {
        o.kind = Obj::Keyword;
        o.text = word;
      }
    } else {
      // The kind stays Bad, but the position moves past the character.
      ++pos_;  // a stray delimiter
    }
    o.end = pos_;
    return o;
  }

  std::string_view d_;
  size_t pos_;
};

// Where a stream's data starts: after the keyword "stream" and its end of
// line.
size_t StreamDataStart(std::string_view d, size_t afterKeyword) {
  // Takes CR LF, a lone LF or a lone CR. With "\r\n" at offset 100 the data starts at 102.
  size_t p = afterKeyword;
  if (p < d.size() && d[p] == '\r') ++p;
  if (p < d.size() && d[p] == '\n') ++p;
  return p;
}

// The objects of one file, found by scanning it.
class FileObjects {
 public:
  // The scan runs here, so the trailer and the index of plain objects are complete before the
  // first lookup. The file's bytes must outlive this object.
  explicit FileObjects(std::string_view file) : d_(file) { Scan(); }

  // Object `num` parsed, with the text it was read from and its generation.
  struct Found {
    Obj value;
    // The offsets in `value` refer to this text: the file itself, or the decoded object stream the
    // object came from.
    std::string_view text;
    int gen = 0;
  };
  std::optional<Found> Lookup(int num) {
    // Plain objects are tried first, so object streams are unpacked only when a number is not
    // found among them.
    if (const auto it = plain_.find(num); it != plain_.end()) {
      Parser p(d_, it->second.first);
      Obj v = p.Parse();
      if (v.kind == Obj::Bad) return std::nullopt;
      return Found{std::move(v), d_, it->second.second};
    }
    if (encrypted_) return std::nullopt;  // object streams are encrypted as a whole
    DecodeObjectStreams();
    if (const auto it = compressed_.find(num); it != compressed_.end()) {
      const std::string_view text = decoded_[it->second.first];
      Parser p(text, it->second.second);
      Obj v = p.Parse();
      if (v.kind == Obj::Bad) return std::nullopt;
      // Objects inside object streams have generation 0 by definition.
      return Found{std::move(v), text, 0};
    }
    return std::nullopt;
  }

  Obj Resolve(Obj o) {
    // A missing object gives Bad. References that form a circle stop at the hop limit and come
    // back still as a Ref, which callers turn down by its kind.
    for (int hops = 0; o.kind == Obj::Ref && hops < kMaxDepth; ++hops) {
      auto found = Lookup(o.refNum);
      if (!found) return Obj{};
      o = std::move(found->value);
    }
    return o;
  }

  // The newest trailer (a "trailer" dictionary or a cross-reference
  // stream's), as the text of its values, and the last startxref offset.
  std::map<std::string, std::string> trailer;
  // Stays -1 when the file has no readable startxref; otherwise it becomes the Prev entry of the
  // update.
  long long startxref = -1;
  // Grows further when object streams are decoded.
  int maxNum = 0;

 private:
  void Scan() {
    size_t trailerAt = 0;
    bool haveTrailer = false;
    auto takeTrailer = [&](const Obj& dict, size_t at) {
      // Cross-reference streams are met in the first pass and trailer keywords in the second, so
      // offsets decide, not the order of calls: a trailer at 400 does not displace a stream's
      // dictionary found at 900.
      if (haveTrailer && at < trailerAt) return;
      if (!dict.Get("Root")) return;
      haveTrailer = true;
      trailerAt = at;
      trailer.clear();
      for (const char* key : {"Root", "Encrypt", "ID", "Info", "Size"}) {
        // Kept as raw text, so that references and strings go into the new trailer exactly as
        // written.
        if (const Obj* v = dict.Get(key)) trailer[key] = std::string(d_.substr(v->begin, v->end - v->begin));
      }
    };

    for (size_t pos = 0; pos < d_.size();) {
      const size_t hit = d_.find("obj", pos);
      if (hit == std::string_view::npos) break;
      pos = hit + 3;
      int num = 0, gen = 0;
      // Turns down the "obj" inside "endobj" and other words, and the search goes on right behind
      // it.
      if (!ObjectHeader(hit, num, gen)) continue;
      Parser p(d_, hit + 3);
      const Obj v = p.Parse();
      if (v.kind == Obj::Bad) continue;
      // A later definition of the same number replaces the earlier one, as an incremental update
      // intends.
      plain_[num] = {hit + 3, gen};
      maxNum = std::max(maxNum, num);
      // Continues behind the value, so that "obj" inside one of its strings is not taken for a
      // header.
      pos = p.Pos();
      p.SkipSpace();
      if (v.kind != Obj::Dict || d_.compare(p.Pos(), 6, "stream") != 0) continue;
      // Over the stream's data, so that nothing inside it is taken for an
      // object.
      const size_t data = StreamDataStart(d_, p.Pos() + 6);
      // Length is believed only if it is a direct number, fits into the rest of the file and leads
      // to "endstream". A reference may point to an object not scanned yet, so then the word
      // itself is searched for.
      const Obj* length = v.Get("Length");
      size_t end = std::string_view::npos;
      if (length && length->kind == Obj::Number && length->number >= 0 &&
          length->number <= static_cast<double>(d_.size() - data)) {
        Parser after(d_, data + static_cast<size_t>(length->number));
        after.SkipSpace();
        if (d_.compare(after.Pos(), 9, "endstream") == 0) end = after.Pos();
      }
      if (end == std::string_view::npos) end = d_.find("endstream", data);
      // Without an end marker the rest of the file counts as stream data and the scan stops.
      pos = end == std::string_view::npos ? d_.size() : end + 9;
      const Obj* type = v.Get("Type");
      // Only noted here; whether the file is encrypted is known at the end of the scan, and that
      // decides if these can be read.
      if (type && type->IsName("ObjStm")) objectStreams_.push_back(hit + 3);
      if (type && type->IsName("XRef")) takeTrailer(v, hit);
    }
    // This pass does not step over streams; a hit counts only if a dictionary with a Root follows
    // it.
    for (size_t pos = 0; (pos = d_.find("trailer", pos)) != std::string_view::npos; pos += 7) {
      Parser p(d_, pos + 7);
      const Obj v = p.Parse();
      if (v.kind == Obj::Dict) takeTrailer(v, pos);
    }
    // The last readable number wins, since each update appends its own startxref.
    for (size_t pos = 0; (pos = d_.find("startxref", pos)) != std::string_view::npos; pos += 9) {
      Parser p(d_, pos + 9);
      const Obj v = p.Parse();
      if (v.kind == Obj::Number && v.integer && Whole(v.number)) startxref = static_cast<long long>(v.number);
    }
    encrypted_ = trailer.count("Encrypt") != 0;
  }

  // "num gen obj" ending at `hit` (the "obj"), at the start of a line or
  // after a delimiter.
  bool ObjectHeader(size_t hit, int& num, int& gen) const {
    // Turns down longer words such as "object".
    if (hit + 3 < d_.size() && IsRegular(d_[hit + 3])) return false;
    size_t i = hit;
    auto spaces = [&] {
      const size_t from = i;
      while (i > 0 && IsSpace(d_[i - 1])) --i;
      return i < from;
    };
    auto digits = [&](int& value) {
      // At most nine digits, so the value fits an int. A tenth digit makes the check that follows
      // the number fail.
      const size_t to = i;
      while (i > 0 && std::isdigit(static_cast<unsigned char>(d_[i - 1])) && to - i < 9) --i;
      if (i == to) return false;
      value = std::atoi(std::string(d_.substr(i, to - i)).c_str());
      return true;
    };
    // Reads backwards from the hit. In "12 0 obj" the hit is 5: a space, generation 0, a space,
    // then 12 down to offset 0.
    if (!spaces() || !digits(gen) || !spaces() || !digits(num)) return false;
    return i == 0 || !IsRegular(d_[i - 1]);
  }

  void DecodeObjectStreams() {
    if (decodedAll_) return;
    // Set before the work starts, because Resolve below can lead back here through Lookup, which
    // would otherwise recurse.
    decodedAll_ = true;
    for (const size_t at : objectStreams_) {
      Parser p(d_, at);
      const Obj dict = p.Parse();
      p.SkipSpace();
      const size_t data = StreamDataStart(d_, p.Pos() + 6);
      // May be a reference here, unlike during the scan, as the plain objects are now all known.
      const Obj length = Resolve(dict.Get("Length") ? *dict.Get("Length") : Obj{});
      size_t size = 0;
      if (length.kind == Obj::Number && length.number >= 0 && length.number <= static_cast<double>(d_.size() - data)) {
        size = static_cast<size_t>(length.number);
      } else {
        const size_t end = d_.find("endstream", data);
        if (end == std::string_view::npos) continue;
        size = end - data;
      }
      const Obj filter = Resolve(dict.Get("Filter") ? *dict.Get("Filter") : Obj{});
      const bool flate = filter.IsName("FlateDecode") ||
                         (filter.kind == Obj::Array && filter.items.size() == 1 && filter.items[0].IsName("FlateDecode"));
      // Other filters and streams with decode parameters are passed over, so their objects count
      // as not found.
      if (!flate || dict.Get("DecodeParms")) continue;
      // qUncompress wants the size ahead of zlib's data; it grows its
      // buffer when the guess is short.
      QByteArray packed("\0\0\0\0", 4);
      packed.append(d_.data() + data, static_cast<qsizetype>(size));
      const QByteArray plainBytes = qUncompress(packed);
      const Obj n = Resolve(dict.Get("N") ? *dict.Get("N") : Obj{});
      const Obj first = Resolve(dict.Get("First") ? *dict.Get("First") : Obj{});
      // An empty result also covers data that failed to unpack.
      if (plainBytes.isEmpty() || n.kind != Obj::Number || !Whole(n.number) || first.kind != Obj::Number ||
          !Whole(first.number))
        continue;
      decoded_.emplace_back(plainBytes.constData(), static_cast<size_t>(plainBytes.size()));
      const std::string_view text = decoded_.back();
      // The stream opens with N pairs of object number and offset, the offsets counted from First.
      // With First 20, a pair "7 35" puts object 7 at 55.
      Parser header(text, 0);
      for (int k = 0; k < static_cast<int>(n.number); ++k) {
        // The two are read in this order, number before offset, as the declarators of one
        // statement are evaluated from left to right.
        const Obj objNum = header.Parse(), offset = header.Parse();
        if (objNum.kind != Obj::Number || offset.kind != Obj::Number || !Whole(objNum.number) ||
            !Whole(offset.number) || first.number + offset.number >= static_cast<double>(text.size()))
          break;
        const size_t where = static_cast<size_t>(first.number + offset.number);
        // Stores an index instead of a view, because decoded_ may still grow and move its strings.
        compressed_[static_cast<int>(objNum.number)] = {decoded_.size() - 1, where};
        maxNum = std::max(maxNum, static_cast<int>(objNum.number));
      }
    }
  }

  std::string_view d_;
  std::unordered_map<int, std::pair<size_t, int>> plain_;  // number: where its value starts, generation
  // Where each stream's dictionary starts, in file order, so that later streams override earlier
  // ones.
  std::vector<size_t> objectStreams_;
  bool encrypted_ = false;
  bool decodedAll_ = false;
  // Stops growing after the one decoding run, so views handed out by later lookups stay valid.
  std::vector<std::string> decoded_;
  std::unordered_map<int, std::pair<size_t, size_t>> compressed_;  // number: decoded stream, offset
};

struct Box {
  // These values apply when neither the page nor a node above it gives a usable media box.
  double x1 = 0, y1 = 0, x2 = 612, y2 = 792;
};

std::optional<Box> ReadBox(FileObjects& objects, const Obj& value) {
  const Obj array = objects.Resolve(value);
  if (array.kind != Obj::Array || array.items.size() != 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    // Each coordinate may itself be a reference.
    const Obj n = objects.Resolve(array.items[i]);
    if (n.kind != Obj::Number) return std::nullopt;
    v[i] = n.number;
  }
  // The corners may come in either order: [612 792 0 0] is read as 0 0 612 792.
  Box b{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
  // A box without area is refused, and the caller then keeps the inherited one.
  if (b.x2 <= b.x1 || b.y2 <= b.y1) return std::nullopt;
  return b;
}

struct Leaf {
  // The object number under which the page is looked up again and rewritten.
  int num = 0;
  Box media;
};

// The page tree's leaves in order, each with its own or inherited media
// box; false for a tree that is not made of indirect objects, loops or
// holds more than `limit` pages.
bool Walk(FileObjects& objects, const Obj& node, const Box& inherited, int depth, std::set<int>& seen,
          std::vector<Leaf>& leaves, size_t limit) {
  // A page needs an object number to be replaced by an update, so direct nodes are refused. `seen`
  // covers the whole tree, so a node reached twice fails even without a loop.
  if (node.kind != Obj::Ref || depth > kMaxDepth || !seen.insert(node.refNum).second) return false;
  const auto found = objects.Lookup(node.refNum);
  if (!found || found->value.kind != Obj::Dict) return false;
  const Obj& dict = found->value;
  Box media = inherited;
  if (const Obj* m = dict.Get("MediaBox")) {
    // An unreadable box is ignored in favour of the inherited one.
    if (const auto b = ReadBox(objects, *m)) media = *b;
  }
  const Obj* type = dict.Get("Type");
  const Obj kids = dict.Get("Kids") ? objects.Resolve(*dict.Get("Kids")) : Obj{};
  // Type decides where present; without it a node is recognised by its Kids array.
  const bool isNode = type ? type->IsName("Pages") : kids.kind == Obj::Array;
  if (!isNode) {
    leaves.push_back({node.refNum, media});
    // Checked after the push, so the list never exceeds the limit by more than one page.
    return leaves.size() <= limit;
  }
  if (kids.kind != Obj::Array) return false;
  for (const Obj& kid : kids.items)
    if (!Walk(objects, kid, media, depth + 1, seen, leaves, limit)) return false;
  return true;
}

std::string Number(double v) {
  // Fixed notation, as PDF numbers have no exponents. 595.276 becomes "595.2760" and then
  // "595.276"; 100 becomes "100.0000", and the loop stops at the point, so its own zeros stay.
  QByteArray s = QByteArray::number(v, 'f', 4);
  while (s.endsWith('0')) s.chop(1);
  if (s.endsWith('.')) s.chop(1);
  return s.toStdString();
}

}  // namespace

// `pages` counts from 1. An empty array means that the file was not changed, be it for its
// structure, a page out of range or one listed twice.
QByteArray CropBoxesToMediaBoxes(const QByteArray& file, const std::vector<int>& pages, int pageCount) {
  const std::string_view text(file.constData(), static_cast<size_t>(file.size()));
  FileObjects objects(text);
  const auto root = objects.trailer.find("Root");
  // Without a startxref the update could not point back to the older table.
  if (root == objects.trailer.end() || objects.startxref < 0) return {};
  Parser rootRef(root->second, 0);
  const Obj catalog = objects.Resolve(rootRef.Parse());
  if (catalog.kind != Obj::Dict || !catalog.Get("Pages")) return {};
  std::vector<Leaf> leaves;
  std::set<int> seen;
  // The tree must hold exactly the caller's number of pages; otherwise a page number could mean a
  // different page here.
  if (!Walk(objects, *catalog.Get("Pages"), Box{}, 0, seen, leaves, static_cast<size_t>(pageCount)) ||
      static_cast<int>(leaves.size()) != pageCount)
    return {};

  // The first new object must start on a line of its own. The added newline counts in the offsets
  // below.
  std::string update = file.endsWith('\n') || file.endsWith('\r') ? "" : "\n";
  std::map<int, std::pair<size_t, int>> written;  // number: offset, generation
  for (const int page : pages) {
    if (page < 1 || page > pageCount) return {};
    const Leaf& leaf = leaves[static_cast<size_t>(page - 1)];
    const auto found = objects.Lookup(leaf.num);
    if (!found || found->value.kind != Obj::Dict || written.count(leaf.num)) return {};
    const Obj& dict = found->value;
    // Taken before the header is appended: with a file of 1000 bytes and an update of "\n" so far,
    // the object starts at 1001.
    written[leaf.num] = {static_cast<size_t>(file.size()) + update.size(), found->gen};
    // Number and generation stay the same, so references still reach the page and encrypted
    // strings, whose key can depend on both, stay readable.
    update += std::to_string(leaf.num) + " " + std::to_string(found->gen) + " obj\n<< /CropBox [" +
              Number(leaf.media.x1) + " " + Number(leaf.media.y1) + " " + Number(leaf.media.x2) + " " +
              Number(leaf.media.y2) + "]";
    // The entries as written, strings and all, except the crop box.
    for (size_t e = 0; e < dict.entries.size(); ++e) {
      if (dict.entries[e].key == "CropBox") continue;
      update += "\n";
      // Cut from the text the object was parsed from, which for a compressed page is the decoded
      // stream, not the file.
      update += found->text.substr(dict.keyBegins[e], dict.entries[e].value.end - dict.keyBegins[e]);
    }
    update += "\n>>\nendobj\n";
  }
  const size_t xref = static_cast<size_t>(file.size()) + update.size();
  // Object 0 heads the list of free entries. An entry takes exactly 20 bytes, hence the
  // two-character line ends here and below.
  update += "xref\n0 1\n0000000000 65535 f\r\n";
  char line[32];
  for (const auto& [num, at] : written) {
    // Each object gets a subsection of its own, so the numbers need not be consecutive.
    update += std::to_string(num) + " 1\n";
    std::snprintf(line, sizeof line, "%010zu %05d n\r\n", at.first, at.second);
    update += line;
  }
  // Size must exceed every object number in use. The old value is kept when larger, for example 60
  // where the highest number seen is 57; 1LL keeps the sum out of int's range limit.
  long long size = objects.maxNum + 1LL;
  if (const auto s = objects.trailer.find("Size"); s != objects.trailer.end())
    size = std::max(size, std::min(std::strtoll(s->second.c_str(), nullptr, 10), 2147483647LL));
  update += "trailer\n<< /Size " + std::to_string(size) + " /Root " + root->second;
  // Readers start from the newest trailer, so these must be repeated; without Encrypt the strings
  // could not be decrypted.
  for (const char* key : {"Encrypt", "ID", "Info"})
    if (const auto v = objects.trailer.find(key); v != objects.trailer.end()) update += std::string(" /") + key + " " + v->second;
  // Prev leads to the older table, through which the objects not rewritten here are still found.
  update += " /Prev " + std::to_string(objects.startxref) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return file + QByteArray(update.data(), static_cast<qsizetype>(update.size()));
}

// Returns 0 for a file without encryption as well as for one whose revision cannot be read.
int EncryptionRevision(const QByteArray& file) {
  const std::string_view text(file.constData(), static_cast<size_t>(file.size()));
  FileObjects objects(text);
  const auto encrypt = objects.trailer.find("Encrypt");
  if (encrypt == objects.trailer.end()) return 0;
  // The entry may be a reference or the dictionary itself; Resolve passes the latter through
  // unchanged.
  Parser ref(encrypt->second, 0);
  const Obj dict = objects.Resolve(ref.Parse());
  if (dict.kind != Obj::Dict || !dict.Get("R")) return 0;
  const Obj r = objects.Resolve(*dict.Get("R"));
  // Revisions run from 2 to 6; a larger number is no revision we know.
  if (r.kind != Obj::Number || !r.integer || !Whole(r.number) || r.number > 99) return 0;
  return static_cast<int>(r.number);
}

}  // namespace pdf
