#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tags/ID3v2.h"
#include "tags/testing/Mp3Fixtures.h"

namespace {

using mp3test::Frame;
using mp3test::MakeMp3;
using mp3test::Oracle;
using mp3test::TagHeader;
using mp3test::V1Block;
using mp3test::V1XBlock;
using kv58test::ShellQuote;
using kv58test::ReadFile;
using kv58test::TempDir;
using kv58test::WriteFile;

class ID3ReadTest : public mp3test::Mp3Suite {
 protected:
  // Writes `bytes` as a file and reads it.
  static TID3v2 Read(const std::string& bytes, bool expectOk = true) {
    WriteFile(*dir_ / "t.mp3", bytes);
    TID3v2 id3;
    EXPECT_EQ(expectOk, id3.ReadFromFile(*dir_ / "t.mp3")) << id3.LastError();
    return id3;
  }
};

struct HeaderCase {
  const char* rate;
  int channels;
  const char* options;
  const char* version;
  int sampleRate;
  const char* mode;
};

TEST(ID3HeaderTest, FirstFrameHeaderAgreesWithMutagenAndTheBits) {
  TempDir dir;
  const HeaderCase cases[] = {
      {"44.1", 1, "-b 128", "1.0", 44100, "Mono"},
      {"48", 2, "-m s -b 320", "1.0", 48000, "Stereo"},
      {"32", 2, "-m j -b 64", "1.0", 32000, "Joint-Stereo"},
      {"44.1", 2, "-m d -b 192", "1.0", 44100, "Dual-Channel"},
      {"22.05", 1, "-b 64", "2.0", 22050, "Mono"},
      {"16", 2, "-m s -b 32", "2.0", 16000, "Stereo"},
      {"11.025", 1, "-b 32", "2.5", 11025, "Mono"},
      {"8", 1, "-b 8", "2.5", 8000, "Mono"},
      {"44.1", 2, "-m j -V 2", "1.0", 44100, "Joint-Stereo"},  // VBR
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " " + c.options);
    const std::string path = dir / "h.mp3";
    MakeMp3(path, c.rate, c.channels, c.options);
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadFromFile(path)) << id3.LastError();
    EXPECT_EQ(c.version, id3.MPEGVersion());
    EXPECT_EQ("III", id3.MPEGLayer());
    EXPECT_EQ(c.sampleRate, id3.MPEGSampRate());
    EXPECT_EQ(c.mode, id3.MPEGChannels());

    // mutagen: version layer rate bitrate mode (0 stereo, 1 joint, 2 dual, 3 mono).
    std::istringstream oracle(Oracle("info " + ShellQuote(path)));
    double version = 0;
    int layer = 0, rate = 0, bitrate = 0, mode = -1;
    oracle >> version >> layer >> rate >> bitrate >> mode;
    EXPECT_EQ(c.version, version == 1 ? std::string("1.0") : version == 2 ? std::string("2.0") : std::string("2.5"));
    EXPECT_EQ(3, layer);
    EXPECT_EQ(rate, id3.MPEGSampRate());
    const char* modes[] = {"Stereo", "Joint-Stereo", "Dual-Channel", "Mono"};
    EXPECT_EQ(modes[mode], id3.MPEGChannels());
    // The bit rate of the first frame, decoded here from its header (mutagen
    // averages VBR files).
    const std::string bytes = ReadFile(path);
    const int v = (static_cast<std::uint8_t>(bytes[1]) >> 3) & 3;
    const int index = static_cast<std::uint8_t>(bytes[2]) >> 4;
    static const int v1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int v2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    EXPECT_EQ(v == 3 ? v1[index] : v2[index], id3.MPEGBitRate());
    if (std::string(c.options).find("-V") == std::string::npos) {
      EXPECT_EQ(bitrate, id3.MPEGBitRate());
    }
  }
}

// Frame headers built bit by bit, each in a stream of three zero-filled
// frames of the length the standards give (worked out by hand per row).
TEST(ID3HeaderTest, HeaderFieldsValidityAndLayerTwoCombinations) {
  TempDir dir;
  struct Bits {
    std::uint8_t b1, b2, b3;
    int length;  // bytes per frame
    bool valid;
    int bitrate, rate;
    const char* version;
    const char* layer;
  };
  const Bits cases[] = {
      {0xFD, 0x10, 0xC0, 104, true, 32, 44100, "1.0", "II"},   // Layer II mono 32 kbit/s: allowed
      {0xFD, 0x10, 0x00, 104, true, 0, 44100, "1.0", "II"},    // the same in stereo: not allowed
      {0xFD, 0xB0, 0xC0, 731, true, 0, 44100, "1.0", "II"},    // mono 224 kbit/s: not allowed
      {0xFD, 0xB4, 0x40, 672, true, 224, 48000, "1.0", "II"},  // joint stereo 224: allowed
      {0xFF, 0x98, 0xC0, 432, true, 288, 32000, "1.0", "I"},   // (12 * 288000 / 32000) * 4
      {0xF3, 0xC0, 0xC0, 417, true, 128, 22050, "2.0", "III"},  // 72 * 128000 / 22050
      {0xE3, 0x1A, 0xC0, 73, true, 8, 8000, "2.5", "III"},     // padding bit: 72 * 8000 / 8000 + 1
      {0xEB, 0x98, 0xC0, 432, false, 0, 0, "", ""},            // reserved version bits
      {0xF9, 0x90, 0xC0, 417, false, 0, 0, "", ""},            // reserved layer
      {0xFB, 0xF0, 0xC4, 417, false, 0, 0, "", ""},            // bit-rate index 15
      {0xFB, 0x9C, 0xC4, 417, false, 0, 0, "", ""},            // sample-rate index 3
  };
  for (const Bits& b : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int(b.b1) << " " << int(b.b2) << " " << int(b.b3));
    std::string frame = {'\xFF', static_cast<char>(b.b1), static_cast<char>(b.b2), static_cast<char>(b.b3)};
    frame.resize(static_cast<std::size_t>(b.length), '\0');
    WriteFile(dir / "b.mp3", frame + frame + frame);
    TID3v2 id3;
    ASSERT_EQ(b.valid, id3.ReadFromFile(dir / "b.mp3"));
    if (!b.valid) {
      EXPECT_FALSE(id3.LastError().empty());
      continue;
    }
    EXPECT_EQ(b.bitrate, id3.MPEGBitRate());
    EXPECT_EQ(b.rate, id3.MPEGSampRate());
    EXPECT_EQ(b.version, id3.MPEGVersion());
    EXPECT_EQ(b.layer, id3.MPEGLayer());
    EXPECT_FALSE(id3.MPEGVariableBitRate());
    EXPECT_EQ(0, id3.AudioOffset());
  }
}

