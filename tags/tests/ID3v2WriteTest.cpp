#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "tags/ID3v2.h"
#include "tags/testing/Mp3Fixtures.h"
#include "platform/os/FileIO.h"

namespace {

using mp3test::Frame;
using mp3test::MutagenFrames;
using mp3test::Oracle;
using mp3test::TagHeader;
using mp3test::V1Block;
using mp3test::V1XBlock;
using kv58test::ShellQuote;
using kv58test::ReadFile;
using kv58test::WriteFile;
namespace fs = std::filesystem;

// TagLib's view: title, comment, bit rate and sample rate.
struct TagLibView {
  std::string title, comment;
  int bitrate = 0, rate = 0;
};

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

TEST_F(ID3WriteTest, TitleRewriteOfEveryFileShape) {
  const std::string v2 = Frame("TIT2", std::string("\0Old title", 10)) + Frame("TPE1", std::string("\0Artist", 7)) +
                         Frame("APIC", std::string(50, 'p'));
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
    WriteFile(path, s.before + *audio_ + s.after);
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadFromFile(path)) << id3.LastError();
    id3.FSetTitle("  DEALER42");
    ASSERT_TRUE(id3.SaveToFile(path)) << id3.LastError();

    const std::string bytes = ReadFile(path);
    std::size_t head = 0;
    if (s.v2) {
      ASSERT_EQ("ID3\x03", bytes.substr(0, 4));
      const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
      head = 10 + BytesToInt(b + 6);
    }
    ASSERT_EQ(head + audio_->size() + s.tail, bytes.size());
    EXPECT_EQ(*audio_, bytes.substr(head, audio_->size()));  // the audio byte for byte
    if (s.tail >= 128) {
      EXPECT_EQ("TAG", bytes.substr(bytes.size() - 128, 3));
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
      EXPECT_NE(std::string::npos, bytes.find(Frame("APIC", std::string(50, 'p'))));  // kept byte for byte
      // A 10-character title: size 11 (encoding byte and text).
      EXPECT_EQ(std::string("TIT2\0\0\0\x0B\0\0\0  DEALER42", 21), bytes.substr(10, 21));
    }
    TID3v2 again;
    ASSERT_TRUE(again.ReadFromFile(path));
    EXPECT_EQ("  DEALER42", again.FGetTitle());
    EXPECT_EQ(128, again.MPEGBitRate());
    const TagLibView taglib = ReadWithTagLib(path);
    EXPECT_EQ(s.v2 ? "  DEALER42" : "DEALER42", taglib.title);  // TagLib trims ID3v1 text
    EXPECT_EQ(128, taglib.bitrate);
    EXPECT_EQ(44100, taglib.rate);
  }
}

