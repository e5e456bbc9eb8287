// Per-thread spare vectors, internal to the query engine.
//
// A statement of many small joins makes and frees, per join, a few
// vectors of each kind (the links it copies from its inputs, the rows it
// sorts, groups and keeps). A vector handed back here keeps its room for
// the next operator of this thread instead of going back to the heap.
// Only small ones are kept, and a few of each kind. Every call is on the
// calling thread's own pool: no locking, no sharing between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/storage/ORVPathCounts.h"

namespace query {

// `Taken` counts the vectors taken from the pool (a test seam); a vector
// of less room than `MinKept` items is not worth keeping.
template <typename T, std::uint64_t TORVPathCounts::*Taken = &TORVPathCounts::SpareVectorsTaken,
          std::size_t MinKept = 1>
class SpareVectors {
 public:
  // Gives `to` a spare's room when it has none of its own.
  static void Take(std::vector<T>& to) {
    std::vector<std::vector<T>>& pool = Pool();
    if (pool.empty() || !to.empty() || to.capacity() > 0) return;
    to.swap(pool.back());
    pool.pop_back();
    ++(ORVPathCounts().*Taken);
  }
  // Empties `from` and keeps its room when it is small enough.
  static void Give(std::vector<T>& from) noexcept {
    from.clear();
    std::vector<std::vector<T>>& pool = Pool();
    if (from.capacity() < MinKept || from.capacity() * sizeof(T) > kKeptBytes || pool.size() >= kKeptVectors)
      return;
    try {
      pool.push_back(std::move(from));
    } catch (...) {
      // Freed as it would be without the pool.
    }
  }

 private:
  static constexpr std::size_t kKeptBytes = 64 << 10;
  static constexpr std::size_t kKeptVectors = 32;
  static std::vector<std::vector<T>>& Pool() {
    thread_local std::vector<std::vector<T>> pool;
    return pool;
  }
};

}  // namespace query
