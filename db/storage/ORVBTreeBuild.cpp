// Building a whole tree at once from sorted runs of entries.
#include <algorithm>
#include <cstring>
#include <utility>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBTree.h"

namespace {

// The room for entries on a page of the manager.
int EntryRoom(const TORVPageManager& pageManager) { return pageManager.PageDataSize() - BTreePageHeaderSize; }

// Writes one level of a tree: `count` entries in order, spread evenly over
// as few pages as hold them, the pages linked left to right. Remembers
// each page's number and first key for the level above.
class LevelWriter {
 public:
  LevelWriter(TORVPageManager* pageManager, TORVBTreeKeyRef* keyRef, std::int32_t sessionID, bool leaf,
              std::int64_t count)
      : pm_(pageManager), keyRef_(keyRef), sessionID_(sessionID), leaf_(leaf) {
    keySize_ = keyRef->FShortKeySize;
    referenceSize_ = leaf ? keyRef->FReferenceSize : BTreeNodeReferenceSize;
    // Whole entries only: the remainder of the division stays unused at the end of a page. The
    // count must be above zero, as zero entries give zero pages and the divisions below would
    // fail; WriteTo uses a writer only when one page is too small.
    const std::int64_t capacity = EntryRoom(*pageManager) / (keySize_ + referenceSize_);
    const std::int64_t pages = (count + capacity - 1) / capacity;
    // With 250 entries and room for 100, three pages are needed: perPage_ is 83 and extra_ is 1,
    // so the pages get 84, 83 and 83 instead of a nearly empty last one.
    perPage_ = count / pages;
    extra_ = count % pages;
  }
  ~LevelWriter() {
    // A page is still held here only when Finish was not reached, for example when an equal-keys
    // error ends the loop around Put. Nothing may escape, since a second exception during
    // unwinding would end the program.
    if (!page_) return;
    try {
      pm_->PutPage(page_);
    } catch (...) {
      // A failed build reports its own error; the page goes with the cache.
    }
  }
  LevelWriter(const LevelWriter&) = delete;
  LevelWriter& operator=(const LevelWriter&) = delete;

  void Put(const std::uint8_t* key, const std::uint8_t* reference) {
    // Pages are opened on demand, so the key that opens a page is also its first key. Callers must
    // pass entries in tree order; nothing here sorts or checks them.
    if (!page_ || filled_ == target_) NextPage(key);
    TORVBTreePage page(page_, keyRef_);
    std::uint8_t* at = page.Data() + BTreePageHeaderSize + filled_ * (keySize_ + referenceSize_);
    std::memcpy(at, key, static_cast<std::size_t>(keySize_));
    std::memcpy(at + keySize_, reference, static_cast<std::size_t>(referenceSize_));
    page.SetEntryCount(++filled_);
  }
  void Finish() {
    if (page_) pm_->PutPage(std::exchange(page_, nullptr));
  }

  // Keys lie end to end without separators: the key of PageNos[i] starts at byte i * keySize_.
  std::vector<std::uint8_t> FirstKeys;
  std::vector<std::int32_t> PageNos;

 private:
  void NextPage(const std::uint8_t* firstKey) {
    TORVPage* next = pm_->AddPage(sessionID_, ptTableIndex);
    TORVBTreePage page(next, keyRef_);
    // Clearing comes before Init because it covers the header too and would wipe the fields set
    // below.
    std::memset(page.Data(), 0, static_cast<std::size_t>(page.GetPageDataSize()));
    page.Init();
    page.SetIsLeaf(leaf_);
    page.Data()[10] = 1;
    StoreLE(page.Data() + 12, static_cast<std::uint16_t>(keySize_));
    page.MarkDirty();
    // The right link needs the number of the next page, so a full page is kept until its successor
    // has been added, and only then put back. The last page of the level gets no right link here.
    if (page_) {
      TORVBTreePage previous(page_, keyRef_);
      previous.SetRightPageNo(next->FPageNo);
      page.SetLeftPageNo(page_->FPageNo);
      pm_->PutPage(std::exchange(page_, nullptr));
    }
    page_ = next;
    filled_ = 0;
    // PageNos does not yet hold this page, so its size is the page's index from zero, and the
    // first extra_ pages take one entry more.
    target_ = static_cast<int>(perPage_ + (static_cast<std::int64_t>(PageNos.size()) < extra_ ? 1 : 0));
    PageNos.push_back(next->FPageNo);
    FirstKeys.insert(FirstKeys.end(), firstKey, firstKey + keySize_);
  }

