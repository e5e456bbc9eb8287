// Index pages and the tree operations.
#include "db/storage/ORVBTree.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <utility>

#include "db/core/ORVExcept.h"

namespace {

// The code only selects the wording and travels in the exception unchanged, so callers can still
// tell the cases apart. Since it never returns, code after a call may rely on the checked
// condition.
[[noreturn]] void IntegrityError(int code, std::int32_t pageNo, std::int32_t entryNo) {
  if (code == ORVErIndexCircularLinks)
    throw EORVException(code, "Index integrity error. Circular links. PageNo=%d EntryNo=%d", {pageNo, entryNo});
  if (code == ORVErIndexBadLeftLink || code == ORVErNoSQLStatementOrIndexBadRightLink)
    throw EORVException(code, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", {pageNo, entryNo});
  throw EORVException(code, "Index integrity error. PageNo=%d EntryNo=%d", {pageNo, entryNo});
}

// A node's reference is a page number in four little-endian bytes. The width follows from the
// int32 parameter, so changing that type would change the page format.
void StoreChild(std::uint8_t* reference, std::int32_t pageNo) { StoreLE(reference, pageNo); }

}  // namespace

// ---- TORVBTreePage

std::int32_t TORVBTreePage::LeftPageNo() const { return LoadLE<std::int32_t>(Data() + 2); }
void TORVBTreePage::SetLeftPageNo(std::int32_t v) { StoreLE(Data() + 2, v); }
std::int32_t TORVBTreePage::RightPageNo() const { return LoadLE<std::int32_t>(Data() + 6); }
void TORVBTreePage::SetRightPageNo(std::int32_t v) { StoreLE(Data() + 6, v); }
// The size comes from the page itself, while Validate demands that it equal the key reference's
// FShortKeySize. Buffers sized by one can therefore be filled using the other.
int TORVBTreePage::KeyPrefixSize() const { return LoadLE<std::uint16_t>(Data() + 12); }
int TORVBTreePage::EntryCount() const { return LoadLE<std::uint16_t>(Data() + 14); }
void TORVBTreePage::SetEntryCount(int v) { StoreLE(Data() + 14, static_cast<std::uint16_t>(v)); }
int TORVBTreePage::PagePrefixSize() const { return LoadLE<std::uint16_t>(Data() + 16); }

// Minus one means no neighbour. A header left at zero would claim page 0 as both neighbours,
// because Get accepts that number. The key size stays zero here, so such a page fails Validate
// until someone fills it in.
void TORVBTreePage::Init() {
  std::uint8_t* d = Data();
  std::memset(d, 0, BTreePageHeaderSize);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
}

// An empty tree is one page that is root and leaf at once. Old entry bytes beyond the header stay
// where they are; the zero count puts them out of reach. The caller marks the page dirty.
void TORVBTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  Data()[10] = 1;
  StoreLE(Data() + 12, static_cast<std::uint16_t>(LKeyRef->FShortKeySize));
}

// Meaningful on nodes only: on a leaf the same bytes belong to the record reference, so callers
// test IsLeaf first.
std::int32_t TORVBTreePage::ChildPageNo(int position) const { return LoadLE<std::int32_t>(GetPReference(position)); }

// Overwrites the key bytes in place without checking order and without marking the page dirty;
// both are left to the caller.
void TORVBTreePage::UpdateKey(int position, const std::uint8_t* key) {
  std::memcpy(GetPKey(position), key, static_cast<std::size_t>(KeyPrefixSize()));
}

void TORVBTreePage::UpdateReference(int position, const std::uint8_t* reference) {
  std::memcpy(GetPReference(position), reference, static_cast<std::size_t>(ReferenceSize()));
}

// With entries starting at byte 20, 10 bytes each and 100 bytes of page data, a page of 7 takes
// one more (8 * 10 + 20 = 100), and a page of 8 does not.
bool TORVBTreePage::CanAddEntry() const {
  return (EntryCount() + 1) * EntrySize() + EntriesOffset() <= GetPageDataSize();
}

// True when the entries fill less than half of the room behind the header. With 80 bytes of room
// and 10-byte entries, 3 entries underflow (30 < 40) and 4 do not. DeleteLeafEntryIn repeats this
// bound, so the two must change together.
bool TORVBTreePage::CanUnderflow() const {
  return EntryCount() * EntrySize() < (GetPageDataSize() - EntriesOffset()) / 2;
}

// The comparison is strict, so a merge that would fill the page to the last byte is refused. Both
// counts are multiplied by this page's entry size, which takes the two pages to share one layout.
bool TORVBTreePage::CanMergeWithPage(const TORVBTreePage& other) const {
  return (EntryCount() + other.EntryCount()) * EntrySize() + EntriesOffset() < other.GetPageDataSize();
}

// Guards later pointer arithmetic: once the counts and sizes read from the page fit its data area,
// entry addresses below EntryCount stay inside it. It looks at the header only; the order of
// entries is CheckPage's business.
void TORVBTreePage::Validate() const {
  const std::uint8_t* d = Data();
  const bool flagsOk = d[0] <= 1 && d[1] <= 1 && d[11] <= 1;
  const bool keysOk = KeyPrefixSize() == LKeyRef->FShortKeySize;
  const bool linksOk = LeftPageNo() >= -1 && RightPageNo() >= -1;
  // The size is worked out only when the flag bytes hold 0 or 1. The 64-bit product matters for
  // damaged headers: 65535 entries of 40000 bytes come to about 2.6 billion, past a 32-bit int.
  const bool sizeOk = flagsOk && EntriesOffset() + static_cast<std::int64_t>(EntryCount()) * EntrySize() <=
                                     GetPageDataSize();
  if (!flagsOk || !keysOk || !linksOk || !sizeOk) IntegrityError(ORVErIndexIntegrity, GetPageNo(), -1);
}

// ---- Page holding

class TORVBTree::PageHold {
 public:
  // Takes over a page already obtained from the page manager and owes it one PutPage. Page
  // pointers obtained through the hold are valid only while it lasts.
  PageHold(TORVPageManager* pageManager, TORVPage* page, TORVBTreeKeyRef* keyRef)
      : pm_(pageManager), page_(page, keyRef) {}
  ~PageHold() { Release(); }
  // Emptying the source leaves one owner, so the page goes back once even though Get and Add
  // return holds by value.
  PageHold(PageHold&& other) noexcept : pm_(other.pm_), page_(std::exchange(other.page_.LPage, nullptr), other.page_.LKeyRef) {}
  PageHold(const PageHold&) = delete;
  PageHold& operator=(const PageHold&) = delete;
  PageHold& operator=(PageHold&&) = delete;

  TORVBTreePage* operator->() { return &page_; }
  TORVBTreePage& operator*() { return page_; }
  // May be called early and again: the pointer is cleared as it is handed back, so the destructor
  // then does nothing. Anything needed from the page must be copied out before this call.
  void Release() {
    if (page_.LPage) pm_->PutPage(std::exchange(page_.LPage, nullptr));
  }

 private:
  TORVPageManager* pm_;
  TORVBTreePage page_;
};

// The hold exists before Validate runs, so a page that fails the check is still given back while
// the exception unwinds.
TORVBTree::PageHold TORVBTree::Get(std::int32_t sessionID, std::int32_t pageNo) {
  if (pageNo < 0) IntegrityError(ORVErIndexIntegrity, pageNo, -1);
  // Validated like every other page a table reads: another process may
  // have changed an index page this one holds cached since it last looked.
  PageHold hold(LPageManager, LPageManager->GetPage(sessionID, pageNo, true, ptTableIndex), LKeyRef);
  hold->Validate();
  return hold;
}

// The new page carries no key size or flags yet, and Get would reject it in this state. Split, the
// caller, copies the header of the page being split into it before the page is used.
TORVBTree::PageHold TORVBTree::Add(std::int32_t sessionID) {
  PageHold hold(LPageManager, LPageManager->AddPage(sessionID, ptTableIndex), LKeyRef);
  std::memset(hold->Data(), 0, static_cast<std::size_t>(hold->GetPageDataSize()));
  hold->Init();
  return hold;
}

// No real tree comes near this depth. It bounds the descents, so child links that form a loop end
// in a circular links error instead of running forever.
std::int32_t TORVBTree::MaxDepth() const { return 1000; }

// Creates an empty tree and returns its page number. That number stays good for the tree's life:
// Split and AfterEntryRemoved rewrite the root in place rather than moving it.
std::int32_t TORVBTree::CreateRoot(std::int32_t sessionID, TORVPageManager* pageManager, TORVBTreeKeyRef* keyRef) {
  const int room = pageManager->PageDataSize() - BTreePageHeaderSize;
  const int leafEntry = keyRef->FShortKeySize + keyRef->FReferenceSize;
  const int nodeEntry = keyRef->FShortKeySize + BTreeNodeReferenceSize;
  // A root split writes two entries into the root at once, so two of either kind must fit. With
  // 100 bytes of room and a 6-byte reference, a 44-byte key passes (2 * 50) and a 45-byte key does
  // not (2 * 51). The check comes before AddPage, so a refused key costs no page.
  if (room < 2 * leafEntry || room < 2 * nodeEntry)
    throw EORVException(ORVErIndexKeyTooLong,
                        "Index key is too long: %d bytes per entry leave fewer than two entries per page",
                        {std::max(leafEntry, nodeEntry)});
  TORVPage* page = pageManager->AddPage(sessionID, ptTableIndex);
  TORVBTreePage root(page, keyRef);
  std::memset(root.Data(), 0, static_cast<std::size_t>(root.GetPageDataSize()));
  root.InitAsRoot();
  root.MarkDirty();
  // Read before PutPage, after which the page pointer must not be used.
  const std::int32_t no = page->FPageNo;
  pageManager->PutPage(page);
  return no;
}

// ---- Comparisons and the search in one page