// Where the audio starts: junk is skipped within 1 MiB, a header counts
// only when a header of its stream follows where it says it ends (or it
// holds an "Info" header: VariableBitRateFromTheFirstFrame), as mutagen
// judges. Tags read whole keep their fields when the audio is refused.
TEST_F(ID3ReadTest, FirstFrameIsSearchedAndConfirmedByItsSuccessor) {
  const std::uint8_t* a = reinterpret_cast<const std::uint8_t*>(audio_->data());
  const std::size_t first = 144 * 128000 / 44100 + ((a[2] >> 1) & 1);  // the lame file's first frame
  const std::string header = audio_->substr(0, 4);
  // A false sync in the junk: a valid header whose successor is not one.
  const std::string junk = std::string("\xFF\xFB\x90\xC4", 4) + std::string(60, 'j') + std::string(40, '\xFF');
  const std::string tag = TagHeader(3, 0, 12) + Frame("TIT2", std::string("\0T", 2));
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t offset;  // of the first frame; -1: the read fails
  };
  const Case cases[] = {
      {"the lame file", *audio_, 0},
      {"one frame and the next header", audio_->substr(0, first + 4), 0},
      {"one complete frame alone", audio_->substr(0, first), -1},
      {"one frame and an ID3v1 block", audio_->substr(0, first) + V1Block("T", "", "", "", "", 0), -1},
      {"a header and 6 bytes", header + std::string(6, '\0'), -1},
      {"a frame cut short", audio_->substr(0, first - 1), -1},
      {"junk before the audio", junk + *audio_, static_cast<std::int64_t>(junk.size())},
      {"junk between the tag and the audio", tag + junk + *audio_, static_cast<std::int64_t>(tag.size() + junk.size())},
      {"70,000 zero bytes between the tag and the audio", tag + std::string(70000, '\0') + *audio_,
       static_cast<std::int64_t>(tag.size() + 70000)},
      {"junk past the window", std::string(1024 * 1024, 'j') + *audio_, -1},
      {"a whole tag and a frame cut short", tag + audio_->substr(0, first - 1), -1},
      {"no audio at all", std::string(1000, 'G'), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TID3v2 id3 = Read(c.bytes, c.offset >= 0);
    EXPECT_EQ(c.offset, id3.AudioOffset());
    if (c.offset < 0) {
      EXPECT_EQ("No MPEG audio frame follows the tags", id3.LastError());
      EXPECT_TRUE(id3.NoAudio());
      if (c.bytes.rfind(tag, 0) == 0) {
        EXPECT_EQ("T", id3.FGetTitle());
      }
      continue;
    }
    EXPECT_EQ(44100, id3.MPEGSampRate());
    EXPECT_EQ(128, id3.MPEGBitRate());
    EXPECT_EQ("Mono", id3.MPEGChannels());
    if (c.bytes.size() > first + 128) {  // mutagen's figures, where it finds a stream to judge
      std::istringstream oracle(Oracle("info " + ShellQuote(*dir_ / "t.mp3")));
      double version = 0;
      int layer = 0, rate = 0, bitrate = 0, mode = -1;
      oracle >> version >> layer >> rate >> bitrate >> mode;
      EXPECT_EQ(44100, rate);
      EXPECT_EQ(128, bitrate);
      EXPECT_EQ(3, mode);
    }
  }

  // Free format (bit-rate index 0) gives no frame length to confirm a
  // header by: refused, as mutagen refuses it.
  const std::string free = std::string("\xFF\xFB\x00\xC4", 4) + std::string(496, '\0');
  EXPECT_TRUE(Read(free + free + free, false).NoAudio());
}

// lame's first frame says how the bit rate runs: "Xing" variable (VBR and
// ABR), "Info" constant; mutagen gives the average and the mode.
TEST(ID3HeaderTest, VariableBitRateFromTheFirstFrame) {
  TempDir dir;
  struct Case {
    const char* rate;
    const char* options;
    bool info;
    bool variable;
  };
  const Case cases[] = {
      {"44.1", "-b 128", true, false},  {"44.1", "-b 128", false, false}, {"44.1", "-V 2", true, true},
      {"44.1", "-V 6", true, true},     {"44.1", "--abr 64", true, true}, {"44.1", "--abr 160", true, true},
      {"22.05", "-V 6", true, true},  // MPEG 2: the "Xing" header sits behind shorter side information
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.info ? " with" : " without") + " an info frame at " + c.rate);
    const std::string path = dir / "v.mp3";
    MakeMp3(path, c.rate, 1, c.options, 3, c.info);
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadFromFile(path)) << id3.LastError();
    std::istringstream oracle(Oracle("info " + ShellQuote(path)));
    double version = 0;
    int layer = 0, rate = 0, bitrate = 0, mode = -1, bitrateMode = -1;
    oracle >> version >> layer >> rate >> bitrate >> mode >> bitrateMode;
    EXPECT_EQ(c.variable, id3.MPEGVariableBitRate());
    EXPECT_EQ(c.variable, bitrateMode == 2 || bitrateMode == 3) << bitrateMode;
    // mutagen leaves the encoder's delay and padding out of the duration
    // and rounds down.
    EXPECT_NEAR(bitrate, id3.MPEGBitRate(), std::max(2.0, 0.04 * bitrate)) << bitrate;
    if (!c.variable) {
      EXPECT_EQ(128, id3.MPEGBitRate());
    }
    EXPECT_EQ(rate, id3.MPEGSampRate());
  }

  // A "VBRI" header (no tool here writes one, and mutagen does not take
  // this one): byte and frame counts give the average, by the format.
  MakeMp3(dir / "c.mp3", "44.1", 1, "-b 128", 3);
  std::string bytes = ReadFile(dir / "c.mp3");
  const std::string vbri = std::string("VBRI\0\x01\0\0\0\x32", 10) + mp3test::Plain32(24000) + mp3test::Plain32(100);
  bytes.replace(36, vbri.size(), vbri);  // 24,000 bytes in 100 frames of 1152 samples: 73.5 kbit/s
  WriteFile(dir / "c.mp3", bytes);
  TID3v2 id3;
  ASSERT_TRUE(id3.ReadFromFile(dir / "c.mp3"));
  EXPECT_TRUE(id3.MPEGVariableBitRate());
  EXPECT_EQ(74, id3.MPEGBitRate());
}

