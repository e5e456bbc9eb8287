// File-name strings: splitting and joining paths without touching the file
// system. Paths use '/' only (a backslash is an ordinary character of a
// Linux file name); there are no drives, so ExtractFileDrive is empty.
//
// Threads: any. Failure: nothing throws.
#pragma once

#include <string>
#include <string_view>

constexpr char PathDelim = '/';
constexpr char PathSep = ':';

// "/a/b.txt" -> "b.txt".
std::string ExtractFileName(std::string_view fileName);
// "/a/b.txt" -> "/a/" (with the delimiter).
std::string ExtractFilePath(std::string_view fileName);
// "/a/b.txt" -> "/a"; "/b.txt" -> "/" (the root keeps its delimiter).
std::string ExtractFileDir(std::string_view fileName);
// "/a/b.tar.gz" -> ".gz"; "" when the name has no dot.
std::string ExtractFileExt(std::string_view fileName);
// Replaces (or adds) the extension: ChangeFileExt("a.txt", ".bak") -> "a.bak".
std::string ChangeFileExt(std::string_view fileName, std::string_view extension);
// Always "" on Linux.
std::string ExtractFileDrive(std::string_view fileName);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// Whether the byte at `index` (from 1) is a path delimiter.
bool IsPathDelimiter(std::string_view path, int index);
// Position (from 1) of the last byte of `s` that is one of `delimiters`, 0 if none.
int LastDelimiter(std::string_view delimiters, std::string_view s);
