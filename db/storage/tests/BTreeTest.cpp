// The B-tree on the memory page manager against a std::multiset model:
// random inserts and deletes with long keys (few entries per page, so
// splits and merges happen every few steps), many duplicates, and string
// keys that share a long prefix beyond the 20-byte cut.
#include <gtest/gtest.h>

#include <cctype>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/storage/ORVBTree.h"
#include "db/storage/ORVMemPageManager.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Strings.h"

namespace {

constexpr std::int32_t kSession = 1;

// Memory records of one string field (flags byte, then `size` bytes of
// UTF-8, or of UTF-16 for a wide field).
struct Records {
  Records(std::int32_t size, bool wide) : size(size), wide(wide) {}
  std::int32_t size;
  bool wide;
  std::map<std::pair<std::int32_t, std::uint16_t>, std::vector<std::uint8_t>> rows;

  std::vector<std::uint8_t> Make(const std::string& value, bool isNull) const {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(1 + size), 0);
    SetNullFlag(isNull, 0, r.data());
    if (isNull) return r;
    if (wide) {
      const std::u16string units = rtl::Utf8ToUtf16(value);
      std::memcpy(r.data() + 1, units.data(), std::min<std::size_t>(units.size() * 2, size - 2));
    } else {
      std::memcpy(r.data() + 1, value.data(), std::min<std::size_t>(value.size(), size - 1));
    }
    return r;
  }
  std::string Value(const std::vector<std::uint8_t>& row) const {
    if (!wide) return reinterpret_cast<const char*>(row.data() + 1);
    std::u16string units;
    for (std::size_t i = 1; i + 1 < row.size() && (row[i] | row[i + 1]) != 0; i += 2)
      units += static_cast<char16_t>(LoadLE<std::uint16_t>(row.data() + i));
    return rtl::Utf16ToUtf8(units);
  }
};

// An entry of the model: (value, null, record ID).
struct Entry {
  bool isNull;
  std::string value;
  std::int32_t page;
  std::uint16_t item;
};

// The index order of the model: nulls first, then the engine's fixed text
// order (case-folded for a case-insensitive part), then the record ID.
struct Order {
  bool caseInsensitive = false;
  int Keys(const Entry& a, const Entry& b) const {
    if (a.isNull != b.isNull) return a.isNull ? -1 : 1;
    // Equal bytes up to the last ASCII one before the first difference are
    // equal characters: the order is decided by what follows.
    std::size_t same = std::mismatch(a.value.begin(), a.value.end(), b.value.begin(), b.value.end()).first -
                       a.value.begin();
    while (same > 0 && static_cast<unsigned char>(a.value[same - 1]) >= 0x80) --same;
    const std::string_view ta = std::string_view(a.value).substr(same), tb = std::string_view(b.value).substr(same);
    return caseInsensitive ? AnsiCompareText(ta, tb) : AnsiCompareStr(ta, tb);
  }
  bool KeyLess(const Entry& a, const Entry& b) const { return Keys(a, b) < 0; }
  bool KeyEqual(const Entry& a, const Entry& b) const { return Keys(a, b) == 0; }
  bool operator()(const Entry& a, const Entry& b) const {
    const int c = Keys(a, b);
    return c != 0 ? c < 0 : std::tie(a.page, a.item) < std::tie(b.page, b.item);
  }
  bool Same(const Entry& a, const Entry& b) const { return !(*this)(a, b) && !(*this)(b, a); }
};

class TreeFixture {
 public:
  TreeFixture(std::int32_t fieldSize, std::int32_t maxIndexedSize, bool caseInsensitive = false, bool wide = false)
      : records(fieldSize, wide), order{caseInsensitive}, model(order) {
    keyRef.SetPartCount(0);
    keyRef.AddPart(0, wide ? bftWideVarchar : bftVarchar, 1, fieldSize, maxIndexedSize, false, caseInsensitive);
    keyRef.FReferenceSize = 6;
    keyRef.FRecordReader = [this](std::int32_t, const TORVPageItemID& id, std::vector<std::uint8_t>& buffer) {
      auto it = records.rows.find({id.PageNo, id.PageItemNo});
      if (it == records.rows.end()) return false;
      buffer = it->second;
      return true;
    };
    root = TORVBTree::CreateRoot(kSession, &pages, &keyRef);
    tree = std::make_unique<TORVBTree>(&pages, &keyRef, root);
  }

  TORVKeyBuffer KeyOf(const Entry& e, std::vector<std::uint8_t>& record) {
    record = records.Make(e.value, e.isNull);
    TORVKeyBuffer key = keyRef.AllocShortKeyBuffer();
    keyRef.MakeShortKeyFromRecordBuffer(record.data(), key.data());
    return key;
  }
  // Stores both records and returns their short keys.
  std::pair<TORVKeyBuffer, TORVKeyBuffer> StoredKeys(const Entry& a, const Entry& b) {
    std::vector<std::uint8_t> record;
    for (const Entry* e : {&a, &b}) records.rows[{e->page, e->item}] = records.Make(e->value, e->isNull);
    TORVKeyBuffer ka = KeyOf(a, record), kb = KeyOf(b, record);
    keyRef.LRecordBuffer = nullptr;  // `record` goes now
    return {ka, kb};
  }
  static std::array<std::uint8_t, 6> Ref(const Entry& e) {
    std::array<std::uint8_t, 6> r{};
    StoreLE(r.data(), e.page);
    StoreLE(r.data() + 4, e.item);
    return r;
  }
  void Insert(const Entry& e) {
    records.rows[{e.page, e.item}] = records.Make(e.value, e.isNull);
    std::vector<std::uint8_t> record;
    TORVKeyBuffer key = KeyOf(e, record);
    tree->InsertLeafEntry(kSession, key.data(), Ref(e).data());
    model.insert(e);
  }
  bool Delete(const Entry& e) {
    std::vector<std::uint8_t> record;
    TORVKeyBuffer key = KeyOf(e, record);
    const bool found = tree->DeleteLeafEntry(kSession, key.data(), Ref(e).data());
    if (found) {
      model.erase(e);
      records.rows.erase({e.page, e.item});
    }
    return found;
  }
  Entry EntryAt(const TORVKeyPath& position) {
    TORVKeyBuffer key = keyRef.AllocShortKeyBuffer();
    std::uint8_t ref[6];
    tree->GetEntry(kSession, position, key.data(), ref);
    Entry e{};
    e.page = LoadLE<std::int32_t>(ref);
    e.item = LoadLE<std::uint16_t>(ref + 4);
    const auto& row = records.rows.at({e.page, e.item});
    e.isNull = CheckNullFlag(0, row.data());
    e.value = records.Value(row);
    return e;
  }

