/*
 * Keeps a B-tree entry for each listed page, with the page number as key and a 16-bit amount as
 * value: the space in use or, for record pages, the record count. Adding an item inserts the entry
 * or raises its value; deleting lowers the value and takes the entry out at zero. Positions filled
 * by one call are handed to the next. Several remembered places spare searches from the root. Each
 * is tied to a session and to counters that reveal changes, so a method that alters the tree must
 * also raise FChanges and drop the places it makes stale.
 */
#include "db/storage/ORVPageIndex.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVLentVector.h"
#include "db/storage/ORVPathCounts.h"

namespace {

[[noreturn]] void InvalidPosition(int code) { throw EORVException(code, "Index error: invalid position"); }

// Page 258 becomes 02 01 00 00, the same order in which GetPageNo and GetLeafPageNos read it back.
std::array<std::uint8_t, 4> PageKey(std::int32_t pageNo) {
  std::array<std::uint8_t, 4> key{};
  StoreLE(key.data(), pageNo);
  return key;
}

std::array<std::uint8_t, 2> PageValue(std::uint16_t value) {
  std::array<std::uint8_t, 2> v{};
  StoreLE(v.data(), value);
  return v;
}

}  // namespace

TORVBTree TORVBTreePageIndex::Tree(int missingRootCode) {
  // A root of -1 means there is no tree. The caller's own code goes into the error, so the failing
  // operation can be told from it.
  if (FRootPageNo == -1) throw EORVException(missingRootCode, "Index error: invalid page number");
  return TORVBTree(LPageManager, &FKeyRef, FRootPageNo);
}

void TORVBTreePageIndex::CreateIndex(std::int32_t sessionID) {
  // Raised before the work starts, so a call that fails halfway still outdates the first page
  // remembered by GetFirstRecordPage.
  ++FChanges;
  FHint.Valid = false;
  FDeleteHint.Valid = false;
  ForgetNoRoom();
  // The previous root number is overwritten and its pages are not freed here, so an existing tree
  // has to go through DropIndex first.
  FRootPageNo = TORVBTree::CreateRoot(sessionID, LPageManager, &FKeyRef);
}

void TORVBTreePageIndex::DropIndex(std::int32_t sessionID) {
  ++FChanges;
  FHint.Valid = false;
  FDeleteHint.Valid = false;
  ForgetNoRoom();
  // Dropping an index that has no tree is allowed and does nothing further.
  if (FRootPageNo == -1) return;
  TORVBTree(LPageManager, &FKeyRef, FRootPageNo).FreeAllPages(sessionID, false);
  FRootPageNo = -1;
}

void TORVBTreePageIndex::EmptyIndex(std::int32_t sessionID) {
  ++FChanges;
  FHint.Valid = false;
  FDeleteHint.Valid = false;
  ForgetNoRoom();
  if (FRootPageNo == -1) return;
  // Passes true where DropIndex passes false, and keeps FRootPageNo, so later calls go on working
  // with the same root page.
  TORVBTree(LPageManager, &FKeyRef, FRootPageNo).FreeAllPages(sessionID, true);
}

bool TORVBTreePageIndex::GetFirstPosition(std::int32_t sessionID, TORVKeyPath& position) {
  return Tree(ORVErIndexErrorInGetFirstPosition).GetFirstPosition(sessionID, position);
}

bool TORVBTreePageIndex::GetLastPosition(std::int32_t sessionID, TORVKeyPath& position) {
  return Tree(ORVErIndexErrorInGetLastPosition).GetLastPosition(sessionID, position);
}

bool TORVBTreePageIndex::GetNextPosition(std::int32_t sessionID, TORVKeyPath& position) {
  // Tested before the root, so an empty position is reported as such even when there is no tree
  // either.
  if (position.Count() == 0) InvalidPosition(ORVErPageIndexNextFromEmptyPosition);
  return Tree(ORVErPageIndexNextWithoutRoot).GetNextPosition(sessionID, position);
}

bool TORVBTreePageIndex::GetPriorPosition(std::int32_t sessionID, TORVKeyPath& position) {
  if (position.Count() == 0) InvalidPosition(ORVErPageIndexPriorFromEmptyPosition);
  return Tree(ORVErPageIndexPriorWithoutRoot).GetPriorPosition(sessionID, position);
}

