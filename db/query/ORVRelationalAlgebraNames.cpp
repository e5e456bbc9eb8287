// The naming of an operator's links: each made unique among the links
// before it (NAME, NAME_1, NAME_12, ...), the leading links that begin as
// the thread's last naming's did taken over from it.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "db/query/ORVRelationalAlgebra.h"
#include "db/storage/ORVPathCounts.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Strings.h"

namespace {

// A name's SameText key as bytes: the UTF-8 of its case-folded characters,
// so equal keys are equal names. An ASCII name is folded as it is, a
// short one without an allocation.
std::string FoldedNameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      key.clear();
      for (const char32_t folded : SameTextKey(name)) rtl::AppendUtf8(key, folded);
      return key;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return key;
}

// A hash of a name's SameText key (FoldedNameKey's bytes): names equal
// ignoring case hash alike. An ASCII name is hashed as it is folded,
// without a copy.
std::uint64_t FoldedNameHash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      hash = 0xcbf29ce484222325ull;
      for (const char k : FoldedNameKey(name)) hash = (hash ^ static_cast<unsigned char>(k)) * 0x100000001b3ull;
      return hash;
    }
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte + ('a' - 'A'));
    hash = (hash ^ byte) * 0x100000001b3ull;
  }
  return hash;
}

// One byte of an ASCII name into FoldedNameHash's hash.
std::uint64_t FoldedHashStep(std::uint64_t hash, char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte + ('a' - 'A'));
  return (hash ^ byte) * 0x100000001b3ull;
}

// The links of one starting name while SetFieldNames names them apart: the
// first link, the name's length and folded hash, how many of its names are
// taken and the suffixes that made them.
struct NameGroup {
  std::uint64_t Hash = 0;
  size_t Link = 0, Length = 0;
  int Next = 1;
  bool Ascii = true;
  std::string Suffixes;
};

// What the thread's last naming made of each of its links: the name it
// started from and whether it was hidden, whether a link before it bore
// that name in the first pass, and its names (with their folded hashes)
// after the first pass and after both.
struct NamedLink {
  std::string Source, FirstPass, Final;
  std::uint64_t FirstPassHash = 0, FinalHash = 0;
  bool Hidden = false, Taken = false;
};

struct NamingScratch {
  std::vector<std::uint64_t> Hashes;
  std::vector<std::int32_t> Table, GroupTable;
  std::vector<NameGroup> Groups;
  // The last naming's links: the first `NamedCount` (the rest keep their
  // strings' room for the next), and the first shown link of them whose
  // name was taken in the first pass (none: SIZE_MAX).
  std::vector<NamedLink> Named;
  size_t NamedCount = 0;
  size_t FirstShownTaken = SIZE_MAX;
};

}  // namespace