int TORVBTree::CompareKeys(bool mayUseFullKeys, std::int32_t sessionID, const std::uint8_t* key, TORVBTreePage& page,
                           int index) {
  // QuickCompare returns true when it could settle the order by itself and leaves the result in r;
  // otherwise the slower comparison below decides.
  if (int r; LKeyRef->QuickCompare(key, page.GetPKey(index), r)) return r;
  // A leaf entry passes its record reference, through which a cut key can be settled by the full
  // value. In a node those bytes are a child page number, so null goes in instead.
  return LKeyRef->CompareShortKeys(key, page.GetPKey(index), mayUseFullKeys, sessionID, nullptr,
                                   page.IsLeaf() ? page.GetPReference(index) : nullptr);
}

// Breaks a tie between equal keys by record reference. A leaf has the reference at hand. A node's
// separator has none, so the first entry of the child under it is fetched and stands in for the
// separator, at the cost of one page read per level below.
int TORVBTree::CompareEntries(std::int32_t sessionID, const std::uint8_t* key,
                              const std::uint8_t* reference, TORVBTreePage& page, int index) {
  if (page.IsLeaf()) return TORVBTreeKeyRef::CompareReferences(reference, page.GetPReference(index), page.ReferenceSize());
  // Scratch on the stack: a tie is met on every descent to a run of equal keys.
  TORVScratchKey<256> firstKey(static_cast<std::size_t>(LKeyRef->FShortKeySize));
  TORVScratchKey<64> firstReference(static_cast<std::size_t>(LKeyRef->FReferenceSize));
  GetFirstEntry(sessionID, page.ChildPageNo(index), firstKey.Data(), firstReference.Data());
  // Full keys always: the stored separator could not settle it.
  const int c = LKeyRef->CompareShortKeys(key, firstKey.Data(), true, sessionID, reference, firstReference.Data());
  if (c != 0) return c;
  return TORVBTreeKeyRef::CompareReferences(reference, firstReference.Data(), LKeyRef->FReferenceSize);
}

// Binary search from startPosition. Returns the index of a match, or the index where the key would
// be inserted. In 10, 20, 20, 30 the key 20 gives 1 for kstFirst and 2 for kstLast; 25 gives 3 and
// 40 gives 4, both as kppBeforeKey. The callers that pass a reference use kstAny, as the run
// searches below compare keys alone.
int TORVBTree::GetKeyPosition(bool mayUseFullKeys, std::int32_t sessionID, const std::uint8_t* key,
                              const std::uint8_t* reference, int startPosition, TORVKeyPathPosition* positionType,
                              TORVKeySearchType searchType, TORVBTreePage& page) {
  const int n = page.EntryCount();
  // An empty page reports kppEOF, which is neither on a key nor before one, so callers that adjust
  // the result by position type leave this 0 alone.
  if (n == 0) {
    if (positionType) *positionType = kppEOF;
    return 0;
  }
  // CompareKeys with the page's layout read once for the whole search: the
  // compares of a descent are most of an index lookup's or removal's work.
  const std::uint8_t* entries = page.GetPKey(0);
  const std::ptrdiff_t entrySize = page.EntrySize();
  const int prefixSize = page.KeyPrefixSize();
  const bool leaf = page.IsLeaf();
  const TORVBTreeKeyRef::TKeyAgainstEntries against(*LKeyRef, key);
  auto compareKeys = [&](int i) {
    const std::uint8_t* entry = entries + i * entrySize;
    return against.Compare(entry, mayUseFullKeys, sessionID, leaf ? entry + prefixSize : nullptr);
  };
  int lb = startPosition, ub = n - 1;
  while (lb <= ub) {
    const int m = (lb + ub) / 2;
    int c = compareKeys(m);
    // The reference is consulted only on equal keys, so a search with one ends on that exact entry
    // or at its place within the run of duplicates.
    if (c == 0 && reference) c = CompareEntries(sessionID, key, reference, page, m);
    if (c < 0) {
      ub = m - 1;
    } else if (c > 0) {
      lb = m + 1;
    } else {
      if (positionType) *positionType = kppOnKey;
      if (searchType == kstAny) return m;
      // The equal keys are one run around m (entries are in key order, and
      // a cut key never reverses two): its end is found by halving, not
      // entry by entry, since an index of few values holds long runs.
      if (searchType == kstFirst) {
        // Entry m is known to be equal and stays inside the range as hi, so the loop always closes
        // on an equal entry. In 10, 20, 20, 30 with m = 1 it tries entry 0, finds it lower and
        // returns 1.
        int lo = startPosition, hi = m;
        while (lo < hi) {
          const int mid = lo + (hi - lo) / 2;
          if (compareKeys(mid) == 0)
            hi = mid;
          else
            lo = mid + 1;
        }
        return lo;
      }
      int lo = m, hi = n - 1;
      while (lo < hi) {
        // Rounds up, unlike the search for the first entry. With lo = 2 and hi = 3 rounding down
        // would pick 2 again, and lo = mid would never make progress.
        const int mid = hi - (hi - lo) / 2;
        if (compareKeys(mid) == 0)
          lo = mid;
        else
          hi = mid - 1;
      }
      return lo;
    }
  }
  // Also reported when every entry is below the key; the result is then n, one past the last
  // entry, so callers check the range before they read there.
  if (positionType) *positionType = kppBeforeKey;
  return lb;
}

// Starts at entry 1 because the key of entry 0 is not kept up and bounds nothing: whatever lies
// below the first separator belongs to child 0. With separators 20 and 40 at entries 1 and 2, key
// 10 goes to child 0, 20 and 30 to child 1, and 50 to child 2.
int TORVBTree::ChooseChild(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* reference,
                           TORVBTreePage& page) {
  TORVKeyPathPosition pt = kppUnknown;
  const int pos = GetKeyPosition(false, sessionID, key, reference, 1, &pt, kstAny, page);
  return pt == kppBeforeKey ? pos - 1 : pos;
}

// Narrows the children to an inclusive range that may hold matches. With separators 20, 20, 40 at
// entries 1 to 3 and key 20, scEqual gives children 0 to 2, scLower gives 0 only, and scGreater
// gives 2 and 3. The range may include children without a match, so the caller still searches
// them.
void TORVBTree::GetChildPagesToCheck(std::int32_t sessionID, const std::uint8_t* key, int& startEntryNo,
                                     int& endEntryNo, TORVSearchCondition condition, TORVBTreePage& page) {
  const int n = page.EntryCount();
  startEntryNo = 0;
  endEntryNo = n - 1;
  if (!key || condition == scNone) return;
  // Separators compare by their cut values here: a separator equal to the
  // key by its cut may head a child with values on either side of the key,
  // so strict bounds widen to their inclusive forms.
  if (LKeyRef->HasTruncatedParts()) {
    // For example, with values cut to four characters a separator "abcd" may head a child that
    // starts with "abcda". A search below "abcdz" has to visit that child, though the cut values
    // compare equal.
    if (condition == scLower) condition = scLowerEqual;
    if (condition == scGreater) condition = scGreaterEqual;
  }
  TORVKeyPathPosition pt = kppUnknown;
  auto pos = [&](TORVKeySearchType type) { return GetKeyPosition(false, sessionID, key, nullptr, 1, &pt, type, page); };
  switch (condition) {
    case scEqual: {
      const int first = pos(kstFirst);
      // The child before the first equal separator is included because a run of equal keys can
      // begin at the end of that child and continue past the boundary.
      startEntryNo = std::max(first - 1, 0);
      endEntryNo = startEntryNo;
      if (pt == kppOnKey) {
        // The equal separators run on from the first one.
        endEntryNo = first;
        while (endEntryNo + 1 < n && CompareKeys(false, sessionID, key, page, endEntryNo + 1) == 0) ++endEntryNo;
      }
      break;
    }
    case scLower: {
      const int e = pos(kstFirst);
      // The child under an equal separator starts at the key or above it, so the range ends one
      // child earlier. When no separator equals the key, e is the first one above it, and the
      // child before that one is again the last candidate.
      endEntryNo = (pt == kppBeforeKey || pt == kppOnKey) ? e - 1 : e;
      break;
    }
    case scGreater: {
      const int s = pos(kstLast);
      // On a match the child under the last equal separator is the first that can hold greater
      // keys; the children before it end at the key.
      startEntryNo = pt == kppBeforeKey ? s - 1 : s;
      break;
    }
    case scLowerEqual: {
      const int e = pos(kstLast);
      endEntryNo = pt == kppBeforeKey ? e - 1 : e;
      break;
    }
    case scGreaterEqual: {
      const int s = pos(kstFirst);
      // One child is stepped back on a match too, since entries equal to the key may close the
      // child to the left of the first equal separator.
      startEntryNo = (pt == kppBeforeKey || pt == kppOnKey) ? s - 1 : s;
      break;
    }
    default:
      break;
  }
  startEntryNo = std::max(startEntryNo, 0);
  endEntryNo = std::min(endEntryNo, n - 1);
}

// ---- Lookups

bool TORVBTree::FindEntry(std::int32_t sessionID, const std::uint8_t* key, TORVKeyPath& position,
                          const std::uint8_t* reference) {
  position.Clear();
  // Every entry is fetched and compared until one carries the reference, so the cost grows with
  // the whole index. The reference must be given in this case, and the position is left on the
  // entry found.
  if (!key) {
    // By reference alone: walk the leaves.
    if (!GetFirstPosition(sessionID, position)) return false;
    do {
      std::vector<std::uint8_t> k(LKeyRef->FShortKeySize), r(LKeyRef->FReferenceSize);
      GetEntry(sessionID, position, k.data(), r.data());
      if (TORVBTreeKeyRef::CompareReferences(r.data(), reference, LKeyRef->FReferenceSize) == 0) return true;
    } while (GetNextPosition(sessionID, position));
    position.Clear();
    return false;
  }
  return FindEntryIn(sessionID, FRootPageNo, key, position, reference);
}