bool TORVBTreePageIndex::GetPosition(std::int32_t sessionID, std::int32_t pageNo, TORVKeyPath& position) {
  const auto key = PageKey(pageNo);
  // The page number is the whole key, so an equal match is the page's own entry; false means the
  // page is not listed.
  return Tree(ORVErIndexErrorInGetPosition).FindByCondition(sessionID, true, key.data(), scEqual, position);
}

std::uint16_t TORVBTreePageIndex::GetPageValue(std::int32_t sessionID, const TORVKeyPath& position) {
  if (position.Count() == 0) InvalidPosition(ORVErIndexErrorInGetPageValue);
  std::uint8_t value[2];
  Tree(ORVErIndexErrorInGetPageValue).GetEntry(sessionID, position, nullptr, value);
  return LoadLE<std::uint16_t>(value);
}

void TORVBTreePageIndex::SetPageValue(std::int32_t sessionID, const TORVKeyPath& position, std::uint16_t value) {
  ++FChanges;
  FHint.Valid = false;
  // The new value may be lower than the old one and so make room. FDeleteHint can stay: a value
  // replaced in place moves no entry, and DeletePageItem reads the stored value afresh.
  ForgetNoRoom();
  if (position.Count() == 0) InvalidPosition(ORVErIndexErrorInSetPageValue);
  Tree(ORVErIndexErrorInSetPageValue).SetReference(sessionID, position, PageValue(value).data());
}

std::int32_t TORVBTreePageIndex::GetPageNo(std::int32_t sessionID, const TORVKeyPath& position) {
  if (position.Count() == 0) InvalidPosition(ORVErIndexErrorInGetPageNo);
  std::uint8_t key[4];
  Tree(ORVErIndexErrorInGetPageNo).GetEntry(sessionID, position, key, nullptr);
  return LoadLE<std::int32_t>(key);
}

void TORVBTreePageIndex::GetLeafPageNos(std::int32_t sessionID, const TORVKeyPath& position,
                                        std::vector<std::int32_t>& pageNos, int first, int count) {
  if (position.Count() == 0) InvalidPosition(ORVErIndexErrorInGetPageNo);
  TORVLentVector<std::uint8_t, TORVLentUse::LeafKeys> lent;
  std::vector<std::uint8_t>& keys = lent.Items;
  int keySize = 0;
  Tree(ORVErIndexErrorInGetPageNo).GetLeafKeys(sessionID, position, keys, keySize, first, count);
  // The loop below cuts the bytes into groups of four, which would yield wrong page numbers for
  // keys of another size.
  if (keySize != 4) InvalidPosition(ORVErIndexErrorInGetPageNo);
  // The length comes from the bytes delivered and not from count: 12 bytes give 3 page numbers.
  pageNos.resize(keys.size() / 4);
  for (std::size_t i = 0; i < pageNos.size(); ++i) pageNos[i] = LoadLE<std::int32_t>(keys.data() + 4 * i);
}

// Two sources fill the list: CheckIntegrity receives it along with the check of the tree, then the
// loop appends the page number held in each entry.
void TORVBTreePageIndex::AddOwnedPages(std::int32_t sessionID, std::vector<std::int32_t>& pages) {
  Tree(ORVErIndexErrorInGetPageNo).CheckIntegrity(sessionID, &pages);
  TORVKeyPath position;
  for (bool found = GetFirstPosition(sessionID, position); found; found = GetNextPosition(sessionID, position))
    pages.push_back(GetPageNo(sessionID, position));
}

void TORVBTreePageIndex::RememberRoom(std::int32_t sessionID, std::int32_t pageNo, const TORVKeyPath& position) {
  // Another process may list and unlist pages between two calls.
  if (!FRemembersRoom || LPageManager->FMultiUser) return;
  FHint.Valid = true;
  FHint.SessionID = sessionID;
  FHint.PageNo = pageNo;
  // HintedRoom compares this count with the current one and ignores the position once they differ.
  FHint.Discards = LPageManager->DiscardCount();
  FHint.Position = position;
}

