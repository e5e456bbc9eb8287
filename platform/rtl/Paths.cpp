/*
 * Splits file names at two points, the start of the last component and the dot of its extension;
 * the extracting functions cut at one of these.
 */
#include "platform/rtl/Paths.h"

namespace {

// Equals the full length when the name ends in a delimiter, so "/a/" has an empty file name.
size_t NameStart(std::string_view fileName) {
  size_t slash = fileName.rfind(PathDelim);
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Index of the extension's dot, or npos.
size_t ExtensionDot(std::string_view fileName) {
  size_t dot = fileName.rfind('.');
  // A dot before the last component belongs to a directory: in "/a.d/b" the dot is at 2 and the
  // name starts at 5, so there is no extension.
  if (dot == std::string_view::npos || dot < NameStart(fileName)) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string ExtractFileName(std::string_view fileName) {
  return std::string(fileName.substr(NameStart(fileName)));
}

std::string ExtractFilePath(std::string_view fileName) {
  return std::string(fileName.substr(0, NameStart(fileName)));
}

std::string ExtractFileDir(std::string_view fileName) {
  size_t end = NameStart(fileName);
  if (end > 1) --end;  // drop the delimiter, but keep a lone root
  return std::string(fileName.substr(0, end));
}

std::string ExtractFileExt(std::string_view fileName) {
  size_t dot = ExtensionDot(fileName);
  return dot == std::string_view::npos ? std::string() : std::string(fileName.substr(dot));
}

std::string ChangeFileExt(std::string_view fileName, std::string_view extension) {
  size_t dot = ExtensionDot(fileName);
  // The new extension is appended as given, without adding a dot; an empty one removes the old.
  std::string out(fileName.substr(0, dot == std::string_view::npos ? fileName.size() : dot));
  return out.append(extension);
}

std::string ExtractFileDrive(std::string_view) { return std::string(); }

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string out(path);
  // An empty path becomes "/".
  if (out.empty() || out.back() != PathDelim) out += PathDelim;
  return out;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() == PathDelim) out.pop_back();
  return out;
}

bool IsPathDelimiter(std::string_view path, int index) {
  // The lower bound is tested first, so a negative index never reaches the unsigned cast.
  return index >= 1 && static_cast<size_t>(index) <= path.size() && path[index - 1] == PathDelim;
}

int LastDelimiter(std::string_view delimiters, std::string_view s) {
  size_t at = s.find_last_of(delimiters);
  return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}