  // Integrity, both walks and every operator in both directions.
  void Verify(const std::vector<Entry>& probes) {
    const TORVBTreeStats stats = tree->CheckIntegrity(kSession);
    maxDepth = std::max(maxDepth, stats.Depth);
    ASSERT_EQ(stats.EntryCount, static_cast<std::int64_t>(model.size()));
    ASSERT_EQ(stats.EmptyPageCount, 0);
    std::vector<Entry> forward, backward;
    TORVKeyPath p;
    if (tree->GetFirstPosition(kSession, p)) {
      do forward.push_back(EntryAt(p));
      while (tree->GetNextPosition(kSession, p));
    }
    if (tree->GetLastPosition(kSession, p)) {
      do backward.push_back(EntryAt(p));
      while (tree->GetPriorPosition(kSession, p));
    }
    std::reverse(backward.begin(), backward.end());
    const std::vector<Entry> expected(model.begin(), model.end());
    auto same = [&](const std::vector<Entry>& a, const std::vector<Entry>& b) {
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](const Entry& x, const Entry& y) {
               return order.Same(x, y);
             });
    };
    ASSERT_TRUE(same(forward, expected));
    ASSERT_TRUE(same(backward, expected));
    for (const Entry& probe : probes)
      for (TORVSearchCondition op : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual})
        for (bool first : {true, false}) CheckCondition(probe, op, first, expected);
  }

  void CheckCondition(const Entry& probe, TORVSearchCondition op, bool first, const std::vector<Entry>& expected) {
    auto meets = [&](const Entry& e) {
      switch (op) {
        case scEqual: return order.KeyEqual(e, probe);
        case scLower: return order.KeyLess(e, probe);
        case scGreater: return order.KeyLess(probe, e);
        case scLowerEqual: return !order.KeyLess(probe, e);
        case scGreaterEqual: return !order.KeyLess(e, probe);
        default: return true;
      }
    };
    const Entry* want = nullptr;
    for (const Entry& e : expected)
      if (meets(e) && (!want || !first)) want = &e;
    std::vector<std::uint8_t> record;
    TORVKeyBuffer key = KeyOf(probe, record);
    TORVKeyPath position;
    const bool found = tree->FindByCondition(kSession, first, key.data(), op, position);
    SCOPED_TRACE("op " + std::to_string(op) + (first ? " first " : " last ") + probe.value);
    ASSERT_EQ(found, want != nullptr);
    if (!found) return;
    const Entry got = EntryAt(position);
    // The very entry (key and record) that begins or ends the range.
    ASSERT_TRUE(order.Same(got, *want))
        << got.value << "@" << got.page << "," << got.item << " vs " << want->value << "@" << want->page << ","
        << want->item;
  }

  // A memory page manager that runs OnGetPage (once) before a page is got.
  struct Pages : TORVMemoryPageManager {
    using TORVMemoryPageManager::TORVMemoryPageManager;
    TORVPage* GetPage(std::int32_t sessionID, std::int32_t pageNo, bool synchronize, std::uint16_t pageType) override {
      if (const auto hook = std::exchange(OnGetPage, nullptr)) hook();
      return TORVMemoryPageManager::GetPage(sessionID, pageNo, synchronize, pageType);
    }
    std::function<void()> OnGetPage;
  };

  Records records;
  Pages pages{100000};
  TORVRecordKeyRef keyRef;
  std::int32_t root = -1;
  std::unique_ptr<TORVBTree> tree;
  Order order;
  std::multiset<Entry, Order> model;
  std::int32_t maxDepth = 0;
};

struct PropertyCase {
  const char* name;
  std::int32_t fieldSize;
  std::int32_t maxIndexedSize;
  int distinctValues;   // values drawn from this many
  int prefixLength;     // shared prefix of every value
  int minDepth;         // the tree must grow at least this deep
  bool nonAscii = false;         // characters of 2 to 4 bytes straddle the cut
  bool caseInsensitive = false;
  bool wide = false;             // UTF-16 values
};

class BTreeProperty : public ::testing::TestWithParam<PropertyCase> {};

// Characters of every UTF-8 width, with case-fold partners of another
// width: the Kelvin sign folds to 'k', the long s to 's', the Angstrom sign
// to U+00E5, capital sharp s to U+00DF, Deseret capitals to small ones.
const std::vector<std::string> kPool = {"a",      "k",        "K",        "s",        "S",  "z",
                                        "\u00E9", "\u017F",   "\u00DF",   "\u00E5",   "\u20AC", "\u212A",
                                        "\u212B", "\u1E9E",   "\U0001F600", "\U00010400", "\U00010428"};

std::string ValueFor(const PropertyCase& c, int n, std::mt19937& rng) {
  if (c.nonAscii) {
    // A run of 'p' ending up to seven bytes before the cut, then characters
    // of the pool: they straddle the cut, end right at it, or are folded
    // partners of another width just before it.
    const int cut = c.wide ? c.maxIndexedSize / 2 : c.maxIndexedSize;
    std::string s(static_cast<std::size_t>(cut - (c.wide ? 3 : 7) + n % 8), 'p');
    s += kPool[static_cast<std::size_t>(n / 8) % kPool.size()];
    for (unsigned tail = rng() % 4; tail > 0; --tail) s += kPool[rng() % kPool.size()];
    return s;
  }
  std::string s(static_cast<std::size_t>(c.prefixLength), 'p');
  s += std::to_string(n);
  // Random tails: values equal by cut and by number still differ in full.
  if (rng() % 2) s += std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 3));
  // Compared by case fold: the same value in other cases.
  if (c.caseInsensitive)
    for (char& ch : s)
      if (rng() % 2) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s.substr(0, static_cast<std::size_t>(c.fieldSize - 1));
}