// Tries the page that last had room. When its entry is still in place but too full, the page is
// reported in fullPageNo, so that KnownNoRoom need not look it up again.
bool TORVBTreePageIndex::HintedRoom(std::int32_t sessionID, std::int32_t itemSize, std::int32_t& pageNo,
                                    TORVKeyPath& position, std::int32_t& fullPageNo) {
  fullPageNo = -1;
  if (!FHint.Valid || FHint.SessionID != sessionID || FHint.Discards != LPageManager->DiscardCount() ||
      LPageManager->FMultiUser)
    return false;
  std::uint8_t key[4], value[2];
  // The tree may have changed shape since the position was stored. A position that no longer fits
  // it is no failure here, just a hint that cannot be used.
  try {
    Tree(ORVErIndexErrorInGetLastPosition).GetEntry(sessionID, FHint.Position, key, value);
  } catch (const EORVException&) {
    return false;
  }
  // A position can still be readable and yet hold another page's entry, so the key decides.
  if (LoadLE<std::int32_t>(key) != FHint.PageNo) return false;
  if (!CanAddNewItem(LoadLE<std::uint16_t>(value), itemSize)) {
    fullPageNo = FHint.PageNo;
    return false;
  }
  pageNo = FHint.PageNo;
  position = FHint.Position;
  return true;
}

// Tells whether the full search would fail again. Since the remembered failure, lowering a value
// has dropped the memo, so the pages listed later are the ones left to examine. The memo stores no
// item size, so it suits callers that keep asking for the same size.
bool TORVBTreePageIndex::KnownNoRoom(std::int32_t sessionID, std::int32_t itemSize, std::int32_t fullPageNo) {
  if (!FNoRoom.Valid || FNoRoom.SessionID != sessionID || FNoRoom.Discards != LPageManager->DiscardCount() ||
      LPageManager->FMultiUser) {
    ForgetNoRoom();
    return false;
  }
  for (const std::int32_t listed : FNoRoom.ListedSince) {
    if (listed == fullPageNo) continue;
    TORVKeyPath at;
    // A listed page that has room, or that is no longer found, sends the caller to the full
    // search.
    if (!GetPosition(sessionID, listed, at) || CanAddNewItem(GetPageValue(sessionID, at), itemSize)) return false;
  }
  // These pages have now proved full as well, so the next call need not look at them again.
  FNoRoom.ListedSince.clear();
  return true;
}

bool TORVBTreePageIndex::FindPageForNewItem(std::int32_t sessionID, std::int32_t itemSize, std::int32_t& pageNo,
                                            TORVKeyPath* found) {
  TORVKeyPath own;
  // The search works directly in the caller's path when one is given. On success it names the
  // entry and can be passed to AddPageItem as its hint; on failure it is cleared.
  TORVKeyPath& position = found ? *found : own;
  std::int32_t fullPageNo = -1;
  if (HintedRoom(sessionID, itemSize, pageNo, position, fullPageNo)) return true;
  if (KnownNoRoom(sessionID, itemSize, fullPageNo)) {
    position.Clear();
    FHint.Valid = false;
    return false;
  }
  TORVBTree tree = Tree(ORVErIndexErrorInGetLastPosition);
  // The last leaf from its end, then the first leaf from its start; each
  // leaf's far entry is looked at only when it is the leaf's only one.
  // The nearest entry answers most calls (the page being filled); past it
  // the leaf's values are read in one access to the page, since a bulk load
  // looks through whole leaves of full pages each time a page fills.
  std::vector<std::uint8_t> values;
  for (const bool last : {true, false}) {
    // An empty tree has no position at either end, so the search ends as having found no room.
    if (!(last ? tree.GetLastPosition(sessionID, position) : tree.GetFirstPosition(sessionID, position))) break;
    // A reference into position: setting EntryNo below moves the position that GetEntry reads and
    // RememberRoom stores.
    TORVKeyPathItem& item = position.Items.back();
    const std::int32_t count = item.EntryCount;
    // With 5 entries this is 4: the last leaf is tried at entries 4, 3, 2, 1 and the first leaf at
    // 0, 1, 2, 3. With a single entry it stays 1, so that entry is still tried.
    const std::int32_t examined = std::max(count - 1, 1);
    item.EntryNo = last ? count - 1 : 0;
    std::uint8_t key[4], value[2];
    tree.GetEntry(sessionID, position, key, value);
    if (CanAddNewItem(LoadLE<std::uint16_t>(value), itemSize)) {
      pageNo = LoadLE<std::int32_t>(key);
      RememberRoom(sessionID, pageNo, position);
      return true;
    }
    if (examined <= 1) continue;
    int valueSize = 0;
    tree.GetLeafReferences(sessionID, position, values, valueSize);
    const auto stored = static_cast<std::int32_t>(values.size() / 2);
    for (std::int32_t i = 1; i < examined && valueSize == 2; ++i) {
      const std::int32_t entry = last ? count - 1 - i : i;
      // The test against stored keeps the read inside the buffer should the leaf deliver fewer
      // values than EntryCount says.
      if (entry < stored && CanAddNewItem(LoadLE<std::uint16_t>(values.data() + 2 * entry), itemSize)) {
        item.EntryNo = entry;
        // The bulk read brought values without keys, so the page number is fetched once a fitting
        // entry is known.
        tree.GetEntry(sessionID, position, key, nullptr);
        pageNo = LoadLE<std::int32_t>(key);
        RememberRoom(sessionID, pageNo, position);
        return true;
      }
    }
  }
  position.Clear();
  FHint.Valid = false;
  // What is remembered is that this search failed, not that every page is full, since leaves
  // between the first and the last were not looked at. AddPageItem adds newly listed pages to the
  // empty list.
  if (FRemembersRoom && !LPageManager->FMultiUser) {
    FNoRoom.Valid = true;
    FNoRoom.SessionID = sessionID;
    FNoRoom.Discards = LPageManager->DiscardCount();
    FNoRoom.ListedSince.clear();
  }
  return false;
}

