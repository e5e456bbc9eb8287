#include <gtest/gtest.h>

#include "db/storage/ORVBaseDefs.h"

TEST(ORVBaseDefs, Placeholder) { EXPECT_EQ(TORVFieldDefs().GetCount(), 0); }