TEST_P(BTreeProperty, MatchesMultisetAfterEveryBatch) {
  const PropertyCase c = GetParam();
  TreeFixture f(c.fieldSize, c.maxIndexedSize, c.caseInsensitive, c.wide);
  std::mt19937 rng(12345);
  std::vector<Entry> live;
  std::uint16_t nextItem = 0;
  std::int32_t nextPage = 0;
  for (int batch = 0; batch < 60; ++batch) {
    const bool growing = batch < 30;
    for (int step = 0; step < 60; ++step) {
      const bool insert = live.empty() || (rng() % 100) < (growing ? 70u : 30u);
      if (insert) {
        Entry e{};
        e.isNull = rng() % 17 == 0;
        e.value = e.isNull ? "" : ValueFor(c, static_cast<int>(rng() % c.distinctValues), rng);
        e.page = nextPage;
        e.item = nextItem++;
        if (nextItem == 0 || rng() % 5 == 0) ++nextPage;
        f.Insert(e);
        live.push_back(e);
      } else {
        const std::size_t i = rng() % live.size();
        ASSERT_TRUE(f.Delete(live[i]));
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    std::vector<Entry> probes;
    for (int k = 0; k < 4; ++k) {
      Entry p{};
      p.value = ValueFor(c, static_cast<int>(rng() % (c.distinctValues + 2)), rng);
      probes.push_back(p);
    }
    if (!live.empty()) probes.push_back(live[rng() % live.size()]);
    Entry nullProbe{};
    nullProbe.isNull = true;
    probes.push_back(nullProbe);
    ASSERT_NO_FATAL_FAILURE(f.Verify(probes)) << "batch " << batch;
    if (batch % 5 == 4) f.pages.ApplyChanges(kSession);
  }
  EXPECT_GE(f.maxDepth, c.minDepth);  // splits and merges happened on every level
  // Deleting what is not there changes nothing.
  Entry ghost{false, "nothing", 999999, 1};
  f.records.rows[{ghost.page, ghost.item}] = f.records.Make(ghost.value, false);
  EXPECT_FALSE(f.Delete(ghost));
  // Emptying the tree leaves an empty root leaf.
  for (const Entry& e : live) ASSERT_TRUE(f.Delete(e));
  const TORVBTreeStats stats = f.tree->CheckIntegrity(kSession);
  EXPECT_EQ(stats.PageCount, 1);
  TORVKeyPath p;
  EXPECT_FALSE(f.tree->GetFirstPosition(kSession, p));
}

// Every (key, reference) of the tree's leaves, in key order, as stored.
std::vector<std::vector<std::uint8_t>> LeafEntries(TreeFixture& f, TORVBTree& tree) {
  std::vector<std::vector<std::uint8_t>> entries;
  TORVKeyPath p;
  if (!tree.GetFirstPosition(kSession, p)) return entries;
  do {
    std::vector<std::uint8_t> e(static_cast<std::size_t>(f.keyRef.FShortKeySize) + 6);
    tree.GetEntry(kSession, p, e.data(), e.data() + f.keyRef.FShortKeySize);
    entries.push_back(std::move(e));
  } while (tree.GetNextPosition(kSession, p));
  return entries;
}

// A tree built at once from runs of shuffled entries holds, in key order,
// exactly the entries single inserts give, in fewer pages; then it takes
// random inserts and deletes against the model like any other tree.
TEST_P(BTreeProperty, BuiltFromSortedRunsEqualsSingleInsertsAndKeepsChanging) {
  const PropertyCase c = GetParam();
  TreeFixture f(c.fieldSize, c.maxIndexedSize, c.caseInsensitive, c.wide);
  std::mt19937 rng(777);
  std::vector<Entry> live;
  std::int32_t nextPage = 0;
  std::uint16_t nextItem = 0;
  auto newEntry = [&] {
    Entry e{};
    e.isNull = rng() % 17 == 0;
    e.value = e.isNull ? "" : ValueFor(c, static_cast<int>(rng() % c.distinctValues), rng);
    e.page = nextPage;
    e.item = nextItem++;
    if (nextItem == 0 || rng() % 5 == 0) ++nextPage;
    return e;
  };
  for (int i = 0; i < 1500; ++i) {
    live.push_back(newEntry());
    f.Insert(live.back());
  }
  std::vector<Entry> shuffled = live;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  // Shuffled: sorted runs of 7 entries, many runs to merge and runs that
  // end mid-way. In reference order (as a table's records come): grouped
  // by key, or sorted runs once the distinct keys are too many; the order
  // turns at the end, so that a grouping build turns back to runs late.
  std::vector<Entry> lateTurn = live;
  std::swap(lateTurn[lateTurn.size() - 2], lateTurn.back());
  std::int32_t root = -1;
  for (const std::vector<Entry>* order : {&live, &lateTurn, &shuffled}) {
    SCOPED_TRACE(order == &live ? "reference order" : order == &lateTurn ? "late turn" : "shuffled");
    TORVBTreeBuilder builder(&f.pages, &f.keyRef, kSession, 7);
    for (const Entry& e : *order) {
      std::vector<std::uint8_t> record;
      TORVKeyBuffer key = f.KeyOf(e, record);
      builder.Add(key.data(), TreeFixture::Ref(e).data());
    }
    f.keyRef.LRecordBuffer = nullptr;
    root = TORVBTree::CreateRoot(kSession, &f.pages, &f.keyRef);
    builder.WriteTo(root);
    TORVBTree built(&f.pages, &f.keyRef, root);
    const TORVBTreeStats single = f.tree->CheckIntegrity(kSession);
    const TORVBTreeStats bulk = built.CheckIntegrity(kSession);
    EXPECT_EQ(bulk.EntryCount, single.EntryCount);
    EXPECT_EQ(bulk.EmptyPageCount, 0);
    EXPECT_LE(bulk.PageCount, single.PageCount);
    EXPECT_GE(bulk.Depth, c.minDepth);
    ASSERT_TRUE(LeafEntries(f, built) == LeafEntries(f, *f.tree));
    if (order != &shuffled) built.FreeAllPages(kSession, false);
  }
  // A root that is not an empty leaf is refused.
  EXPECT_THROW(TORVBTreeBuilder(&f.pages, &f.keyRef, kSession).WriteTo(root), EORVException);

  f.tree->FreeAllPages(kSession, false);
  f.tree = std::make_unique<TORVBTree>(&f.pages, &f.keyRef, root);
  for (int batch = 0; batch < 20; ++batch) {
    for (int step = 0; step < 60; ++step) {
      if (rng() % 2) {
        live.push_back(newEntry());
        f.Insert(live.back());
      } else {
        const std::size_t i = rng() % live.size();
        ASSERT_TRUE(f.Delete(live[i]));
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    std::vector<Entry> probes{live[rng() % live.size()]};
    Entry p{};
    p.value = ValueFor(c, static_cast<int>(rng() % (c.distinctValues + 2)), rng);
    probes.push_back(p);
    ASSERT_NO_FATAL_FAILURE(f.Verify(probes)) << "batch " << batch;
  }
}

// How full single inserts leave the leaves: ascending keys fill each page
// before the next begins; random keys, shifted into a neighbour with room
// before a page splits, leave them well over half full; both stay exact.
TEST(BTreeInsert, LeavesStayFull) {
  struct Case {
    const char* name;
    bool ascending;
    double minFill;
  };
  for (const Case& c : {Case{"ascending", true, 0.97}, Case{"random", false, 0.78}}) {
    SCOPED_TRACE(c.name);
    TreeFixture f(20, 30);
    const int perLeaf = (f.pages.PageDataSize() - BTreePageHeaderSize) / (f.keyRef.FShortKeySize + 6);
    std::mt19937 rng(5);
    constexpr int kCount = 20000;
    for (int i = 0; i < kCount; ++i) {
      char value[16];
      std::snprintf(value, sizeof value, "%09u", c.ascending ? static_cast<unsigned>(i) : static_cast<unsigned>(rng()));
      f.Insert(Entry{false, value, i / 1000, static_cast<std::uint16_t>(i % 1000)});
    }
    const TORVBTreeStats stats = f.tree->CheckIntegrity(kSession);
    ASSERT_EQ(stats.EntryCount, kCount);
    std::int64_t leaves = 0;
    TORVKeyPath p;
    ASSERT_TRUE(f.tree->GetFirstPosition(kSession, p));
    std::int32_t page = -1;
    do {
      if (p.Items.back().PageNo != page) ++leaves;
      page = p.Items.back().PageNo;
    } while (f.tree->GetNextPosition(kSession, p));
    EXPECT_GE(static_cast<double>(kCount) / static_cast<double>(leaves * perLeaf), c.minFill) << leaves << " leaves";
    ASSERT_NO_FATAL_FAILURE(f.Verify({f.model.begin(), std::next(f.model.begin(), 3)}));
  }
}

// An entry taken out of a remembered leaf by its key alone (no reference)
// is the entry of that key where keys are stored whole; where they are
// cut, values alike up to the cut share a key, and the call refuses (its
// caller searches from the root) rather than take another value's entry.
TEST(BTreeDelete, AnEntryTakenByItsKeyAloneNeedsKeysStoredWhole) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut keys" : "whole keys");
    TreeFixture f(40, cut ? 20 : 40);
    ASSERT_EQ(f.keyRef.HasTruncatedParts(), cut);
    // Ascending: the first leaf is full, so one entry fewer changes nothing above it.
    for (int i = 0; i < 300; ++i) {
      char value[40];
      std::snprintf(value, sizeof value, "%s%04d", std::string(24, 'p').c_str(), i);
      f.Insert(Entry{false, value, 10, static_cast<std::uint16_t>(i)});
    }
    TORVKeyPath p;
    ASSERT_TRUE(f.tree->GetFirstPosition(kSession, p));
    const std::int32_t leaf = p.Items.back().PageNo;
    ASSERT_NE(leaf, f.root);
    ASSERT_TRUE(f.tree->GetNextPosition(kSession, p));
    ASSERT_EQ(p.Items.back().PageNo, leaf);
    const Entry second = f.EntryAt(p);
    std::vector<std::uint8_t> record;
    const TORVKeyBuffer key = f.KeyOf(second, record);
    int entryNo = 0;  // the first entry's place: its key is the same where cut
    EXPECT_EQ(f.tree->DeleteLeafEntryIn(kSession, leaf, key.data(), nullptr, entryNo), !cut);
    if (!cut) {
      EXPECT_EQ(entryNo, 1);
      f.model.erase(second);
    }
    ASSERT_NO_FATAL_FAILURE(f.Verify({}));
  }
}

// A step across leaves begun while another is under way on the same thread
// (a page read of one tree that steps through another) leaves each
// position at its own next entry.
TEST(BTreeKeyPath, StepsAcrossLeavesNest) {
  TreeFixture outer(20, 30), inner(20, 30);
  for (TreeFixture* f : {&outer, &inner})
    for (int i = 0; i < 500; ++i) {
      char value[16];
      std::snprintf(value, sizeof value, "%s%04d", f == &outer ? "o" : "i", i);
      f->Insert(Entry{false, value, 1, static_cast<std::uint16_t>(i)});
    }
  // Each at the last entry of its first leaf, and the entry after it.
  const auto endOfFirstLeaf = [](TreeFixture& f, TORVKeyPath& p) {
    EXPECT_TRUE(f.tree->GetFirstPosition(kSession, p));
    const std::int32_t leaf = p.Items.back().PageNo;
    TORVKeyPath next = p;
    while (f.tree->GetNextPosition(kSession, next) && next.Items.back().PageNo == leaf) p = next;
    return f.EntryAt(next);
  };
  TORVKeyPath outerAt, innerAt;
  const Entry outerNext = endOfFirstLeaf(outer, outerAt), innerNext = endOfFirstLeaf(inner, innerAt);
  outer.pages.OnGetPage = [&] { EXPECT_TRUE(inner.tree->GetNextPosition(kSession, innerAt)); };
  ASSERT_TRUE(outer.tree->GetNextPosition(kSession, outerAt));
  EXPECT_FALSE(outer.pages.OnGetPage);  // the nested step was taken
  EXPECT_TRUE(outer.order.Same(outer.EntryAt(outerAt), outerNext)) << outer.EntryAt(outerAt).value;
  EXPECT_TRUE(inner.order.Same(inner.EntryAt(innerAt), innerNext)) << inner.EntryAt(innerAt).value;
}

// Trees of no entry, of one page, and of exactly full pages.
TEST(BTreeBuilder, SizesAroundThePageBoundaries) {
  TreeFixture f(20, 30);
  const int perLeaf = (f.pages.PageDataSize() - BTreePageHeaderSize) / (f.keyRef.FShortKeySize + 6);
  for (int n : {0, 1, perLeaf, perLeaf + 1, 2 * perLeaf, 2 * perLeaf + 1}) {
    SCOPED_TRACE(n);
    TORVBTreeBuilder builder(&f.pages, &f.keyRef, kSession);
    std::vector<Entry> entries;
    for (int i = 0; i < n; ++i) {
      Entry e{false, "v" + std::to_string(i % 13), i, 0};
      f.records.rows[{e.page, e.item}] = f.records.Make(e.value, false);
      std::vector<std::uint8_t> record;
      TORVKeyBuffer key = f.KeyOf(e, record);
      builder.Add(key.data(), TreeFixture::Ref(e).data());
    }
    const std::int32_t root = TORVBTree::CreateRoot(kSession, &f.pages, &f.keyRef);
    builder.WriteTo(root);
    TORVBTree tree(&f.pages, &f.keyRef, root);
    const TORVBTreeStats stats = tree.CheckIntegrity(kSession);
    EXPECT_EQ(stats.EntryCount, n);
    EXPECT_EQ(stats.PageCount, n <= perLeaf ? 1 : (n + perLeaf - 1) / perLeaf + 1);
    EXPECT_EQ(tree.CountEntries(kSession), n);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BTreeProperty,
                         ::testing::Values(
                             // 200-byte keys: about 20 entries per page.
                             PropertyCase{"LongKeys", 200, 250, 400, 0, 3},
                             // Few values: long runs of equal keys across pages.
                             PropertyCase{"Duplicates", 200, 250, 5, 0, 3},
                             // Few values, each in several cases, compared by case fold.
                             PropertyCase{"DuplicatesCaseInsensitive", 40, 250, 5, 2, 2, false, true},
                             // A 30-character shared prefix under a 20-byte cut.
                             PropertyCase{"CutPrefix", 60, 20, 30, 30, 2},
                             // The same with cut keys long enough for a deep tree.
                             PropertyCase{"LongCutPrefix", 300, 180, 30, 190, 3},
                             // UTF-8 characters of 2 to 4 bytes straddling a 20-byte cut.
                             PropertyCase{"NonAsciiCut", 60, 20, 400, 0, 2, true},
                             // The same, compared by case fold.
                             PropertyCase{"NonAsciiCutCaseInsensitive", 60, 20, 400, 0, 2, true, true},
                             // UTF-16 cut at an odd byte, surrogate pairs across it.
                             PropertyCase{"WideCut", 80, 21, 400, 0, 2, true, false, true},
                             PropertyCase{"WideCutCaseInsensitive", 80, 21, 400, 0, 2, true, true, true},
                             // A text field of 20 bytes indexed by 20: the short keys hold whole
                             // values, long ones sharing a 15-byte prefix.
                             PropertyCase{"WholeValueCut", 21, 20, 200, 15, 2},
                             PropertyCase{"WholeValueCutCaseInsensitive", 21, 20, 200, 15, 2, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BTreeKeys, CutPartLayoutAndCompare) {
  TreeFixture f(100, 20);
  const TORVKeyPart& part = f.keyRef.Parts[0];
  EXPECT_EQ(part.ShortSize, 23);
  EXPECT_EQ(part.FullSize, 101);
  EXPECT_EQ(part.AddedSize, 2);
  TORVRecordKeyRef whole;
  whole.AddPart(0, bftVarchar, 1, 100, 100, false, false);
  EXPECT_EQ(whole.Parts[0].ShortSize, 101);
  EXPECT_EQ(whole.Parts[0].AddedSize, 0);

  const std::string prefix(25, 'x');
  Entry a{false, prefix + "a", 1, 1}, b{false, prefix + "b", 1, 2};
  auto [ka, kb] = f.StoredKeys(a, b);
  auto refA = TreeFixture::Ref(a), refB = TreeFixture::Ref(b);
  EXPECT_EQ(f.keyRef.CompareShortKeys(ka.data(), kb.data(), false, kSession, nullptr, refB.data()), 0);
  EXPECT_EQ(f.keyRef.CompareShortKeys(ka.data(), kb.data(), true, kSession, refA.data(), refB.data()), -1);
  // The re-compare works on a copy: the stored key stays as it was.
  EXPECT_EQ(ka[1 + 20], 0);
  // Short values are settled by the cut keys alone (no record is read).
  Entry s1{false, "abc", 9, 9}, s2{false, "abd", 9, 8};
  std::vector<std::uint8_t> r1, r2;
  TORVKeyBuffer k1 = f.KeyOf(s1, r1), k2 = f.KeyOf(s2, r2);
  auto ref2 = TreeFixture::Ref(s2);
  EXPECT_EQ(f.keyRef.CompareShortKeys(k1.data(), k2.data(), true, kSession, nullptr, ref2.data()), -1);
  // Nulls sort first, and last when descending.
  Entry n{true, "", 3, 3};
  std::vector<std::uint8_t> rn;
  TORVKeyBuffer kn = f.KeyOf(n, rn);
  EXPECT_EQ(f.keyRef.CompareShortKeys(kn.data(), k1.data(), false, kSession, nullptr, nullptr), -1);
  f.keyRef.Parts[0].Descending = true;
  EXPECT_EQ(f.keyRef.CompareShortKeys(kn.data(), k1.data(), false, kSession, nullptr, nullptr), 1);
}

// ASCII texts under a 20-byte cut: the compared prefix ends where the
// characters' weights reach 17 (a case-insensitive 'k' weighs 3, as its
// fold partner the Kelvin sign does), and a difference past it is left to
// the full keys. With the full keys every pair takes the model's order.
TEST(BTreeKeys, AsciiCutPrefixesEndByCharacterWeight) {
  const std::string p16(16, 'p'), p17(17, 'p'), p20(20, 'p');
  struct Case {
    std::string a, b;
    bool caseInsensitive;
    int byCut;  // the compare without full keys
  } cases[] = {
      {p16 + "a", p16 + "b", false, -1},  // inside the prefix
      {p17 + "a", p17 + "b", false, 0},   // at the prefix's end
      {p20 + "a", p20 + "b", true, 0},
      {"kkkkkka", "kkkkkkb", false, -1},
      {"kkkkkka", "kkkkkkb", true, 0},  // six 'k' weigh 18
      {"KKKKKKa", "kkkkkkb", true, 0},
      {"KKKKKKa", "kkkkkkb", false, -1},
      {"kkkkka", "KKKKKb", true, -1},
      {"abc", "ABC", true, 0},
      {"abc", "ABC", false, 1},
      {"ab", "abc", false, -1},
      {"abd", "abc", true, 1},
      {"", "a", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b + (c.caseInsensitive ? " (ignoring case)" : ""));
    TreeFixture f(100, 20, c.caseInsensitive);
    const Entry a{false, c.a, 1, 1}, b{false, c.b, 1, 2};
    auto [ka, kb] = f.StoredKeys(a, b);
    auto refA = TreeFixture::Ref(a), refB = TreeFixture::Ref(b);
    EXPECT_EQ(f.keyRef.CompareShortKeys(ka.data(), kb.data(), false, kSession, nullptr, refB.data()), c.byCut);
    EXPECT_EQ(f.keyRef.CompareShortKeys(kb.data(), ka.data(), false, kSession, nullptr, refA.data()), -c.byCut);
    const int full = f.order.Keys(a, b);
    EXPECT_EQ(f.keyRef.CompareShortKeys(ka.data(), kb.data(), true, kSession, refA.data(), refB.data()),
              (full > 0) - (full < 0));
  }
}

// Case-sensitive ASCII prefixes are compared eight bytes at a time: a
// difference, a case-only difference, a character past ASCII or the end
// of one text at every position of texts shorter than the cut prefix,
// against the model's order; with a cut key, a whole one and a descending
// one. The inline compare of a search agrees wherever it decides.
TEST(BTreeKeys, CaseSensitivePrefixesAgreeWithTheOrderAtEveryPosition) {
  struct Layout {
    std::int32_t fieldSize, maxIndexedSize;
    bool descending;
  };
  // Cut, whole, whole with the longest texts ending in its last word,
  // descending.
  for (const Layout layout :
       {Layout{100, 40, false}, Layout{40, 100, false}, Layout{37, 100, false}, Layout{100, 40, true}}) {
    TreeFixture f(layout.fieldSize, layout.maxIndexedSize);
    if (layout.descending) {
      f.keyRef.SetPartCount(0);
      f.keyRef.FShortKeySize = f.keyRef.FFullKeySize = 0;
      f.keyRef.AddPart(0, bftVarchar, 1, layout.fieldSize, layout.maxIndexedSize, true, false);
    }
    const int sign = layout.descending ? -1 : 1;
    std::string base;
    for (int i = 0; i < 36; ++i) base += static_cast<char>('c' + i % 20);
    int quick = 0;
    for (std::size_t length = 1; length <= base.size(); ++length) {
      const std::string a = base.substr(0, length);
      for (std::size_t at = 0; at < length; ++at) {
        for (const std::string& b :
             {a.substr(0, at) + "b" + a.substr(at + 1), a.substr(0, at) + "Z" + a.substr(at + 1),
              a.substr(0, at) + static_cast<char>(a[at] - 32) + a.substr(at + 1),
              a.substr(0, at) + "\u00E9" + a.substr(at + 1), a.substr(0, at), a}) {
          SCOPED_TRACE(a + " / " + b + " in " + std::to_string(layout.fieldSize) + "/" +
                       std::to_string(layout.maxIndexedSize) + (layout.descending ? " descending" : ""));
          const Entry ea{false, a, 1, 1}, eb{false, b, 1, 2};
          auto [ka, kb] = f.StoredKeys(ea, eb);
          auto ra = TreeFixture::Ref(ea), rb = TreeFixture::Ref(eb);
          const int want = sign * ((f.order.Keys(ea, eb) > 0) - (f.order.Keys(ea, eb) < 0));
          ASSERT_EQ(f.keyRef.CompareShortKeys(ka.data(), kb.data(), true, kSession, ra.data(), rb.data()), want);
          ASSERT_EQ(f.keyRef.CompareShortKeys(kb.data(), ka.data(), true, kSession, rb.data(), ra.data()), -want);
          int r = 2;
          if (f.keyRef.QuickCompare(ka.data(), kb.data(), r)) {
            ++quick;
            ASSERT_EQ(r, want);
          }
        }
      }
    }
    EXPECT_GT(quick, 0);
  }
}

// A text field of 20 bytes indexed by 20 bytes: the cut drops only the
// terminator, so the short keys hold whole values. Compares that the cut
// prefixes leave open settle from the keys, in the model's order, without
// reading a record.
TEST(BTreeKeys, KeysHoldingWholeValuesSettleWithoutRecords) {
  const std::string p17(17, 'p'), p18(18, 'p'), p19(19, 'p');
  struct Case {
    std::string a, b;
    bool caseInsensitive;
  } cases[] = {
      {p17 + "abc", p17 + "abd", false},
      {p19 + "a", p19 + "a", false},
      {p17 + "ab", p17 + "abc", false},
      {p17 + "ABC", p17 + "abc", false},
      {p17 + "ABC", p17 + "abc", true},
      {p17 + "abC", p17 + "abd", true},
      {p18 + "\u00E9", p18 + "z", false},  // a 2-byte character ending at the cut
      {p18 + "\u00E9", p18 + "\u00C9", true},
      {"kkkkkkabcdefghijklmn", "KKKKKKabcdefghijklmz", true},  // six 'k' weigh 18
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b + (c.caseInsensitive ? " (ignoring case)" : ""));
    TreeFixture f(21, 20, c.caseInsensitive);
    ASSERT_TRUE(f.keyRef.ShortKeysHoldWholeValues());
    const Entry a{false, c.a, 1, 1}, b{false, c.b, 1, 2};
    auto [ka, kb] = f.StoredKeys(a, b);
    auto refA = TreeFixture::Ref(a), refB = TreeFixture::Ref(b);
    f.keyRef.FRecordReader = nullptr;  // a read would raise 20170
    const int full = f.order.Keys(a, b);
    EXPECT_EQ(f.keyRef.CompareShortKeys(ka.data(), kb.data(), true, kSession, refA.data(), refB.data()),
              (full > 0) - (full < 0));
    EXPECT_EQ(f.keyRef.CompareShortKeys(kb.data(), ka.data(), true, kSession, refB.data(), refA.data()),
              (full < 0) - (full > 0));
  }
  // Other cuts, and UTF-16 text, still need the records.
  EXPECT_FALSE(TreeFixture(100, 20).keyRef.ShortKeysHoldWholeValues());
  EXPECT_FALSE(TreeFixture(22, 20).keyRef.ShortKeysHoldWholeValues());
  EXPECT_FALSE(TreeFixture(42, 40, false, true).keyRef.ShortKeysHoldWholeValues());
  EXPECT_TRUE(TreeFixture(21, 21).keyRef.ShortKeysHoldWholeValues());
}

// A UTF-16 value that fills the cut width is re-compared in full; the
// re-compare reads nothing past its copy of the key (the sanitizer build
// catches a read past the end).
TEST(BTreeKeys, WideCutValuesFillingTheWidthCompareInFull) {
  TORVMemoryPageManager pages;
  TORVRecordKeyRef keyRef;
  keyRef.AddPart(0, bftWideVarchar, 1, 60, 20, false, false);
  keyRef.FReferenceSize = 6;
  auto record = [](const std::u16string& value, std::vector<std::uint8_t>& r) {
    r.assign(61, 0);
    std::memcpy(r.data() + 1, value.data(), value.size() * 2);
  };
  std::vector<std::uint8_t> ra, rb;
  record(u"0123456789a", ra);
  record(u"0123456789b", rb);
  keyRef.FRecordReader = [&](std::int32_t, const TORVPageItemID& id, std::vector<std::uint8_t>& buffer) {
    buffer = id.PageItemNo == 1 ? ra : rb;
    return true;
  };
  TORVKeyBuffer ka = keyRef.AllocShortKeyBuffer(), kb = keyRef.AllocShortKeyBuffer();
  keyRef.MakeShortKeyFromRecordBuffer(ra.data(), ka.data());
  keyRef.MakeShortKeyFromRecordBuffer(rb.data(), kb.data());
  std::uint8_t refA[6] = {0, 0, 0, 0, 1, 0}, refB[6] = {0, 0, 0, 0, 2, 0};
  EXPECT_EQ(keyRef.CompareShortKeys(ka.data(), kb.data(), false, kSession, nullptr, nullptr), 0);
  EXPECT_EQ(keyRef.CompareShortKeys(ka.data(), kb.data(), true, kSession, refA, refB), -1);
  EXPECT_EQ(keyRef.CompareShortKeys(kb.data(), ka.data(), true, kSession, refB, refA), 1);
}

// A cut never splits a character; ASCII up to the cut is stored as the
// plain byte cut stores it; texts whose prefixes agree up to the compared
// prefix are settled by their records.
TEST(BTreeKeys, CutsKeepWholeCharacters) {
  TreeFixture f(60, 20);
  struct Case {
    std::string value;
    std::string stored;  // the 20 cut bytes
  };
  const std::string p19(19, 'p');
  const std::vector<Case> cases = {
      {p19 + "zzz", p19 + "z"},                                       // ASCII: byte for byte
      {p19 + "\u00E9x", p19 + std::string(1, '\0')},                   // 2 bytes across the cut
      {std::string(18, 'p') + "\u212Ax", std::string(18, 'p') + std::string(2, '\0')},  // 3 bytes
      {std::string(17, 'p') + "\U0001F600", std::string(17, 'p') + std::string(3, '\0')},  // 4 bytes
      {std::string(18, 'p') + "\u00E9x", std::string(18, 'p') + "\u00E9"},  // ends at the cut
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> record;
    TORVKeyBuffer key = f.KeyOf(Entry{false, c.value, 0, 0}, record);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.data() + 1), 20), c.stored) << c.value;
    EXPECT_EQ(key[21], 0);
    EXPECT_EQ(key[22], 0);
  }
  // "p"x19 "z" sorts before "p"x19 "é" although its stored text is longer:
  // the short keys do not decide, the records do.
  Entry z{false, p19 + "z", 1, 1}, e{false, p19 + "\u00E9", 1, 2};
  auto [kz, ke] = f.StoredKeys(z, e);
  auto refZ = TreeFixture::Ref(z), refE = TreeFixture::Ref(e);
  EXPECT_EQ(f.keyRef.CompareShortKeys(kz.data(), ke.data(), false, kSession, nullptr, nullptr), 0);
  EXPECT_EQ(f.keyRef.CompareShortKeys(kz.data(), ke.data(), true, kSession, refZ.data(), refE.data()), -1);
  EXPECT_EQ(f.keyRef.CompareShortKeys(ke.data(), kz.data(), true, kSession, refE.data(), refZ.data()), 1);

  // UTF-16 cut at an odd byte count keeps whole units, and never half a
  // surrogate pair.
  TORVRecordKeyRef wide;
  wide.AddPart(0, bftWideVarchar, 1, 60, 21, false, false);
  auto wideKey = [&](const std::u16string& value) {
    std::vector<std::uint8_t> r(61, 0xEE);
    r[0] = 0;
    std::memset(r.data() + 1, 0, 60);
    std::memcpy(r.data() + 1, value.data(), value.size() * 2);
    TORVKeyBuffer k = wide.AllocShortKeyBuffer();
    wide.MakeShortKeyFromRecordBuffer(r.data(), k.data());
    char16_t units[11];
    std::memcpy(units, k.data() + 1, sizeof units);
    return std::u16string(units, 11);
  };
  const std::u16string nine(9, u'w');
  EXPECT_EQ(wideKey(nine + u"ab"), nine + u"a" + std::u16string(1, u'\0'));
  EXPECT_EQ(wideKey(nine + u"\U0001F600"), nine + std::u16string(2, u'\0'));
}

// Integer keys are compared inline by their signed value: values whose
// bytes order otherwise (negative, 256 against 1), the extremes, nulls, a
// descending part, and an integer first part with a text part after it,
// where equal integers leave the verdict to the full compare. Wherever the
// inline compare decides it agrees with the parts' own compare; it decides
// every pair of non-null single-part keys and no pair with a null.
TEST(BTreeKeys, IntegerKeysCompareInlineAsTheirValues) {
  struct Layout {
    TORVBaseFieldType type;
    std::int32_t size;
    bool descending, textAfter;
  };
  for (const Layout layout : {Layout{bftSignedInt32, 4, false, false}, Layout{bftSignedInt32, 4, true, false},
                              Layout{bftSignedInt16, 2, false, false}, Layout{bftSignedInt64, 8, true, false},
                              Layout{bftDate, 4, false, false}, Layout{bftSignedInt32, 4, false, true}}) {
    SCOPED_TRACE(std::to_string(layout.type) + " of " + std::to_string(layout.size) +
                 (layout.descending ? " descending" : "") + (layout.textAfter ? " then text" : ""));
    // Record: null flags, the integer, then a 12-byte text.
    const std::int32_t textAt = 1 + layout.size, recordSize = textAt + 12;
    TORVRecordKeyRef keyRef;
    keyRef.AddPart(0, layout.type, 1, layout.size, layout.size, layout.descending, false);
    if (layout.textAfter) keyRef.AddPart(1, bftVarchar, textAt, 12, 12, false, false);
    const std::int64_t low = layout.size == 2 ? INT16_MIN : layout.size == 4 ? INT32_MIN : INT64_MIN;
    const std::int64_t high = layout.size == 2 ? INT16_MAX : layout.size == 4 ? INT32_MAX : INT64_MAX;
    std::vector<std::optional<std::int64_t>> values = {std::nullopt, low, -256, -1, 0, 1, 255, 256, high};
    auto key = [&](const std::optional<std::int64_t>& v, const char* text) {
      std::vector<std::uint8_t> record(static_cast<std::size_t>(recordSize), 0), k(keyRef.FShortKeySize);
      SetNullFlag(!v, 0, record.data());
      if (v) std::memcpy(record.data() + 1, &*v, static_cast<std::size_t>(layout.size));
      std::strcpy(reinterpret_cast<char*>(record.data() + textAt), text);
      keyRef.MakeShortKeyFromRecordBuffer(record.data(), k.data());
      return k;
    };
    for (const auto& a : values)
      for (const auto& b : values)
        for (const char* text : {"b", "a", "c"}) {
          const std::vector<std::uint8_t> ka = key(a, "b"), kb = key(b, text);
          const int want = keyRef.CompareShortKeys(ka.data(), kb.data(), false, kSession, nullptr, nullptr);
          if (a && b && *a != *b) {
            const int sign = layout.descending ? -1 : 1;
            ASSERT_EQ(want, *a < *b ? -sign : sign) << *a << " / " << *b;
          }
          int r = 2;
          const bool decided = keyRef.QuickCompare(ka.data(), kb.data(), r);
          EXPECT_EQ(decided, a && b && (!layout.textAfter || *a != *b));
          if (decided) {
            ASSERT_EQ(r, want) << (a ? *a : -7) << " / " << (b ? *b : -7) << " " << text;
          }
        }
  }
  // Page numbers, the page index's keys, have no null flag.
  TORVPageKeyRef pages;
  for (std::int32_t a : {INT32_MIN, -1, 0, 1, 256, INT32_MAX})
    for (std::int32_t b : {INT32_MIN, -1, 0, 1, 256, INT32_MAX}) {
      std::uint8_t ka[4], kb[4];
      StoreLE(ka, a);
      StoreLE(kb, b);
      int r = 2;
      ASSERT_TRUE(pages.QuickCompare(ka, kb, r));
      EXPECT_EQ(r, pages.CompareShortKeys(ka, kb, false, kSession, nullptr, nullptr));
      EXPECT_EQ(r, (a > b) - (a < b));
    }
}

TEST(BTreeKeys, ReferencesCompareRecordIDs) {
  std::uint8_t a[6], b[6];
  StoreLE(a, std::int32_t{5});
  StoreLE(a + 4, std::uint16_t{1});
  StoreLE(b, std::int32_t{5});
  StoreLE(b + 4, std::uint16_t{0xFFFF});
  EXPECT_EQ(TORVBTreeKeyRef::CompareReferences(a, b, 6), -1);
  StoreLE(b, std::int32_t{-1});
  EXPECT_EQ(TORVBTreeKeyRef::CompareReferences(a, b, 6), 1);
}

TEST(BTreeKeyPath, NumberingAndFractions) {
  TORVKeyPath p;
  p.AddItem(0, 3, 10);
  EXPECT_DOUBLE_EQ(p.GetApproxRecNoInPercents(), 0.3);
  TORVKeyPath q;
  q.AddItem(0, 1, 4);
  q.AddItem(1, 5, 10);
  EXPECT_DOUBLE_EQ(q.GetApproxRecNoInPercents(), 0.375);
  TORVKeyPath r;
  r.AddItem(0, 2, 0);
  r.AddItem(1, 0, 0);
  EXPECT_EQ(r.GetBitmapRecNoByIndexPosition(9), 31);
  TORVKeyPath back;
  back.FillItemsByBitmapRecNo(31, 9);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Items[0].EntryNo, 2);
  EXPECT_EQ(back.Items[1].EntryNo, 0);
  // Paths deeper than 32 levels grow; numbers that overflow say so.
  TORVKeyPath deep;
  for (int i = 0; i < 40; ++i) deep.AddItem(i, 5, 10);
  EXPECT_EQ(deep.Count(), 40);
  EXPECT_FALSE(deep.GetBitmapRecNoByIndexPosition(1000).has_value());
  // Paths of different shape do not compare.
  try {
    (void)p.Compare(q);
    FAIL();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.NativeError, ORVErKeyPathDepthsDiffer);
  }
}