// Raises the page's value by itemSize, or lists the page with itemSize as its first value. The
// caller's hint is tried first, then a search by page number.
void TORVBTreePageIndex::AddPageItem(std::int32_t sessionID, std::int32_t itemSize, std::int32_t pageNo,
                                     const TORVKeyPath* hint) {
  ++FChanges;
  TORVBTree tree = Tree(ORVErIndexErrorInAddPageItem);
  // The page's value at `position` rises by the item: checked for room,
  // the remembered entry kept only when it is this one.
  auto raised = [&](const TORVKeyPath& position, std::int32_t value) {
    // The sum must also fit the 16 bits stored: 65000 + 600 = 65600 is above 65535 and raises
    // instead of wrapping round to 64.
    if (!CanAddNewItem(value, itemSize) || value + itemSize > 0xFFFF)
      throw EORVException(ORVErCannotAddDataItemPage, "Cannot add data item to page. Page is full");
    if (FHint.Valid && (pageNo != FHint.PageNo || position.Items.back().PageNo != FHint.Position.Items.back().PageNo ||
                        position.Items.back().EntryNo != FHint.Position.Items.back().EntryNo))
      FHint.Valid = false;
    return PageValue(static_cast<std::uint16_t>(value + itemSize));
  };
  if (hint && hint->Count() > 0) {
    // The hint is used only where it still names the page's entry; its
    // value is read and raised in one access to the leaf.
    bool changed = false;
    auto change = [&](const std::uint8_t* key, std::uint8_t* reference) {
      if (LoadLE<std::int32_t>(key) != pageNo) return false;
      const auto value = raised(*hint, LoadLE<std::uint16_t>(reference));
      std::memcpy(reference, value.data(), value.size());
      // Sets the outer flag as well as the result; that flag tells the code after the call that no
      // search is needed.
      return changed = true;
    };
    try {
      // By reference: the call per record allocates nothing.
      tree.ChangeReference(sessionID, *hint, std::ref(change));
    } catch (const EORVException& e) {
      // A position past its leaf's end: the search below finds the entry.
      if (e.NativeError != ORVErIndexEntryPositionInvalid) throw;
    }
    if (changed) return;
  }
  // Only the remembered page's value changed in place keeps its entry
  // where it was.
  FHint.Valid = false;
  TORVKeyPath found;
  if (!GetPosition(sessionID, pageNo, found)) {
    if (itemSize < 0 || itemSize > 0xFFFF)
      throw EORVException(ORVErCannotAddDataItemPage, "Cannot add data item to page. Page is full");
    // A remembered search that found no room has this page to look at
    // too (another session's page: the search is made again).
    if (FNoRoom.Valid && FNoRoom.SessionID == sessionID && FNoRoom.ListedSince.size() < kMaxListedSince)
      FNoRoom.ListedSince.push_back(pageNo);
    else
      ForgetNoRoom();
    // An insert can shift entries within a leaf, so the position kept for deletes no longer
    // counts. Raising a value in place leaves it usable.
    FDeleteHint.Valid = false;
    tree.InsertLeafEntry(sessionID, PageKey(pageNo).data(), PageValue(static_cast<std::uint16_t>(itemSize)).data());
    return;
  }
  tree.SetReference(sessionID, found, raised(found, GetPageValue(sessionID, found)).data());
}