bool TORVBTree::FindEntryIn(std::int32_t sessionID, std::int32_t pageNo, const std::uint8_t* key,
                            TORVKeyPath& position, const std::uint8_t* reference) {
  for (;;) {
    // The path holds one item per level passed, so its length serves as the depth. The caller has
    // to hand in a cleared path.
    if (position.Count() > MaxDepth()) IntegrityError(ORVErIndexCircularLinks, pageNo, -1);
    PageHold page = Get(sessionID, pageNo);
    const int n = page->EntryCount();
    if (page->IsLeaf()) {
      TORVKeyPathPosition pt = kppUnknown;
      // Full values may be used here but not in ChooseChild, because leaf entries alone carry the
      // record reference that leads to them.
      const int i = GetKeyPosition(true, sessionID, key, reference, 0, &pt, kstAny, *page);
      if (pt != kppOnKey) {
        position.Clear();
        return false;
      }
      position.AddItem(pageNo, i, n);
      return true;
    }
    if (n == 0) IntegrityError(ORVErIndexIntegrity, pageNo, 0);
    const int child = ChooseChild(sessionID, key, reference, *page);
    // Records the entry taken and the page's entry count at this moment. Step later relies on
    // these saved numbers, so a position is good only while the pages on its path keep their
    // entries.
    position.AddItem(pageNo, child, n);
    pageNo = page->ChildPageNo(child);
  }
}

// Finds the lowest (first) or the highest matching entry of one leaf. In 10, 20, 20, 30 with key
// 20, scLower yields 0 either way and scGreater yields 3. `entry` means something only when the
// result is true.
bool TORVBTree::FindOnLeaf(std::int32_t sessionID, bool first, const std::uint8_t* key, TORVSearchCondition op,
                           TORVBTreePage& page, int& entry) {
  const int n = page.EntryCount();
  if (n == 0) return false;
  TORVKeyPathPosition pt = kppUnknown;
  auto pos = [&](TORVKeySearchType type) { return GetKeyPosition(true, sessionID, key, nullptr, 0, &pt, type, page); };
  int e = 0;
  switch (op) {
    case scNone:
      entry = first ? 0 : n - 1;
      return true;
    case scEqual:
      e = pos(first ? kstFirst : kstLast);
      entry = e;
      return pt == kppOnKey;
    case scLower:
      e = pos(kstFirst);
      // Whether e is the first equal entry or the first greater one, the last lower entry is the
      // one before it. A result of -1 means the leaf starts at or above the key.
      if (pt == kppOnKey || pt == kppBeforeKey) --e;
      if (e < 0) return false;
      entry = first ? 0 : e;
      return true;
    case scGreater:
      e = pos(kstLast);
      // Before a key, e already names the first greater entry; only on a match must it move past
      // the last equal one.
      if (pt == kppOnKey) ++e;
      if (e >= n) return false;
      entry = first ? e : n - 1;
      return true;
    case scLowerEqual:
      e = pos(first ? kstFirst : kstLast);
      if (pt == kppBeforeKey) --e;
      if (e < 0) return false;
      entry = first ? 0 : e;
      return true;
    case scGreaterEqual:
      e = pos(kstFirst);
      if (e >= n) return false;
      entry = first ? e : n - 1;
      return true;
  }
  return false;
}

// On success the position holds the full path from root to leaf, which the stepping functions
// need. On failure it is empty rather than half built.
bool TORVBTree::FindByCondition(std::int32_t sessionID, bool first, const std::uint8_t* key, TORVSearchCondition op,
                                TORVKeyPath& position) {
  position.Clear();
  if (FindByConditionIn(sessionID, FRootPageNo, first, key, op, position)) return true;
  position.Clear();
  return false;
}

// Depth-first search with backtracking: the child range is only a guess, so a child without a
// match is dropped from the path and the next one tried. An empty page simply has no match.
bool TORVBTree::FindByConditionIn(std::int32_t sessionID, std::int32_t pageNo, bool first, const std::uint8_t* key,
                                  TORVSearchCondition op, TORVKeyPath& position) {
  if (position.Count() > MaxDepth()) IntegrityError(ORVErIndexCircularLinks, pageNo, -1);
  PageHold page = Get(sessionID, pageNo);
  const int n = page->EntryCount();
  if (n == 0) return false;
  if (page->IsLeaf()) {
    int entry = 0;
    if (!FindOnLeaf(sessionID, first, key, op, *page, entry)) return false;
    position.AddItem(pageNo, entry, n);
    return true;
  }
  int start = 0, end = n - 1;
  GetChildPagesToCheck(sessionID, key, start, end, op, *page);
  if (start == end) {
    // One child, the common case: no list of children to keep.
    const std::int32_t child = page->ChildPageNo(start);
    // The child number has been copied out, so the page goes back before the recursion and a deep
    // search does not hold a page for each level.
    page.Release();
    position.AddItem(pageNo, start, n);
    if (FindByConditionIn(sessionID, child, first, key, op, position)) return true;
    // Undoes the AddItem above, so the caller sees the path as it passed it in and can try another
    // child.
    position.DeleteLastItem();
    return false;
  }
  // The children to check, on the stack when few (a key equal to a
  // separator has two).
  constexpr int kFew = 8;
  std::int32_t few[kFew];
  std::vector<std::int32_t> many;
  const int count = end - start + 1;
  if (count > kFew) many.resize(static_cast<std::size_t>(count));
  std::int32_t* children = count > kFew ? many.data() : few;
  for (int i = start; i <= end; ++i) children[i - start] = page->ChildPageNo(i);
  page.Release();
  for (int k = 0; k < count; ++k) {
    // Children are tried from the end the caller asked for, so the first hit is the lowest or
    // highest match overall. With start = 2 and three children, a search for the last match tries
    // entries 4, 3 and 2.
    const int i = first ? k : count - 1 - k;
    position.AddItem(pageNo, start + i, n);
    if (FindByConditionIn(sessionID, children[i], first, key, op, position)) return true;
    position.DeleteLastItem();
  }
  return false;
}

// Follows the first or last child down to a leaf, then steps inward while the leaf is empty. An
// empty tree is a root leaf without entries: Step finds no level to move on, and the result is
// false.
bool TORVBTree::EdgePosition(std::int32_t sessionID, TORVKeyPath& position, bool last) {
  position.Clear();
  std::int32_t pageNo = FRootPageNo;
  for (;;) {
    if (position.Count() > MaxDepth()) IntegrityError(ORVErIndexCircularLinks, pageNo, -1);
    PageHold page = Get(sessionID, pageNo);
    const int n = page->EntryCount();
    if (page->IsLeaf()) {
      // On an empty leaf the last entry comes out as -1. The loop below does not stop on such a
      // leaf, so the number never reaches a caller.
      position.AddItem(pageNo, last ? n - 1 : 0, n);
      break;
    }
    if (n == 0) IntegrityError(ORVErIndexIntegrity, pageNo, 0);
    position.AddItem(pageNo, last ? n - 1 : 0, n);
    pageNo = page->ChildPageNo(last ? n - 1 : 0);
  }
  // Empty leaves that older files may hold are stepped over.
  while (position.Items.back().EntryCount == 0)
    if (!Step(sessionID, position, !last)) {
      position.Clear();
      return false;
    }
  return true;
}

bool TORVBTree::GetFirstPosition(std::int32_t sessionID, TORVKeyPath& position) {
  return EdgePosition(sessionID, position, false);
}

bool TORVBTree::GetLastPosition(std::int32_t sessionID, TORVKeyPath& position) {
  return EdgePosition(sessionID, position, true);
}

// Climbs to the lowest level that still has an entry in the wanted direction, moves there, and
// resets the levels below through neighbour links. From root entry 0 of 2 and leaf entry 4 of 5, a
// forward step gives root entry 1 and entry 0 of the leaf's right neighbour. If it throws midway
// the path is left half moved.
bool TORVBTree::Step(std::int32_t sessionID, TORVKeyPath& position, bool forward) {
  int level = position.Count() - 1;
  while (level >= 0) {
    const TORVKeyPathItem& item = position.Items[static_cast<std::size_t>(level)];
    // Uses the counts saved in the path, so the climb itself reads no page.
    if (forward ? item.EntryNo < item.EntryCount - 1 : item.EntryNo >= 1) break;
    --level;
  }
  if (level < 0) return false;
  position.Items[static_cast<std::size_t>(level)].EntryNo += forward ? 1 : -1;
  for (int l = level + 1; l < position.Count(); ++l) {
    TORVKeyPathItem& item = position.Items[static_cast<std::size_t>(l)];
    std::int32_t next = -1;
    {
      PageHold page = Get(sessionID, item.PageNo);
      next = forward ? page->RightPageNo() : page->LeftPageNo();
    }
    // An ancestor has just shown a further child in this direction, so a neighbour must exist on
    // each level below; a missing one means the links contradict the tree.
    if (next == -1)
      throw EORVException(forward ? ORVErIndexStepPastLastPage : ORVErIndexStepBeforeFirstPage,
                          "Index error: invalid page number");
    PageHold page = Get(sessionID, next);
    const int n = page->EntryCount();
    if (n == 0 && !page->IsLeaf()) IntegrityError(ORVErIndexIntegrity, next, 0);
    // An empty leaf is accepted here, with entry -1 when going backward; the callers repeat the
    // step until the leaf has entries.
    item = {next, forward ? 0 : n - 1, n};
  }
  return true;
}

bool TORVBTree::StepAcrossPages(std::int32_t sessionID, TORVKeyPath& position, bool forward) {
  // The step is taken on a copy, so a failed one leaves the position as it
  // was; the copy is the thread's own, reused, so that a lookup stepping off
  // the end of a leaf asks the heap for nothing. A step begun while the
  // thread's copy is in use (a page read that steps through another tree)
  // takes a copy of its own.
  thread_local TORVKeyPath spare;
  thread_local bool spareInUse = false;
  TORVKeyPath own;
  const bool useSpare = !spareInUse;
  TORVKeyPath& moved = useSpare ? spare : own;
  // Clears the flag however the function is left, including by an exception from a page read. Only
  // the call that took the spare clears it, so a nested step does not free the copy its outer step
  // is still using.
  struct Use {
    bool& inUse;
    const bool taken;
    ~Use() {
      if (taken) inUse = false;
    }
  } use{spareInUse, useSpare};
  spareInUse = true;
  moved = position;
  do {
    if (!Step(sessionID, moved, forward)) return false;
  } while (moved.Items.back().EntryCount == 0);
  // The swap leaves the caller's old item buffer with the spare, so its capacity serves the next
  // step. Before this point nothing has touched the caller's position.
  std::swap(position, moved);
  return true;
}