// Every field set: each goes into its frame of the tag's version; a
// comment keeps its language and description, a track its total.
TEST_F(ID3WriteTest, EveryFieldSetGoesIntoItsFrame) {
  const std::string path = *dir_ / "s.mp3";
  WriteFile(path, *audio_);
  mp3test::TagWithMutagen(path, 4, 3,
                          {"TIT2=Title", "TPE1=Ärtist", "TALB=Album", "TRCK=3/12", "TDRC=2011", "TCON=Pop",
                           "COMM=deu:Notiz|" + std::string(200, 'm'), "TCOM=Comp", "TENC=Enc", "TCOP=(c)", "TLAN=deu",
                           "WXXX=site|http://kv58.example", "TOPE=Orig artist", "TIT1=Group", "TOAL=Orig album"});
  TID3v2 id3;
  ASSERT_TRUE(id3.ReadFromFile(path)) << id3.LastError();
  id3.FSetTitle("Новый заголовок");  // not ISO-8859-1: written as UTF-16
  id3.FSetArtist("New artist");
  id3.FSetAlbum("New album");
  id3.FSetTrack(5);
  id3.FSetYear("2024");
  id3.FSetGenre("Rock");
  id3.FSetComment("New comment");
  id3.FSetComposer("New comp");
  id3.FSetEncoder("New enc");
  id3.FSetCopyright("");  // an emptied field drops its frame
  id3.FSetLanguage("eng");
  id3.FSetLink("http://new.example");
  ASSERT_TRUE(id3.SaveToFile(path)) << id3.LastError();
  std::string version;
  auto frames = MutagenFrames(path, &version);
  EXPECT_EQ("2.4", version);  // the tag keeps its version
  const std::map<std::string, std::string> expected = {
      {"TIT2", "Новый заголовок"}, {"TPE1", "New artist"}, {"TALB", "New album"}, {"TRCK", "5/12"},
      {"TDRC", "2024"}, {"TCON", "Rock"}, {"COMM", "New comment"}, {"TCOM", "New comp"}, {"TENC", "New enc"},
      {"TLAN", "eng"}, {"WXXX", "http://new.example"}, {"TOPE", "Orig artist"}, {"TIT1", "Group"},
      {"TOAL", "Orig album"}};
  for (const auto& [id, value] : expected) {
    ASSERT_EQ(1u, frames.count(id)) << id;
    EXPECT_EQ(value, frames.find(id)->second) << id;
  }
  EXPECT_EQ(expected.size(), frames.size());
  const std::string list = Oracle("frames " + ShellQuote(path));
  EXPECT_NE(std::string::npos, list.find("lang='deu', desc='Notiz'")) << list;
  EXPECT_NE(std::string::npos, list.find("desc='site'")) << list;
  const TagLibView taglib = ReadWithTagLib(path);
  EXPECT_EQ("Новый заголовок", taglib.title);
  EXPECT_EQ("New comment", taglib.comment);
  EXPECT_EQ(128, taglib.bitrate);
  TID3v2 again;
  ASSERT_TRUE(again.ReadFromFile(path));
  EXPECT_EQ("Новый заголовок", again.FGetTitle());
  EXPECT_EQ(5, again.Track());
  EXPECT_EQ("2024", again.FGetYear());
  EXPECT_EQ("", again.FGetCopyright());
}

// A save after setting only the title changes the title and nothing else,
// in files tagged by lame, by mutagen and by a v2.4 writer: the tag is the
// old one with its title frame replaced (every other frame with its bytes,
// flags and encoding, the padding as it was), mutagen lists the same
// frames, the ID3v1 block differs in its title only, and the audio is
// byte-identical.
TEST_F(ID3WriteTest, TitleOnlySaveChangesNothingElse) {
  struct Tagged {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const std::string v1 = V1Block("V1 title", "V1 only artist", "V1 only album", "\xFE\xFF", "V1 comment", 255);
  const Tagged files[] = {
      {"lame", [](const std::string& path) {
         mp3test::MakeMp3(path, "44.1", 1,
                          "-b 128 --add-id3v2 --tt 'Lame title' --ta 'Lame artist' --tl 'Lame album' --ty 1999 "
                          "--tc 'Lame comment' --tn 3/12 --tg Rock");
       }},
      {"mutagen v2.3", [&](const std::string& path) {
         WriteFile(path, *audio_);
         mp3test::TagWithMutagen(path, 3, 1,
                                 {"TIT2=Old title", "TCON=(13)", "TRCK=3/12", "TYER=2001", "COMM=|first",
                                  "COMM=deu:Notiz|second", "COMM=fra:Remarque|third", "TPE2=Band"});
         WriteFile(path, ReadFile(path) + v1);
       }},
      {"v2.4 writer", [&](const std::string& path) {
         WriteFile(path, *audio_);
         mp3test::TagWithMutagen(path, 4, 3, {"TIT2=Old title", "TDRC=2004-05-06", "TXXX=key|value", "TCON=Pop"});
         // A frame with a data length indicator (flag 01), written byte by byte.
         std::string bytes = ReadFile(path);
         const std::string framed = "TPE1" + mp3test::SyncSafe(12) + std::string("\0\x01\0\0\0\x07\x03" "Ärtst", 14);
         const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
         const std::uint32_t body = BytesToInt(b + 6);
         bytes.insert(10, framed);
         bytes.replace(6, 4, mp3test::SyncSafe(body + static_cast<std::uint32_t>(framed.size())));
         WriteFile(path, bytes + v1);
       }},
  };
  for (const Tagged& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = *dir_ / "only.mp3";
    f.make(path);
    const std::string before = ReadFile(path);
    const std::string framesBefore = Oracle("frames " + ShellQuote(path));
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadFromFile(path)) << id3.LastError();
    const std::int64_t audioBefore = id3.AudioOffset();
    const std::size_t tail = (id3.HasID3v1() ? 128 : 0) + (id3.HasID3v1X() ? 227 : 0);
    id3.FSetTitle("DEALER1234");
    ASSERT_TRUE(id3.SaveToFile(path)) << id3.LastError();
    const std::string after = ReadFile(path);

    // The tag: the old one with the new title frame in place of the old.
    const int version = before[3];
    const std::size_t tagSize = 10 + BytesToInt(reinterpret_cast<const std::uint8_t*>(before.data()) + 6);
    std::string expected = before.substr(0, tagSize);
    const std::size_t title = expected.find("TIT2");
    ASSERT_NE(std::string::npos, title);
    const std::uint8_t* size = reinterpret_cast<const std::uint8_t*>(expected.data()) + title + 4;
    const std::size_t oldFrame =
        10 + (version == 4 ? BytesToInt(size) : (size[0] << 24 | size[1] << 16 | size[2] << 8 | size[3]));
    expected.replace(title, oldFrame, Frame("TIT2", std::string("\0DEALER1234", 11), version == 4));
    expected.replace(6, 4, mp3test::SyncSafe(static_cast<std::uint32_t>(expected.size() - 10)));
    EXPECT_EQ(expected, after.substr(0, expected.size()));

    // The audio from its first frame, and the ID3v1 block but its title.
    TID3v2 again;
    ASSERT_TRUE(again.ReadFromFile(path));
    EXPECT_EQ("DEALER1234", again.FGetTitle());
    EXPECT_EQ(before.substr(audioBefore, before.size() - tail - audioBefore),
              after.substr(again.AudioOffset(), after.size() - tail - again.AudioOffset()));
    if (tail > 0) {
      std::string v1Expected = before.substr(before.size() - 128);
      v1Expected.replace(3, 30, std::string("DEALER1234") + std::string(20, '\0'));
      EXPECT_EQ(v1Expected, after.substr(after.size() - 128));
    }

    // mutagen: the same frames, the title aside.
    auto withoutTitle = [](const std::string& list) {
      std::string out;
      std::istringstream lines(list);
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("TIT2(", 0) != 0) out += line + "\n";
      return out;
    };
    const std::string framesAfter = Oracle("frames " + ShellQuote(path));
    EXPECT_EQ(withoutTitle(framesBefore), withoutTitle(framesAfter));
    EXPECT_NE(std::string::npos, framesAfter.find("TIT2(encoding=<Encoding.LATIN1: 0>, text=['DEALER1234'])"));
  }
}