void TORVAO::SetFieldNames() {
  // NAME, NAME_1, NAME_12, NAME_123, ...: hidden links first, then the rest;
  // each link against the names of the links before it. The links before
  // are found through a table of link numbers by a hash of the folded name
  // (no key string or set node made per name), so most operators, whose
  // names are unique already, learn it in one pass, and a select list of
  // thousands of columns is named in linear time.
  //
  // A link's names depend only on the links up to it: where this list
  // begins as the thread's last named one did (the same names to start
  // from, hidden alike), it is named alike that far. A join of a chain
  // begins with its left input's links, and a statement's joins are named
  // one after the other, so each takes over its input's names and names
  // the rest. Where a link's name was free in the first pass, whether it is
  // hidden changes nothing (it keeps its name, and no shown link met a
  // taken one there).
  //
  // Every join of a statement names its links: the tables are kept for the
  // next one instead of allocated each time (nothing here names another
  // operator meanwhile).
  thread_local NamingScratch scratch;
  const size_t count = FFieldLinks.size();
  std::vector<NamedLink>& named = scratch.Named;
  const bool remember = count >= 2;
  if (remember && named.size() < count) named.resize(count);
  const size_t kept = remember ? std::min(scratch.NamedCount, count) : 0;
  size_t same = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = SourceFieldName(static_cast<std::int32_t>(i));
    TORVFieldLink& link = FFieldLinks[i];
    if (same == i && i < kept && !name.empty()) {
      NamedLink& before = named[i];
      if (before.Source == name && (before.Hidden == link.IsHidden || !before.Taken)) {
        before.Hidden = link.IsHidden;
        if (link.FieldName != before.Final) link.FieldName = before.Final;
        ++same;
        continue;
      }
    }
    if (remember) {
      // What is kept stays true of the links up to `same` alone until this
      // naming is complete (a throw leaves no half-made record behind).
      if (i == same) scratch.NamedCount = same;
      // An expression's name is made anew each time: it starts no run.
      named[i].Source = name;
      named[i].Hidden = link.IsHidden;
    }
    if (&name != &link.FieldName) link.FieldName = name;
    if (link.FieldName.empty()) link.FieldName = query::ExpressionName();
  }
  if (!remember) return;
  ORVPathCounts().NamesOfLastNaming += same;
  if (scratch.FirstShownTaken >= same) scratch.FirstShownTaken = SIZE_MAX;
  if (same == count) {
    scratch.NamedCount = count;
    return;
  }
  std::vector<std::uint64_t>& hashes = scratch.Hashes;
  std::vector<std::int32_t>& table = scratch.Table;
  std::vector<NameGroup>& groups = scratch.Groups;
  std::vector<std::int32_t>& groupTable = scratch.GroupTable;
  hashes.resize(count);
  for (size_t i = 0; i < same; ++i) hashes[i] = named[i].FirstPassHash;
  for (size_t i = same; i < count; ++i) hashes[i] = FoldedNameHash(FFieldLinks[i].FieldName);
  size_t size = 32;
  while (size < 2 * count) size *= 2;
  table.resize(size);
  const size_t mask = size - 1;
  // The names the pass compares with: the links taken over bear their final
  // names, and in the first pass stand for those they had after it.
  bool firstPass = true;
  auto nameOf = [&](size_t k) -> const std::string& {
    return firstPass && k < same ? named[k].FirstPass : FFieldLinks[k].FieldName;
  };
  // Whether a link before `i` bears its name; its place in the table if not.
  auto takenBefore = [&](size_t i, size_t& place) {
    for (place = hashes[i] & mask; table[place] >= 0; place = (place + 1) & mask) {
      const auto k = static_cast<size_t>(table[place]);
      if (hashes[k] != hashes[i]) continue;
      // Mostly spelt alike: bytes first.
      const std::string &a = nameOf(k), &b = FFieldLinks[i].FieldName;
      if ((a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0) || SameText(a, b)) return true;
    }
    return false;
  };
  // The links of one starting name (equal ignoring case) of a pass try the
  // same names in turn (NAME, NAME_1, NAME_12, ...), and a name once taken
  // stays taken in the pass: each link of the name goes on from the first
  // one its predecessors of that name did not find taken. (A group begins
  // after the links taken over: its first names are tried again, as the
  // plain walk tries them.)
  auto groupOf = [&](size_t i) -> NameGroup& {
    const std::string_view name = FFieldLinks[i].FieldName;
    size_t place = hashes[i] & mask;
    for (; groupTable[place] >= 0; place = (place + 1) & mask) {
      NameGroup& group = groups[static_cast<size_t>(groupTable[place])];
      if (group.Hash == hashes[i] && group.Length == name.size() &&
          SameText(std::string_view(FFieldLinks[group.Link].FieldName).substr(0, group.Length), name))
        return group;
    }
    groupTable[place] = static_cast<std::int32_t>(groups.size());
    NameGroup& group = groups.emplace_back();
    group.Hash = hashes[i];
    group.Link = i;
    group.Length = name.size();
    group.Ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return group;
  };
  // One pass over the links after those taken over: with `hiddenOnly` only
  // hidden links are renamed. Whether a shown link bore a name taken before
  // it (in the first pass only those can still share a name with a link
  // before them afterwards).
  auto makeUnique = [&](bool hiddenOnly) {
    std::fill(table.begin(), table.end(), -1);
    // The links taken over, each at the first free place of its hash (a
    // name borne twice is found either way).
    for (size_t k = 0; k < same; ++k) {
      size_t place = hashes[k] & mask;
      while (table[place] >= 0) place = (place + 1) & mask;
      table[place] = static_cast<std::int32_t>(k);
    }
    groups.clear();
    bool grouping = false;
    bool shownTaken = false;
    for (size_t i = same; i < count; ++i) {
      TORVFieldLink& link = FFieldLinks[i];
      size_t place = 0;
      const bool taken = takenBefore(i, place);
      if (hiddenOnly) named[i].Taken = taken;
      if ((!hiddenOnly || link.IsHidden) && taken) {
        if (!grouping) {
          groupTable.assign(size, -1);
          grouping = true;
        }
        NameGroup& group = groupOf(i);
        // The names before `next` were taken: the link starts from the
        // last of them (its own spelling of the name, then the suffixes),
        // and an ASCII name's hash goes on over the bytes appended.
        link.FieldName += group.Suffixes;
        std::uint64_t hash = group.Ascii ? group.Hash : 0;
        for (const char c : group.Suffixes) hash = FoldedHashStep(hash, c);
        int counter = group.Next;
        auto tryNext = [&] {
          char digits[16] = {'_', '1'};
          const std::string_view suffix(
              digits, counter == 1 ? 2 : static_cast<size_t>(std::to_chars(digits, digits + 16, counter).ptr - digits));
          // A byte at a time: a name grows by one or two bytes a try.
          for (const char c : suffix) link.FieldName.push_back(c);
          if (group.Ascii) {
            for (const char c : suffix) hash = FoldedHashStep(hash, c);
            hashes[i] = hash;
          } else {
            hashes[i] = FoldedNameHash(link.FieldName);
          }
        };
        for (tryNext(); takenBefore(i, place); tryNext()) ++counter;
        group.Next = counter + 1;
        group.Suffixes.assign(link.FieldName, group.Length);
      } else if (hiddenOnly && !link.IsHidden && taken && !shownTaken) {
        shownTaken = true;
        if (scratch.FirstShownTaken == SIZE_MAX) scratch.FirstShownTaken = i;
      }
      table[place] = static_cast<std::int32_t>(i);
    }
    return shownTaken;
  };
  // Names the first pass leaves alike are those of shown links that met a
  // name taken before them: without one, the second pass would rename
  // nothing. (Names unique from the start pass through the first unchanged.)
  makeUnique(true);
  for (size_t i = same; i < count; ++i) {
    named[i].FirstPass = FFieldLinks[i].FieldName;
    named[i].FirstPassHash = hashes[i];
  }
  if (scratch.FirstShownTaken != SIZE_MAX) {
    firstPass = false;
    for (size_t k = 0; k < same; ++k) hashes[k] = named[k].FinalHash;
    makeUnique(false);
  }
  for (size_t i = same; i < count; ++i) {
    named[i].Final = FFieldLinks[i].FieldName;
    named[i].FinalHash = hashes[i];
  }
  scratch.NamedCount = count;
}
