/*
 * Keeps the cached pages of closed database files in memory, so that opening an unchanged file
 * again can reuse them. ORVKeepPages takes over a page list together with the file's state, and
 * ORVTakeKeptPages hands it back once, if the state still matches. All entries share one
 * process-wide list and one page budget under a mutex, with the oldest entries dropped first.
 */
#include "db/storage/ORVKeptPages.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "db/storage/ORVPageCache.h"

namespace {

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

struct TKept {
  std::string fileName;
  TORVKeptFileState state;
  TORVSortedPageList pages;
  TKept() = default;
  TKept(const TKept&) = delete;
  TKept& operator=(const TKept&) = delete;
  // An entry owns its pages. Once they have been swapped out to a caller, the list left behind is
  // what gets freed here.
  ~TKept() {
    pages.ForEach([](TORVPage* page) { delete page; });
  }
};

struct TKeptPages {
  std::mutex mutex;
  std::vector<std::unique_ptr<TKept>> files;  // the oldest first
  std::int32_t count = 0;

  // Takes the files that `pred` picks out of the list (the caller holds
  // the mutex and frees them after letting it go).
  template <typename Pred>
  void TakeOut(Pred&& pred, std::vector<std::unique_ptr<TKept>>& into) {
    // Runs backwards so that erasing an entry does not shift those still to be tested.
    for (std::size_t i = files.size(); i-- > 0;) {
      if (!pred(*files[i])) continue;
      count -= files[i]->pages.Count();
      into.push_back(std::move(files[i]));
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
};

bool SameFile(const TORVFileIdentity& a, const TORVFileIdentity& b) {
  return a.Device == b.Device && a.Inode == b.Inode;
}

// Never destroyed: kept pages may still be freed after static destruction
// began (a database closed by another static's destructor).
TKeptPages& Kept() {
  static TKeptPages* kept = new TKeptPages();
  return *kept;
}

// Drops the least recently used pages of `pages` down to `limit`.
void Trim(TORVSortedPageList& pages, std::int32_t limit) {
  while (pages.Count() > std::max(limit, 0)) {
    // The page leaves the list before it is freed, as the list must not hold a dangling pointer.
    TORVPage* page = pages.FirstByLRU();
    pages.Delete(page->FPageNo);
    delete page;
  }
}

}  // namespace

bool ORVIdentifyFile(int fd, TORVFileIdentity& identity) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  identity.Device = st.st_dev;
  identity.Inode = st.st_ino;
  identity.Size = st.st_size;
  identity.ModifiedNs = Nanoseconds(st.st_mtim);
  identity.ChangedNs = Nanoseconds(st.st_ctim);
  return true;
}

bool IsSettled(const TORVFileIdentity& identity) {
  timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const std::int64_t last = std::max(identity.ModifiedNs, identity.ChangedNs);
  // A file changed a moment ago could change again without its timestamps showing it. A timestamp
  // in the future gives a negative age and counts as not settled.
  return Nanoseconds(now) - last >= ORVKeptPagesSettleNs;
}

void ORVKeepPages(const std::string& fileName, const TORVKeptFileState& state, TORVSortedPageList& pages) {
  auto kept = std::make_unique<TKept>();
  kept->fileName = fileName;
  kept->state = state;
  kept->pages.Swap(pages);
  Trim(kept->pages, ORVKeptPagesBudget);
  TKeptPages& all = Kept();
  // Declared before the lock and so destroyed after it, which frees the pages without holding up
  // other threads.
  std::vector<std::unique_ptr<TKept>> dropped;
  std::lock_guard lock(all.mutex);
  // Matching by name catches a file replaced by another one, and matching by identity catches the
  // same file under a different name.
  all.TakeOut([&](const TKept& k) { return k.fileName == fileName || SameFile(k.state.Identity, state.Identity); },
              dropped);
  // Trim has already cut the new entry to the budget, so the loop ends at the latest when no older
  // entry is left.
  while (!all.files.empty() && all.count + kept->pages.Count() > ORVKeptPagesBudget) {
    all.count -= all.files.front()->pages.Count();
    dropped.push_back(std::move(all.files.front()));
    all.files.erase(all.files.begin());
  }
  all.count += kept->pages.Count();
  all.files.push_back(std::move(kept));
}

bool ORVTakeKeptPages(const TORVKeptFileState& state, TORVSortedPageList& pages) {
  TKeptPages& all = Kept();
  std::vector<std::unique_ptr<TKept>> found;
  {
    std::lock_guard lock(all.mutex);
    all.TakeOut([&](const TKept& k) { return SameFile(k.state.Identity, state.Identity); }, found);
  }
  // The entry has left the list either way, so pages of a file that has changed since are freed on
  // return and not offered again.
  if (found.size() != 1 || !(found.front()->state == state)) return false;
  found.front()->pages.Swap(pages);
  return true;
}

void ORVForgetKeptPages(std::uint64_t device, std::uint64_t inode) {
  TKeptPages& all = Kept();
  std::vector<std::unique_ptr<TKept>> dropped;
  std::lock_guard lock(all.mutex);
  all.TakeOut([&](const TKept& k) { return k.state.Identity.Device == device && k.state.Identity.Inode == inode; },
              dropped);
}

void ORVForgetAllKeptPages() {
  TKeptPages& all = Kept();
  std::vector<std::unique_ptr<TKept>> dropped;
  std::lock_guard lock(all.mutex);
  all.TakeOut([](const TKept&) { return true; }, dropped);
}

std::int32_t ORVKeptPageCount() {
  TKeptPages& all = Kept();
  std::lock_guard lock(all.mutex);
  return all.count;
}