// A changed field replaces every frame it could have been read from, where
// the one it was read from stood: duplicate text frames go, a comment replaces the
// comments of its language and description (those of others stay), and a
// v2.4 year replaces "TYER" frames beside its "TDRC".
TEST_F(ID3WriteTest, EveryFrameOfAChangedFieldIsReplaced) {
  const std::string path = *dir_ / "dup.mp3";
  const std::string v23 = Frame("TPE1", std::string("\0Old A", 6)) + Frame("TIT2", std::string("\0Title", 6)) +
                          Frame("COMM", std::string("\0eng\0One", 8)) +
                          Frame("COMM", std::string("\0engiTunNORM\0 0000", 18)) +
                          Frame("TPE1", std::string("\0Old B", 6)) + Frame("COMM", std::string("\0eng\0Two", 8));
  WriteFile(path, TagHeader(3, 0, static_cast<std::uint32_t>(v23.size())) + v23 + *audio_);
  TID3v2 id3;
  ASSERT_TRUE(id3.ReadFromFile(path)) << id3.LastError();
  EXPECT_EQ("Old B", id3.FGetArtist());  // the last of its identifier
  EXPECT_EQ("Two", id3.FGetComment());
  id3.FSetArtist("New artist");
  id3.FSetComment("New comment");
  ASSERT_TRUE(id3.SaveToFile(path)) << id3.LastError();
  auto frames = MutagenFrames(path);
  ASSERT_EQ(1u, frames.count("TPE1"));
  EXPECT_EQ("New artist", frames.find("TPE1")->second);  // not "Old A\0New artist"
  EXPECT_EQ("Title", frames.find("TIT2")->second);
  const std::string list = Oracle("frames " + ShellQuote(path));
  EXPECT_NE(std::string::npos, list.find("lang='eng', desc='', text=['New comment']")) << list;
  EXPECT_NE(std::string::npos, list.find("lang='eng', desc='iTunNORM', text=[' 0000']")) << list;
  EXPECT_EQ(2u, frames.count("COMM")) << list;
  const std::string bytes = ReadFile(path);
  EXPECT_GT(bytes.find("TPE1"), bytes.find("TIT2"));  // where the one read stood
  EXPECT_EQ(std::string::npos, bytes.find("Old "));
  EXPECT_EQ(std::string::npos, bytes.find("One"));
  TID3v2 again;
  ASSERT_TRUE(again.ReadFromFile(path));
  EXPECT_EQ("New artist", again.FGetArtist());
  EXPECT_EQ("New comment", again.FGetComment());

  const std::string v24 = Frame("TYER", std::string("\0" "1999", 5), true) +
                          Frame("TDRC", std::string("\0" "2004-05-06", 11), true);
  WriteFile(path, TagHeader(4, 0, static_cast<std::uint32_t>(v24.size())) + v24 + *audio_);
  ASSERT_TRUE(id3.ReadFromFile(path)) << id3.LastError();
  EXPECT_EQ("1999", id3.FGetYear());
  id3.FSetYear("2024");
  ASSERT_TRUE(id3.SaveToFile(path)) << id3.LastError();
  frames = MutagenFrames(path);
  EXPECT_EQ(0u, frames.count("TYER"));
  EXPECT_EQ("2024", mp3test::FirstValue(frames, "TDRC"));
  ASSERT_TRUE(again.ReadFromFile(path));
  EXPECT_EQ("2024", again.FGetYear());
}