// Lowers the page's value, or removes its entry when the value reaches 0. It tries the remembered
// entry first, then the leaf of the last removal, and then a search from the root.
void TORVBTreePageIndex::DeletePageItem(std::int32_t sessionID, std::int32_t itemSize, std::int32_t pageNo,
                                        std::int32_t newItemCount) {
  ++FChanges;
  FHint.Valid = false;
  ForgetNoRoom();
  if (FRootPageNo == -1) throw EORVException(ORVErPageIndexDeleteWithoutRoot, "Invalid page number");
  // A newItemCount of 0 or more replaces the value outright; a negative one means subtract
  // itemSize. With 120 stored and itemSize 50, -1 gives 70 and 3 gives 3. Subtracting more than is
  // stored raises, so the result cannot go below 0.
  auto lowered = [&](std::int32_t stored) {
    if (newItemCount >= 0) return newItemCount;
    if (stored == 0 || stored < itemSize)
      throw EORVException(ORVErIndexErrorInDeletePageItem, "Index error: page is empty");
    return stored - itemSize;
  };
  std::int32_t stored = 0;
  bool hinted = false;
  if (FDeleteHint.Valid && FDeleteHint.SessionID == sessionID && FDeleteHint.PageNo == pageNo &&
      FDeleteHint.Discards == LPageManager->DiscardCount() && !LPageManager->FMultiUser) {
    // No entry was added or taken out since, so the remembered leaf still
    // holds the page's entry where it was; its key is checked all the same.
    // A value that stays above 0 is lowered in the same access to the leaf,
    // and the entry stays remembered.
    bool changed = false;
    auto change = [&](const std::uint8_t* key, std::uint8_t* reference) {
      if (LoadLE<std::int32_t>(key) != pageNo) return false;
      // Set before the new value is known: if that value is 0 the callback changes nothing, but
      // the code below then knows the entry exists and has its stored value, and can skip the
      // search.
      hinted = true;
      stored = LoadLE<std::uint16_t>(reference);
      const std::int32_t value = lowered(stored);
      if (value == 0) return false;
      const auto bytes = PageValue(static_cast<std::uint16_t>(value));
      std::memcpy(reference, bytes.data(), bytes.size());
      return changed = true;
    };
    try {
      Tree(ORVErPageIndexDeleteWithoutRoot).ChangeReference(sessionID, FDeleteHint.Position, std::ref(change));
    } catch (const EORVException& e) {
      if (e.NativeError != ORVErIndexEntryPositionInvalid) throw;
    }
    if (changed) return;
  }
  // The page's entry goes (its value reaches 0 whatever it holds, or the
  // remembered entry held it and reaches 0): tried in the leaf the last one
  // was taken from, by its key alone (a page is listed once).
  const bool single = !LPageManager->FMultiUser;
  // The leaf is reached by its number and not from the root, so session, root, discard count and
  // freed page count must all be unchanged. Otherwise that number might no longer be a leaf of
  // this tree. If the key is not taken out there, the normal path follows.
  if ((newItemCount == 0 || hinted) && single && FLeafHint.Valid && FLeafHint.SessionID == sessionID &&
      FLeafHint.RootPageNo == FRootPageNo && FLeafHint.Discards == LPageManager->DiscardCount() &&
      FLeafHint.Freed == TORVBTree::FreedPageCount()) {
    const auto key = PageKey(pageNo);
    TORVBTree tree(LPageManager, &FKeyRef, FRootPageNo);
    if (tree.DeleteLeafEntryIn(sessionID, FLeafHint.LeafPageNo, key.data(), nullptr, FLeafHint.EntryNo)) {
      FDeleteHint.Valid = false;
      return;
    }
  }
  // Cleared before the slower path, so that only remember can set it again, after a removal that
  // succeeded.
  FLeafHint.Valid = false;
  TORVKeyPath position;
  if (!hinted) {
    FDeleteHint.Valid = false;
    if (!GetPosition(sessionID, pageNo, position))
      throw EORVException(ORVErPageIndexDeleteUnknownPage, "Invalid page number");
    stored = GetPageValue(sessionID, position);
  }
  // For a hinted entry this yields 0 a second time, because a value above 0 was already written in
  // the callback and the method returned.
  const std::int32_t value = lowered(stored);
  // A nonzero value therefore comes from the search just made, which means position is filled when
  // SetPageValue needs it.
  if (value != 0) {
    SetPageValue(sessionID, position, static_cast<std::uint16_t>(value));
    if (!LPageManager->FMultiUser) {
      // Set after SetPageValue, which leaves the entry where it is, so the next delete on this
      // page can change its value without a search.
      FDeleteHint.Valid = true;
      FDeleteHint.SessionID = sessionID;
      FDeleteHint.PageNo = pageNo;
      FDeleteHint.Discards = LPageManager->DiscardCount();
      FDeleteHint.Position = std::move(position);
    }
    return;
  }
  FDeleteHint.Valid = false;
  TORVBTree tree(LPageManager, &FKeyRef, FRootPageNo);
  const auto key = PageKey(pageNo);
  const auto reference = PageValue(static_cast<std::uint16_t>(stored));
  // The search above found the entry's leaf: where taking it out changes no
  // page above that leaf, it is taken out there without a second search
  // from the root (a delete that empties one page after another takes
  // their entries out one after the other).
  const auto remember = [&](std::int32_t leaf, int entryNo) {
    // A leaf of -1 means DeleteLeafEntry named none, and then nothing is remembered.
    if (single && leaf >= 0)
      FLeafHint = {true, sessionID, FRootPageNo, leaf, entryNo, LPageManager->DiscardCount(),
                   TORVBTree::FreedPageCount()};
  };
  // A hinted entry was never searched for, so position is empty and the removal goes through
  // DeleteLeafEntry below.
  if (!hinted && !position.Items.empty()) {
    int entryNo = position.Items.back().EntryNo;
    if (tree.DeleteLeafEntryIn(sessionID, position.Items.back().PageNo, key.data(), reference.data(), entryNo)) {
      remember(position.Items.back().PageNo, entryNo);
      return;
    }
  }
  // Read before the removal, so the comparison afterwards shows whether this very delete freed a
  // page.
  const std::uint64_t freed = TORVBTree::FreedPageCount();
  std::int32_t leaf = -1;
  int entryNo = -1;
  tree.DeleteLeafEntry(sessionID, key.data(), reference.data(), &leaf, &entryNo);
  // A merge that gave a page back may have taken the leaf away.
  if (TORVBTree::FreedPageCount() == freed) remember(leaf, entryNo);
}

