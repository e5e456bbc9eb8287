// A vector lent from this thread's spare for the length of one walk.
//
// A statement opens and walks each of its tables once: the lists a walk
// builds (the fields it reads, a leaf's page numbers, its path down the
// page index) would take heap blocks of their own at every statement. The
// spare keeps the room of the last one for the next walk on this thread.
// Each `Use` has a spare of its own, so a walk nested in another (a
// subquery reading a table while a join walks it) finds the spare taken
// and allocates as it would without one; the larger room is kept.
#pragma once

#include <cstddef>
#include <vector>

#include "db/storage/ORVPathCounts.h"

// The lists lent, one spare each.
enum class TORVLentUse { ReadOffsets, ReadFields, LeafPageNos, LeafKeys, WalkPath };

template <typename T, TORVLentUse Use>
class TORVLentVector {
 public:
  TORVLentVector() {
    std::vector<T>& spare = Spare();
    if (spare.capacity() == 0) return;
    Items.swap(spare);
    ++ORVPathCounts().LentVectorsTaken;
  }
  ~TORVLentVector() {
    std::vector<T>& spare = Spare();
    if (Items.capacity() <= spare.capacity() || Items.capacity() * sizeof(T) > kKeptBytes) return;
    Items.clear();
    spare.swap(Items);
  }
  TORVLentVector(const TORVLentVector&) = delete;
  TORVLentVector& operator=(const TORVLentVector&) = delete;

  std::vector<T> Items;

 private:
  // A larger list (a wide table, a long leaf) is freed with its walk.
  static constexpr std::size_t kKeptBytes = 16 << 10;
  static std::vector<T>& Spare() {
    thread_local std::vector<T> spare;
    return spare;
  }
};