// Returns false at the end of the index and leaves the position on the last entry;
// GetPriorPosition does the same at the start. The test uses the saved entry count, not the page.
bool TORVBTree::GetNextPosition(std::int32_t sessionID, TORVKeyPath& position) {
  if (position.Count() == 0) throw EORVException(ORVErIndexStepFromEmptyPosition, "Index error: invalid position");
  // Within a leaf the step moves the entry number alone and cannot fail: a
  // range walk then takes no copy of the path per entry.
  if (TORVKeyPathItem& leaf = position.Items.back(); leaf.EntryNo >= 0 && leaf.EntryNo < leaf.EntryCount - 1) {
    ++leaf.EntryNo;
    return true;
  }
  return StepAcrossPages(sessionID, position, true);
}

bool TORVBTree::GetPriorPosition(std::int32_t sessionID, TORVKeyPath& position) {
  if (position.Count() == 0) throw EORVException(ORVErIndexStepFromEmptyPosition, "Index error: invalid position");
  if (TORVKeyPathItem& leaf = position.Items.back(); leaf.EntryNo >= 1 && leaf.EntryNo < leaf.EntryCount) {
    --leaf.EntryNo;
    return true;
  }
  return StepAcrossPages(sessionID, position, false);
}

// Checks the position against the page as it is now, because entries may have been removed since
// the path was built. Either output may be null; a given buffer needs room for the full short key
// or reference.
void TORVBTree::GetEntry(std::int32_t sessionID, const TORVKeyPath& position, std::uint8_t* key,
                         std::uint8_t* reference) {
  if (position.Count() == 0) throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
  const TORVKeyPathItem& item = position.Items.back();
  PageHold page = Get(sessionID, item.PageNo);
  if (!page->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= page->EntryCount())
    throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
  if (key) std::memcpy(key, page->GetPKey(item.EntryNo), static_cast<std::size_t>(page->KeyPrefixSize()));
  if (reference)
    std::memcpy(reference, page->GetPReference(item.EntryNo), static_cast<std::size_t>(page->ReferenceSize()));
}

// Tries to answer from the leaf the position already stands on. Returns -1 when this leaf cannot
// tell and a descent is needed, 0 when the key is absent and 1 when found. With 10, 20, 30, 40 and
// the position on 30, key 35 returns 0 and moves to 40, while key 15 returns -1. `more` is written
// only when a walk was given and the key was found.
int TORVBTree::FindOnLeafFrom(std::int32_t sessionID, const std::uint8_t* key, TORVKeyPath& position,
                              const TEntryVisitor* walk, bool* more) {
  if (position.Count() == 0) return -1;
  TORVKeyPathItem& item = position.Items.back();
  PageHold page = Get(sessionID, item.PageNo);
  const int n = page->EntryCount();
  const int from = item.EntryNo;
  // The test below needs an entry before `from`, so a position on entry 0 cannot be used: equal
  // entries might end the leaf to the left.
  if (!page->IsLeaf() || from < 1 || from >= n) return -1;
  // The entries before `from` are not above the one before it, so none
  // can equal a key above that one; the leaf holds the key's first entry
  // when its last is not below the key. Compares as the leaf search of a
  // descent compares (full keys settling cut values).
  if (CompareKeys(true, sessionID, key, *page, from - 1) <= 0 || CompareKeys(true, sessionID, key, *page, n - 1) > 0)
    return -1;
  TORVKeyPathPosition pt = kppUnknown;
  const int at = GetKeyPosition(true, sessionID, key, nullptr, from, &pt, kstFirst, *page);
  if (at < from || at >= n) return -1;
  // Moved even when the key is absent: the position then stands on the first entry above it, ready
  // for the next, higher key.
  item.EntryNo = at;
  if (pt != kppOnKey) return 0;
  if (!walk) return 1;
  // WalkEntries from the key's first entry, on the leaf already held.
  for (; item.EntryNo < n; ++item.EntryNo)
    if (!(*walk)(page->GetPKey(item.EntryNo), page->GetPReference(item.EntryNo))) {
      *more = true;
      return 1;
    }
  // The loop ran to n; going back to the last entry makes GetNextPosition leave the leaf. The page
  // is released first, as the pages that follow are read by WalkEntries.
  item.EntryNo = n - 1;
  page.Release();
  *more = GetNextPosition(sessionID, position) && WalkEntries(sessionID, position, *walk);
  return 1;
}

// Looks up a packed array of short keys and reports each equal entry as the key's index and a
// reference. Ascending keys reuse the leaf in hand; a key that is not above the one before it
// costs a fresh descent, so any order works. The reference points into the held page and is good
// only during the call to `found`.
void TORVBTree::FindEqualEntries(std::int32_t sessionID, const std::uint8_t* keys, std::size_t count,
                                 const TFoundEntry& found) {
  const auto keySize = static_cast<std::size_t>(LKeyRef->FShortKeySize);
  TORVKeyPath position;
  // The leaf where the key before ended, held, its layout read once, and
  // the first entry on it past that key's entries (entries before it are
  // not above that key).
  std::optional<PageHold> leaf;
  const std::uint8_t* entries = nullptr;
  std::ptrdiff_t entrySize = 0;
  int prefixSize = 0, n = 0, at = 0;
  auto hold = [&](std::int32_t pageNo, int entryNo) {
    // Refreshes the cached layout together with the page, as the pointers belong to that page
    // alone. Callers reset `leaf` beforehand, so the old page is back before the new one is read.
    leaf.emplace(Get(sessionID, pageNo));
    entries = (*leaf)->GetPKey(0);
    entrySize = (*leaf)->EntrySize();
    prefixSize = (*leaf)->KeyPrefixSize();
    n = (*leaf)->EntryCount();
    at = entryNo;
  };
  const std::uint8_t* previous = nullptr;
  for (std::size_t keyNo = 0; keyNo < count; ++keyNo) {
    const std::uint8_t* key = keys + keyNo * keySize;
    // CompareKeys on the held leaf.
    const TORVBTreeKeyRef::TKeyAgainstEntries against(*LKeyRef, key);
    auto compare = [&](int i) {
      const std::uint8_t* entry = entries + i * entrySize;
      return against.Compare(entry, true, sessionID, entry + prefixSize);
    };
    // The held leaf answers for a key above the one before (by cut values
    // alone: equal ones may still differ) that is not above its last
    // entry; the next leaf, for one above that entry that is not above its
    // own last.
    bool onLeaf = false;
    if (leaf && previous && at < n) {
      int r = 0;
      if (!LKeyRef->QuickCompare(previous, key, r))
        r = LKeyRef->CompareShortKeys(previous, key, false, sessionID, nullptr, nullptr);
      if (r < 0) {
        onLeaf = compare(n - 1) <= 0;
        if (!onLeaf) {
          // Standing on the last entry makes the next step cross to the following leaf. If there
          // is none, `leaf` stays empty and the key takes the descent below.
          position.Items.back().EntryNo = n - 1;
          leaf.reset();
          if (GetNextPosition(sessionID, position)) {
            hold(position.Items.back().PageNo, position.Items.back().EntryNo);
            onLeaf = compare(n - 1) <= 0;
          }
        }
      }
    }
    previous = key;
    if (onLeaf) {
      // The first entry not below the key: the keys of a batch lie close
      // together, so the search widens its step from `at` before it halves.
      int lb = at, ub = n - 1;
      // With `at` = 10 the entries probed are 10, 12, 16 and 24. Everything before lb is below the
      // key and entry ub is not, which holds from the start because the leaf's last entry was
      // tested above. The halving that follows needs both.
      for (int step = 1; lb + step - 1 < ub; step *= 2) {
        if (compare(lb + step - 1) <= 0) {
          ub = lb + step - 1;
          break;
        }
        lb += step;
      }
      while (lb < ub) {
        const int m = lb + (ub - lb) / 2;
        if (compare(m) > 0)
          lb = m + 1;
        else
          ub = m;
      }
      at = lb;
    } else {
      leaf.reset();
      // Nothing in the index is at or above this key. `leaf` stays empty, so the next key starts
      // again at the root.
      if (!FindByCondition(sessionID, true, key, scGreaterEqual, position)) continue;
      hold(position.Items.back().PageNo, position.Items.back().EntryNo);
    }
    // The key's entries, on to the next leaves while they run to a leaf's end.
    for (;;) {
      for (; at < n && compare(at) == 0; ++at) found(keyNo, entries + at * entrySize + prefixSize);
      // Stopped at an entry above the key, so its run is complete; the leaf and `at` are kept for
      // the next key.
      if (at < n) break;
      position.Items.back().EntryNo = n - 1;
      leaf.reset();
      if (!GetNextPosition(sessionID, position)) break;
      hold(position.Items.back().PageNo, position.Items.back().EntryNo);
    }
  }
}

// Visits entries in order from the position until the visitor returns false. The result is true
// when the visitor stopped, with the position on that entry, and false at the end of the index.
// The pointers passed in are valid during the visit only, since the page is released before each
// step to the next leaf.
bool TORVBTree::WalkEntries(std::int32_t sessionID, TORVKeyPath& position, const TEntryVisitor& visit) {
  if (position.Count() == 0) throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
  for (;;) {
    {
      TORVKeyPathItem& item = position.Items.back();
      PageHold page = Get(sessionID, item.PageNo);
      const int n = page->EntryCount();
      if (!page->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= n)
        throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
      for (; item.EntryNo < n; ++item.EntryNo)
        if (!visit(page->GetPKey(item.EntryNo), page->GetPReference(item.EntryNo))) return true;
      // The step below leaves the page from its last entry.
      item.EntryNo = n - 1;
    }
    if (!GetNextPosition(sessionID, position)) return false;
  }
}