  TORVPageManager* pm_;
  TORVBTreeKeyRef* keyRef_;
  std::int32_t sessionID_;
  bool leaf_;
  int keySize_ = 0, referenceSize_ = 0;
  std::int64_t perPage_ = 0, extra_ = 0;
  TORVPage* page_ = nullptr;
  int filled_ = 0, target_ = 0;
};

}  // namespace

// The run length is raised to at least 1, because with zero the loops in StopGrouping and WriteTo
// would never advance.
TORVBTreeBuilder::TORVBTreeBuilder(TORVPageManager* pageManager, TORVBTreeKeyRef* keyRef, std::int32_t sessionID,
                                   std::size_t runEntries)
    : LPageManager(pageManager),
      LKeyRef(keyRef),
      FSessionID(sessionID),
      FRunEntries(std::max<std::size_t>(runEntries, 1)),
      FEntrySize(static_cast<std::size_t>(keyRef->FShortKeySize) + keyRef->FReferenceSize) {}

void TORVBTreeBuilder::Add(const std::uint8_t* key, const std::uint8_t* reference) {
  // Entries are numbered in 32 bits, so the count is checked before the new number is made.
  if (FOrder.size() >= 0xFFFFFFFFu) throw EORVException(ORVErIndexIntegrity, "Too many index entries to build at once");
  const std::size_t at = FEntries.size();
  FEntries.resize(at + FEntrySize);
  std::memcpy(FEntries.data() + at, key, static_cast<std::size_t>(LKeyRef->FShortKeySize));
  std::memcpy(FEntries.data() + at + LKeyRef->FShortKeySize, reference, LKeyRef->FReferenceSize);
  // Sorting moves these numbers, not the entries. Numbers also stay valid when FEntries grows and
  // its bytes move, which pointers would not.
  FOrder.push_back(static_cast<std::uint32_t>(FOrder.size()));
  if (FGrouping) {
    // While grouping works no run is sorted. The first entry that does not fit ends it for good;
    // that entry is already stored, so it simply joins the runs.
    if (Group(FOrder.back())) return;
    StopGrouping();
  }
  if (FOrder.size() - FSortedUpTo == FRunEntries) {
    SortRun(FSortedUpTo, FOrder.size());
    FSortedUpTo = FOrder.size();
  }
}

void TORVBTreeBuilder::Reserve(std::int64_t count) {
  if (count <= 0) return;
  FEntries.reserve(static_cast<std::size_t>(count) * FEntrySize);
  FOrder.reserve(static_cast<std::size_t>(count));
  if (FGrouping) FGroupOf.reserve(static_cast<std::size_t>(count));
}

// Equal bytes of uncut keys are equal keys (as in Less), and entries that
// come in reference order keep it within their group: laying the groups
// out in key order gives the order the sort would.
bool TORVBTreeBuilder::Group(std::uint32_t index) {
  const std::size_t keySize = static_cast<std::size_t>(LKeyRef->FShortKeySize);
  const std::uint8_t* entry = EntryAt(index);
  // With cut parts, equal bytes can stand for different values, so bytes alone cannot name a
  // group.
  if (LKeyRef->HasTruncatedParts()) return false;
  if (index > 0 && TORVBTreeKeyRef::CompareReferences(EntryAt(index - 1) + keySize, entry + keySize,
                                                      LKeyRef->FReferenceSize) >= 0)
    return false;
  const std::string_view key(reinterpret_cast<const char*>(entry), keySize);
  auto found = FGroupByKey.find(key);
  if (found == FGroupByKey.end()) {
    // The limit counts distinct keys only: once it is reached, entries with a known key are still
    // accepted.
    if (FGroups.size() >= kGroupedKeys) return false;
    // The map gets its own copy of the key, since a view into FEntries would dangle after the next
    // growth.
    found = FGroupByKey.emplace(std::string(key), static_cast<std::uint32_t>(FGroups.size())).first;
    FGroups.push_back(index);
  }
  FGroupOf.push_back(found->second);
  return true;
}

void TORVBTreeBuilder::StopGrouping() {
  FGrouping = false;
  FGroupOf = {};
  FGroups = {};
  FGroupByKey = {};
  // Catches up on the runs that Add skipped. With runs of 1000 and 2500 entries, two runs are
  // sorted and the last 500 wait for Add or WriteTo.
  for (; FOrder.size() - FSortedUpTo >= FRunEntries; FSortedUpTo += FRunEntries)
    SortRun(FSortedUpTo, FSortedUpTo + FRunEntries);
}