TEST(BTreeErrors, KeysLeavingFewerThanTwoEntriesPerPageAreRefused) {
  TORVMemoryPageManager pages;
  TORVRecordKeyRef keyRef;
  keyRef.AddPart(0, bftVarchar, 1, 3000, 3000, false, false);
  keyRef.FReferenceSize = 6;
  try {
    TORVBTree::CreateRoot(kSession, &pages, &keyRef);
    FAIL();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.NativeError, ORVErIndexKeyTooLong);
  }
}

TEST(BTreeErrors, DamagedPagesRaiseInsteadOfReadingPastThePage) {
  TreeFixture f(200, 250);
  for (int i = 0; i < 100; ++i) f.Insert(Entry{false, "v" + std::to_string(i), i, 0});
  f.pages.ApplyChanges(kSession);
  struct Damage {
    int offset;
    std::vector<std::uint8_t> bytes;
  };
  // Entry count, key size, prefix size, flags, a child link.
  const std::vector<Damage> damages = {{14, {0xFF, 0xFF}}, {12, {7, 0}}, {16, {0xF0, 0x0F}}, {1, {9}}};
  for (const Damage& d : damages) {
    TreeFixture g(200, 250);
    for (int i = 0; i < 100; ++i) g.Insert(Entry{false, "v" + std::to_string(i), i, 0});
    g.pages.ApplyChanges(kSession);
    TORVPage* page = g.pages.GetPage(kSession, g.root, false, ptTableIndex);
    std::memcpy(page->GetPageData() + d.offset, d.bytes.data(), d.bytes.size());
    g.pages.PutPage(page);
    TORVKeyPath p;
    try {
      g.tree->GetFirstPosition(kSession, p);
      FAIL() << "offset " << d.offset;
    } catch (const EORVException& e) {
      EXPECT_EQ(e.NativeError, ORVErIndexIntegrity);
    }
  }
  // A child link that points back to the root is met as a loop.
  TORVPage* page = f.pages.GetPage(kSession, f.root, false, ptTableIndex);
  TORVBTreePage root(page, &f.keyRef);
  ASSERT_FALSE(root.IsLeaf());
  StoreLE(root.GetPReference(0), f.root);
  f.pages.PutPage(page);
  EXPECT_THROW(f.tree->CheckIntegrity(kSession), EORVException);
  TORVKeyPath p;
  try {
    f.tree->GetFirstPosition(kSession, p);
    FAIL();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.NativeError, ORVErIndexCircularLinks);
  }
}

}  // namespace
