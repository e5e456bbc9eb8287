// Archives and folder listings for the customer-ZIP tests: archives are
// written by Python's zipfile (the oracle's own writer), folders listed as
// sorted relative names.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace apptest {

// Writes an archive with Python's zipfile: argv[1] the archive, then words
// "name=source file", "name:text" (bytes given), or "name@link target"
// (a symbolic-link entry). Run it with kv58test::Python.
inline const char* kMakeZip = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for word in sys.argv[2:]:
        if "@" in word:
            name, target = word.split("@", 1)
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
            z.writestr(info, target)
        elif "=" in word:
            name, source = word.split("=", 1)
            z.write(source, name)
        else:
            name, text = word.split(":", 1)
            z.writestr(zipfile.ZipInfo(name), text.encode("utf-8"))
)PY";

// Every file below `folder`, relative to it, sorted; links marked "@".
inline std::vector<std::string> Tree(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_symlink()) {
      names.push_back("@" + fs::relative(e.path(), folder).string());
    } else if (!e.is_directory()) {
      names.push_back(fs::relative(e.path(), folder).string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace apptest