void TORVBTreeBuilder::OrderGroups() {
  const std::size_t keySize = static_cast<std::size_t>(LKeyRef->FShortKeySize);
  // The distinct keys in the tree's order; keys that compare equal (other
  // bytes of the same value, as letters of another case) share a rank.
  std::vector<std::uint32_t> groups(FGroups.size());
  for (std::uint32_t g = 0; g < groups.size(); ++g) groups[g] = g;
  auto compare = [&](std::uint32_t a, std::uint32_t b) {
    const std::uint8_t* x = EntryAt(FGroups[a]);
    const std::uint8_t* y = EntryAt(FGroups[b]);
    return LKeyRef->CompareShortKeys(x, y, true, FSessionID, x + keySize, y + keySize);
  };
  std::sort(groups.begin(), groups.end(), [&](std::uint32_t a, std::uint32_t b) {
    // The tie-break only makes the order definite. Groups that compare equal get one rank below,
    // so their places among themselves do not affect the result.
    const int c = compare(a, b);
    return c != 0 ? c < 0 : FGroups[a] < FGroups[b];
  });
  std::vector<std::uint32_t> rank(groups.size());
  std::uint32_t ranks = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0 && compare(groups[i - 1], groups[i]) != 0) ++ranks;
    rank[groups[i]] = ranks;
  }
  // Entries by rank, each rank's in the order they came (reference order).
  std::vector<std::size_t> start(static_cast<std::size_t>(ranks) + 2, 0);
  // A counting sort. Entries of ranks 1, 0, 1, 0 give counts {0, 2, 2}, then starts {0, 2, 4}, and
  // FOrder becomes 1, 3, 0, 2. Counting one slot higher is what turns the running sums into
  // starts.
  for (const std::uint32_t g : FGroupOf) ++start[rank[g] + 1];
  for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
  for (std::uint32_t i = 0; i < FGroupOf.size(); ++i) FOrder[start[rank[FGroupOf[i]]]++] = i;
  FSortedUpTo = FOrder.size();
  // Tells WriteTo that FOrder is one sorted stretch, whatever its length, and keeps it from
  // ordering the groups again.
  FSingleRun = true;
}

bool TORVBTreeBuilder::Less(std::uint32_t a, std::uint32_t b) const {
  const std::uint8_t* x = EntryAt(a);
  const std::uint8_t* y = EntryAt(b);
  const std::size_t keySize = static_cast<std::size_t>(LKeyRef->FShortKeySize);
  // Equal bytes of uncut keys are equal keys: the common case of an index
  // with few values needs no compare of the parts.
  int c = 0;
  // For cut parts the compare may have to read both records through their references to get the
  // full keys, so sorting such an index can cost record reads.
  if (LKeyRef->HasTruncatedParts() || std::memcmp(x, y, keySize) != 0)
    c = LKeyRef->CompareShortKeys(x, y, true, FSessionID, x + keySize, y + keySize);
  if (c == 0) c = TORVBTreeKeyRef::CompareReferences(x + keySize, y + keySize, LKeyRef->FReferenceSize);
  return c < 0;
}

void TORVBTreeBuilder::SortRun(std::size_t begin, std::size_t end) {
  std::sort(FOrder.begin() + static_cast<std::ptrdiff_t>(begin), FOrder.begin() + static_cast<std::ptrdiff_t>(end),
            [this](std::uint32_t a, std::uint32_t b) { return Less(a, b); });
}