// A tag this unit cannot read (of version 2.5, 2.0 or 2.1, or a v2.2 tag
// with the compression no standard defined) is not rewritten: what it holds
// cannot be kept, so the save is refused and the file stays byte for byte,
// as mutagen refuses it. The fields come from the ID3v1 block.
TEST_F(ID3WriteTest, TagThatCannotBeReadIsNotRewritten) {
  const std::string frames = Frame("TIT2", std::string("\0Old title", 10)) + Frame("TPE1", std::string("\0A", 2));
  const std::string frames22 = Frame("TT2", std::string("\0Old title", 10)) + Frame("TP1", std::string("\0A", 2));
  struct Case {
    int version, flags;
    std::string frames;
  };
  const Case cases[] = {{5, 0, frames}, {0, 0, frames}, {1, 0, frames}, {2, 0x40, frames22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "2." << c.version << " flags " << c.flags);
    const std::string path = *dir_ / "unknown.mp3";
    const std::string original = TagHeader(c.version, c.flags, static_cast<std::uint32_t>(c.frames.size())) +
                                 c.frames + *audio_ + V1Block("V1 title", "", "", "", "", 0);
    WriteFile(path, original);
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadFromFile(path)) << id3.LastError();
    EXPECT_TRUE(id3.HasID3v2());
    EXPECT_EQ(c.version, id3.GetVersionID());
    EXPECT_EQ("V1 title", id3.FGetTitle());
    EXPECT_EQ("", id3.FGetArtist());
    EXPECT_EQ(128, id3.MPEGBitRate());
    id3.FSetTitle("  DEALER42");
    EXPECT_FALSE(id3.SaveToFile(path));
    EXPECT_NE(std::string::npos, id3.LastError().find("cannot be read")) << id3.LastError();
    EXPECT_TRUE(ReadFile(path) == original);
    // mutagen refuses to save over the tag; on reading it passes over a
    // tag of an unknown version (the title is the ID3v1 block's) and fails
    // on the compressed one.
    int status = 0;
    const std::string out = Oracle("tag " + ShellQuote(path) + " 3 0 TIT2=New", &status);
    EXPECT_NE(0, status) << out;
    EXPECT_TRUE(ReadFile(path) == original);
    if (c.version != 2) {
      EXPECT_EQ("V1 title", mp3test::FirstValue(MutagenFrames(path), "TIT2"));
    }
  }
}

