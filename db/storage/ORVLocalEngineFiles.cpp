/*
 * Compares files by device and inode from stat, so two links to one file match, and falls back to
 * expanded paths; the name check throws instead of answering.
 */
#include "db/storage/ORVLocalEngineFiles.h"

#include <sys/stat.h>

#include "db/core/ORVExcept.h"
#include "platform/os/FileSystem.h"

bool ORVIsSameDatabaseFile(const std::string& name1, const std::string& name2) {
  struct stat s1 {}, s2 {};
  if (::stat(name1.c_str(), &s1) == 0 && ::stat(name2.c_str(), &s2) == 0)
    return s1.st_dev == s2.st_dev && s1.st_ino == s2.st_ino;
  // Reached also when just one of the files exists, as before a database is created.
  return ExpandFileName(name1) == ExpandFileName(name2);
}

void ORVCheckTableName(const std::string& tableName) {
  // The table list stores a length byte and up to 255 bytes.
  if (tableName.empty() || tableName.size() > ORVMaxTableNameBytes)
    throw EORVException(ORVErInvalidTableNameTableName, "Invalid table name '%s': a table name takes 1 to 255 bytes",
                        {tableName});
}
