/*
 * Drives the directory array through adds, renames, deletions and bulk changes and checks that a
 * name lookup still answers the right index. Lookups go through FileExists, which returns whether
 * the name is there and puts the index in its second argument, -1 when it is not. The largest test
 * keeps a plain vector of lower-cased names in step with the array and compares the two. Expected
 * errors are read as native numbers through NativeOf.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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
  // Removing item 3 uncovers the earlier namesake, so a.txt now answers 0 instead of 3, while b/c
  // keeps index 2.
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

// The name index against a plain model through growth, renames (whose old
// bytes are dropped once they pile up) and deletions.
TEST(QBDirArrayTest, NameIndexFollowsAddsRenamesAndDeletes) {
  TQBDirArray dir;
  std::vector<std::string> model;  // lower-cased name of each item
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  };
  // Takes every seventh item and scans the whole model for the last index with the same name,
  // because the array answers the later of two namesakes. The start value -2 is neither an index
  // nor the not-found answer -1, so an untouched result shows.
  auto check = [&](const std::string& what) {
    for (std::size_t i = 0; i < model.size(); i += 7) {
      int last = -1;
      for (std::size_t j = 0; j < model.size(); ++j)
        if (model[j] == model[i]) last = static_cast<int>(j);
      int no = -2;
      ASSERT_TRUE(dir.FileExists(model[i], no)) << what << " " << model[i];
      ASSERT_EQ(no, last) << what << " " << model[i];
    }
    int no = 0;
    EXPECT_FALSE(dir.FileExists("absent", no));
    EXPECT_EQ(no, -1);
  };
  for (int i = 0; i < 1500; ++i) {
    // The name repeats after 1200 items, as 1200 is a multiple of 40: item 1200 gets the name of
    // item 0, Folder0/Track0.MP3.
    std::string name = "Folder" + std::to_string(i % 40) + "/Track" + std::to_string(i % 1200) + ".MP3";
    dir.AppendItem(Named(name));
    model.push_back(lower(name));
    if (i == 100 || i == 1499) check("added " + std::to_string(i));  // later adds go into a built index
  }
  // Items 0 to 299 have a later namesake, which renaming them would refuse.
  for (int round = 0; round < 3; ++round)
    for (int i = 300; i < 1500; i += 3) {
      std::string name = "Renamed" + std::to_string(round) + "/" + std::to_string(i) + std::string(30, 'x');
      dir.SetItemName(i, name);
      model[i] = lower(name);
    }
  check("renamed");
  for (int i = 1400; i >= 0; i -= 5) {
    dir.DeleteItem(i);
    model.erase(model.begin() + i);
  }
  check("deleted");
  EXPECT_EQ(dir.Count(), static_cast<int>(model.size()));
}

TEST(QBDirArrayTest, BoundsErrors) {
  TQBDirArray dir;
  dir.AppendItem(Named("a"));
  // With one item, 0 is the only valid index. Each method raises its own number for the same
  // bounds error, which tells where it came from.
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