// The byte count of a "Xing" header takes in its own frame, the frame count
// does not: five frames of a constant 128 kbit/s (a "Xing" frame and four of
// audio) average 128, not 160. Without a byte count the audio's end serves,
// the same way.
TEST(ID3HeaderTest, XingAverageLeavesOutItsOwnFrame) {
  TempDir dir;
  MakeMp3(dir / "c.mp3", "44.1", 1, "-b 128", 0.5, true);
  const std::string lame = ReadFile(dir / "c.mp3");
  // Five whole frames of 417 or 418 bytes (the padding bit says which).
  std::size_t end = 0, first = 0;
  for (int i = 0; i < 5; ++i) {
    const std::size_t length = 417 + ((static_cast<std::uint8_t>(lame[end + 2]) >> 1) & 1);
    if (i == 0) first = length;
    end += length;
  }
  const std::size_t x = 4 + 17;  // behind the side information of MPEG 1 mono
  for (bool byteCount : {true, false}) {
    SCOPED_TRACE(byteCount ? "byte count" : "frame count only");
    std::string bytes = lame.substr(0, end);
    std::string xing = std::string("Xing") + mp3test::Plain32(byteCount ? 3 : 1) + mp3test::Plain32(4);
    if (byteCount) xing += mp3test::Plain32(static_cast<std::uint32_t>(end));
    bytes.replace(x, first - x, xing + std::string(first - x - xing.size(), '\0'));  // no encoder's block
    WriteFile(dir / "x.mp3", bytes + V1Block("T", "", "", "", "", 0));
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadFromFile(dir / "x.mp3")) << id3.LastError();
    EXPECT_TRUE(id3.MPEGVariableBitRate());
    const double exact = (end - first) * 8.0 / (4 * 1152 / 44100.0) / 1000;
    EXPECT_EQ(static_cast<int>(exact + 0.5), id3.MPEGBitRate()) << exact;
    std::istringstream oracle(Oracle("info " + ShellQuote(dir / "x.mp3")));
    double version = 0;
    int layer = 0, rate = 0, bitrate = 0;
    oracle >> version >> layer >> rate >> bitrate;
    EXPECT_NEAR(bitrate, id3.MPEGBitRate(), 1);  // mutagen rounds down
    EXPECT_EQ(128, id3.MPEGBitRate());
  }
}

// What the reader makes of frames, by its rules, for tags written by mutagen
// in each text encoding and version.
TEST_F(ID3ReadTest, FieldsOfMutagenTagsFollowTheRules) {
  struct Case {
    int version, encoding;
    std::vector<std::string> frames;
    std::string title, artist, album, year, genre, comment, composer, link;
    int track;
  };
  const std::string longComment(300, 'c');  // plain v2.3 sizes above 127
  const Case cases[] = {
      {3, 0, {"TIT2=Title", "TPE1=Artist", "TALB=Album", "TRCK=03/12", "TYER=1999", "TCON=(17)Rock",
              "COMM=desc|" + longComment, "TCOM=Composer", "WXXX=site|http://kv58.example/x"},
       "Title", "Artist", "Album", "1999", "Rock", longComment, "Composer", "http://kv58.example/x", 3},
      {4, 3, {"TIT2=Grüße ünd €uro", "TPE1=Ärtist", "TDRC=2004-05-06", "TRCK=x", "TCON=Pop"},
       "Grüße ünd €uro", "Ärtist", "", "2004", "Pop", "", "", "", 0},
      {3, 1, {"TIT2=日本語のタイトル", "TOPE=Fallback Artist", "TOAL=Fallback Album", "COMM=|Kommentar ø"},
       "日本語のタイトル", "Fallback Artist", "Fallback Album", "", "", "Kommentar ø", "", "", 0},
      {4, 2, {"TIT1=Group title", "TPE1=BE \U0001F3B5", "TRCK=7"}, "Group title", "BE \U0001F3B5", "", "", "", "", "",
       "", 7},
      {4, 1, {"TIT2=first\\0second"}, "first", "", "", "", "", "", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames.front());
    WriteFile(*dir_ / "m.mp3", *audio_);
    mp3test::TagWithMutagen(*dir_ / "m.mp3", c.version, c.encoding, c.frames);
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadFromFile(*dir_ / "m.mp3")) << id3.LastError();
    EXPECT_EQ(c.version, id3.GetVersionID());
    EXPECT_EQ(c.title, id3.FGetTitle());
    EXPECT_EQ(c.artist, id3.FGetArtist());
    EXPECT_EQ(c.album, id3.FGetAlbum());
    EXPECT_EQ(c.year, id3.FGetYear());
    EXPECT_EQ(c.genre, id3.FGetGenre());
    EXPECT_EQ(c.comment, id3.FGetComment());
    EXPECT_EQ(c.composer, id3.FGetComposer());
    EXPECT_EQ(c.link, id3.FGetLink());
    EXPECT_EQ(c.track, id3.Track());
    EXPECT_EQ(44100, id3.MPEGSampRate());
    EXPECT_EQ(128, id3.MPEGBitRate());
  }
}

