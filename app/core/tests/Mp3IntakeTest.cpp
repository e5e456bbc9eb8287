// MP3 intake without a window: the format test on lame-made files, the
// dealer code read from and written to titles (mutagen as the oracle), and
// the copies into MUSIC and EXPORT, their questions and their failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/Mp3Intake.h"
#include "app/core/PCommon.h"
#include "tags/testing/Mp3Fixtures.h"
#include "platform/os/FileIO.h"
#include "platform/testing/TestSupport.h"

namespace {

using appcore::PrepareAddMP3;
using appcore::TAddMp3Result;
using appcore::TPrompt;
using kv58test::ReadFile;
using kv58test::ShellQuote;
using kv58test::WriteFile;
namespace fs = std::filesystem;

// Answers prompts from a script (Yes when it runs out) and records them.
struct ScriptedAsk {
  std::vector<bool> answers;
  std::vector<TPrompt> seen;
  std::function<void(const TPrompt&)> before;  // runs before answering
  appcore::TAskEvent Event() {
    return [this](const TPrompt& p) {
      seen.push_back(p);
      if (before) before(p);
      if (answers.empty()) return true;
      const bool a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
  }
};

// The files in a folder, sorted (a staging file left behind shows here).
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Mp3IntakeTest : public mp3test::Mp3Suite {
 protected:
  static void SetUpTestSuite() {
    Mp3Suite::SetUpTestSuite();
    mp3test::MakeMp3(*dir_ / "stereo.mp3", "44.1", 2, "-b 128");
    mp3test::MakeMp3(*dir_ / "low.mp3", "22.05", 1, "-b 128");
    // An average bit rate of 128 with the Xing frame that says it varies.
    mp3test::MakeMp3(*dir_ / "abr.mp3", "44.1", 1, "--abr 128", 1.0, true);
  }
  void SetUp() override {
    fs::create_directories(tmp_ / "in");
    fs::create_directories(tmp_ / "MUSIC");
    fs::create_directories(tmp_ / "EXPORT");
    folders_.Music = tmp_ / "MUSIC";
    folders_.Export = tmp_ / "EXPORT";
  }
  void TearDown() override { os::SetFaultRules(""); }
  // A copy of a suite fixture under `name` in the input folder.
  std::string Input(const std::string& fixture, const std::string& name) {
    const std::string path = tmp_ / ("in/" + name);
    fs::copy_file(*dir_ / fixture, path, fs::copy_options::overwrite_existing);
    return path;
  }
  std::string Mono(const std::string& name) {
    const std::string path = tmp_ / ("in/" + name);
    WriteFile(path, *audio_);
    return path;
  }

  kv58test::TempDir tmp_;
  appcore::TWorkFolders folders_;
};

TEST_F(Mp3IntakeTest, TestFileAcceptsOnlyTheRecommendedPropertiesAndWritesItsQuestionInDecimal) {
  std::string question;
  EXPECT_TRUE(TestFile(Mono("m.mp3"), question));
  EXPECT_EQ(question,
            "Recommended MP3 specs:\r\nSample Rate: 44100\r\nBit Rate: 128Kbps\r\nChannels: Mono\r\n\r\n"
            "Current File specs:\r\nSample Rate: 44100\r\nBit Rate: 128Kbps\r\nChannels: Mono\r\n\r\n"
            "Do you still want to load it?");
  struct Case {
    const char* fixture;
    const char* current;
  } cases[] = {
      {"stereo.mp3", "Sample Rate: 44100\r\nBit Rate: 128Kbps\r\nChannels: Joint-Stereo\r\n"},
      {"low.mp3", "Sample Rate: 22050\r\nBit Rate: "},
      {"abr.mp3", "Kbps (variable)\r\nChannels: Mono\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(TestFile(*dir_ / c.fixture, question)) << c.fixture;
    EXPECT_NE(question.find(c.current), std::string::npos) << c.fixture << ": " << question;
    EXPECT_NE(question.find("Do you still want to load it?"), std::string::npos);
  }
}

TEST_F(Mp3IntakeTest, UnreadableFilesFailWithoutAQuestionAndNeverBlock) {
  WriteFile(tmp_ / "in/garbage.mp3", std::string(4000, 'x'));
  WriteFile(tmp_ / "in/empty.mp3", "");
  fs::create_directories(tmp_ / "in/folder.mp3");
  ASSERT_EQ(::mkfifo((tmp_ / "in/pipe.mp3").c_str(), 0600), 0);  // a read would wait for a writer forever
  struct Case {
    const char* name;
    appcore::TMp3Test test;
  } cases[] = {
      {"garbage.mp3", appcore::TMp3Test::NotMp3},     {"empty.mp3", appcore::TMp3Test::NotMp3},
      {"folder.mp3", appcore::TMp3Test::Unreadable},  {"pipe.mp3", appcore::TMp3Test::Unreadable},
      {"missing.mp3", appcore::TMp3Test::Unreadable},
  };
  for (const Case& c : cases) {
    std::string question = "old";
    EXPECT_EQ(c.test, appcore::TestMp3(tmp_ / (std::string("in/") + c.name), question)) << c.name;
    EXPECT_EQ(question, "") << c.name;
    question = "old";
    EXPECT_FALSE(TestFile(tmp_ / (std::string("in/") + c.name), question)) << c.name;
    EXPECT_EQ(question, "") << c.name;
  }
}

// Files of other formats named .mp3, and bytes that only look like the
// start of MPEG audio: mutagen finds no MPEG audio in them, and neither do
// we; each is refused with its message and nothing is copied.
TEST_F(Mp3IntakeTest, FilesWithoutMpegAudioAreRefusedAsMutagenJudges) {
  const std::string in = tmp_ / "in";
  const std::string header = audio_->substr(0, 4);
  const auto* a = reinterpret_cast<const std::uint8_t*>(audio_->data());
  const std::size_t first = 144 * 128000 / 44100 + ((a[2] >> 1) & 1);  // the lame file's first frame
  std::mt19937 noise(81);
  std::string random(64 * 1024, '\0');
  for (char& b : random) b = static_cast<char>(noise());
  // A free-format stream: three frames of bit-rate index 0.
  const std::string freeFrame = std::string("\xFF\xFB\x00\xC4", 4) + std::string(496, '\0');
  const std::string wave = in + "/speech.wav";
  // espeak-ng starts a sound client even to write a file: its runtime
  // folder stays in the scratch folder, not in the user's temp folder.
  const std::string pulse = in + "/pulse";
  kv58test::Shell("mkdir -p " + ShellQuote(pulse) + " && PULSE_RUNTIME_PATH=" + ShellQuote(pulse) + " espeak-ng -w " +
                  ShellQuote(wave) + " 'A wave file renamed, not an MP3 at all'");
  // sox writes the format it is told whatever the name says. Repeatable
  // (-R): noise from a fresh seed now and then holds bytes that read as an
  // MPEG frame (about 1 file in 20), and the case would judge a different
  // file each run.
  auto sox = [](const std::string& input, const std::string& type, const std::string& effects = {}) {
    return [=](const std::string& path) {
      kv58test::Shell("sox -R " + input + " -t " + type + " " + ShellQuote(path) + " " + effects);
    };
  };
  auto bytes = [](const std::string& content) {
    return [content](const std::string& path) { WriteFile(path, content); };
  };
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> cases = {
      {"Wave renamed.mp3", [&](const std::string& path) { fs::copy_file(wave, path); }},  // 22,050 Hz mono
      {"Noise wave.mp3", sox("-n -r 44100 -c 2 -b 16", "wav", "synth 1 whitenoise vol 0.2")},
      {"Quiet wave.mp3", sox("-n -r 22050 -c 1 -b 16", "wav", "synth 1 sine 440 vol 0.0005")},
      {"Flac renamed.mp3", sox(ShellQuote(wave), "flac")},
      {"Ogg renamed.mp3", sox(ShellQuote(wave), "ogg")},
      {"Picture.mp3",
       [](const std::string& path) {
         kv58test::Python(R"PY(
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + bytes((x * 7 + y * 13) % 256 for x in range(96)) for y in range(64))
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 32, 64, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
)PY",
                          {path});
       }},
      {"Random bytes.mp3", bytes(random)},
      {"Notes.mp3", bytes("Not music at all, only a text file with the wrong name.\n")},
      {"A lone header.mp3", bytes(header + std::string(3000, 'j'))},
      {"A frame and junk.mp3", bytes(audio_->substr(0, first) + std::string(3000, 'j'))},
      {"One frame alone.mp3", bytes(audio_->substr(0, first))},
      {"Free format.mp3", bytes(freeFrame + freeFrame + freeFrame)},
  };
  std::string paths;
  for (const auto& [name, make] : cases) {
    make(in + "/" + name);
    paths += " " + ShellQuote(in + "/" + name);
  }
  const std::vector<std::string> judged = mp3test::Lines(mp3test::Oracle("info" + paths));
  ASSERT_EQ(cases.size(), judged.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string path = in + "/" + cases[i].first;
    SCOPED_TRACE(path);
    EXPECT_EQ("none", judged[i]);
    std::string question = "old";
    EXPECT_EQ(appcore::TMp3Test::NotMp3, appcore::TestMp3(path, question));
    EXPECT_EQ("", question);
    ScriptedAsk ask;  // answers Yes
    const TAddMp3Result r = PrepareAddMP3({path, true, true, folders_}, ask.Event());
    ASSERT_EQ(1u, ask.seen.size());
    EXPECT_EQ("Error, this file is not an MP3!", ask.seen[0].Text);
    EXPECT_EQ(TPrompt::Error, ask.seen[0].Kind);
    EXPECT_EQ(5u, ask.seen[0].Seconds);
    EXPECT_TRUE(r.Skipped);
    EXPECT_FALSE(r.Catalogue || r.Transfer);
  }
  EXPECT_TRUE(Listing(tmp_ / "MUSIC").empty());
  EXPECT_TRUE(Listing(tmp_ / "EXPORT").empty());
}

// Real MP3s of each MPEG version at every Layer III bit rate go in, with
// the sample rate, bit rate and channels mutagen reads. lame writes MPEG
// 2.5 up to 64 kbit/s; the higher rates of MPEG 2.5 are frames built by
// hand. Every other file carries lame's "Info" frame.
TEST_F(Mp3IntakeTest, EveryMpegVersionAndLayerThreeBitRateGoesInWithMutagensFigures) {
  const int v1[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  const int v2[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  struct File {
    std::string path;
    int rate, bitrate;
  };
  std::vector<File> files;
  std::string paths;
  for (const char* khz : {"48", "22.05", "11.025"}) {
    const int rate = static_cast<int>(std::stod(khz) * 1000);
    for (int i = 0; i < 14; ++i) {
      const int bitrate = rate == 48000 ? v1[i] : v2[i];
      const std::string path = tmp_ / ("in/" + std::string(khz) + "-" + std::to_string(bitrate) + ".mp3");
      if (rate == 11025 && bitrate > 64) {
        // MPEG 2.5 Layer III, mono, no padding: 72 * bit rate / sample rate bytes.
        std::string frame = {'\xFF', '\xE3', static_cast<char>((i + 1) << 4), '\xC4'};
        frame.resize(static_cast<std::size_t>(72 * bitrate * 1000 / rate), '\0');
        WriteFile(path, frame + frame + frame + frame);
      } else {
        mp3test::MakeMp3(path, khz, 1, "-b " + std::to_string(bitrate), 0.2, i % 2 == 0);
      }
      files.push_back({path, rate, bitrate});
      paths += " " + ShellQuote(path);
    }
  }
  const std::vector<std::string> judged = mp3test::Lines(mp3test::Oracle("info" + paths));
  ASSERT_EQ(files.size(), judged.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    SCOPED_TRACE(f.path);
    std::istringstream oracle(judged[i]);
    double version = 0;
    int layer = 0, rate = 0, bitrate = 0, mode = -1;
    ASSERT_TRUE(oracle >> version >> layer >> rate >> bitrate >> mode) << judged[i];
    EXPECT_EQ(f.rate, rate);
    EXPECT_EQ(3, mode);
    std::string question;
    EXPECT_EQ(appcore::TMp3Test::Differs, appcore::TestMp3(f.path, question));
    // mutagen takes an "Info" frame's counts and rounds down.
    const std::string shown = "Sample Rate: " + std::to_string(rate) + "\r\nBit Rate: " + std::to_string(f.bitrate) +
                              "Kbps\r\nChannels: Mono\r\n\r\nDo";
    EXPECT_NE(std::string::npos, question.find("Current File specs:\r\n" + shown)) << question;
    EXPECT_NEAR(bitrate, f.bitrate, 1);
    ScriptedAsk ask;  // Yes to the question
    const TAddMp3Result r = PrepareAddMP3({f.path, true, false, folders_}, ask.Event());
    EXPECT_EQ(1u, ask.seen.size());
    EXPECT_TRUE(r.Catalogue);
    EXPECT_EQ(ReadFile(f.path), ReadFile(r.MusicFile));
  }
}

TEST_F(Mp3IntakeTest, DealCodeTakesOnlyTenLettersDigitsOrBlanks) {
  struct Case {
    std::string title, code;
  } cases[] = {
      {"ABCDE12345", "ABCDE12345"}, {"       ABC", "       ABC"}, {"abcdefghij", "abcdefghij"},
      {"ABCDE1234!", "0000000000"}, {"ABCD\xC3\xBC" "FGHI", "0000000000"},  // "ü": 10 bytes, 9 characters
      {"ABCDE\xC3\xBC" "FGHI", "0000000000"}, {"ABCDE123456", "0000000000"}, {"ABC", "0000000000"},
      {"", "0000000000"},           {"ABCDE\t1234", "0000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(appcore::DealCodeFromTitle(c.title), c.code) << c.title;
}

TEST_F(Mp3IntakeTest, GetTitleGivesTenCharacterTitlesOnly) {
  struct Case {
    const char* title;
    const char* expected;
  } cases[] = {
      {"XYZ9876543", "XYZ9876543"},
      {"ABCDE\xC3\xBC" "FGHI", "ABCDE\xC3\xBC" "FGHI"},  // 10 characters: the title, but no code
      {"Short", ""},
      {"A title that is long", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = Mono("t" + std::to_string(n++) + ".mp3");
    mp3test::TagWithMutagen(path, 3, 1, {std::string("TIT2=") + c.title});
    EXPECT_EQ(appcore::GetTitle(path), c.expected) << c.title;
  }
  EXPECT_EQ(appcore::GetTitle(Mono("untagged.mp3")), "");
  EXPECT_EQ(appcore::GetTitle(tmp_ / "in/missing.mp3"), "");
}

TEST_F(Mp3IntakeTest, SetTitleWritesThePaddedCodeOrGivesItsMessage) {
  const std::string path = Mono("s.mp3");
  mp3test::TagWithMutagen(path, 3, 1, {"TIT2=Old title", "TPE1=Artist"});
  EXPECT_TRUE(appcore::SetTitle(path, "ABC").Ok());
  EXPECT_EQ(mp3test::FirstValue(mp3test::MutagenFrames(path), "TIT2"), "       ABC");
  EXPECT_EQ(appcore::GetTitle(path), "       ABC");

  WriteFile(tmp_ / "in/bad.mp3", std::string(100, 'x'));
  const TPrompt failed = appcore::ErrorPrompt(appcore::SetTitle(tmp_ / "in/bad.mp3", "ABC").Message());
  EXPECT_EQ(failed.Text, "Error, cannot read MP3 file!");
  EXPECT_EQ(failed.Kind, TPrompt::Error);
  EXPECT_EQ(failed.Seconds, 5u);
}

TEST_F(Mp3IntakeTest, AMonoFileIsAddedWithoutAQuestionAndAStereoOneAsksFirst) {
  ScriptedAsk ask;
  const std::string mono = Mono("mono.mp3");
  TAddMp3Result r = PrepareAddMP3({mono, true, false, folders_}, ask.Event());
  EXPECT_TRUE(ask.seen.empty());
  EXPECT_FALSE(r.Skipped);
  EXPECT_TRUE(r.Catalogue);
  EXPECT_FALSE(r.Transfer);
  EXPECT_EQ(r.ViewName, "mono.mp3");
  EXPECT_EQ(r.MusicFile, tmp_ / "MUSIC/mono.mp3");
  EXPECT_EQ(r.DealCode, "0000000000");
  EXPECT_EQ(ReadFile(r.MusicFile), *audio_);

  const std::string stereo = Input("stereo.mp3", "stereo.mp3");
  ask.answers = {false};
  r = PrepareAddMP3({stereo, true, false, folders_}, ask.Event());
  ASSERT_EQ(ask.seen.size(), 1u);
  EXPECT_EQ(ask.seen[0].Kind, TPrompt::Question);
  EXPECT_EQ(ask.seen[0].Seconds, 0u);
  EXPECT_NE(ask.seen[0].Text.find("Channels: Joint-Stereo"), std::string::npos);
  EXPECT_TRUE(r.Skipped);
  EXPECT_FALSE(r.Catalogue);
  EXPECT_EQ(Listing(tmp_ / "MUSIC"), std::vector<std::string>{"mono.mp3"});

  ask.seen.clear();
  r = PrepareAddMP3({stereo, true, false, folders_}, ask.Event());  // Yes this time
  EXPECT_EQ(ask.seen.size(), 1u);
  EXPECT_TRUE(r.Catalogue);
  EXPECT_EQ(ReadFile(tmp_ / "MUSIC/stereo.mp3"), ReadFile(stereo));
}

TEST_F(Mp3IntakeTest, AnUnreadableFileGivesTheFiveSecondMessageAndIsSkippedWhateverTheAnswer) {
  fs::create_directories(tmp_ / "in/folder.mp3");
  for (const char* name : {"folder.mp3", "missing.mp3"}) {
    ScriptedAsk ask;  // answers Yes
    const TAddMp3Result r = PrepareAddMP3({tmp_ / (std::string("in/") + name), true, true, folders_}, ask.Event());
    ASSERT_EQ(ask.seen.size(), 1u);
    EXPECT_EQ(ask.seen[0].Text, "Error, bad MP3 file\r\nskipping this file!");
    EXPECT_EQ(ask.seen[0].Kind, TPrompt::Question);
    EXPECT_EQ(ask.seen[0].Seconds, 5u);
    EXPECT_TRUE(r.Skipped);
    EXPECT_FALSE(r.Catalogue || r.Transfer);
    EXPECT_TRUE(Listing(tmp_ / "MUSIC").empty());
    EXPECT_TRUE(Listing(tmp_ / "EXPORT").empty());
  }
}

TEST_F(Mp3IntakeTest, AddingTwiceAsksToReplaceAndNoKeepsTheCopyThere) {
  const std::string mono = Mono("twice.mp3");
  ScriptedAsk ask;
  ASSERT_TRUE(PrepareAddMP3({mono, true, false, folders_}, ask.Event()).Catalogue);
  // The source changes; No keeps the copy in MUSIC, Yes replaces it.
  mp3test::TagWithMutagen(mono, 3, 0, {"TIT2=NEWCODE123"});
  const std::string before = ReadFile(tmp_ / "MUSIC/twice.mp3");
  ask.answers = {false, true};
  TAddMp3Result r = PrepareAddMP3({mono, true, false, folders_}, ask.Event());
  ASSERT_EQ(ask.seen.size(), 1u);
  EXPECT_EQ(ask.seen[0].Text, "The file> twice.mp3\r\nalready exists in the system, should I replace it?");
  EXPECT_TRUE(r.Catalogue);  // the row is written (edited) all the same
  EXPECT_EQ(r.DealCode, "NEWCODE123");
  EXPECT_EQ(ReadFile(tmp_ / "MUSIC/twice.mp3"), before);

  r = PrepareAddMP3({mono, true, false, folders_}, ask.Event());
  EXPECT_TRUE(r.Catalogue);
  EXPECT_EQ(ReadFile(tmp_ / "MUSIC/twice.mp3"), ReadFile(mono));
  EXPECT_EQ(Listing(tmp_ / "MUSIC"), std::vector<std::string>{"twice.mp3"});
}

TEST_F(Mp3IntakeTest, SourceAndTargetOneFileIsNeverDeleted) {
  // A file chosen inside MUSIC, one reached through a hard link elsewhere,
  // and a staged copy dropped again from EXPORT.
  const std::string inMusic = tmp_ / "MUSIC/own.mp3";
  WriteFile(inMusic, *audio_);
  mp3test::TagWithMutagen(inMusic, 3, 0, {"TIT2=OWNCODE123"});
  const std::string bytes = ReadFile(inMusic);
  ASSERT_EQ(::link(inMusic.c_str(), (tmp_ / "in/own.mp3").c_str()), 0);
  for (const std::string& source : {inMusic, tmp_ / "in/own.mp3"}) {
    ScriptedAsk ask;  // Yes to the replace question
    const TAddMp3Result r = PrepareAddMP3({source, true, false, folders_}, ask.Event());
    EXPECT_EQ(ask.seen.size(), 1u);
    EXPECT_TRUE(r.Catalogue) << source;
    EXPECT_EQ(r.MusicFile, inMusic);
    EXPECT_EQ(r.DealCode, "OWNCODE123");
    EXPECT_EQ(ReadFile(inMusic), bytes);
  }
  const std::string staged = tmp_ / "EXPORT/staged.mp3";
  WriteFile(staged, *audio_);
  ScriptedAsk ask;
  const TAddMp3Result r = PrepareAddMP3({staged, false, true, folders_}, ask.Event());
  EXPECT_TRUE(ask.seen.empty());
  EXPECT_TRUE(r.Transfer);
  EXPECT_EQ(r.ExportFile, staged);
  EXPECT_EQ(ReadFile(staged), *audio_);
  const appcore::TCopyResult again = appcore::CopyIntoFolder(staged, folders_.Export, appcore::TReplace::Always);
  EXPECT_TRUE(again.Ok());
  EXPECT_FALSE(again.Copied);
  EXPECT_EQ(Listing(tmp_ / "MUSIC"), std::vector<std::string>{"own.mp3"});
  EXPECT_EQ(Listing(tmp_ / "EXPORT"), std::vector<std::string>{"staged.mp3"});
}

TEST_F(Mp3IntakeTest, DealerModeStagesInExportAndReplacesAnEarlierCopyWithoutAsking) {
  const std::string mono = Mono("d.mp3");
  WriteFile(tmp_ / "EXPORT/d.mp3", "an earlier staged copy");
  ScriptedAsk ask;
  const TAddMp3Result r = PrepareAddMP3({mono, false, true, folders_}, ask.Event());
  EXPECT_TRUE(ask.seen.empty());
  EXPECT_FALSE(r.Catalogue);
  EXPECT_TRUE(r.Transfer);
  EXPECT_EQ(r.ExportFile, tmp_ / "EXPORT/d.mp3");
  EXPECT_EQ(ReadFile(r.ExportFile), *audio_);
  EXPECT_TRUE(Listing(tmp_ / "MUSIC").empty());

  // End-user mode with AddToExport (an import): both lists.
  const TAddMp3Result both = PrepareAddMP3({Mono("e.mp3"), true, true, folders_}, ask.Event());
  EXPECT_TRUE(both.Catalogue && both.Transfer);
  EXPECT_EQ(ReadFile(both.MusicFile), *audio_);
  EXPECT_EQ(ReadFile(both.ExportFile), *audio_);
}

// A copy that fails at any step shows its error, writes no row, leaves no
// partial file and keeps an earlier copy as it was.
TEST_F(Mp3IntakeTest, AFailedCopyGivesItsErrorAndNoRowAndKeepsTheEarlierCopy) {
  struct Case {
    const char* rules;
    bool endUser;
    const char* error;
    bool catalogue;
    bool replaced = false;  // the folder sync failed after the rename
  } cases[] = {
      {"write:1:f.mp3:ENOSPC", true, "Error, cannot\r\ncopy file!", false},
      {"sync:2:f.mp3:EIO", true, "Error, cannot\r\ncopy file!\r\nInput/output error", false, true},
      {"sync:1:f.mp3:EIO", true, "Error, cannot\r\ncopy file!\r\nInput/output error", false},
      {"rename:1:f.mp3:EACCES", true, "Error, cannot\r\ncopy file!\r\nPermission denied", false},
      {"sync:1:f.mp3:EIO", false, "Error, cannot\r\ncopy file!\r\nInput/output error", false},
      // The catalogue copy succeeds (two syncs: file and folder), the staged one fails.
      {"sync:3:f.mp3:EIO", true, "Error, cannot\r\ncopy file!\r\nInput/output error", true},
  };
  const std::string mono = Mono("f.mp3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    fs::remove_all(tmp_ / "MUSIC");
    fs::remove_all(tmp_ / "EXPORT");
    fs::create_directories(tmp_ / "MUSIC");
    fs::create_directories(tmp_ / "EXPORT");
    const std::string old = "an earlier copy";
    const std::string target = tmp_ / (c.endUser && !c.catalogue ? "MUSIC/f.mp3" : "EXPORT/f.mp3");
    WriteFile(target, old);
    os::SetFaultRules(c.rules);
    ScriptedAsk ask;  // Yes to the replace question
    const TAddMp3Result r = PrepareAddMP3({mono, c.endUser, true, folders_}, ask.Event());
    os::SetFaultRules("");
    EXPECT_EQ(r.Message(), c.error);
    ASSERT_FALSE(ask.seen.empty());
    EXPECT_EQ(ask.seen.back().Text, c.error);
    EXPECT_EQ(ask.seen.back().Kind, TPrompt::Error);
    EXPECT_EQ(ask.seen.back().Seconds, 5u);
    EXPECT_EQ(r.Catalogue, c.catalogue);
    EXPECT_FALSE(r.Transfer);
    EXPECT_EQ(ReadFile(target), c.replaced ? *audio_ : old);
    const std::vector<std::string> one{"f.mp3"}, none;
    EXPECT_EQ(Listing(tmp_ / "EXPORT"), target == tmp_ / "EXPORT/f.mp3" ? one : none);
    EXPECT_EQ(Listing(tmp_ / "MUSIC"), c.endUser ? one : none);
  }
}

// A name may use the file system's 255 bytes whole: the copy's staging
// file has a short name of its own. A copy that cannot be made names its
// file.
TEST_F(Mp3IntakeTest, NamesUpTo255BytesAreCopiedAndAFailureNamesTheFile) {
  for (std::size_t length : {242u, 243u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".mp3";
    ScriptedAsk ask;
    const TAddMp3Result r = PrepareAddMP3({Mono(name), true, true, folders_}, ask.Event());
    EXPECT_EQ(r.Message(), "");
    EXPECT_EQ(ReadFile(tmp_ / ("MUSIC/" + name)), *audio_);
    EXPECT_EQ(ReadFile(tmp_ / ("EXPORT/" + name)), *audio_);
    fs::remove(tmp_ / ("MUSIC/" + name));
    fs::remove(tmp_ / ("EXPORT/" + name));
  }
  EXPECT_EQ(Listing(tmp_ / "MUSIC"), std::vector<std::string>{});
  folders_.Music = tmp_ / "gone";
  ScriptedAsk ask;
  const TAddMp3Result r = PrepareAddMP3({Mono("f.mp3"), true, true, folders_}, ask.Event());
  EXPECT_EQ(r.Message(),
            "Error, cannot create\r\ndest file stream!\r\n" + tmp_ / "gone/f.mp3" + "\r\nNo such file or directory");
}

TEST_F(Mp3IntakeTest, AFileRemovedBeforeItsCopyGivesTheCopysErrorAndNoRow) {
  const std::string stereo = Input("stereo.mp3", "gone.mp3");
  ScriptedAsk ask;  // the file goes while the specs question is open
  ask.before = [&](const TPrompt&) { fs::remove(stereo); };
  const TAddMp3Result r = PrepareAddMP3({stereo, true, true, folders_}, ask.Event());
  EXPECT_EQ(r.Message(), "Error, source file\r\ndoes not exist!");
  EXPECT_FALSE(r.Catalogue || r.Transfer);
  EXPECT_TRUE(Listing(tmp_ / "MUSIC").empty());
  EXPECT_TRUE(Listing(tmp_ / "EXPORT").empty());
}

TEST_F(Mp3IntakeTest, APathTooLongOrAFolderNotSetIsRefusedBeforeAnythingIsWritten) {
  // A data folder so deep that MUSIC/<name> passes 1,024 bytes.
  std::string deep = tmp_.Path();
  while (deep.size() < 1010) deep += "/" + std::string(60, 'd');
  fs::create_directories(deep);
  folders_.Music = deep;
  const std::string mono = Mono("a-long-enough-name.mp3");
  ScriptedAsk ask;
  const TAddMp3Result r = PrepareAddMP3({mono, true, false, folders_}, ask.Event());
  const std::string target = deep + "/a-long-enough-name.mp3";
  EXPECT_EQ(r.Message(), appcore::PathTooLongText(target));
  EXPECT_EQ(r.Message().rfind("Error, the path is longer than 1024 bytes:\r\n", 0), 0u);
  EXPECT_FALSE(r.Catalogue);
  EXPECT_TRUE(Listing(deep).empty());
  ASSERT_EQ(ask.seen.size(), 1u);
  EXPECT_EQ(ask.seen[0].Kind, TPrompt::Error);

  // A folder that is not set is not the root.
  for (const std::string folder : {"", "/"}) {
    const appcore::TCopyResult copy = appcore::CopyIntoFolder(mono, folder, appcore::TReplace::Always);
    EXPECT_FALSE(copy.Ok());
    EXPECT_EQ(copy.Message(), "Error, no data folder detected!");
  }
}

}  // namespace
