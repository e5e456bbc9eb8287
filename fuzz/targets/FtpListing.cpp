// FTP folder listings (platform/net FtpListing.h).
// Input: a listing; it is read as MLSD and as LIST. Every entry has a name
// (a lone carriage return inside a line is part of it, a line feed never),
// and a name that passes as a plain file name holds no path.
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/net/FtpListing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& entries : {net::ParseMlsdListing(text), net::ParseListListing(text)}) {
    for (const net::FtpEntry& e : entries) {
      fuzz::Check(!e.Name.empty() && e.Name.find('\n') == std::string::npos,
                  "an entry's name is empty or holds a line break: " + net::PrintableName(e.Name));
      fuzz::Check(e.Name != "." && e.Name != "..", "the folder itself or its parent is listed");
      const std::string shown = net::PrintableName(e.Name);
      for (unsigned char c : shown) fuzz::Check(c >= 0x20 && c != 0x7F, "a printed name holds a control character");
      if (net::IsPlainFileName(e.Name))
        fuzz::Check(e.Name.find('/') == std::string::npos && e.Name.find("..") == std::string::npos,
                    "a name with a path passes as a plain file name");
    }
  }
  return 0;
}