TEST_F(ID3ReadTest, Version1AndExtendedBlocks) {
  TID3v2 id3 = Read(*audio_ + V1Block("Title 1", "Artist 1", "Album 1", "1987", "Comment \xE9", 255));
  EXPECT_TRUE(id3.HasID3v1());
  EXPECT_FALSE(id3.HasID3v1X());
  EXPECT_EQ("Title 1", id3.FGetTitle());
  EXPECT_EQ("Comment é", id3.FGetComment());  // ISO-8859-1 in the file
  EXPECT_EQ("1987", id3.FGetYear());
  EXPECT_EQ(191, id3.GenreIndex());
  EXPECT_EQ("Psybient", id3.FGetGenre());
  EXPECT_EQ(128, id3.MPEGBitRate());

  id3 = Read(*audio_ + V1XBlock("A longer title of the extended block", "X artist", "X album", 3, "Speed Metal",
                                "001:30", "004:05") +
             V1Block("Short", "A", "B", "2001", "", 17));
  EXPECT_TRUE(id3.HasID3v1X());
  EXPECT_EQ("A longer title of the extended block", id3.FGetTitle());
  EXPECT_EQ("X artist", id3.FGetArtist());
  EXPECT_EQ("Speed Metal", id3.FGetGenre());
  EXPECT_EQ(17, id3.GenreIndex());
  EXPECT_EQ(3, id3.Speed());
  EXPECT_EQ("001:30", id3.StartTime());
  EXPECT_EQ("004:05", id3.EndTime());

  // A v2 tag replaces what the v1 block gave.
  WriteFile(*dir_ / "m.mp3", *audio_);
  mp3test::TagWithMutagen(*dir_ / "m.mp3", 3, 0, {"TIT2=From v2"});
  Oracle("v1 " + ShellQuote(*dir_ / "m.mp3"));
  TID3v2 both;
  ASSERT_TRUE(both.ReadFromFile(*dir_ / "m.mp3"));
  EXPECT_TRUE(both.HasID3v1());
  EXPECT_TRUE(both.HasID3v2());
  EXPECT_EQ("From v2", both.FGetTitle());
}