// Copies keys from the leaf the position is on, packed without references. The position's own
// entry number is ignored; `first` and `wanted` choose the range, and a negative `wanted` means up
// to the end.
void TORVBTree::GetLeafKeys(std::int32_t sessionID, const TORVKeyPath& position, std::vector<std::uint8_t>& keys,
                            int& keySize, int first, int wanted) {
  if (position.Count() == 0) throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
  PageHold page = Get(sessionID, position.Items.back().PageNo);
  if (!page->IsLeaf()) throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
  keySize = page->KeyPrefixSize();
  const int entries = page->EntryCount();
  // Out-of-range requests shrink instead of failing: in a leaf of 10, first = 7 and wanted = 5
  // copies 3 keys, and first = 12 copies none.
  first = std::clamp(first, 0, entries);
  const int count = wanted < 0 ? entries - first : std::min(wanted, entries - first);
  keys.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(keySize));
  // The size is a template-like argument: passed an integral_constant it is known at compile time
  // and the memcpy becomes a plain load and store, while an int keeps it general.
  auto copy = [&](auto size) {
    for (int i = 0; i < count; ++i)
      std::memcpy(keys.data() + static_cast<std::size_t>(i) * size, page->GetPKey(first + i),
                  static_cast<std::size_t>(size));
  };
  // Page numbers (the record-page index a scan reads a leaf at a time)
  // are copied with a fixed size, without a library call per key.
  if (keySize == 4)
    copy(std::integral_constant<int, 4>());
  else
    copy(keySize);
}

// Copies the references of the whole leaf, whatever entry the position names, so that index i in
// the result belongs to entry i of the leaf.
void TORVBTree::GetLeafReferences(std::int32_t sessionID, const TORVKeyPath& position,
                                  std::vector<std::uint8_t>& references, int& referenceSize) {
  if (position.Count() == 0) throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
  PageHold page = Get(sessionID, position.Items.back().PageNo);
  if (!page->IsLeaf()) throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
  referenceSize = page->ReferenceSize();
  const int count = page->EntryCount();
  references.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(referenceSize));
  if (count == 0) return;
  // The entries lie a fixed stride apart: a range walk copies every
  // reference of each leaf it passes, most of them a record ID's six bytes.
  const auto size = static_cast<std::size_t>(referenceSize);
  const auto stride = static_cast<std::size_t>(page->EntrySize());
  const std::uint8_t* from = page->GetPReference(0);
  std::uint8_t* to = references.data();
  if (size == 6) {
    for (int i = 0; i < count; ++i, to += 6, from += stride) std::memcpy(to, from, 6);
  } else {
    for (int i = 0; i < count; ++i, to += size, from += stride) std::memcpy(to, from, size);
  }
}

// Replaces the reference where it stands. Entries with equal keys are ordered by reference, so the
// new one must keep its place among them, or later searches will miss it.
void TORVBTree::SetReference(std::int32_t sessionID, const TORVKeyPath& position, const std::uint8_t* reference) {
  if (position.Count() == 0) throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
  const TORVKeyPathItem& item = position.Items.back();
  PageHold page = Get(sessionID, item.PageNo);
  if (!page->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= page->EntryCount())
    throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
  page->UpdateReference(item.EntryNo, reference);
  page->MarkDirty();
}

// The callback receives the key to read and the reference bytes inside the page to change
// directly. It must return true if it wrote anything, since that alone marks the page dirty.
void TORVBTree::ChangeReference(std::int32_t sessionID, const TORVKeyPath& position,
                                const std::function<bool(const std::uint8_t*, std::uint8_t*)>& change) {
  if (position.Count() == 0) throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
  const TORVKeyPathItem& item = position.Items.back();
  PageHold page = Get(sessionID, item.PageNo);
  if (!page->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= page->EntryCount())
    throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
  if (change(page->GetPKey(item.EntryNo), page->GetPReference(item.EntryNo))) page->MarkDirty();
}

// Goes down the first children to a leaf and copies its entry 0. Node keys are not used on the
// way, as a node's entry 0 need not hold a true key. `reference` may be null, as GetFirstKey
// passes it.
void TORVBTree::GetFirstEntry(std::int32_t sessionID, std::int32_t pageNo, std::uint8_t* key,
                              std::uint8_t* reference) {
  for (int depth = 0;; ++depth) {
    if (depth > MaxDepth()) IntegrityError(ORVErIndexCircularLinks, pageNo, -1);
    PageHold page = Get(sessionID, pageNo);
    if (page->IsLeaf()) {
      if (page->EntryCount() == 0) {
        // An empty leaf of an older file: its right neighbour's first entry
        // bounds the subtree from above just as well.
        if (page->RightPageNo() == -1) IntegrityError(ORVErIndexIntegrity, pageNo, 0);
        pageNo = page->RightPageNo();
        // Steps to the right count toward the depth limit as well, so a ring of empty leaves also
        // ends in an error.
        continue;
      }
      std::memcpy(key, page->GetPKey(0), static_cast<std::size_t>(page->KeyPrefixSize()));
      if (reference) std::memcpy(reference, page->GetPReference(0), static_cast<std::size_t>(page->ReferenceSize()));
      return;
    }
    if (page->EntryCount() == 0) IntegrityError(ORVErIndexIntegrity, pageNo, 0);
    pageNo = page->ChildPageNo(0);
  }
}

void TORVBTree::GetFirstKey(std::int32_t sessionID, std::int32_t pageNo, std::uint8_t* key) {
  GetFirstEntry(sessionID, pageNo, key, nullptr);
}

void TORVBTree::GetLastEntry(std::int32_t sessionID, std::int32_t pageNo, std::uint8_t* key,
                             std::uint8_t* reference) {
  for (int depth = 0;; ++depth) {
    if (depth > MaxDepth()) IntegrityError(ORVErIndexCircularLinks, pageNo, -1);
    PageHold page = Get(sessionID, pageNo);
    const int n = page->EntryCount();
    if (page->IsLeaf()) {
      if (n == 0) {
        if (page->LeftPageNo() == -1) IntegrityError(ORVErIndexIntegrity, pageNo, 0);
        // The mirror of GetFirstEntry: an empty leaf is passed to the left, toward lower keys, so
        // the result does not come from beyond the subtree's upper end.
        pageNo = page->LeftPageNo();
        continue;
      }
      std::memcpy(key, page->GetPKey(n - 1), static_cast<std::size_t>(page->KeyPrefixSize()));
      if (reference)
        std::memcpy(reference, page->GetPReference(n - 1), static_cast<std::size_t>(page->ReferenceSize()));
      return;
    }
    if (n == 0) IntegrityError(ORVErIndexIntegrity, pageNo, 0);
    pageNo = page->ChildPageNo(n - 1);
  }
}

// ---- Insert

void TORVBTree::InsertLeafEntry(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* reference) {
  // Remembers the way down, because a split has to insert into the parent and ShiftToNeighbour has
  // to find the siblings there.
  TORVKeyPath path;
  std::int32_t pageNo = FRootPageNo;
  for (;;) {
    if (path.Count() > MaxDepth()) IntegrityError(ORVErIndexCircularLinks, pageNo, -1);
    PageHold page = Get(sessionID, pageNo);
    const int n = page->EntryCount();
    if (page->IsLeaf()) {
      // On a match as well as before a key, the result is the place where the new entry goes, so
      // the position type is not needed.
      const int e = GetKeyPosition(true, sessionID, key, reference, 0, nullptr, kstAny, *page);
      path.AddItem(pageNo, e, n);
      InsertEntry(*page, key, reference, e, sessionID, path, path.Count() - 1);
      return;
    }
    if (n == 0) IntegrityError(ORVErIndexIntegrity, pageNo, 0);
    const int child = ChooseChild(sessionID, key, reference, *page);
    path.AddItem(pageNo, child, n);
    pageNo = page->ChildPageNo(child);
  }
}

// Serves leaves and nodes alike; `level` is the page's index in the path and is needed only when
// the page is full. The entry goes in at `position`, and those from there on move up by one.
void TORVBTree::InsertEntry(TORVBTreePage& page, const std::uint8_t* key, const std::uint8_t* reference,
                            int position, std::int32_t sessionID, TORVKeyPath& path, int level) {
  const int n = page.EntryCount(), es = page.EntrySize();
  const int keySize = page.KeyPrefixSize(), refSize = page.ReferenceSize();
  auto fill = [&](std::uint8_t* at) {
    std::memset(at, 0, static_cast<std::size_t>(es));
    if (key) std::memcpy(at, key, static_cast<std::size_t>(keySize));
    std::memcpy(at + keySize, reference, static_cast<std::size_t>(refSize));
  };
  if (page.CanAddEntry()) {
    std::uint8_t* at = page.GetPKey(position);
    std::memmove(at + es, at, static_cast<std::size_t>((n - position) * es));
    fill(at);
    page.SetEntryCount(n + 1);
    page.MarkDirty();
    return;
  }
  // The page overflows: lay the n + 1 entries out aside, then hand some to
  // a neighbour or split them.
  std::vector<std::uint8_t> entries(static_cast<std::size_t>((n + 1) * es));
  std::memcpy(entries.data(), page.GetPKey(0), static_cast<std::size_t>(position * es));
  fill(entries.data() + position * es);
  std::memcpy(entries.data() + (position + 1) * es, page.GetPKey(position), static_cast<std::size_t>((n - position) * es));
  // The left neighbour is tried before the right one. A root leaf has no parent and so no
  // siblings, and nodes are always split.
  if (page.IsLeaf() && level > 0 && (ShiftToNeighbour(sessionID, page, entries, n + 1, path, level, true) ||
                                     ShiftToNeighbour(sessionID, page, entries, n + 1, path, level, false)))
    return;
  // An entry added past the end of the last page of its level is how
  // ascending keys arrive: the old page stays full and the new one starts
  // with that entry, instead of leaving a trail of half-full pages.
  const int leftCount = position == n && page.RightPageNo() == -1 && !page.IsRoot() ? n : (n + 1) / 2;
  // When ten entries fill a page, an insert in the middle splits the eleven into 5 and 6, while an
  // append at the right edge leaves 10 and starts the new page with 1.
  Split(sessionID, page, entries, n + 1, leftCount, path, level);
}