void TORVBTreeBuilder::WriteTo(std::int32_t rootPageNo) {
  // Grouping that lasted until now covers every entry, so this replaces sorting and merging
  // altogether.
  if (FGrouping && !FSingleRun) OrderGroups();
  if (FSortedUpTo < FOrder.size()) {
    SortRun(FSortedUpTo, FOrder.size());
    FSortedUpTo = FOrder.size();
  }
  const std::int64_t count = Count();
  const int keySize = LKeyRef->FShortKeySize;
  TORVHeldPage root(*LPageManager, LPageManager->GetPage(FSessionID, rootPageNo, true, ptTableIndex));
  TORVBTreePage rootPage(root.Get(), LKeyRef);
  rootPage.Validate();
  // The target must be an empty root that is still a leaf. This is checked before any page is
  // added, so a refusal leaves no new pages behind.
  if (!rootPage.IsRoot() || !rootPage.IsLeaf() || rootPage.EntryCount() != 0) {
    throw EORVException(ORVErIndexIntegrity, "Index integrity error. PageNo=%d EntryNo=%d", {rootPageNo, -1});
  }
  if (count == 0) return;

  // The merged order of the runs: a heap of the runs' next entries.
  struct Run {
    std::size_t at, end;
  };
  std::vector<Run> runs;
  // The steps must match the bounds at which Add and StopGrouping sorted, as the merge relies on
  // each stretch being in order.
  const std::size_t runEntries = FSingleRun ? FOrder.size() : FRunEntries;
  for (std::size_t begin = 0; begin < FOrder.size(); begin += runEntries)
    runs.push_back({begin, std::min(begin + runEntries, FOrder.size())});
  // The standard heap keeps its largest element in front, so the compare is reversed to bring up
  // the run with the smallest next entry.
  auto later = [this](const Run& a, const Run& b) { return Less(FOrder[b.at], FOrder[a.at]); };
  std::make_heap(runs.begin(), runs.end(), later);
  const std::uint8_t* previous = nullptr;
  auto next = [&]() -> const std::uint8_t* {
    // Moves the run with the smallest entry to the back, where it can be advanced and then dropped
    // or pushed in again. Must be called no more than `count` times, as an empty heap has no back.
    std::pop_heap(runs.begin(), runs.end(), later);
    Run& run = runs.back();
    const std::uint8_t* entry = EntryAt(FOrder[run.at]);
    if (++run.at == run.end)
      runs.pop_back();
    else
      std::push_heap(runs.begin(), runs.end(), later);
    // Sorted entries with equal keys are neighbours.
    if (FEqualKeysError && previous &&
        LKeyRef->CompareShortKeys(previous, entry, true, FSessionID, previous + keySize, entry + keySize) == 0)
      throw *FEqualKeysError;
    previous = entry;
    return entry;
  };

  // Writes `n` entries from `entry(i)` into the root page.
  auto fillRoot = [&](bool leaf, std::int64_t n, auto&& entry) {
    rootPage.InitAsRoot();
    rootPage.SetIsLeaf(leaf);
    // Asked after SetIsLeaf, because references in leaves and in nodes differ in size.
    const int entrySize = rootPage.EntrySize();
    for (std::int64_t i = 0; i < n; ++i) {
      const auto [key, reference] = entry(i);
      std::uint8_t* at = rootPage.GetPKey(static_cast<int>(i));
      std::memcpy(at, key, static_cast<std::size_t>(keySize));
      std::memcpy(at + keySize, reference, static_cast<std::size_t>(entrySize - keySize));
    }
    rootPage.SetEntryCount(static_cast<int>(n));
    rootPage.MarkDirty();
  };

  const std::int64_t leafCapacity = EntryRoom(*LPageManager) / static_cast<std::int64_t>(FEntrySize);
  if (count <= leafCapacity) {
    // The index is ignored: the entries come from the merge, which works because fillRoot asks for
    // each one once and in order.
    fillRoot(true, count, [&](std::int64_t) {
      const std::uint8_t* e = next();
      return std::pair{e, e + keySize};
    });
    return;
  }
  std::vector<std::uint8_t> keys;
  std::vector<std::int32_t> pageNos;
  {
    LevelWriter leaves(LPageManager, LKeyRef, FSessionID, true, count);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::uint8_t* e = next();
      leaves.Put(e, e + keySize);
    }
    // Puts the last page back here, where a failure still reaches the caller; the destructor would
    // swallow it.
    leaves.Finish();
    keys = std::move(leaves.FirstKeys);
    pageNos = std::move(leaves.PageNos);
  }
  const std::int64_t nodeCapacity = EntryRoom(*LPageManager) / (keySize + BTreeNodeReferenceSize);
  // One buffer shared by all node entries: each call of nodeEntry overwrites it, so a reference
  // must be copied before the next call.
  std::uint8_t child[BTreeNodeReferenceSize];
  auto nodeEntry = [&](std::int64_t i) {
    StoreLE(child, pageNos[static_cast<std::size_t>(i)]);
    return std::pair<const std::uint8_t*, const std::uint8_t*>{keys.data() + i * keySize, child};
  };
  // Adds levels until the root can hold the rest. With 100 entries to a leaf and 200 to a node, a
  // million entries make 10000 leaves, then 50 nodes, and the root points to those 50.
  while (static_cast<std::int64_t>(pageNos.size()) > nodeCapacity) {
    const auto n = static_cast<std::int64_t>(pageNos.size());
    LevelWriter nodes(LPageManager, LKeyRef, FSessionID, false, n);
    for (std::int64_t i = 0; i < n; ++i) {
      const auto [key, reference] = nodeEntry(i);
      nodes.Put(key, reference);
    }
    nodes.Finish();
    // The lower level is replaced only now, since nodeEntry reads its keys and page numbers
    // throughout the loop.
    keys = std::move(nodes.FirstKeys);
    pageNos = std::move(nodes.PageNos);
  }
  // The root is filled last and in place, so the tree keeps the page number the caller gave. It
  // has at least two children here, since a level that fits one page never gets a writer.
  fillRoot(false, static_cast<std::int64_t>(pageNos.size()), nodeEntry);
}