// The ID3v1.1 track (byte 126 behind a zero byte 125) fills the track when
// no v2 track exists; mutagen reads the same track and comment.
TEST_F(ID3ReadTest, Version11TrackAndVersion10Comment) {
  std::string v11 = V1Block("T", "A", "", "", "Short comment", 12);
  v11[126] = 7;
  std::string v10 = V1Block("T", "A", "", "", "", 12);
  v10.replace(97, 30, "A comment of thirty characters");
  const std::string trck = Frame("TRCK", std::string("\0" "3/12", 5));
  const std::string tit2 = Frame("TIT2", std::string("\0V2", 3));
  struct Case {
    const char* name;
    std::string bytes;
    int track;
    const char* comment;
    bool oracle;  // mutagen merges the v1 block into what it reads; else by the standard
  };
  const Case cases[] = {
      {"v1.1 only", *audio_ + v11, 7, "Short comment", true},
      // mutagen takes byte 126 for a track though byte 125 is not zero.
      {"v1.0 only", *audio_ + v10, 0, "A comment of thirty characters", false},
      // The v2 tag has no comment: the block's fills it.
      {"v2 track first", TagHeader(3, 0, static_cast<std::uint32_t>(trck.size())) + trck + *audio_ + v11, 3,
       "Short comment", false},
      {"v2 without a track", TagHeader(3, 0, static_cast<std::uint32_t>(tit2.size())) + tit2 + *audio_ + v11, 7,
       "Short comment", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TID3v2 id3 = Read(c.bytes);
    EXPECT_EQ(c.track, id3.Track());
    EXPECT_EQ(c.comment, id3.FGetComment());
    if (!c.oracle) continue;
    const auto frames = mp3test::MutagenFrames(*dir_ / "t.mp3");
    EXPECT_EQ(c.track ? std::to_string(c.track) : std::string(), mp3test::FirstValue(frames, "TRCK"));
    EXPECT_EQ(c.comment, mp3test::FirstValue(frames, "COMM"));
  }
}

// Where the v2 tag gives a field no text (no frame, an empty one, one that
// cannot be decoded), the "TAG+" and "TAG" blocks give it, for every field
// they hold; mutagen merges the ID3v1 block the same way.
TEST_F(ID3ReadTest, Version1FillsEveryFieldTheV2TagLacks) {
  std::string v1 = V1Block("V1 title", "V1 artist", "V1 album", "1999", "V1 comment", 17);
  v1[126] = 5;
  std::string noGenre = v1;
  noGenre[127] = '\xFF';  // no genre in the block
  const std::string v1x = V1XBlock("The longer title of TAG+", "The longer artist of TAG+", "The longer album of TAG+",
                                   2, "Speed Metal", "001:30", "004:05");
  const std::string full = Frame("TIT2", std::string("\0From v2", 8)) + Frame("TALB", std::string("\0", 1)) +
                           Frame("TYER", std::string("\x03\xFF" "99", 4)) + Frame("TPE1", std::string("\0 ", 2));
  const std::string tag = TagHeader(3, 0, static_cast<std::uint32_t>(full.size())) + full;
  struct Case {
    const char* name;
    std::string bytes;
    std::string title, artist, album, year, comment, genre;
    int track, speed;
    const char* start;
    bool oracle;
  };
  const Case cases[] = {
      // The artist is a blank: that is a text, kept.
      {"TAG", tag + *audio_ + v1, "From v2", " ", "V1 album", "1999", "V1 comment", "Rock", 5, 0, "000:00", true},
      {"TAG without a genre", tag + *audio_ + noGenre, "From v2", " ", "V1 album", "1999", "V1 comment", "", 5, 0,
       "000:00", true},
      {"TAG+ and TAG", tag + *audio_ + v1x + v1, "From v2", " ", "The longer album of TAG+", "1999", "V1 comment",
       "Speed Metal", 5, 2, "001:30", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TID3v2 id3 = Read(c.bytes);
    EXPECT_EQ(c.title, id3.FGetTitle());
    EXPECT_EQ(c.artist, id3.FGetArtist());
    EXPECT_EQ(c.album, id3.FGetAlbum());
    EXPECT_EQ(c.year, id3.FGetYear());
    EXPECT_EQ(c.comment, id3.FGetComment());
    EXPECT_EQ(c.genre, id3.FGetGenre());
    EXPECT_EQ(c.track, id3.Track());
    EXPECT_EQ(c.speed, id3.Speed());
    EXPECT_EQ(c.start, id3.StartTime());
    if (!c.oracle) continue;  // mutagen does not read "TAG+"
    const auto frames = mp3test::MutagenFrames(*dir_ / "t.mp3");
    EXPECT_EQ(c.title, mp3test::FirstValue(frames, "TIT2"));
    EXPECT_EQ(c.artist, mp3test::FirstValue(frames, "TPE1"));
    EXPECT_EQ(c.album, mp3test::FirstValue(frames, "TALB"));
    EXPECT_EQ(c.year, mp3test::FirstValue(frames, "TYER"));
    EXPECT_EQ(c.comment, mp3test::FirstValue(frames, "COMM"));
    EXPECT_EQ(std::to_string(c.track), mp3test::FirstValue(frames, "TRCK"));
    const std::string genre = mp3test::FirstValue(frames, "TCON");  // the block's genre byte
    EXPECT_EQ(c.genre, genre.empty() ? std::string() : std::string(ID3V1_GENRE[std::stoi(genre)]));
  }
}

// A frame whose text is not text of its encoding gives no field, as a frame
// of an unknown encoding gives none: ISO-8859-1 that starts with a UTF-16
// byte-order mark (UTF-16 under the wrong encoding byte), UTF-8 with a byte
// no character starts with, UTF-16 with half a surrogate pair. mutagen drops
// the last two kinds too (the first it shows as "þÿ").
TEST_F(ID3ReadTest, FramesWhoseTextCannotBeDecodedAreLeftOut) {
  struct Case {
    const char* name;
    std::string content;
    const char* year;
    bool oracle;
  };
  const Case cases[] = {
      {"UTF-16 marked ISO-8859-1", std::string("\0\xFE\xFF\0" "2\0" "0\0" "0\0" "4", 10), "", false},
      {"UTF-16 marked ISO-8859-1, little-endian", std::string("\0\xFF\xFE" "2\0", 5), "", false},
      {"UTF-8 with a stray byte", std::string("\x03" "20\xFE" "4", 5), "", true},
      {"UTF-16 with half a pair", std::string("\x01\xFF\xFE" "2\0\x3D\xD8", 7), "", true},
      {"UTF-16BE with half a pair", std::string("\x02\xDC\x00\0" "2", 5), "", true},
      {"good UTF-16", std::string("\x01\xFF\xFE" "2\0" "0\0" "0\0" "4\0", 11), "2004", true},
      {"good UTF-8", std::string("\x03" "2004 \xC3\xA9t\xC3\xA9", 11), "2004 été", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = Frame("TIT2", std::string("\0T", 2)) + Frame("TYER", c.content);
    TID3v2 id3 = Read(TagHeader(3, 0, static_cast<std::uint32_t>(body.size())) + body + *audio_);
    EXPECT_EQ(c.year, id3.FGetYear());
    EXPECT_EQ("T", id3.FGetTitle());
    if (!c.oracle) continue;
    const auto frames = mp3test::MutagenFrames(*dir_ / "t.mp3");
    EXPECT_EQ(c.year, mp3test::FirstValue(frames, "TYER"));
  }
  // Left out, the frame leaves the field to the fall-back frame and to the
  // ID3v1 block; a comment of such a text is left out the same way.
  const std::string body = Frame("TYER", std::string("\0\xFE\xFF\0" "2", 5)) +
                           Frame("TIT2", std::string("\x03T\xFF", 3)) + Frame("TIT1", std::string("\0Group", 6)) +
                           Frame("COMM", std::string("\x01" "eng\xFF\xFE\0\0\x3D\xD8", 10));
  TID3v2 id3 = Read(TagHeader(3, 0, static_cast<std::uint32_t>(body.size())) + body + *audio_ +
                    V1Block("V1", "", "", "1999", "V1 comment", 0));
  EXPECT_EQ("1999", id3.FGetYear());
  EXPECT_EQ("Group", id3.FGetTitle());
  EXPECT_EQ("V1 comment", id3.FGetComment());
}

TEST_F(ID3ReadTest, HandMadeTagsOfEveryShape) {
  const std::string v22 = Frame("TT2", std::string("\0Two two", 8)) + Frame("TP1", std::string("\0Artist", 7)) +
                          Frame("TOR", std::string("\0" "1975", 5)) + Frame("TCO", std::string("\0(8)Jazz", 8));
  TID3v2 id3 = Read(TagHeader(2, 0, static_cast<std::uint32_t>(v22.size())) + v22 + *audio_);
  EXPECT_EQ(2, id3.GetVersionID());
  EXPECT_EQ("Two two", id3.FGetTitle());
  EXPECT_EQ("Artist", id3.FGetArtist());
  EXPECT_EQ("1975", id3.FGetYear());
  EXPECT_EQ("Jazz", id3.FGetGenre());

  // Extended headers (v2.3: size without its own 4 bytes; v2.4: syncsafe,
  // whole): the frames after them are read and the audio is found.
  const std::string frames3 = Frame("TIT2", std::string("\0Extended", 9));
  const std::string ext3 = std::string("\0\0\0\x06\0\0\0\0\0\0", 10);
  id3 = Read(TagHeader(3, 0x40, static_cast<std::uint32_t>(ext3.size() + frames3.size())) + ext3 + frames3 + *audio_);
  EXPECT_EQ("Extended", id3.FGetTitle());
  EXPECT_EQ(44100, id3.MPEGSampRate());
  const std::string frames4 = Frame("TIT2", std::string("\0Extended 4", 11), true);
  const std::string ext4 = std::string("\0\0\0\x06\x01\0", 6);
  id3 = Read(TagHeader(4, 0x40, static_cast<std::uint32_t>(ext4.size() + frames4.size())) + ext4 + frames4 + *audio_);
  EXPECT_EQ("Extended 4", id3.FGetTitle());
  EXPECT_EQ(128, id3.MPEGBitRate());

  // A v2.4 footer is skipped.
  std::string footer = TagHeader(4, 0x10, static_cast<std::uint32_t>(frames4.size()));
  footer.replace(0, 3, "3DI");
  id3 = Read(TagHeader(4, 0x10, static_cast<std::uint32_t>(frames4.size())) + frames4 + footer + *audio_);
  EXPECT_EQ("Extended 4", id3.FGetTitle());
  EXPECT_EQ(44100, id3.MPEGSampRate());

  // A frame in the last 10 bytes of the tag is read (the walk runs to the
  // tag's end), and a further tag after the first one is skipped.
  const std::string tiny = Frame("TIT2", std::string("\0" "A", 2));
  const std::string second = TagHeader(3, 0, 20) + std::string(20, '\0');
  id3 = Read(TagHeader(3, 0, static_cast<std::uint32_t>(tiny.size())) + tiny + second + *audio_);
  EXPECT_EQ("A", id3.FGetTitle());
  EXPECT_EQ(128, id3.MPEGBitRate());
}

TEST_F(ID3ReadTest, FrameSizesByVersionAndTheOldWritersSyncsafeSizes) {
  const std::string comment = std::string("\0eng\0", 5) + std::string(200, 'k');
  for (bool syncsafe : {false, true}) {  // v2.3 as the standard says, and as the old writer did
    const std::string frames = Frame("COMM", comment, syncsafe) + Frame("TIT2", std::string("\0After", 6), syncsafe);
    TID3v2 id3 = Read(TagHeader(3, 0, static_cast<std::uint32_t>(frames.size())) + frames + *audio_);
    EXPECT_EQ(std::string(200, 'k'), id3.FGetComment()) << syncsafe;
    EXPECT_EQ("After", id3.FGetTitle()) << syncsafe;
  }
  // v2.4 sizes are syncsafe.
  const std::string frames = Frame("COMM", comment, true) + Frame("TIT2", std::string("\0After", 6), true);
  TID3v2 id3 = Read(TagHeader(4, 0, static_cast<std::uint32_t>(frames.size())) + frames + *audio_);
  EXPECT_EQ("After", id3.FGetTitle());
  EXPECT_EQ(200u, id3.FGetComment().size());
}

TEST_F(ID3ReadTest, WalkStopsAtPaddingAndUnsynchronisationIsUndone) {
  std::string frames = Frame("TIT2", std::string("\0First", 6)) + std::string(1, 'a') + std::string(9, '\0') +
                       Frame("TPE1", std::string("\0Never", 6));
  TID3v2 id3 = Read(TagHeader(3, 0, static_cast<std::uint32_t>(frames.size())) + frames + *audio_);
  EXPECT_EQ("First", id3.FGetTitle());
  EXPECT_EQ("", id3.FGetArtist());

  // v2.3 with the tag's unsynchronisation flag: FF 00 stands for FF.
  std::string body = Frame("TIT2", std::string("\0\xFF\0y", 4));
  body.replace(7, 1, "\x03");  // the frame's size counts the bytes once undone
  id3 = Read(TagHeader(3, 0x80, static_cast<std::uint32_t>(body.size())) + body + *audio_);
  EXPECT_EQ("\xC3\xBFy", id3.FGetTitle());  // U+00FF
}

// Damaged tags keep what can be read; mutagen reads the same title and
// artist from each.
TEST_F(ID3ReadTest, DamagedTagsKeepWhatWasReadBeforeTheDamage) {
  auto frame4 = [](const std::string& id, const std::string& content) { return Frame(id, content, true); };
  const std::string title4 = frame4("TIT2", std::string("\0Title", 6)) + frame4("TPE1", std::string("\0Artist", 7));
  const std::string title3 = Frame("TIT2", std::string("\0Title", 6)) + Frame("TPE1", std::string("\0Artist", 7));
  std::string overrun = "TXXX" + mp3test::SyncSafe(5000) + std::string("\0\0\0d\0x", 6);
  struct Case {
    const char* name;
    int version, flags;
    std::string body;
    const char* title;
    const char* artist;
  };
  const Case cases[] = {
      {"v2.4 frame running 5,000 bytes past the tag", 4, 0, title4 + overrun, "Title", "Artist"},
      {"v2.3 frame running past the tag", 3, 0, title3 + "TXXX" + mp3test::Plain32(5000) + std::string(6, 'x'),
       "Title", "Artist"},
      {"v2.4 extended header announced, not there", 4, 0x40, title4, "Title", "Artist"},
      {"v2.3 extended header announced, not there", 3, 0x40, title3, "Title", "Artist"},
      {"v2.4 extended header too small", 4, 0x40, std::string("\0\0\0\x02\0\0", 6) + title4, "", ""},
      {"encoding byte 7", 3, 0, Frame("TIT2", std::string("\x07Title", 6)) + Frame("TPE1", std::string("\0Artist", 7)),
       "", "Artist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TID3v2 id3 = Read(TagHeader(c.version, c.flags, static_cast<std::uint32_t>(c.body.size())) + c.body + *audio_);
    EXPECT_EQ(c.title, id3.FGetTitle());
    EXPECT_EQ(c.artist, id3.FGetArtist());
    EXPECT_EQ(44100, id3.MPEGSampRate());
    if (*c.title == '\0' && *c.artist == '\0') continue;  // mutagen refuses the header: by the standard
    const auto frames = mp3test::MutagenFrames(*dir_ / "t.mp3");
    EXPECT_EQ(c.title, mp3test::FirstValue(frames, "TIT2"));
    EXPECT_EQ(c.artist, mp3test::FirstValue(frames, "TPE1"));
  }
  // A last frame that runs a single byte past the tag is refused too, and
  // the fields before it kept (mutagen reads such a frame cut short).
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    const std::string size = version == 3 ? mp3test::Plain32(8) : mp3test::SyncSafe(8);
    const std::string body = Frame("TIT2", std::string("\0Title", 6), version == 4) + "TPE1" + size +
                             std::string("\0\0\0Artist", 9);  // 7 content bytes of the 8 declared
    TID3v2 id3 = Read(TagHeader(version, 0, static_cast<std::uint32_t>(body.size())) + body + *audio_);
    EXPECT_EQ("Title", id3.FGetTitle());
    EXPECT_EQ("", id3.FGetArtist());
    EXPECT_EQ(44100, id3.MPEGSampRate());
  }
  // An unknown encoding gives no comment or link either.
  const std::string body =
      Frame("COMM", std::string("\x09" "eng\0text", 9)) + Frame("WXXX", std::string("\x05\0http://x", 10));
  TID3v2 id3 = Read(TagHeader(3, 0, static_cast<std::uint32_t>(body.size())) + body + *audio_);
  EXPECT_EQ("", id3.FGetComment());
  EXPECT_EQ("", id3.FGetLink());
}

TEST_F(ID3ReadTest, BadInputFailsClearlyWithoutOverReading) {
  TempDir dir;
  struct Bad {
    const char* name;
    std::string bytes;
    bool ok;
  };
  const std::string frames = Frame("TIT2", std::string("\0T", 2));
  std::string giant = Frame("TIT2", std::string("\0x", 2));
  giant.replace(4, 4, "\x7F\xFF\xFF\xFF");  // a 2 GB frame in a small tag
  std::string zero = Frame("TIT2", "") + Frame("TPE1", std::string("\0Z", 2));
  const Bad cases[] = {
      {"empty", "", false},
      {"short", "ID3\x03", false},
      {"tag past the end", TagHeader(3, 0, 100000) + frames, false},
      {"tag without audio", TagHeader(3, 0, static_cast<std::uint32_t>(frames.size())) + frames, false},
      {"garbage", std::string(1000, 'G'), false},
      {"giant frame", TagHeader(3, 0, static_cast<std::uint32_t>(giant.size())) + giant + *audio_, true},
      {"zero-size frame", TagHeader(3, 0, static_cast<std::uint32_t>(zero.size())) + zero + *audio_, true},
      {"huge tag size", std::string("ID3\x03\0\0\xFF\xFF\xFF\xFF", 10) + *audio_, false},
  };
  for (const Bad& b : cases) {
    WriteFile(dir / "bad.mp3", b.bytes);
    TID3v2 id3;
    EXPECT_EQ(b.ok, id3.ReadFromFile(dir / "bad.mp3")) << b.name;
    if (!b.ok) {
      EXPECT_FALSE(id3.LastError().empty()) << b.name;
      EXPECT_TRUE(id3.NoAudio()) << b.name;  // read whole: the content is at fault
      EXPECT_EQ(0, id3.Size());
      EXPECT_FALSE(id3.SaveToFile(dir / "bad.mp3"));
    }
    EXPECT_EQ(b.bytes, ReadFile(dir / "bad.mp3")) << b.name;
  }
  TID3v2 id3;
  WriteFile(dir / "zero.mp3", TagHeader(3, 0, static_cast<std::uint32_t>(zero.size())) + zero + *audio_);
  ASSERT_TRUE(id3.ReadFromFile(dir / "zero.mp3"));
  EXPECT_EQ("Z", id3.FGetArtist());
  EXPECT_FALSE(id3.ReadFromFile(dir / "missing.mp3"));
  EXPECT_FALSE(id3.NoAudio());
}

// Tagged files and their damaged variants: cut at each frame boundary, each
// frame's size and the tag's size at 0, 1 and past the file. Each is read
// and, when that succeeds, given a new title: no crash and no read past a
// buffer (the sanitizer build watches), and a save that succeeds reads back.
TEST_F(ID3ReadTest, DamagedVariantsAreReadAndSavedSafely) {
  const std::string v23 = Frame("TIT2", std::string("\0Title", 6)) + Frame("TPE1", std::string("\0Artist", 7)) +
                          Frame("COMM", std::string("\0eng\0", 5) + std::string(300, 'c')) +
                          Frame("APIC", std::string("\0image/png\0\x03\0", 13) + std::string(200, 'p')) +
                          std::string(20, '\0');
  std::string v24 = Frame("TIT2", std::string("\x03Title", 6), true) +
                    Frame("TDRC", std::string("\x03" "2004", 5), true) +
                    Frame("TXXX", std::string("\x01\xFF\xFE" "k\0\0\0\xFF\xFE" "v\0", 11), true);
  const std::string v22 = Frame("TT2", std::string("\0Two", 4)) + Frame("TP1", std::string("\0Art", 4));
  struct Source {
    int version;
    std::string frames;
  };
  const Source sources[] = {{3, v23}, {4, v24}, {2, v22}};
  const std::string v1 = V1Block("V1", "", "", "", "", 1);
  std::vector<std::string> variants;
  for (const Source& src : sources) {
    const std::string tag = TagHeader(src.version, 0, static_cast<std::uint32_t>(src.frames.size())) + src.frames;
    const std::string file = tag + *audio_ + v1;
    variants.push_back(file);
    const std::size_t header = src.version == 2 ? 6 : 10, sizeBytes = src.version == 2 ? 3 : 4;
    for (const char* sizeField : {"\0\0\0\0", "\0\0\0\x01", "\x7F\x7F\x7F\x7F"}) {
      std::string bad = file;
      bad.replace(6, 4, sizeField, 4);  // the tag's size
      variants.push_back(bad);
    }
    for (std::size_t pos = 10; pos + header <= tag.size() && tag[pos] != '\0';) {
      variants.push_back(file.substr(0, pos));  // cut at the frame's start
      const std::size_t sizeAt = pos + (src.version == 2 ? 3 : 4);
      const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(file.data()) + sizeAt;
      std::size_t size = 0;
      for (std::size_t i = 0; i < sizeBytes; ++i) size = (size << (src.version == 4 ? 7 : 8)) | b[i];
      for (const char* sizeField : {"\0\0\0\0", "\0\0\0\x01", "\x7F\x7F\x7F\x7F"}) {
        std::string bad = file;
        bad.replace(sizeAt, sizeBytes, sizeField + (4 - sizeBytes), sizeBytes);
        variants.push_back(bad);
      }
      pos += header + size;
    }
  }
  variants.push_back(V1XBlock("X", "Y", "Z", 1, "G", "000:01", "000:02") + v1);  // tail blocks only
  variants.push_back(*audio_ + v1.substr(0, 100));  // a cut ID3v1 block
  int saved = 0;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE(i);
    WriteFile(*dir_ / "t.mp3", variants[i]);
    TID3v2 id3;
    if (!id3.ReadFromFile(*dir_ / "t.mp3")) continue;
    id3.FSetTitle("New title");
    if (!id3.SaveToFile(*dir_ / "t.mp3")) continue;
    ++saved;
    TID3v2 again;
    ASSERT_TRUE(again.ReadFromFile(*dir_ / "t.mp3")) << again.LastError();
    EXPECT_EQ("New title", again.FGetTitle());
  }
  EXPECT_GT(saved, 10);
}

// A 20 MiB tag is read and rewritten within 64 MB: measured in a child
// process, from its resident size at the start to its peak.
TEST_F(ID3ReadTest, HugeTagStaysWithinMemoryBound) {
  const std::string path = *dir_ / "huge.mp3";
  {
    const std::string frames =
        Frame("TIT2", std::string("\0Old", 4)) + Frame("APIC", std::string(20 << 20, 'p'));
    WriteFile(path, TagHeader(3, 0, static_cast<std::uint32_t>(frames.size())) + frames + *audio_);
  }
  const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(statm);
    }
    const long startKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
    TID3v2 id3;
    if (!id3.ReadFromFile(path)) _exit(2);
    id3.FSetTitle("New");
    if (!id3.SaveToFile(path)) _exit(3);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    _exit(usage.ru_maxrss - startKiB < 64 * 1024 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "1: over 64 MB; 2: the read failed; 3: the save failed";
  EXPECT_EQ(size, static_cast<std::int64_t>(std::filesystem::file_size(path)));  // "Old" became "New"
  TID3v2 id3;
  ASSERT_TRUE(id3.ReadFromFile(path));
  EXPECT_EQ("New", id3.FGetTitle());
}

TEST_F(ID3ReadTest, HugeTagIsReadUpToItsLimit) {
  const std::string frames = Frame("TIT2", std::string("\0Before", 7)) +
                             Frame("APIC", std::string(17 << 20, 'p')) + Frame("TPE1", std::string("\0After", 6));
  const std::string tag = TagHeader(3, 0, static_cast<std::uint32_t>(frames.size())) + frames;
  TID3v2 id3 = Read(tag + *audio_);
  EXPECT_EQ("Before", id3.FGetTitle());
  EXPECT_EQ("", id3.FGetArtist());  // past the 16 MiB read
  EXPECT_EQ(128, id3.MPEGBitRate());
  id3.FSetTitle("New");
  ASSERT_TRUE(id3.SaveToFile(*dir_ / "t.mp3")) << id3.LastError();
  // Written back whole, the part past the read limit from the file.
  const std::string rest = frames.substr(Frame("TIT2", std::string("\0Before", 7)).size());
  const std::string expected = Frame("TIT2", std::string("\0New", 4)) + rest;
  EXPECT_TRUE(ReadFile(*dir_ / "t.mp3") ==
              TagHeader(3, 0, static_cast<std::uint32_t>(expected.size())) + expected + *audio_);
}

TEST(ID3TextTest, Routines) {
  EXPECT_EQ("AB", TrimZeros(std::string("\0\0AB\0C", 6)));
  EXPECT_EQ("", TrimZeros(std::string(3, '\0')));
  EXPECT_EQ("b", GetContent(std::string(2, '\0'), "b"));
  EXPECT_EQ(3, ExtractTrack(" 03/12 "));
  EXPECT_EQ(0, ExtractTrack("x"));
  EXPECT_EQ(0, ExtractTrack(""));
  EXPECT_EQ("2004", ExtractYear("  ", "2004-05-06"));
  EXPECT_EQ("1999", ExtractYear("1999", "2004"));
  EXPECT_EQ("Rock", ExtractGenre("(17)Rock"));
  EXPECT_EQ("", ExtractGenre("(17)"));
  EXPECT_EQ("Text", ExtractComment(std::string("\0engdesc\0Text", 13)));
  EXPECT_EQ("http://x", ExtractLink(std::string("\0d\0http://x ", 12)));
  EXPECT_EQ(std::string("\0\0\0\x0B", 4), SizeToStr(11));
  EXPECT_EQ(std::string("\0\0\x01\x7F", 4), SizeToStr(255));
  const std::uint8_t bytes[4] = {0, 0, 1, 0x7F};
  EXPECT_EQ(255u, BytesToInt(bytes));
  char field[4];
  StrToChars("abcdef", field, 4);
  EXPECT_EQ("abcd", CharsToStr(field, 4));
  StrToChars("a", field, 4);
  EXPECT_EQ(std::string("a\0\0\0", 4), CharsToStr(field, 4));
}

}  // namespace
