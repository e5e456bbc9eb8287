// ID3 tags and the MPEG frame header (TID3v2, app).
// Input: an MP3 file. What reads is saved to a copy, which must read back
// with the same fields.
#include <string>

#include "tags/ID3v2.h"
#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Exceptions.h"

namespace {

std::string Fields(const TID3v2& t) {
  return t.FGetTitle() + '\1' + t.FGetArtist() + '\1' + t.FGetAlbum() + '\1' + t.FGetYear() + '\1' + t.FGetGenre() +
         '\1' + t.FGetComment() + '\1' + t.FGetComposer() + '\1' + t.FGetEncoder() + '\1' + t.FGetCopyright() +
         '\1' + t.FGetLanguage() + '\1' + t.FGetLink() + '\1' + std::to_string(t.Track());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& work = fuzz::WorkFolder();
  const std::string path = work + "/in.mp3";
  fuzz::WriteBytes(path, data, size);
  try {
    TID3v2 tag;
    if (tag.ReadFromFile(path) && tag.SaveToFile(path)) {
      TID3v2 back;
      fuzz::Check(back.ReadFromFile(path), "a saved tag does not read back: " + back.LastError());
      fuzz::Check(Fields(back) == Fields(tag), "a saved tag reads back with other fields");
    }
  } catch (const Exception&) {
    // Files the reader or writer refuse.
  }
  fuzz::CheckNothingOutside();
  return 0;
}