// A full leaf first hands entries to its neighbour under the same parent
// when that one has room, so that the two hold about as many each: random
// inserts then leave leaves about three quarters full instead of a split's
// half, and a tree of fewer leaves needs fewer page reads. The parent's
// separator between the two moves to the new boundary; the neighbour links
// stay. A neighbour with little room is passed over, or every further
// insert into this page would move a few entries again.
bool TORVBTree::ShiftToNeighbour(std::int32_t sessionID, TORVBTreePage& page, const std::vector<std::uint8_t>& entries,
                                 int count, const TORVKeyPath& path, int level, bool toLeft) {
  // The parent entry the descent came through; the sibling is the one directly beside it.
  const TORVKeyPathItem parentItem = path.Items[static_cast<std::size_t>(level - 1)];
  const int child = parentItem.EntryNo + (toLeft ? -1 : 1);
  const std::int32_t neighbourNo = toLeft ? page.LeftPageNo() : page.RightPageNo();
  // The first child has no left sibling under this parent and the last no right one. A neighbour
  // under another parent is not used, since its separator sits higher up.
  if (child < 0 || child >= parentItem.EntryCount || neighbourNo == -1) return false;
  PageHold parent = Get(sessionID, parentItem.PageNo);
  // The leaf's link and the parent's entry must name the same page; otherwise the separator
  // updated below would belong to some other child.
  if (parent->IsLeaf() || child >= parent->EntryCount() || parent->ChildPageNo(child) != neighbourNo) return false;
  PageHold neighbour = Get(sessionID, neighbourNo);
  if (!neighbour->IsLeaf()) IntegrityError(ORVErIndexIntegrity, neighbourNo, -1);
  const int es = page.EntrySize();
  // Entries of another layout (pages with suffixes, as older files hold
  // them) are not moved between the two.
  if (neighbour->EntrySize() != es) return false;
  const int capacity = (page.GetPageDataSize() - page.EntriesOffset()) / es;
  const int nn = neighbour->EntryCount();
  // Works toward equal halves. With capacity 100, count is 101: a neighbour of 60 receives (101 +
  // 60) / 2 - 60 = 20 entries, while one of 90 would get 5, below the minimum of 100 / 16 = 6, and
  // is refused.
  const int moved = (count + nn) / 2 - nn;
  if (moved < std::max(1, capacity / 16)) return false;
  const auto bytes = [es](int entryCount) { return static_cast<std::size_t>(entryCount * es); };
  if (toLeft) {
    std::memcpy(neighbour->GetPKey(nn), entries.data(), bytes(moved));
    std::memcpy(page.GetPKey(0), entries.data() + moved * es, bytes(count - moved));
    page.SetEntryCount(count - moved);
    // This page lost its lowest entries, so its own separator rises to its new first key. Its
    // entry number is at least 1, because there is a sibling to the left.
    parent->UpdateKey(parentItem.EntryNo, page.GetPKey(0));
  } else {
    // Opens a gap before the neighbour's entries. The ranges may overlap, hence memmove; the
    // copies out of `entries` come from a separate buffer.
    std::memmove(neighbour->GetPKey(moved), neighbour->GetPKey(0), bytes(nn));
    std::memcpy(neighbour->GetPKey(0), entries.data() + (count - moved) * es, bytes(moved));
    std::memcpy(page.GetPKey(0), entries.data(), bytes(count - moved));
    page.SetEntryCount(count - moved);
    // The right neighbour now starts with a lower key, so its separator comes down to match; this
    // page keeps its own.
    parent->UpdateKey(child, neighbour->GetPKey(0));
  }
  neighbour->SetEntryCount(nn + moved);
  neighbour->MarkDirty();
  page.MarkDirty();
  parent->MarkDirty();
  return true;
}

// Spreads the laid-out entries over two pages: `middle` of them to the left, the rest to the
// right. A root keeps its number and gets two new children, which adds a level; another page keeps
// the left part, and its parent gains an entry, which may split in turn.
void TORVBTree::Split(std::int32_t sessionID, TORVBTreePage& page, std::vector<std::uint8_t>& entries,
                      int count, int middle, TORVKeyPath& path, int level) {
  const int es = page.EntrySize(), offset = page.EntriesOffset();
  // Copies the splitting page's header as well, which brings the key size and leaf flag along. The
  // root flag and neighbour links come too, so they have to be set afresh afterwards.
  auto place = [&](TORVBTreePage& target, int from, int n) {
    std::memcpy(target.Data(), page.Data(), static_cast<std::size_t>(offset));
    std::memcpy(target.GetPKey(0), entries.data() + from * es, static_cast<std::size_t>(n * es));
    target.SetEntryCount(n);
  };
  if (page.IsRoot()) {
    PageHold left = Add(sessionID);
    PageHold right = Add(sessionID);
    place(*left, 0, middle);
    place(*right, middle, count - middle);
    left->SetIsRoot(false);
    right->SetIsRoot(false);
    left->SetLeftPageNo(-1);
    right->SetRightPageNo(-1);
    left->SetRightPageNo(right->GetPageNo());
    right->SetLeftPageNo(left->GetPageNo());
    left->MarkDirty();
    right->MarkDirty();
    // The root becomes a node over the two halves; its number stays.
    page.SetIsLeaf(false);
    page.SetEntryCount(0);
    // The entry size is asked for again because a node's references differ in size from a leaf's.
    // The key of entry 0 remains zero: searches in nodes start at entry 1 and never read it.
    std::memset(page.GetPKey(0), 0, static_cast<std::size_t>(page.EntrySize() * 2));
    StoreChild(page.GetPReference(0), left->GetPageNo());
    // The right half's first key becomes the separator: keys from it upward go right, lower ones
    // left.
    page.UpdateKey(1, right->GetPKey(0));
    StoreChild(page.GetPReference(1), right->GetPageNo());
    page.SetEntryCount(2);
    page.MarkDirty();
    return;
  }
  PageHold newRight = Add(sessionID);
  place(*newRight, middle, count - middle);
  newRight->SetRightPageNo(page.RightPageNo());
  newRight->SetLeftPageNo(page.GetPageNo());
  newRight->MarkDirty();
  // The old right neighbour must point back to the new page, or backward steps would skip the
  // entries just moved.
  if (page.RightPageNo() != -1) {
    PageHold neighbour = Get(sessionID, page.RightPageNo());
    neighbour->SetLeftPageNo(newRight->GetPageNo());
    neighbour->MarkDirty();
  }
  // Rewritten from the laid-out copy, since the new entry may belong to the left part.
  std::memcpy(page.GetPKey(0), entries.data(), static_cast<std::size_t>(middle * es));
  page.SetEntryCount(middle);
  page.SetRightPageNo(newRight->GetPageNo());
  page.MarkDirty();
  // Copied out so that the new page can be released before the insert into the parent, which may
  // split pages all the way up.
  TORVKeyBuffer separator(newRight->GetPKey(0), newRight->GetPKey(0) + page.KeyPrefixSize());
  const std::int32_t newNo = newRight->GetPageNo();
  newRight.Release();
  InsertNodeEntry(sessionID, path, level - 1, separator.data(), newNo);
}

// Enters a new page beside the child the descent went through. If the node is full, InsertEntry
// splits it and comes back here one level higher, ending at the root, which splits in place.
void TORVBTree::InsertNodeEntry(std::int32_t sessionID, TORVKeyPath& path, int level, const std::uint8_t* key,
                                std::int32_t childPageNo) {
  // A root split returns without needing a parent, so running out of levels means a page that is
  // not marked root sat at the top of the path.
  if (level < 0) IntegrityError(ORVErIndexIntegrity, childPageNo, -1);
  const TORVKeyPathItem item = path.Items[static_cast<std::size_t>(level)];
  PageHold page = Get(sessionID, item.PageNo);
  if (page->IsLeaf()) throw EORVException(ORVErInternalIndexErrorInInsertNodeEntry, "Internal index error");
  const int n = page->EntryCount();
  // The new page holds the upper part of the child at EntryNo, so it belongs directly after it: a
  // split of child 2 puts it at entry 3.
  const int position = n < 2 ? n : std::min(item.EntryNo + 1, n);
  std::uint8_t reference[4];
  StoreChild(reference, childPageNo);
  InsertEntry(*page, key, reference, position, sessionID, path, level);
}

// ---- Delete

namespace {
// One count for the whole process, shared by all trees and threads. Relaxed order is enough, as no
// other data is published through it.
std::atomic<std::uint64_t> freedTreePages{0};
}  // namespace

std::uint64_t TORVBTree::FreedPageCount() { return freedTreePages.load(std::memory_order_relaxed); }

void TORVBTree::FreePage(std::int32_t sessionID, std::int32_t pageNo) {
  freedTreePages.fetch_add(1, std::memory_order_relaxed);
  LPageManager->RemovePage(sessionID, pageNo);
}

// Removes an entry without a descent when the caller knows the leaf. False means it was not done
// this way, not that the entry is absent, so the caller still has DeleteLeafEntry to try.
// `entryNo` comes in as a guess and goes out as the real index.
bool TORVBTree::DeleteLeafEntryIn(std::int32_t sessionID, std::int32_t pageNo, const std::uint8_t* key,
                                  const std::uint8_t* reference, int& entryNo) {
  // Without a reference the key alone names the entry, which takes keys
  // stored whole: cut ones may be equal for different values.
  if (!reference && LKeyRef->HasTruncatedParts()) return false;
  PageHold page = Get(sessionID, pageNo);
  if (!page->IsLeaf() || page->IsRoot()) return false;
  // With 80 bytes of room and 10-byte entries, a leaf of 5 qualifies, as the 4 left fill 40 bytes;
  // a leaf of 4 does not.
  const int n = page->EntryCount(), es = page->EntrySize();
  // One entry fewer must leave the leaf above CanUnderflow's bound, as
  // AfterEntryRemoved then changes nothing: the path to it is not needed.
  if (n < 2 || (n - 1) * es < (page->GetPageDataSize() - page->EntriesOffset()) / 2) return false;
  // The guessed entry holding these very bytes is the entry; else a search
  // through the leaf finds it.
  int i = entryNo;
  if (i < 0 || i >= n || std::memcmp(page->GetPKey(i), key, static_cast<std::size_t>(page->KeyPrefixSize())) != 0 ||
      (reference &&
       std::memcmp(page->GetPReference(i), reference, static_cast<std::size_t>(page->ReferenceSize())) != 0)) {
    TORVKeyPathPosition pt = kppUnknown;
    i = GetKeyPosition(true, sessionID, key, reference, 0, &pt, kstAny, *page);
    if (pt != kppOnKey || i < 0 || i >= n) return false;
  }
  std::uint8_t* at = page->GetPKey(i);
  // The parent's separator stays even if entry 0 goes: it has to be no higher than the leaf's
  // first key, and that key can only have risen.
  std::memmove(at, at + es, static_cast<std::size_t>((n - i - 1) * es));
  page->SetEntryCount(n - 1);
  page->MarkDirty();
  entryNo = i;
  return true;
}

