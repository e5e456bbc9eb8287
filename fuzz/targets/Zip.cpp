// ZIP archives (TQuibex, zip): records, the directory, Zip64 and item data.
// Input: the archive. It is opened, listed, tested and extracted into the
// work folder with the fixed password "kv58" for encrypted items; nothing
// may land outside that folder.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Exceptions.h"
#include "zip/Quibex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& work = fuzz::WorkFolder();
  const std::string archive = work + "/in.zip";
  fuzz::WriteBytes(archive, data, size);
  {
    TQuibex zip;
    zip.FileName = archive;
    zip.BaseDir = work + "/out";
    zip.TempDir = work;
    zip.SetPassword("kv58");
    bool asked = false;
    // A wrong password is asked for once more, then the item is skipped.
    zip.OnPassword = [&](TObject*, const std::string&, std::string& password, bool& skip) {
      password = "kv58";
      skip = asked;
      asked = true;
    };
    try {
      zip.OpenArchive(0);
      TQBArchiveItem item;
      for (bool more = zip.FindFirst(item); more; more = zip.FindNext(item)) {
      }
      try {
        zip.TestFiles();
      } catch (const Exception&) {
      }
      zip.ExtractFiles();
    } catch (const Exception&) {
      // Damaged archives and items are refused.
    }
    zip.DiscardArchive();
  }
  fuzz::CheckNothingOutside();
  return 0;
}
