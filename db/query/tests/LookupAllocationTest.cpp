// A prepared lookup by key, opened again and again as a program calls it,
// asks the heap for nothing once it has run a few times: this program
// replaces the global operator new and malloc to count the blocks they
// hand out while a test says so. Its own executable, since the
// replacements hold for the whole program.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainTable.h"
#include "db/query/testing/CatalogueTable.h"
#include "platform/data/Fields.h"
#include "platform/testing/TestSupport.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> blocks{0};

void Count() {
  if (counting.load(std::memory_order_relaxed)) blocks.fetch_add(1, std::memory_order_relaxed);
}

// operator new counts its block here, not again in malloc.
void* Allocate(std::size_t size) {
  Count();
  const bool was = counting.exchange(false);
  void* p = std::malloc(size ? size : 1);
  counting = was;
  if (p) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  Count();
  const bool was = counting.exchange(false);
  const auto a = static_cast<std::size_t>(align);
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
  counting = was;
  if (p) return p;
  throw std::bad_alloc();
}

}  // namespace

// The C heap too (the engine's memory manager takes its blocks there), by
// glibc's documented replacement of malloc; under SANITIZE=1 the
// sanitizer's allocator owns the C heap and only operator new is counted.
#ifndef __SANITIZE_ADDRESS__
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
  Count();
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  Count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  Count();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t align, std::size_t size) {
  Count();
  return __libc_memalign(align, size);
}
void* aligned_alloc(std::size_t align, std::size_t size) {
  Count();
  return __libc_memalign(align, size);
}
int posix_memalign(void** out, std::size_t align, std::size_t size) {
  Count();
  void* p = __libc_memalign(align, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

struct LookupAllocationTest : ::testing::TestWithParam<int> {
  static void SetUpTestSuite() { ORVMainInitialization(); }
  static void TearDownTestSuite() { ORVMainFinalization(); }
};

constexpr int kRows = 500;

TEST_P(LookupAllocationTest, AWarmPreparedLookupAllocatesNothing) {
  // The catalogue's shape with its strings at the width under test, every
  // field read as text. Each key is looked up once first, so the pages are
  // all cached: a page read into the cache takes a page object of its own
  // (one a full cache drops is used again).
  const int width = GetParam();
  kv58test::TempDir dir;
  TORVDatabase database;
  database.SetDatabaseName("alloc");
  database.SetDatabaseFileName(dir / "alloc.orv");
  database.CreateDatabase();
  database.Open();
  {
    TORVTable t;
    query_testing::CreateCatalogueTable(t, "alloc", "MP3S", width);
    database.StartTransaction();
    for (int i = 0; i < kRows; ++i)
      query_testing::AppendCatalogueRow(t, i, "Track number " + std::to_string(i) + " by an artist with a long name",
                                        "/music/artist/track " + std::to_string(i * 7) + ".mp3",
                                        "DEAL" + std::to_string(i % 50), i * 1000);
    database.Commit();
    t.Close();
  }
  database.Close();
  database.SetExclusive(true);
  database.Open();

  TORVQuery q;
  q.SetDatabaseName("alloc");
  q.SQL().SetText("SELECT VIEWNAME, FILENAME, DEALCODE FROM MP3S WHERE ID = :ID");
  q.Prepare();
  std::size_t chars = 0;
  auto lookUp = [&](int id) {
    q.ParamByName("ID").SetAsInteger(id);
    q.Open();
    int found = 0;
    for (q.First(); !q.Eof(); q.Next(), ++found)
      for (int i = 0; i < q.FieldCount(); ++i) chars += q.Fields()[i]->AsString().size();
    q.Close();
    return found;
  };
  // Every key, in an order that jumps about the table (each row read by
  // itself, not as part of a run), then 200 of them in another order.
  auto key = [](int n) { return (n * 211 + 17) % kRows; };
  for (int n = 0; n < kRows; ++n) ASSERT_EQ(lookUp(key(n)), 1);
  int found = 0;
  blocks = 0;
  counting = true;
  for (int n = 0; n < 200; ++n) found += lookUp((n * 37 + 5) % kRows);
  counting = false;
  EXPECT_EQ(found, 200);
  EXPECT_GT(chars, 0u);
  EXPECT_EQ(blocks.load(), 0) << "heap blocks in 200 warm lookups";
  // A key no row has: an empty answer allocates nothing either.
  counting = true;
  const int none = lookUp(kRows + 5);
  counting = false;
  EXPECT_EQ(none, 0);
  EXPECT_EQ(blocks.load(), 0);
  q.UnPrepare();
  database.Close();
}

INSTANTIATE_TEST_SUITE_P(Widths, LookupAllocationTest, ::testing::Values(128, 1024),
                         [](const ::testing::TestParamInfo<int>& info) { return "w" + std::to_string(info.param); });

}  // namespace