// Removes one entry and lets the tree shrink as needed. `leafPageNo` and `entryNo` tell where the
// entry stood beforehand; the rebalancing may merge that leaf away, so they are only a hint for
// later calls.
bool TORVBTree::DeleteLeafEntry(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* reference,
                                std::int32_t* leafPageNo, int* entryNo) {
  TORVKeyPath path;
  if (!FindEntry(sessionID, key, path, reference)) return false;
  const TORVKeyPathItem item = path.Items.back();
  if (leafPageNo) *leafPageNo = item.PageNo;
  if (entryNo) *entryNo = item.EntryNo;
  PageHold page = Get(sessionID, item.PageNo);
  const int n = page->EntryCount(), es = page->EntrySize();
  if (n == 0) throw EORVException(ORVErIndexErrorInDeleteLeafEntry, "Index error: page is empty");
  std::uint8_t* at = page->GetPKey(item.EntryNo);
  std::memmove(at, at + es, static_cast<std::size_t>((n - item.EntryNo - 1) * es));
  page->SetEntryCount(n - 1);
  page->MarkDirty();
  AfterEntryRemoved(sessionID, *page, path, path.Count() - 1);
  return true;
}

// Joins the neighbours to each other and leaves the page's own links alone. It has to run before
// the page is freed, since both links are read from it.
void TORVBTree::Unlink(std::int32_t sessionID, TORVBTreePage& page) {
  if (page.LeftPageNo() != -1) {
    PageHold left = Get(sessionID, page.LeftPageNo());
    left->SetRightPageNo(page.RightPageNo());
    left->MarkDirty();
  }
  if (page.RightPageNo() != -1) {
    PageHold right = Get(sessionID, page.RightPageNo());
    right->SetLeftPageNo(page.LeftPageNo());
    right->MarkDirty();
  }
}

// Restores the shape after a page lost an entry. An empty page is removed, and an underfull one is
// merged into a neighbour if they fit together, left first; otherwise it stays underfull. Each
// removed page goes to RemoveChildEntry, which takes an entry from the parent and calls back here
// one level up.
void TORVBTree::AfterEntryRemoved(std::int32_t sessionID, TORVBTreePage& page, TORVKeyPath& path, int level) {
  if (page.IsRoot()) {
    // A root node with one child absorbs it, as often as that holds.
    while (!page.IsLeaf() && page.EntryCount() == 1) {
      const std::int32_t childNo = page.ChildPageNo(0);
      {
        PageHold child = Get(sessionID, childNo);
        const int n = child->EntryCount();
        // Takes over the child's header and entries, including its leaf flag, so the tree loses a
        // level while the root keeps its number. The root flag and links copied from the child are
        // then put right.
        std::memcpy(page.Data(), child->Data(), static_cast<std::size_t>(child->EntriesOffset() + n * child->EntrySize()));
        page.SetIsRoot(true);
        page.SetLeftPageNo(-1);
        page.SetRightPageNo(-1);
        page.MarkDirty();
      }
      FreePage(sessionID, childNo);
    }
    return;
  }
  const std::int32_t pageNo = page.GetPageNo();
  if (page.EntryCount() == 0) {
    // An emptied page always goes, even when no neighbour could take it.
    Unlink(sessionID, page);
    FreePage(sessionID, pageNo);
    // No entries moved, so null tells RemoveChildEntry to leave the separators alone.
    RemoveChildEntry(sessionID, path, level - 1, true, nullptr);
    return;
  }
  if (!page.CanUnderflow()) return;
  const bool isNode = !page.IsLeaf();
  if (page.LeftPageNo() != -1) {
    PageHold left = Get(sessionID, page.LeftPageNo());
    if (page.CanMergeWithPage(*left)) {
      // Entry 0 of a node becomes a real separator in the left page.
      if (isNode) {
        // The key of a node's entry 0 may be zero or out of date. Appended to the left page it is
        // no longer entry 0 and will be searched, so the true first key is fetched from the leaf
        // below.
        TORVKeyBuffer first = LKeyRef->AllocShortKeyBuffer();
        GetFirstKey(sessionID, page.ChildPageNo(0), first.data());
        page.UpdateKey(0, first.data());
      }
      const int n = page.EntryCount(), ln = left->EntryCount(), es = page.EntrySize();
      std::memcpy(left->GetPKey(ln), page.GetPKey(0), static_cast<std::size_t>(n * es));
      left->SetEntryCount(ln + n);
      left->SetRightPageNo(page.RightPageNo());
      left->MarkDirty();
      left.Release();
      if (page.RightPageNo() != -1) {
        PageHold right = Get(sessionID, page.RightPageNo());
        right->SetLeftPageNo(page.LeftPageNo());
        right->MarkDirty();
      }
      FreePage(sessionID, pageNo);
      // Stays empty: only the fact that a buffer was passed counts, telling RemoveChildEntry that
      // entries went left.
      TORVKeyBuffer moved;
      RemoveChildEntry(sessionID, path, level - 1, true, &moved);
      return;
    }
  }
  if (page.RightPageNo() != -1) {
    PageHold right = Get(sessionID, page.RightPageNo());
    if (page.CanMergeWithPage(*right)) {
      TORVKeyBuffer movedFirst = LKeyRef->AllocShortKeyBuffer();
      if (isNode) {
        GetFirstKey(sessionID, page.ChildPageNo(0), movedFirst.data());
        page.UpdateKey(0, movedFirst.data());
        // The right node's old entry 0 also ends up in the middle, after the moved entries, so it
        // needs its true key too.
        TORVKeyBuffer rightFirst = LKeyRef->AllocShortKeyBuffer();
        GetFirstKey(sessionID, right->ChildPageNo(0), rightFirst.data());
        right->UpdateKey(0, rightFirst.data());
      } else {
        std::memcpy(movedFirst.data(), page.GetPKey(0), movedFirst.size());
      }
      const int n = page.EntryCount(), rn = right->EntryCount(), es = page.EntrySize();
      // Room is made in front because this page's keys all lie below the right neighbour's. The
      // entry bytes overlap when shifted, which memcpy does not allow.
      std::memmove(right->GetPKey(n), right->GetPKey(0), static_cast<std::size_t>(rn * es));
      std::memcpy(right->GetPKey(0), page.GetPKey(0), static_cast<std::size_t>(n * es));
      right->SetEntryCount(rn + n);
      right->SetLeftPageNo(page.LeftPageNo());
      right->MarkDirty();
      right.Release();
      if (page.LeftPageNo() != -1) {
        PageHold left = Get(sessionID, page.LeftPageNo());
        left->SetRightPageNo(page.RightPageNo());
        left->MarkDirty();
      }
      FreePage(sessionID, pageNo);
      // The right neighbour now begins with movedFirst, and its separator must come down. With
      // leaves 20 and 40, 50, merging the first to the right changes the separator 40 to 20.
      RemoveChildEntry(sessionID, path, level - 1, false, &movedFirst);
    }
  }
}

// Takes the entry of a child that left the tree out of the node at `level`
// of the path and keeps the separators of the ancestors true:
//  - entries moved left (mergedLeft, movedFirstKey given but unused): when
//    the child was the node's first, the nearest ancestor separator that
//    bounds this node from below rises to the node's next separator;
//  - entries moved right (movedFirstKey = the least moved key): the
//    separator that bounds the right neighbour from below is lowered to it;
//  - nothing moved (movedFirstKey null): separators stay valid as they are.
void TORVBTree::RemoveChildEntry(std::int32_t sessionID, TORVKeyPath& path, int level, bool mergedLeft,
                                 const TORVKeyBuffer* movedFirstKey) {
  if (level < 0) IntegrityError(ORVErIndexIntegrity, FRootPageNo, -1);
  const TORVKeyPathItem item = path.Items[static_cast<std::size_t>(level)];
  PageHold page = Get(sessionID, item.PageNo);
  if (page->IsLeaf()) throw EORVException(ORVErInternalIndexErrorInRemoveChildEntry, "Internal index error");
  const int n = page->EntryCount();
  const int e = item.EntryNo;
  if (n == 0 || e < 0 || e >= n) IntegrityError(ORVErIndexIntegrity, item.PageNo, e);
  if (n == 1) {
    // The last child is gone, so the tree is empty and the root turns back into an empty leaf.
    if (page->IsRoot()) {
      page->InitAsRoot();
      page->MarkDirty();
      return;
    }
    // The node empties: it goes as a whole, and the ancestors take over.
    Unlink(sessionID, *page);
    page.Release();
    FreePage(sessionID, item.PageNo);
    // The merge details go up unchanged, because the separator to correct may sit in a higher
    // ancestor.
    RemoveChildEntry(sessionID, path, level - 1, mergedLeft, movedFirstKey);
    return;
  }
  if (movedFirstKey && mergedLeft && e == 0) {
    // Suppose this node's children start at 30 and 50 and the first merged left. The ancestor's
    // separator 30 must rise to 50, or a search for 30 would still come here and miss the entry
    // that now lies to the left.
    TORVKeyBuffer next(page->GetPKey(1), page->GetPKey(1) + page->KeyPrefixSize());
    for (int l = level - 1; l >= 0; --l) {
      const TORVKeyPathItem& up = path.Items[static_cast<std::size_t>(l)];
      // The nearest ancestor entered through an entry other than 0 holds the separator that bounds
      // this node from below. If there is none, the node is on the left edge and has no lower
      // bound to adjust.
      if (up.EntryNo > 0) {
        PageHold ancestor = Get(sessionID, up.PageNo);
        ancestor->UpdateKey(up.EntryNo, next.data());
        ancestor->MarkDirty();
        break;
      }
    }
  } else if (movedFirstKey && !mergedLeft) {
    // Usually the right neighbour hangs under this same node, at the next entry. Otherwise the
    // search climbs to the first ancestor that has an entry to the right, whose subtree begins
    // with that neighbour.
    if (e < n - 1) {
      page->UpdateKey(e + 1, movedFirstKey->data());
    } else {
      for (int l = level - 1; l >= 0; --l) {
        const TORVKeyPathItem& up = path.Items[static_cast<std::size_t>(l)];
        PageHold ancestor = Get(sessionID, up.PageNo);
        if (up.EntryNo < ancestor->EntryCount() - 1) {
          ancestor->UpdateKey(up.EntryNo + 1, movedFirstKey->data());
          ancestor->MarkDirty();
          break;
        }
      }
    }
  }
  const int es = page->EntrySize();
  // When entry 0 goes, the next child takes its place and its old separator stops mattering, as
  // node searches skip that key.
  std::uint8_t* at = page->GetPKey(e);
  std::memmove(at, at + es, static_cast<std::size_t>((n - e - 1) * es));
  page->SetEntryCount(n - 1);
  page->MarkDirty();
  // The node itself lost an entry, so it is checked for merging in turn; at the root this may
  // remove a level.
  AfterEntryRemoved(sessionID, *page, path, level);
}