// ---- Record pages

bool TORVBTreeRecordPageIndex::EdgeRecordPage(std::int32_t sessionID, bool last, std::int32_t& pageNo) {
  TORVKeyPath position;
  // On an empty index pageNo is left untouched and false is returned.
  if (!(last ? GetLastPosition(sessionID, position) : GetFirstPosition(sessionID, position))) return false;
  pageNo = GetPageNo(sessionID, position);
  return true;
}

bool TORVBTreeRecordPageIndex::GetFirstRecordPage(std::int32_t sessionID, std::int32_t& pageNo) {
  const std::uint64_t stamp = LPageManager->StoreStamp();
  const TFirstHint& hint = FFirstHint;
  // FChanges covers changes made through this object and the stamp those noticed by the page
  // manager; both must be unchanged. A stamp of 0 is neither stored nor accepted, so each call
  // then walks the tree.
  if (hint.Valid && stamp != 0 && hint.Stamp == stamp && hint.SessionID == sessionID && hint.Changes == FChanges &&
      hint.RootPageNo == FRootPageNo) {
    pageNo = hint.PageNo;
    return true;
  }
  FFirstHint.Valid = false;
  ++ORVPathCounts().FirstPageWalks;
  // An empty index is not remembered, so the next call looks again.
  if (!EdgeRecordPage(sessionID, false, pageNo)) return false;
  if (stamp != 0) FFirstHint = {true, sessionID, FRootPageNo, stamp, FChanges, pageNo};
  return true;
}

bool TORVBTreeRecordPageIndex::GetLastRecordPage(std::int32_t sessionID, std::int32_t& pageNo) {
  return EdgeRecordPage(sessionID, true, pageNo);
}

