/*
 * Tests an MP3 file, puts the needed questions through a callback and copies the file into the
 * program's folders. PrepareAddMP3 leads: it runs TestMp3, then CopyIntoFolder for each wanted
 * list, and sets a row flag only after that list's copy succeeded. CopyIntoFolder settles the
 * target and the replace question before ReplaceDurably writes anything. Nothing is remembered
 * between calls; the outcome travels in the returned results.
 */
#include "app/core/Mp3Intake.h"

#include <sys/stat.h>
#include <unistd.h>

#include "app/core/CustomerZip.h"
#include "tags/ID3v2.h"
#include "lib/util/ACommon.h"
#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Paths.h"

namespace {

// A regular file (or a link to one): a pipe or a device would block or
// never end a read.
bool IsRegularFile(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool TestFile(const std::string& FileName, std::string& Question) {
  return appcore::TestMp3(FileName, Question) == appcore::TMp3Test::Matches;
}

namespace appcore {

namespace {

constexpr unsigned kMessageSeconds = 5;
constexpr const char* kNoCode = "0000000000";

// One file by device and inode (a link or another path to it included).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string Join(const std::string& folder, const std::string& name) {
  // Trailing delimiters go first, so "/music/" and "/music" both give "/music/a.mp3".
  const std::string base = RemoveTrailingPathDelimiters(folder);
  return base + "/" + name;
}

// Writes Source to a new file beside Target, makes it durable and renames
// it over Target.
TResult ReplaceDurably(const std::string& Source, const std::string& Target) {
  std::string staging;
  // The staging file lies in the target's own folder, so the later rename stays within one file
  // system and swaps the file in one step. A negative result carries the error number; the
  // descriptor is closed at once because the copy reopens the file by name.
  const int fd = os::CreateFileBeside(Target, staging);
  if (fd < 0)
    return TResult::Failed("Error, cannot create\r\ndest file stream!\r\n" + Target + "\r\n" + os::ErrorText(-fd));
  ::close(fd);
  // For failures up to and including the rename, while the staging name still exists. The target
  // has not been touched by then.
  auto fail = [&](const std::string& error) {
    os::UnlinkPath(staging);
    return TResult::Failed(error);
  };
  std::string error;
  if (FileCopy(Source, staging, {.Verify = true, .Full = true}, error) < 0) return fail(error);
  try {
    // The bytes must reach the disk before the rename; otherwise a power loss could leave the
    // target's name on an incomplete file.
    os::File copy(staging, os::Access::Write, os::Share::DenyNone);
    copy.DataSync();
    copy.Close();
  } catch (const EInOutError& e) {
    // The system's reason; the staging file's name means nothing to the user.
    return fail("Error, cannot\r\ncopy file!\r\n" + (e.ErrorCode() ? os::ErrorText(e.ErrorCode()) : e.Message()));
  } catch (const Exception& e) {
    return fail("Error, cannot\r\ncopy file!\r\n" + e.Message());
  }
  if (const int err = os::RenamePath(staging, Target))
    return fail("Error, cannot\r\ncopy file!\r\n" + os::ErrorText(err));
  // Makes the renamed folder entry itself durable. The staging name is gone by now, so a failure
  // here returns directly instead of through the cleanup above.
  if (const int err = os::SyncFolderOf(Target, Target))
    return TResult::Failed("Error, cannot\r\ncopy file!\r\n" + os::ErrorText(err));
  return {};
}

bool Exists(const std::string& path) {
  struct stat st {};
  // A link counts as existing even when it points nowhere, so the replace question is asked for it
  // too.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

TMp3Test TestMp3(const std::string& FileName, std::string& Question) {
  Question.clear();
  if (!IsRegularFile(FileName)) return TMp3Test::Unreadable;
  TID3v2 tag;
  if (!tag.ReadFromFile(FileName)) return tag.NoAudio() ? TMp3Test::NotMp3 : TMp3Test::Unreadable;
  const std::string rate = std::to_string(tag.MPEGSampRate());
  std::string bitRate = std::to_string(tag.MPEGBitRate()) + "Kbps";
  // The average of a variable rate may well be 128; the question has to
  // tell the two apart.
  if (tag.MPEGVariableBitRate()) bitRate += " (variable)";
  Question = "Recommended MP3 specs:\r\nSample Rate: 44100\r\nBit Rate: 128Kbps\r\nChannels: Mono\r\n\r\n"
             "Current File specs:\r\nSample Rate: " +
             rate + "\r\nBit Rate: " + bitRate + "\r\nChannels: " + tag.MPEGChannels() +
             "\r\n\r\nDo you still want to load it?";
  // A variable-rate file averaging 128 fails here, as does 44100 Hz, 128Kbps in stereo; both then
  // give Differs with the question already filled in.
  const bool matches = tag.MPEGSampRate() == 44100 && tag.MPEGBitRate() == 128 && !tag.MPEGVariableBitRate() &&
                       tag.MPEGChannels() == "Mono";
  return matches ? TMp3Test::Matches : TMp3Test::Differs;
}

TPrompt BadMp3Prompt() { return {"Error, bad MP3 file\r\nskipping this file!", TPrompt::Question, kMessageSeconds}; }

// No time-out, because the answer decides whether the file is loaded.
TPrompt SpecsPrompt(const std::string& Question) { return {Question, TPrompt::Question, 0}; }

TPrompt ReplacePrompt(const std::string& Name) {
  return {"The file> " + Name + "\r\nalready exists in the system, should I replace it?", TPrompt::Question, 0};
}

TPrompt ErrorPrompt(const std::string& Error) { return {Error, TPrompt::Error, kMessageSeconds}; }

TPrompt CopyFailedPrompt(const std::string& Error) { return ErrorPrompt(Error); }

TPrompt NotMp3Prompt() { return ErrorPrompt("Error, this file is not an MP3!"); }

std::string PathTooLongText(const std::string& Path) {
  return "Error, the path is longer than " + std::to_string(kMaxPathBytes) + " bytes:\r\n" + Path;
}

std::string GetTitle(const std::string& FileName) {
  if (!IsRegularFile(FileName)) return {};
  TID3v2 tag;
  if (!tag.ReadFromFile(FileName) || !tag.Exists()) return {};
  std::string title = tag.FGetTitle();
  // Counts characters, whereas DealCodeFromTitle counts bytes: a ten-character title with one
  // two-byte letter passes here, has 11 bytes there and ends as "0000000000".
  return rtl::Utf8Length(title) == 10 ? title : std::string();
}

std::string DealCodeFromTitle(const std::string& Title) {
  // The empty string that GetTitle returns for a missing or unsuitable title also lands here and
  // gives the default code.
  if (Title.size() != 10) return kNoCode;
  for (char c : Title) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
    if (!ok) return kNoCode;
  }
  return Title;
}

TResult SetTitle(const std::string& FileName, const std::string& Code) {
  const TTitleResult result = WriteTitleCode(FileName, Code);
  if (result == TTitleResult::Written) return {};
  return TResult::Failed(TitleResultText(result));
}

TCopyResult CopyIntoFolder(const std::string& Source, const std::string& Folder, TReplace Replace,
                           const TAskEvent& Ask) {
  TCopyResult result;
  const std::string name = ExtractFileName(Source);
  if (RemoveTrailingPathDelimiters(Folder).empty()) {
    // Never the root or the working folder in place of a folder not set.
    result.Fail("Error, no data folder detected!");
    return result;
  }
  result.Target = Join(Folder, name);
  // Measured in bytes of the whole target path: exactly 1024 is accepted, 1025 is refused.
  // Accented letters in UTF-8 therefore use up the limit faster than their count suggests.
  if (result.Target.size() > kMaxPathBytes) {
    result.Fail(PathTooLongText(result.Target));
    return result;
  }
  // The question comes before the same-file test, so it is asked even when source and target are
  // one file. Without a callback, TReplace::Ask replaces without asking. Both early returns leave
  // the result Ok with Target set and Copied false, so callers can still point a row at the file.
  if (Exists(result.Target)) {
    // Declined: the copy already there stays, which is done.
    if (Replace == TReplace::Ask && Ask && !Ask(ReplacePrompt(name))) return result;
    if (SameFile(Source, result.Target)) return result;
  }
  const TResult replaced = ReplaceDurably(Source, result.Target);
  if (!replaced) result.Fail(replaced.Message());
  result.Copied = replaced.Ok();
  return result;
}

TAddMp3Result PrepareAddMP3(const TAddMp3Job& Job, const TAskEvent& Ask) {
  const std::string& FileName = Job.FileName;
  TAddMp3Result result;
  result.ViewName = ExtractFileName(FileName);
  // Without a callback each prompt counts as answered Yes, so a file of other specs is then
  // accepted.
  auto ask = [&](const TPrompt& prompt) { return Ask ? Ask(prompt) : true; };
  std::string question;
  const TMp3Test test = TestMp3(FileName, question);
  // The prompt is shown before the kind of result is weighed, so refused files get their message
  // too. Only Differs answered with Yes goes on to the copies.
  if (test != TMp3Test::Matches) {
    const TPrompt prompt = test == TMp3Test::NotMp3       ? NotMp3Prompt()
                           : test == TMp3Test::Unreadable ? BadMp3Prompt()
                                                          : SpecsPrompt(question);
    // Refused files are skipped whatever the answer.
    if (!ask(prompt) || test != TMp3Test::Differs) {
      result.Skipped = true;
      return result;
    }
  }
  // Records a failure in the shared result and shows it; the answer to that prompt is ignored. The
  // caller must still return when the copy failed.
  auto copy = [&](const std::string& folder, TReplace replace) {
    TCopyResult copied = CopyIntoFolder(FileName, folder, replace, Ask);
    if (!copied) {
      result.Fail(copied.Message());
      ask(CopyFailedPrompt(copied.Message()));
    }
    return copied;
  };
  // A failure here returns before the transfer step, so neither row is written.
  if (Job.EndUser) {
    const TCopyResult music = copy(Job.Folders.Music, TReplace::Ask);
    if (!music) return result;
    result.Catalogue = true;
    result.MusicFile = music.Target;
    result.DealCode = DealCodeFromTitle(GetTitle(FileName));
  }
  // When this copy fails after a successful catalogue copy, the result is Failed while Catalogue
  // stays true. The caller must therefore go by the Catalogue and Transfer flags for each row, not
  // by the overall outcome alone.
  if (Job.AddToExport) {
    const TCopyResult staged = copy(Job.Folders.Export, TReplace::Always);
    if (!staged) return result;
    result.Transfer = true;
    result.ExportFile = staged.Target;
  }
  return result;
}

}  // namespace appcore