// A save keeps of a damaged tag only its whole frames and zero padding:
// bytes from a frame that claims more than the tag holds, or from where no
// frame starts, would give another reader (mutagen, which reads such a
// frame cut short and steps over such bytes as a frame) a second, old title
// beside the new one.
TEST_F(ID3WriteTest, ASaveDropsWhatFollowsTheWholeFramesOfADamagedTag) {
  const std::string artist3 = Frame("TPE1", std::string("\0Artist", 7));
  const std::string artist4 = Frame("TPE1", std::string("\0Artist", 7), true);
  const std::string oldTitle("\0Old title", 10);
  struct Case {
    const char* name;
    int version;
    std::string body;
    std::size_t kept;  // bytes behind the frames that stay
  };
  const Case cases[] = {
      {"v2.3 title frame claiming 5,000 bytes", 3, artist3 + "TIT2" + mp3test::Plain32(5000) + std::string(2, '\0') +
                                                       oldTitle, 0},
      {"v2.4 title frame claiming 5,000 bytes", 4, artist4 + "TIT2" + mp3test::SyncSafe(5000) + std::string(2, '\0') +
                                                       oldTitle, 0},
      {"v2.3 title frame one byte short", 3, artist3 + "TIT2" + mp3test::Plain32(11) + std::string(2, '\0') + oldTitle,
       0},
      {"v2.3 bytes where no frame starts, then a title", 3,
       artist3 + Frame("1XYZ", "junk") + Frame("TIT2", oldTitle), 0},
      {"v2.3 frame header cut short", 3, artist3 + "TIT2" + mp3test::Plain32(1), 0},
      {"v2.3 zero padding", 3, artist3 + std::string(40, '\0'), 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = *dir_ / "damaged.mp3";
    WriteFile(path, TagHeader(c.version, 0, static_cast<std::uint32_t>(c.body.size())) + c.body + *audio_);
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadFromFile(path)) << id3.LastError();
    EXPECT_EQ("Artist", id3.FGetArtist());
    id3.FSetTitle("DEALER1234");
    ASSERT_TRUE(id3.SaveToFile(path)) << id3.LastError();

    const std::string bytes = ReadFile(path);
    const std::string title = Frame("TIT2", std::string("\0DEALER1234", 11), c.version == 4);
    const std::string body = (c.version == 4 ? artist4 : artist3) + title + std::string(c.kept, '\0');
    const std::string tag = TagHeader(c.version, 0, static_cast<std::uint32_t>(body.size())) + body;
    EXPECT_EQ(tag, bytes.substr(0, std::max(tag.size(), bytes.size() - audio_->size())));
    EXPECT_TRUE(bytes.size() >= audio_->size() && bytes.compare(bytes.size() - audio_->size(), audio_->size(), *audio_) == 0);
    std::string version;
    const auto frames = MutagenFrames(path, &version);
    EXPECT_EQ("2." + std::to_string(c.version), version);
    EXPECT_EQ(1u, frames.count("TIT2"));
    EXPECT_EQ("DEALER1234", mp3test::FirstValue(frames, "TIT2"));
    EXPECT_EQ("Artist", mp3test::FirstValue(frames, "TPE1"));
    TID3v2 again;
    ASSERT_TRUE(again.ReadFromFile(path)) << again.LastError();
    EXPECT_EQ("DEALER1234", again.FGetTitle());
    EXPECT_EQ("Artist", again.FGetArtist());
  }
}

// The ID3v1 block takes a changed field in its own form: the year only
// from four digits, the genre as the index of its name (255 when it has
// none), the track as ID3v1.1 (which ends a 30-byte comment of ID3v1.0).
TEST_F(ID3WriteTest, Version1FieldsWhenSet) {
  struct Case {
    const char* year;
    const char* genre;
    int track;
    std::string yearBytes;
    int genreByte;
  };
  const Case cases[] = {
      {"2020-05-06", "rock", 9, "2020", 17},
      {"May 2020", "Not a genre", 0, std::string(4, '\0'), 255},
  };
  std::string v10 = V1Block("T", "A", "B", "1999", "", 12);
  v10.replace(97, 30, "A comment of thirty characters");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    const std::string path = *dir_ / "v1.mp3";
    WriteFile(path, *audio_ + v10);
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadFromFile(path));
    id3.FSetYear(c.year);
    id3.FSetGenre(c.genre);
    id3.FSetTrack(static_cast<std::uint8_t>(c.track));
    ASSERT_TRUE(id3.SaveToFile(path)) << id3.LastError();
    const std::string block = ReadFile(path).substr(audio_->size());
    ASSERT_EQ(128u, block.size());
    std::string expected = v10;
    expected.replace(93, 4, c.yearBytes);
    if (c.track) expected.replace(125, 2, std::string{'\0', static_cast<char>(c.track)});
    expected[127] = static_cast<char>(c.genreByte);
    EXPECT_EQ(expected, block);
  }
}

