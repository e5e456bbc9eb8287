// Per-thread spare vectors, internal to the engines.
//
// A statement opens and walks each of its tables once and runs joins that
// make and free, per join, a few vectors of each kind (the lists a walk
// builds, the links a join copies from its inputs, the rows it sorts,
// groups and keeps). A vector handed back here keeps its room for the next
// user of this thread instead of going back to the heap. Only small ones
// are kept, and a few of each kind. Every call is on the calling thread's
// own pool: no locking, no sharing between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/storage/ORVPathCounts.h"

namespace storage {

// `Taken` counts the vectors taken from the pool (a test seam); a vector
// of less room than `MinKept` items is not worth keeping. `Use` gives
// lists of one element type but different users pools of their own.
template <typename T, std::uint64_t TORVPathCounts::*Taken = &TORVPathCounts::SpareVectorsTaken,
          std::size_t MinKept = 1, int Use = 0>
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

// A spare vector for a scope, handed back (cleared, with its room) at its
// end. A scope nested in another of the same kind takes another spare, or
// allocates when none is left.
template <typename T, std::uint64_t TORVPathCounts::*Taken = &TORVPathCounts::SpareVectorsTaken, int Use = 0>
class Borrowed {
 public:
  Borrowed() { SpareVectors<T, Taken, 1, Use>::Take(Items); }
  ~Borrowed() { SpareVectors<T, Taken, 1, Use>::Give(Items); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  std::vector<T>& operator*() { return Items; }

  std::vector<T> Items;
};

}  // namespace storage