bool TORVBTreeRecordPageIndex::NeighbourRecordPage(std::int32_t sessionID, std::int32_t currentPageNo, bool next,
                                                   std::int32_t& pageNo) {
  TORVKeyPath position;
  // The current page must still be listed, since its entry is the starting point; a page already
  // taken out raises. False is returned just when the current page is the last one in that
  // direction.
  if (!GetPosition(sessionID, currentPageNo, position))
    throw EORVException(next ? ORVErRecordPageIndexNextOfUnknownPage : ORVErRecordPageIndexPriorOfUnknownPage,
                        "Invalid page number");
  if (!(next ? GetNextPosition(sessionID, position) : GetPriorPosition(sessionID, position))) return false;
  pageNo = GetPageNo(sessionID, position);
  return true;
}

bool TORVBTreeRecordPageIndex::GetNextRecordPage(std::int32_t sessionID, std::int32_t currentPageNo,
                                                 std::int32_t& nextPageNo) {
  return NeighbourRecordPage(sessionID, currentPageNo, true, nextPageNo);
}

bool TORVBTreeRecordPageIndex::GetPriorRecordPage(std::int32_t sessionID, std::int32_t currentPageNo,
                                                  std::int32_t& priorPageNo) {
  return NeighbourRecordPage(sessionID, currentPageNo, false, priorPageNo);
}

// Adds up the record counts in index order until the running total passes recNo, which counts from
// 0. With pages of 10, 7 and 5 records, recNo 12 skips the first page (total 10) and stops at the
// second, as 17 > 12, giving recNoOnPage 2. The walk grows with the number of pages before the
// record.
void TORVBTreeRecordPageIndex::GetRecordByRecNo(std::int32_t sessionID, std::int64_t recNo, std::int32_t& pageNo,
                                                std::int32_t& recNoOnPage) {
  TORVKeyPath position;
  std::int64_t total = 0;
  if (recNo >= 0 && GetFirstPosition(sessionID, position)) {
    do {
      const std::int64_t value = GetPageValue(sessionID, position);
      // The strict comparison passes over a page with 0 records and moves recNo 10 in that example
      // to the second page as its record 0.
      if (total + value > recNo) {
        pageNo = GetPageNo(sessionID, position);
        recNoOnPage = static_cast<std::int32_t>(recNo - total);
        return;
      }
      total += value;
    } while (GetNextPosition(sessionID, position));
  }
  // Reached for a negative recNo and an empty index as well as for a number past the last record.
  throw EORVException(ORVErCannotSetRecNoGreaterRecordCountInGetRecordByRecNo,
                      "Cannot set RecNo greater than RecordCount");
}

void TORVBTreeRecordPageIndex::GetRecNoByRecord(std::int32_t sessionID, std::int32_t pageNo,
                                                std::int32_t recNoOnPage, std::int64_t& recNo) {
  TORVKeyPath position;
  if (!GetPosition(sessionID, pageNo, position))
    throw EORVException(ORVErInvalidPageNumberInGetRecNoByRecord, "Invalid page number");
  // The reverse of GetRecordByRecNo: starts with the place on the page and adds the counts of all
  // pages before it. Place 2 on a second page behind one of 10 records gives 12.
  recNo = recNoOnPage;
  while (GetPriorPosition(sessionID, position)) recNo += GetPageValue(sessionID, position);
}

// The counts in the index must add up to the separately stored record count. An empty index sums
// to 0 and so passes only against a stored 0.
void TORVBTreeRecordPageIndex::Validate(std::int32_t sessionID, std::int64_t storedRecordCount) {
  std::int64_t sum = 0;
  TORVKeyPath position;
  if (GetFirstPosition(sessionID, position)) {
    do sum += GetPageValue(sessionID, position);
    while (GetNextPosition(sessionID, position));
  }
  if (sum != storedRecordCount)
    throw EORVException(ORVErInvalidTableRecordPageIndexMostUpdated,
                        "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                        "MostUpdated.RecordCount=%d",
                        {sum, storedRecordCount});
}

// ---- BLOB pages

std::int32_t TORVBTreeBlobPageIndex::GetBlobPageAllocatedSpace(std::int32_t sessionID, std::int32_t pageNo) {
  TORVKeyPath position;
  // -1 marks a page that is not listed; it cannot be mistaken for a stored value, which lies
  // between 0 and 65535.
  if (!GetPosition(sessionID, pageNo, position)) return -1;
  return GetPageValue(sessionID, position);
}