TEST_F(ID3WriteTest, JunkAfterTheTagIsReplacedAndTheUsersTildeFileStays) {
  const std::string path = *dir_ / "j.mp3";
  const std::string frames = Frame("TIT2", std::string("\0Old", 4));
  const std::string junk(64, '\0');
  WriteFile(path, TagHeader(3, 0, static_cast<std::uint32_t>(frames.size())) + frames + junk + *audio_ +
                       V1Block("Old", "", "", "", "", 0));
  WriteFile(path + "~", "the user's own file");
  TID3v2 id3;
  ASSERT_TRUE(id3.ReadFromFile(path));
  id3.FSetTitle("New");
  ASSERT_TRUE(id3.SaveToFile(path)) << id3.LastError();
  EXPECT_EQ("the user's own file", ReadFile(path + "~"));
  const std::string bytes = ReadFile(path);
  EXPECT_EQ("New", MutagenFrames(path).find("TIT2")->second);
  const std::size_t middle = junk.size() + audio_->size();
  EXPECT_EQ(junk + *audio_, bytes.substr(bytes.size() - 128 - middle, middle));
  EXPECT_EQ("TAG", bytes.substr(bytes.size() - 128, 3));
  EXPECT_EQ(std::string::npos, bytes.rfind("TAG", bytes.size() - 129));
  // No leftovers beside it.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(dir_->Path()))
    if (entry.path().filename().string().rfind("j.mp3", 0) == 0) ++entries;
  EXPECT_EQ(2, entries);
}

TEST_F(ID3WriteTest, ReadOnlyFileIsRewrittenWithItsPermissions) {
  const std::string path = *dir_ / "ro.mp3";
  WriteFile(path, *audio_);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  TID3v2 id3;
  ASSERT_TRUE(id3.ReadFromFile(path));
  id3.FSetTitle("RO");
  ASSERT_TRUE(id3.SaveToFile(path)) << id3.LastError();
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
            fs::status(path).permissions());
  EXPECT_EQ(audio_->size() + 355, fs::file_size(path));
}

TEST_F(ID3WriteTest, FailuresLeaveTheFileAsItWas) {
  const std::string path = *dir_ / "f.mp3";
  const std::string frames = Frame("TIT2", std::string("\0Keep", 5));
  const std::string original = TagHeader(3, 0, static_cast<std::uint32_t>(frames.size())) + frames + *audio_;
  for (const char* rule : {"write:2:f.mp3:ENOSPC", "sync:1:f.mp3:EIO", "rename:1:f.mp3:EACCES"}) {
    WriteFile(path, original);
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadFromFile(path));
    id3.FSetTitle("Lost");
    os::SetFaultRules(rule);
    EXPECT_FALSE(id3.SaveToFile(path)) << rule;
    os::SetFaultRules("");
    EXPECT_NE(std::string::npos, id3.LastError().find("f.mp3")) << id3.LastError();
    EXPECT_EQ(original, ReadFile(path)) << rule;
    for (const auto& entry : fs::directory_iterator(dir_->Path()))
      EXPECT_FALSE(os::IsStagingFileName(entry.path().filename().string())) << rule;
  }
  // A file that changed after it was read is not rewritten from stale offsets.
  WriteFile(path, original);
  TID3v2 id3;
  ASSERT_TRUE(id3.ReadFromFile(path));
  WriteFile(path, original + "more");
  EXPECT_FALSE(id3.SaveToFile(path));
  EXPECT_EQ(original + "more", ReadFile(path));
  TID3v2 unread;
  EXPECT_FALSE(unread.SaveToFile(path));
  // Nor is another file than the one read.
  WriteFile(path + "2", original);
  ASSERT_TRUE(unread.ReadFromFile(path + "2"));
  EXPECT_FALSE(unread.SaveToFile(path));
  EXPECT_EQ(original + "more", ReadFile(path));
}

}  // namespace
