// Which open database a session joins, and which table names a database
// accepts.
//
// Two database names share one database data only when they name the same
// file: the same device and inode when both exist, else the same absolute
// path compared case-sensitively (a Linux file system tells "a.orv" and
// "A.orv" apart, so folding case would join two different files).
// Table names are UTF-8 and at most 255 bytes.
//
// Threads: pure functions. Errors: ORVCheckTableName raises EORVException
// 20302 for an empty or too long name.
#pragma once

#include <string>

bool ORVIsSameDatabaseFile(const std::string& name1, const std::string& name2);

constexpr std::size_t ORVMaxTableNameBytes = 255;
void ORVCheckTableName(const std::string& tableName);
