// Which database names join one database data, and which table names are
// accepted.
#include <gtest/gtest.h>

#include <unistd.h>

#include "db/core/ORVErrorCodes.h"
#include "db/storage/ORVLocalEngineFiles.h"
#include "db/storage/tests/StorageTestSupport.h"

using storagetest::CodeOf;
using storagetest::TempDir;

namespace {

TEST(LocalEngineFiles, OnlyNamesOfTheSameFileShareADatabase) {
  TempDir dir;
  storagetest::WriteFileBytes(dir / "mp3s1.orv", {1});
  storagetest::WriteFileBytes(dir / "MP3S1.orv", {2});
  ASSERT_EQ(::symlink((dir / "mp3s1.orv").c_str(), (dir / "link.orv").c_str()), 0);
  EXPECT_TRUE(ORVIsSameDatabaseFile(dir / "mp3s1.orv", dir / "link.orv"));
  EXPECT_TRUE(ORVIsSameDatabaseFile(dir / "mp3s1.orv", dir.Path() + "/./mp3s1.orv"));
  EXPECT_FALSE(ORVIsSameDatabaseFile(dir / "mp3s1.orv", dir / "MP3S1.orv"));
  // Files not created yet compare by their absolute names, case kept.
  EXPECT_TRUE(ORVIsSameDatabaseFile(dir / "new.orv", dir.Path() + "/x/../new.orv"));
  EXPECT_FALSE(ORVIsSameDatabaseFile(dir / "new.orv", dir / "NEW.orv"));
}

TEST(LocalEngineFiles, TableNamesTakeOneTo255Bytes) {
  ORVCheckTableName("Table-mp3s");
  ORVCheckTableName("Lieder für Jürgen");
  std::string umlauts;
  while (umlauts.size() + 2 <= 255) umlauts += "\xC3\xBC";  // 127 u-umlauts: 254 bytes
  ORVCheckTableName(umlauts);
  EXPECT_EQ(CodeOf([&] { ORVCheckTableName(umlauts + "\xC3\xBC"); }), ORVErInvalidTableNameTableName);  // 256 bytes
  EXPECT_EQ(CodeOf([] { ORVCheckTableName(""); }), ORVErInvalidTableNameTableName);
}

}  // namespace
