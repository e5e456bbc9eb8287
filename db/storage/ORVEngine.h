// The storage engine as the query engine and the dataset components use
// it: sessions and the shared database data, the cursor, the metadata
// definitions, the scan conditions of the planner, the table lock types,
// and the expression interface that the query engine implements for the
// engine (filters, Locate, defaults, index scan conditions).
//
// See each included header for ownership, threads and failures.
#pragma once

#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVBaseEngine.h"
#include "db/storage/ORVBaseEngineConditions.h"
#include "db/storage/ORVBaseEngineFields.h"
#include "db/storage/ORVBaseExpression.h"
#include "db/storage/ORVBaseSession.h"
#include "db/storage/ORVLockTypes.h"
