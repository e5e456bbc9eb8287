/*
 * Changes titles through TID3v2 and checks the saved files from several sides: raw bytes, Mutagen,
 * TagLib and a second TID3v2. The tests share one sequence, which the class depends on: write a
 * file, ReadFromFile, FSetTitle, then SaveToFile on the same path. Saving relies on what the read
 * found, so the last test also covers saving without a read, to a different path, and after the
 * file has changed. The suite supplies the temporary folder and the audio bytes that must survive
 * each rewrite.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "app/ID3v2.h"
#include "app/tests/Mp3Fixtures.h"
#include "platform/os/FileIO.h"

namespace {

using mp3test::Frame;
using mp3test::MutagenFrames;
using mp3test::Oracle;
using mp3test::TagHeader;
using mp3test::V1Block;
using mp3test::V1XBlock;
using utiltest::Quote;
using utiltest::ReadBytes;
using utiltest::WriteBytes;
namespace fs = std::filesystem;

// TagLib's view: title, comment, bit rate and sample rate.
struct TagLibView {
  std::string title, comment;
  int bitrate = 0, rate = 0;
};

// Text is converted to UTF-8 so that it compares with the literals in the tests. A file TagLib
// cannot open yields the default view, whose zero bit rate then fails the caller's check.
TagLibView ReadWithTagLib(const std::string& path) {
  TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Accurate);
  TagLibView view;
  if (ref.isNull()) return view;
  view.title = ref.tag()->title().to8Bit(true);
  view.comment = ref.tag()->comment().to8Bit(true);
  view.bitrate = ref.audioProperties()->bitrate();
  view.rate = ref.audioProperties()->sampleRate();
  return view;
}

using ID3WriteTest = mp3test::Mp3Suite;

// The tags already present decide what is written. A file with none gains 355 bytes at the end, a
// 227-byte TAG+ block plus the 128-byte TAG block; a file with only a v2 tag gains no end block;
// one with only TAG keeps just its 128 bytes.
TEST_F(ID3WriteTest, TitleRewriteOfEveryFileShape) {
  // The explicit lengths are needed because the text starts with a zero byte, the encoding marker,
  // at which a plain C string would end: one marker and nine characters make 10.
  const std::string v2 = Frame("TIT2", std::string("\0Old title", 10)) + Frame("TPE1", std::string("\0Artist", 7)) +
                         Frame("APIC", std::string(50, 'p'));
  // The size in the header counts the frames only, not the 10 header bytes.
  const std::string v2tag = TagHeader(3, 0, static_cast<std::uint32_t>(v2.size())) + v2;
  const std::string v1 = V1Block("Old title", "Artist", "Album", "2000", "", 17);
  const std::string v1x = V1XBlock("Old title", "Artist", "Album", 0, "Rock", "000:00", "000:00");
  struct Shape {
    const char* name;
    std::string before, after;  // around the audio
    std::size_t tail;           // end blocks expected after the rewrite
    bool v2;
  };
  const Shape shapes[] = {
      {"no tag", "", "", 355, false},
      {"v2 only", v2tag, "", 0, true},
      {"v1 only", "", v1, 128, false},
      {"TAG+ and TAG", "", v1x + v1, 355, false},
      {"v2 and v1", v2tag, v1, 128, true},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const std::string path = *dir_ / "w.mp3";
    WriteBytes(path, s.before + *audio_ + s.after);
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadFromFile(path)) << id3.LastError();
    id3.FSetTitle("  DEALER42");
    ASSERT_TRUE(id3.SaveToFile(path)) << id3.LastError();

    const std::string bytes = ReadBytes(path);
    std::size_t head = 0;
    if (s.v2) {
      ASSERT_EQ("ID3\x03", bytes.substr(0, 4));
      const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
      // The audio starts after the 10-byte header and the number of bytes stored in its size field
      // at offsets 6 to 9.
      head = 10 + BytesToInt(b + 6);
    }
    ASSERT_EQ(head + audio_->size() + s.tail, bytes.size());
    EXPECT_EQ(*audio_, bytes.substr(head, audio_->size()));  // the audio byte for byte
    if (s.tail >= 128) {
      EXPECT_EQ("TAG", bytes.substr(bytes.size() - 128, 3));
      // The title field follows the three letters "TAG", hence 128 - 3 = 125 from the end; the two
      // leading spaces must be kept.
      EXPECT_EQ("  DEALER42", bytes.substr(bytes.size() - 125, 10));
      EXPECT_NE("TAG", bytes.substr(bytes.size() - 256, 3));  // never a second block
    }
    if (s.tail == 355) {
      EXPECT_EQ("TAG+", bytes.substr(bytes.size() - 355, 4));
    }
    if (s.v2) {
      std::string version;
      auto frames = MutagenFrames(path, &version);
      EXPECT_EQ("2.3", version);
      EXPECT_EQ("  DEALER42", frames.find("TIT2")->second);
      EXPECT_EQ("Artist", frames.find("TPE1")->second);
      EXPECT_EQ(0u, frames.count("APIC"));  // frames outside the slots are not kept
      // A 10-character title: size 11 (encoding byte and text).
      EXPECT_EQ(std::string("TIT2\0\0\0\x0B\0\0\0  DEALER42", 21), bytes.substr(10, 21));
    }
    TID3v2 again;
    ASSERT_TRUE(again.ReadFromFile(path));
    EXPECT_EQ("  DEALER42", again.FGetTitle());
    // Shows that the audio is still located correctly behind the rewritten tag.
    EXPECT_EQ(128, again.MPEGBitRate());
    const TagLibView taglib = ReadWithTagLib(path);
    EXPECT_EQ(s.v2 ? "  DEALER42" : "DEALER42", taglib.title);  // TagLib trims ID3v1 text
    EXPECT_EQ(128, taglib.bitrate);
    EXPECT_EQ(44100, taglib.rate);
  }
}

// Starts from 15 frames and expects 16 back, because the year given as TDRC is reported under both
// TYER and TDRC.
TEST_F(ID3WriteTest, SlotFramesAsTheMappingGivesThem) {
  const std::string path = *dir_ / "s.mp3";
  WriteBytes(path, *audio_);
  // Far longer than the 30 bytes an ID3v1 comment can hold, so reading it back in full proves that
  // it came from the v2 frame.
  const std::string comment(200, 'm');
  mp3test::TagWithMutagen(path, 4, 3,
                          {"TIT2=Title", "TPE1=Ärtist", "TALB=Album", "TRCK=x", "TDRC=2011", "TCON=Pop",
                           "COMM=|" + comment, "TCOM=Comp", "TENC=Enc", "TCOP=(c)", "TLAN=deu",
                           "WXXX=|http://kv58.example", "TOPE=Orig artist", "TIT1=Group", "TOAL=Orig album"});
  TID3v2 id3;
  ASSERT_TRUE(id3.ReadFromFile(path)) << id3.LastError();
  id3.FSetTitle("Новый заголовок");  // not ISO-8859-1: written as UTF-16
  ASSERT_TRUE(id3.SaveToFile(path)) << id3.LastError();
  auto frames = MutagenFrames(path);
  const std::map<std::string, std::string> expected = {
      {"TIT2", "Новый заголовок"}, {"TPE1", "Ärtist"}, {"TALB", "Album"}, {"TRCK", "x"},
      {"TYER", "2011"}, {"TCON", "Pop"}, {"COMM", comment}, {"TCOM", "Comp"}, {"TENC", "Enc"},
      {"TCOP", "(c)"}, {"TLAN", "deu"}, {"WXXX", "http://kv58.example"}, {"TDRC", "2011"},
      {"TOPE", "Orig artist"}, {"TIT1", "Group"}, {"TOAL", "Orig album"}};
  for (const auto& [id, value] : expected) {
    // Stops before the next line would dereference a missing entry, and also rejects duplicates.
    ASSERT_EQ(1u, frames.count(id)) << id;
    EXPECT_EQ(value, frames.find(id)->second) << id;
  }
  // The loop finds missing frames; this comparison finds extra ones.
  EXPECT_EQ(expected.size(), frames.size());
  const TagLibView taglib = ReadWithTagLib(path);
  EXPECT_EQ("Новый заголовок", taglib.title);
  EXPECT_EQ(comment, taglib.comment);
  EXPECT_EQ(128, taglib.bitrate);
  // Read back by ourselves, too.
  TID3v2 again;
  ASSERT_TRUE(again.ReadFromFile(path));
  EXPECT_EQ("Новый заголовок", again.FGetTitle());
  EXPECT_EQ(comment, again.FGetComment());
  EXPECT_EQ("2011", again.FGetYear());
}

TEST_F(ID3WriteTest, JunkAfterTheTagIsReplacedAndTheUsersTildeFileStays) {
  const std::string path = *dir_ / "j.mp3";
  const std::string frames = Frame("TIT2", std::string("\0Old", 4));
  const std::string junk(64, '\0');
  WriteBytes(path, TagHeader(3, 0, static_cast<std::uint32_t>(frames.size())) + frames + junk + *audio_ +
                       V1Block("Old", "", "", "", "", 0));
  // The name is one a rewrite could plausibly pick for a temporary or backup file; its content
  // must be untouched afterwards.
  WriteBytes(path + "~", "the user's own file");
  TID3v2 id3;
  ASSERT_TRUE(id3.ReadFromFile(path));
  id3.FSetTitle("New");
  ASSERT_TRUE(id3.SaveToFile(path)) << id3.LastError();
  EXPECT_EQ("the user's own file", ReadBytes(path + "~"));
  const std::string bytes = ReadBytes(path);
  EXPECT_EQ("New", MutagenFrames(path).find("TIT2")->second);
  // The 64 bytes in front of the audio must again be zeros, followed directly by the unchanged
  // audio and then the 128-byte end block.
  EXPECT_EQ(junk + *audio_, bytes.substr(bytes.size() - 128 - junk.size() - audio_->size(), junk.size() + audio_->size()));
  EXPECT_EQ("TAG", bytes.substr(bytes.size() - 128, 3));
  // The search covers matches starting at size - 129 or earlier, so everything before the final
  // block: neither a second TAG nor a TAG+ may appear.
  EXPECT_EQ(std::string::npos, bytes.rfind("TAG", bytes.size() - 129));
  // No leftovers beside it.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(dir_->Path()))
    if (entry.path().filename().string().rfind("j.mp3", 0) == 0) ++entries;
  // The two are j.mp3 and the user's j.mp3~; a third would be a leftover from saving.
  EXPECT_EQ(2, entries);
}

TEST_F(ID3WriteTest, ReadOnlyFileIsRewrittenWithItsPermissions) {
  const std::string path = *dir_ / "ro.mp3";
  WriteBytes(path, *audio_);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  TID3v2 id3;
  ASSERT_TRUE(id3.ReadFromFile(path));
  id3.FSetTitle("RO");
  ASSERT_TRUE(id3.SaveToFile(path)) << id3.LastError();
  // Mode 0444 becomes 0644: the owner's write permission is added and the rest is kept.
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
            fs::status(path).permissions());
  EXPECT_EQ(audio_->size() + 355, fs::file_size(path));
}

TEST_F(ID3WriteTest, FailuresLeaveTheFileAsItWas) {
  const std::string path = *dir_ / "f.mp3";
  const std::string frames = Frame("TIT2", std::string("\0Keep", 5));
  const std::string original = TagHeader(3, 0, static_cast<std::uint32_t>(frames.size())) + frames + *audio_;
  // The faults hit different stages of saving: writing, syncing, and the rename at the end.
  // Whichever fails, the original bytes must remain and no "f.mp3.~new" file may be left.
  for (const char* rule : {"write:2:f.mp3:ENOSPC", "sync:1:f.mp3:EIO", "rename:1:f.mp3:EACCES"}) {
    WriteBytes(path, original);
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadFromFile(path));
    id3.FSetTitle("Lost");
    // Set only after the file is prepared and read, and cleared right after saving, so the fault
    // touches nothing but SaveToFile.
    os::SetFaultRules(rule);
    EXPECT_FALSE(id3.SaveToFile(path)) << rule;
    os::SetFaultRules("");
    EXPECT_NE(std::string::npos, id3.LastError().find("f.mp3")) << id3.LastError();
    EXPECT_EQ(original, ReadBytes(path)) << rule;
    for (const auto& entry : fs::directory_iterator(dir_->Path()))
      EXPECT_EQ(std::string::npos, entry.path().filename().string().find("f.mp3.~new")) << rule;
  }
  // A file that changed after it was read is not rewritten from stale offsets.
  WriteBytes(path, original);
  TID3v2 id3;
  ASSERT_TRUE(id3.ReadFromFile(path));
  // Four more bytes make the file differ from what id3 read, so saving must refuse and leave the
  // longer content alone.
  WriteBytes(path, original + "more");
  EXPECT_FALSE(id3.SaveToFile(path));
  EXPECT_EQ(original + "more", ReadBytes(path));
  // An object that has read nothing has no layout to rewrite from, so saving must fail.
  TID3v2 unread;
  EXPECT_FALSE(unread.SaveToFile(path));
  // Nor is another file than the one read.
  WriteBytes(path + "2", original);
  ASSERT_TRUE(unread.ReadFromFile(path + "2"));
  // The object now holds the layout of "f.mp32", which must not be applied to "f.mp3".
  EXPECT_FALSE(unread.SaveToFile(path));
  EXPECT_EQ(original + "more", ReadBytes(path));
}

}  // namespace