// ---- Freeing, checking, counting

void TORVBTree::FreeSubtree(std::int32_t sessionID, std::int32_t pageNo, std::int32_t depth) {
  if (pageNo == -1) return;
  if (depth > MaxDepth()) IntegrityError(ORVErIndexCircularLinks, pageNo, -1);
  // The child numbers are copied so that the page is given back before the recursion frees what
  // lies below it.
  std::vector<std::int32_t> children;
  {
    PageHold page = Get(sessionID, pageNo);
    if (!page->IsLeaf())
      for (int i = 0; i < page->EntryCount(); ++i) children.push_back(page->ChildPageNo(i));
  }
  for (std::int32_t child : children) FreeSubtree(sessionID, child, depth + 1);
  // Children go before their parent. The root, at depth 0, is left for FreeAllPages, which may
  // want to keep it.
  if (depth > 0) FreePage(sessionID, pageNo);
}

void TORVBTree::FreeAllPages(std::int32_t sessionID, bool keepRootPage) {
  if (FRootPageNo == -1) return;
  FreeSubtree(sessionID, FRootPageNo, 0);
  if (keepRootPage) {
    PageHold root = Get(sessionID, FRootPageNo);
    root->InitAsRoot();
    root->MarkDirty();
  } else {
    FreePage(sessionID, FRootPageNo);
  }
}

// Finds the first leaf with entries and adds up the counts along the right links, so one page per
// leaf is read and no entry is looked at. Empty leaves on the way add nothing.
std::int64_t TORVBTree::CountEntries(std::int32_t sessionID) {
  TORVKeyPath position;
  if (!GetFirstPosition(sessionID, position)) return 0;
  std::int64_t count = 0;
  std::int32_t pageNo = position.Items.back().PageNo;
  // A sound chain cannot have more leaves than there are pages, so going beyond the page count
  // plus a wide margin shows that the links loop.
  const std::int64_t limit = static_cast<std::int64_t>(LPageManager->GetPageCount()) + 1000000;
  for (std::int64_t steps = 0; pageNo != -1; ++steps) {
    if (steps > limit) IntegrityError(ORVErIndexCircularLinks, pageNo, -1);
    PageHold page = Get(sessionID, pageNo);
    count += page->EntryCount();
    pageNo = page->RightPageNo();
  }
  return count;
}

// CheckPage walks the tree from the root and collects the page numbers by level; the chain of each
// level is checked afterwards. The first problem throws, so statistics come back only for a tree
// that passed.
TORVBTreeStats TORVBTree::CheckIntegrity(std::int32_t sessionID, std::vector<std::int32_t>* pages) {
  TORVKeyPath path;
  std::vector<std::vector<std::int32_t>> levels;
  TORVBTreeStats stats;
  CheckPage(sessionID, FRootPageNo, path, levels, stats);
  stats.Depth = static_cast<std::int32_t>(levels.size());
  // Each level must be one chain of neighbour links, in tree order.
  for (const auto& level : levels)
    for (std::size_t i = 0; i < level.size(); ++i) {
      PageHold page = Get(sessionID, level[i]);
      // This also covers neighbours under different parents, which CheckPage does not compare
      // because it sees one node's children at a time.
      if (page->LeftPageNo() != (i == 0 ? -1 : level[i - 1])) IntegrityError(ORVErIndexBadLeftLink, level[i], 0);
      if (page->RightPageNo() != (i + 1 == level.size() ? -1 : level[i + 1]))
        IntegrityError(ORVErNoSQLStatementOrIndexBadRightLink, level[i], 0);
    }
  if (pages)
    for (const auto& level : levels) pages->insert(pages->end(), level.begin(), level.end());
  return stats;
}

// Checks one subtree: links between children, order inside pages, and the
// separators against the children's first and last keys.
void TORVBTree::CheckPage(std::int32_t sessionID, std::int32_t pageNo, TORVKeyPath& path,
                          std::vector<std::vector<std::int32_t>>& levels, TORVBTreeStats& stats) {
  PageHold page = Get(sessionID, pageNo);
  const int n = page->EntryCount();
  const auto depth = static_cast<std::size_t>(path.Count());
  if (levels.size() <= depth) levels.resize(depth + 1);
  levels[depth].push_back(pageNo);
  ++stats.PageCount;
  if (n == 0 && !page->IsRoot()) ++stats.EmptyPageCount;
  if (page->IsLeaf()) {
    if (depth + 1 != levels.size()) IntegrityError(ORVErIndexIntegrity, pageNo, -1);  // leaves on different levels
    stats.EntryCount += n;
  }
  if (page->IsLeaf()) {
    for (int i = 0; i + 1 < n; ++i) {
      const int k = LKeyRef->CompareShortKeys(page->GetPKey(i), page->GetPKey(i + 1), true, sessionID,
                                              page->GetPReference(i), page->GetPReference(i + 1));
      const int r = TORVBTreeKeyRef::CompareReferences(page->GetPReference(i), page->GetPReference(i + 1),
                                                       page->ReferenceSize());
      // Entries must rise strictly by key and then by reference: equal keys are fine, but the same
      // key and reference twice is an error.
      if (k > 0 || (k == 0 && r >= 0)) IntegrityError(ORVErIndexIntegrity, pageNo, i);
    }
    return;
  }
  // A node that is already among its own ancestors would send the recursion round forever.
  if (path.PageExists(pageNo) || path.Count() > MaxDepth()) IntegrityError(ORVErIndexCircularLinks, pageNo, 0);
  std::vector<std::int32_t> children;
  for (int i = 0; i < n; ++i) children.push_back(page->ChildPageNo(i));
  for (int i = 0; i < n; ++i) {
    path.AddItem(pageNo, i, n);
    {
      PageHold child = Get(sessionID, children[static_cast<std::size_t>(i)]);
      if (i > 0 && child->LeftPageNo() != children[static_cast<std::size_t>(i - 1)])
        IntegrityError(ORVErIndexBadLeftLink, pageNo, i);
      if (i < n - 1 && child->RightPageNo() != children[static_cast<std::size_t>(i + 1)])
        IntegrityError(ORVErNoSQLStatementOrIndexBadRightLink, pageNo, i);
    }
    CheckPage(sessionID, children[static_cast<std::size_t>(i)], path, levels, stats);
    path.DeleteLastItem();
  }
  TORVKeyBuffer last = LKeyRef->AllocShortKeyBuffer(), first = LKeyRef->AllocShortKeyBuffer();
  std::vector<std::uint8_t> lastRef(LKeyRef->FReferenceSize), firstRef(LKeyRef->FReferenceSize);
  // Starts at 1 because entry 0's key is no bound. The checks in the loop compare a separator with
  // its successor, with the last entry to its left and with the first one to its right.
  for (int i = 1; i < n; ++i) {
    const std::uint8_t* separator = page->GetPKey(i);
    if (i + 1 < n && LKeyRef->CompareShortKeys(separator, page->GetPKey(i + 1), false, sessionID, nullptr, nullptr) > 0)
      IntegrityError(ORVErIndexSeparatorsOutOfOrder, pageNo, i);
    GetLastEntry(sessionID, children[static_cast<std::size_t>(i - 1)], last.data(), lastRef.data());
    // Compared by cut values, with equality allowed, since a run of equal keys may cross from one
    // child to the next.
    if (LKeyRef->CompareShortKeys(last.data(), separator, false, sessionID, nullptr, nullptr) > 0)
      IntegrityError(ORVErIndexLeftChildAboveSeparator, pageNo, i);
    GetFirstEntry(sessionID, children[static_cast<std::size_t>(i)], first.data(), firstRef.data());
    if (LKeyRef->CompareShortKeys(first.data(), separator, false, sessionID, nullptr, nullptr) < 0)
      IntegrityError(ORVErIndexRightChildBelowSeparator, pageNo, i);
    // Here full values and references count, and the order must be strict. Children 10, 20 and 20,
    // 30 pass if the first 20 has the lower reference.
    const int k = LKeyRef->CompareShortKeys(last.data(), first.data(), true, sessionID, lastRef.data(), firstRef.data());
    if (k > 0 || (k == 0 && TORVBTreeKeyRef::CompareReferences(lastRef.data(), firstRef.data(),
                                                               LKeyRef->FReferenceSize) >= 0))
      IntegrityError(ORVErIndexChildrenOverlap, pageNo, i);
  }
}
