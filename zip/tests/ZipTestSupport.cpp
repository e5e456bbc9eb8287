/*
 * Makes repeatable test data and compares archives through outside tools, so that a test does not
 * judge the archiver by its own reading alone. The listing and checking helpers run Python, unzip
 * or 7z on a path and turn the printed text into strings a test can compare. The others drive the
 * archiver object the caller passes in, which must have its file name set before an archive is
 * built.
 */
#include "zip/tests/ZipTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/os/FileStream.h"
#include "zip/QBDirManager.h"
#include "zip/QBExcept.h"
#include "zip/Quibex.h"

namespace ziptest {

std::string SampleBytes(std::size_t size, uint32_t seed) {
  static const char* words[] = {"track ", "stick ", "player ", "dealer ", "music ", "folder ", "hold ", "zip "};
  std::string out;
  out.reserve(size);
  uint32_t x = seed * 2654435761u + 1;
  // The length so far picks the kind of data: bytes 0 to 4095 take words, 4096 to 8191 single
  // noise bytes, and so on. A word begun just before a boundary runs past it.
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if ((out.size() / 4096) % 2 == 0)
      out += words[x % 8];
    else
      out += static_cast<char>(x >> 24);
  }
  // Cuts the last word when it overshoots: size 3 leaves the first three letters of a word.
  out.resize(size);
  return out;
}

std::vector<std::string> PythonListing(const std::string& archive) {
  // Reading unflagged names as cp850 lets name_of encode them back to their raw bytes and try
  // UTF-8 on those. Dates are packed as in DOS: 2024-03-05 gives 44 << 9 | 3 << 5 | 5 = 22629.
  std::string out = Python(R"(
import sys, zipfile
def name_of(i):
    if i.flag_bits & 0x800:
        return i.filename
    raw = i.filename.encode("cp850")
    if any(b >= 0x80 for b in raw):
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            pass
    return i.filename
with zipfile.ZipFile(sys.argv[1], metadata_encoding="cp850") as z:
    for i in z.infolist():
        y, mo, d, h, mi, s = i.date_time
        date = ((y - 1980) << 9) | (mo << 5) | d
        time = (h << 11) | (mi << 5) | (s // 2)
        print("\t".join([name_of(i), str(i.compress_size), str(i.file_size), str(date), str(time),
                         str(i.CRC), str(i.external_attr), i.comment.hex()]))
    print("comment:" + z.comment.hex())
)",
                           {archive});
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, since a negative char would index before the digits; 0xC3 gives "c3".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string PeersRefuse(const std::string& archive) {
  std::string q = "'" + archive + "'";
  // The echo runs only if unzip exits with 0, so the output stands for the exit status; a refusal
  // runs it again for its message.
  std::string out = Shell("unzip -tqq " + q + " >/dev/null 2>&1 && echo ok", true);
  if (out != "ok\n") return "unzip -t: " + Shell("unzip -t " + q, true);
  out = Shell("7z t -bd " + q + " >/dev/null 2>&1 && echo ok", true);
  if (out != "ok\n") return "7z t: " + Shell("7z t " + q, true);
  // testzip() returns None when each item reads back with its right CRC, else the first bad name.
  out = Python("import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).testzip())\n", {archive});
  if (out != "None\n") return "testzip: " + out;
  return "";
}

std::string PeerContents(const std::string& archive) {
  return Python(R"(
import sys, zipfile, hashlib
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in sorted(z.infolist(), key=lambda i: i.filename):
        data = z.read(i)
        print(i.filename + "\t" + str(len(data)) + "\t" + hashlib.md5(data).hexdigest())
)",
                {archive});
}

void BuildArchive(TQuibex& zip, const std::vector<TStringItem>& items) {
  zip.OpenArchive(fmCreate);
  for (const TStringItem& item : items) zip.AddFromString(item.name, item.text, item.attr, 0);
  zip.CloseArchive();
}

std::vector<std::string> ItemNames(TQuibex& zip) {
  std::vector<std::string> names;
  for (int i = 0; i < zip.DMHandle()->CDir.Count(); ++i) names.push_back(zip.DMHandle()->CDir[i].Name);
  return names;
}

int NativeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQBException& e) {
    return e.NativeError();
  }
  return -1;
}

}  // namespace ziptest
