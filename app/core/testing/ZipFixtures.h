// Archives, archive listings and folder listings for the customer-ZIP tests:
// archives are written and read by Python's zipfile (the oracle's own
// writer and reader), MP3 titles read by mutagen, folders listed as sorted
// relative names.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tags/testing/Mp3Fixtures.h"
#include "platform/testing/TestSupport.h"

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

// Lists an archive as Python's zipfile reads it: "testzip None" when every
// entry's CRC holds, then per entry "name<TAB>UTF-8 flag<TAB>method<TAB>text",
// the text being the ID3 title mutagen reads from an MP3 entry, else (an
// entry of another kind, or one named .mp3 that holds no tag) the entry's
// bytes.
inline const char* kListZip = R"PY(
import io, sys, zipfile
from mutagen.id3 import ID3
z = zipfile.ZipFile(sys.argv[1])
print("testzip", z.testzip())
for i in z.infolist():
    data = z.read(i)
    text = None
    if i.filename.lower().endswith(".mp3"):
        try:
            text = str(ID3(io.BytesIO(data)).get("TIT2", ""))
        except Exception:
            pass
    if text is None:
        text = data.decode("latin-1")
    print("%s\t%d\t%d\t%s" % (i.filename, (i.flag_bits >> 11) & 1, i.compress_type, text))
)PY";

// The lines kListZip prints for `archive`.
inline std::vector<std::string> ZipListing(const std::string& archive) {
  return mp3test::Lines(kv58test::Python(kListZip, {archive}));
}

// The same with each entry's line cut to "name<TAB>text".
inline std::vector<std::string> ZipTitles(const std::string& archive) {
  std::vector<std::string> lines = ZipListing(archive);
  for (std::string& line : lines) {
    const std::size_t name = line.find('\t');
    if (name == std::string::npos) continue;  // the testzip line
    const std::size_t text = line.find('\t', line.find('\t', name + 1) + 1);
    line.erase(name, text - name);
  }
  return lines;
}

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
