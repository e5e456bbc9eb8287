// A vector lent from this thread's spare for the length of one walk.
//
// A statement opens and walks each of its tables once: the lists a walk
// builds (the fields it reads, a leaf's page numbers, its path down the
// page index) would take heap blocks of their own at every statement. The
// spare keeps the room of the last one for the next walk on this thread.
// Each `Use` has spares of its own; a walk nested in another (a subquery
// reading a table while a join walks it) takes another one.
#pragma once

#include "db/storage/ORVPathCounts.h"
#include "db/storage/ORVSpareVectors.h"

// The lists lent, a pool of spares each.
enum class TORVLentUse { ReadOffsets, ReadFields, LeafPageNos, LeafKeys, WalkPath };

template <typename T, TORVLentUse Use>
using TORVLentVector = storage::Borrowed<T, &TORVPathCounts::LentVectorsTaken, static_cast<int>(Use)>;
