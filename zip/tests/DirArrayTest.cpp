#include <gtest/gtest.h>

#include <functional>

#include "zip/QBDirArray.h"
#include "zip/QBExcept.h"
#include "zip/tests/ZipTestSupport.h"

namespace {

TDirItem Named(const std::string& name) {
  TDirItem item;
  item.Name = name;
  return item;
}

using ziptest::NativeOf;

TEST(QBDirArrayTest, LookupIgnoresAsciiCaseOnlyAndAnswersTheLaterNamesake) {
  TQBDirArray dir;
  for (const char* name : {"A.txt", "Ä.txt", "b/c", "a.TXT"}) dir.AppendItem(Named(name));
  int no = -1;
  EXPECT_TRUE(dir.FileExists("a.txt", no));
  EXPECT_EQ(no, 3);
  EXPECT_TRUE(dir.FileExists("Ä.TXT", no));
  EXPECT_EQ(no, 1);
  EXPECT_FALSE(dir.FileExists("ä.txt", no));
  dir.DeleteItem(3);
  EXPECT_TRUE(dir.FileExists("a.txt", no));
  EXPECT_EQ(no, 0);
  EXPECT_TRUE(dir.FileExists("B/C", no));
  EXPECT_EQ(no, 2);
}

TEST(QBDirArrayTest, EmptyNamesLoadAndTheIndexStaysInStep) {
  TQBDirArray dir;
  for (const char* name : {"", "", "x", ""}) dir.AppendItem(Named(name));
  int no = -1;
  EXPECT_TRUE(dir.FileExists("x", no));
  EXPECT_EQ(no, 2);
  dir.SetItemName(2, "y");
  EXPECT_TRUE(dir.FileExists("y", no));
  EXPECT_FALSE(dir.FileExists("x", no));
  // Renaming an item whose name sits at another index breaks the index.
  EXPECT_EQ(NativeOf([&] { dir.SetItemName(1, "z"); }), 59);
}

TEST(QBDirArrayTest, BoundsErrors) {
  TQBDirArray dir;
  dir.AppendItem(Named("a"));
  EXPECT_EQ(NativeOf([&] { dir.SetItem(1, Named("b")); }), 1);
  EXPECT_EQ(NativeOf([&] { dir.GetItem(-1); }), 2);
  EXPECT_EQ(NativeOf([&] { dir.GetItemPtr(5); }), 3);
  EXPECT_EQ(NativeOf([&] { dir.DeleteItem(1); }), 4);
  dir.SetCount(3);
  EXPECT_EQ(NativeOf([&] { dir.SetItem(2, Named("c")); }), 58);
  dir.SetItem(1, Named("B"));
  int no = -1;
  EXPECT_TRUE(dir.FileExists("b", no));
  EXPECT_EQ(no, 1);
  TQBDirArray copy;
  copy.Append(dir);
  EXPECT_EQ(copy.Count(), 3);
}

}  // namespace
