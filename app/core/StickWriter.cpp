/*
 * Turns a USB stick into a finished copy of a list of MP3 files, with TStickWriter::Run setting
 * the order. Names and space are checked first, because formatting destroys what the stick holds,
 * and a problem found there ends the run with the stick unchanged. After Format, WaitForReturn
 * must find the volume again, since the later writes need its root folder. WriteCustomerZip then
 * puts the ZIP on the stick and fills the staging folder, from which CopyFiles takes its files in
 * dealer mode. Progress goes to the observer, and the outcome goes into the TStickResult.
 */
#include "app/core/StickWriter.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <string_view>

#include "app/core/CustomerZip.h"
#include "app/core/PCommon.h"
#include "app/core/UpdateCheck.h"
#include "lib/util/ACommon.h"
#include "lib/util/ALoadPaths.h"
#include "platform/os/Clock.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace appcore {

namespace {

constexpr std::uint64_t kFat32From = 2147483648ULL;  // 2^31 bytes
constexpr const char* kDealerFile = "DEALER.DAT";

// The number of UTF-16 units of a UTF-8 name (FAT long names hold 255).
std::size_t Utf16Length(const std::string& name) {
  std::size_t units = 0;
  for (unsigned char c : name) {
    // Bytes of the form 10xxxxxx continue a character and add nothing. A lead byte from 0xF0 up
    // starts a four-byte character, which needs two UTF-16 units, so an accented letter counts as
    // 1 and an emoji as 2.
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Root folder entries a name takes: one for a name of upper-case 8.3 form,
// which FAT stores as it is; otherwise the long name's entries (13 UTF-16
// units each) and its short alias. (Linux keeps a long name for a
// lower-case 8.3 name too.)
std::uint64_t DirEntries(const std::string& name) {
  // Lower-case letters and blanks fail this test, so such names are counted as long ones.
  auto shortPart = [](const std::string& part, std::size_t max) {
    if (part.empty() || part.size() > max) return false;
    for (char c : part)
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos))
        return false;
    return true;
  };
  const std::size_t dot = name.find('.');
  const bool isShort = dot == std::string::npos
                           ? shortPart(name, 8)
                           : name.find('.', dot + 1) == std::string::npos && shortPart(name.substr(0, dot), 8) &&
                                 shortPart(name.substr(dot + 1), 3);
  // "DEALER.DAT" takes 1 entry. "My Song.mp3" has 11 units and takes 1 + 23 / 13 = 2, and a name
  // of 27 units takes 1 + 39 / 13 = 4.
  return isShort ? 1 : 1 + (Utf16Length(name) + 12) / 13;
}

// Upper bounds of what the writers make of a file, for the space check.
// The title writer adds at most the two ID3v1 blocks (355 bytes) or one
// title frame (its header, encoding byte and the code as written).
constexpr std::uint64_t kTitleGrowthAtMost = 512;
// Per ZIP entry: local header, central record, data descriptor, and room
// for both records' extra fields; the name is stored twice.
constexpr std::uint64_t kZipEntryAtMost = 30 + 46 + 16 + 2 * 64;
constexpr std::uint64_t kZipEndRecord = 22;
// Raw deflate at worst (stored blocks, zlib's bound) with a sync flush
// after every chunk the archiver hands it (no chunk is below 64 KiB).
std::uint64_t DeflatedAtMost(std::uint64_t n) {
  // For 65536 bytes this is 65536 + 16 + 4 + 0 + 13 + 16 = 65585. An empty file still counts 13
  // bytes.
  return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + 16 * ((n + 65535) / 65536);
}

// A size that cannot be read counts as 0, so the space check goes on. Run also calls
// CheckStickFiles, which reports a file that cannot be found.
std::uint64_t SizeOf(const std::string& file) {
  std::int64_t size = -1;
  try {
    size = FileSize(file);
  } catch (const std::exception&) {
  }
  return size > 0 ? std::uint64_t(size) : 0;
}

// One line of a text that may hold line breaks.
std::string OneLine(const std::string& text) {
  std::string line;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A CR LF pair is taken as one break, so it leaves one blank and not two.
    if (text.compare(at, 2, "\r\n") == 0) {
      line += ' ';
      ++at;
    } else {
      line += text[at] == '\n' || text[at] == '\r' ? ' ' : text[at];
    }
  }
  return line;
}

// Returns the end of a sentence that CheckStickFiles starts with the name, or an empty string when
// the name fits.
std::string FatNameProblem(const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20) return "holds a control character";
  if (name.find_first_of(":*?\"<>|\\") != std::string::npos)
    return "holds one of the characters : * ? \" < > | \\";
  // back() needs a name that is not empty; CheckStickFiles skips empty ones before it calls this.
  if (name.back() == '.' || name.back() == ' ') return "ends with a dot or a blank";
  if (Utf16Length(name) > 255) return "is longer than 255 characters";
  return {};
}

}  // namespace

const char* StickPhaseCaption(TStickPhase Phase) {
  switch (Phase) {
    case TStickPhase::Formatting:
      return "Formatting USB drive, please wait...";
    case TStickPhase::Preparing:
      return "Preparing USB drive, please wait...";
    case TStickPhase::Copying:
      return "Copying files, please wait...";
  }
  // Reached only with a value outside the enumeration.
  return "";
}

std::string FormatFailedText(char Drive) {
  return std::string("Format of USB Stick Failed!\r\nDrive = \"") + Drive + "\"";
}

// Collects every problem instead of stopping at the first, so the user can put the whole list
// right at once. One file may add several lines.
std::vector<std::string> CheckStickFiles(const std::vector<std::string>& Files, bool Dealer) {
  std::vector<std::string> problems;
  // Names the stick's root or the ZIP holds beside the list's files.
  std::set<std::string> taken = {AnsiUpperCase(kDealerFile)};
  // In dealer mode the files keep their names and share the stick's root with the ZIP and the
  // installer. Otherwise those names go only into the ZIP, where the dealer file is the one to
  // avoid.
  if (Dealer) {
    taken.insert(AnsiUpperCase(kCustomerZipName));
    taken.insert(AnsiUpperCase(kOwnInstaller));
  }
  std::set<std::string> seen;
  for (const std::string& file : Files) {
    const std::string name = ExtractFileName(file);
    if (name.empty()) {
      problems.push_back("\"" + file + "\" is not a file name.");
      continue;
    }
    bool exists = false;
    try {
      exists = FileExists(file);
    } catch (const std::exception&) {
    }
    if (!exists) problems.push_back("\"" + file + "\" cannot be found.");
    // End-user mode names the stick's copies itself; the list's names go
    // only into the ZIP.
    const std::string problem = Dealer ? FatNameProblem(name) : std::string();
    if (!problem.empty()) problems.push_back("The name \"" + name + "\" " + problem + ", which a USB stick cannot hold.");
    // FAT ignores letter case, so "Song.mp3" and "SONG.MP3" have to give the same key.
    const std::string key = AnsiUpperCase(name);
    if (taken.count(key)) {
      problems.push_back("The name \"" + name + "\" is taken on the USB stick by a file of the program.");
    } else if (!seen.insert(key).second) {
      problems.push_back("Two files are named \"" + name + "\" (letter case aside); a USB stick holds each name once.");
    }
  }
  return problems;
}

// Rounds up to a tenth of the unit, so a shortage is not shown smaller than it is: 1500 bytes give
// "1.5 kB" and 1501 give "1.6 kB".
std::string ByteCountText(std::uint64_t Bytes) {
  if (Bytes < 1000) return std::to_string(Bytes) + (Bytes == 1 ? " byte" : " bytes");
  static const char* const units[] = {"kB", "MB", "GB", "TB", "PB"};
  std::uint64_t tenth = 100;  // a tenth of the unit, in bytes
  for (std::size_t u = 0;; ++u, tenth *= 1000) {
    const std::uint64_t tenths = Bytes / tenth + (Bytes % tenth != 0);
    // A value that rounds up to 1000 of a unit moves to the next: 999950 bytes make 10000 tenths
    // of a kB and come out as "1.0 MB". The last unit takes any number.
    if (tenths < 10000 || u + 1 == std::size(units))
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[u];
  }
}

// Adds up upper bounds, so a job that passes should fit even if the title frames and the
// compression turn out badly. Space and root folder entries are two separate limits and may both
// be reported.
std::vector<std::string> CheckStickSpace(const TStickJob& Job, const drives::FatLayout& Layout) {
  struct Item {
    std::string name;
    std::uint64_t bytes;
  };
  std::vector<Item> items;
  // The code goes into the title as written, so its padded length is added to the fixed allowance.
  const std::uint64_t titleGrowth = kTitleGrowthAtMost + DealerCodeWritten(Job.Code).size();
  std::uint64_t zip = kZipEndRecord;
  auto zipped = [&](const std::string& name, std::uint64_t bytes) {
    zip += kZipEntryAtMost + 2 * name.size() + DeflatedAtMost(bytes);
  };
  // The same condition as in Run: without a code there is no dealer file on the stick or in this
  // sum.
  if (!Job.Code.empty()) {
    const std::uint64_t dealer = DealerCodeWritten(Job.Code).size();
    zipped(kDealerFile, dealer);
    items.push_back({kDealerFile, dealer});
  }
  for (std::size_t v = 0; v < Job.Files.size(); ++v) {
    const std::string name = ExtractFileName(Job.Files[v]);
    const std::uint64_t bytes = SizeOf(Job.Files[v]);
    zipped(name, bytes + titleGrowth);
    // Dealer mode copies the staged files, whose titles may have grown. End-user mode copies the
    // originals under new names, so their plain size counts, and the first file becomes ZUQ1.MP3.
    items.push_back(Job.Dealer ? Item{name, bytes + titleGrowth} : Item{"ZUQ" + std::to_string(v + 1) + ".MP3", bytes});
  }
  // Added after the loop, because the ZIP's size is complete only once every entry has been
  // counted.
  items.push_back({kCustomerZipName, zip});
  const std::string installer = IncludeTrailingPathDelimiter(Job.Folders.Data) + kOwnInstaller;
  if (!Job.Folders.Data.empty() && FileExists(installer)) items.push_back({kOwnInstaller, SizeOf(installer)});

  // The label, and the staging file of a safe write until its rename.
  std::uint64_t entries = 1 + DirEntries(".~kv58.4294967295.ffffffff");
  std::uint64_t clusters = 0;
  // A cluster size of 0 would divide by zero below.
  const std::uint64_t cluster = std::max<std::uint64_t>(Layout.ClusterBytes, 1);
  for (const Item& item : items) {
    entries += DirEntries(item.name);
    // Each file fills whole clusters: with 4096-byte clusters, 1 byte takes one, 4097 bytes take
    // two and an empty file takes none.
    clusters += (item.bytes + cluster - 1) / cluster;
  }
  // On FAT32 the root folder itself lies in clusters, at 32 bytes an entry, so 200 entries need
  // 6400 bytes or two clusters of 4096. The other kinds have a root of fixed size, which is
  // checked by entry count further down.
  if (Layout.Kind == drives::FatKind::Fat32) clusters += (entries * 32 + cluster - 1) / cluster;

  std::vector<std::string> problems;
  const std::string stick = std::string("the USB stick in drive ") + Job.Drive + ":";
  if (clusters > Layout.Clusters) {
    const std::uint64_t need = clusters * cluster, room = Layout.Clusters * cluster;
    problems.push_back("The files need " + ByteCountText(need - room) + " more than " + stick + " holds (" +
                       ByteCountText(need) + " to write, room for " + ByteCountText(room) + ").");
  }
  if (Layout.Kind != drives::FatKind::Fat32 && entries > Layout.RootEntries) {
    problems.push_back("The files need " + std::to_string(entries) + " entries in the top folder of " + stick +
                       ", which holds " + std::to_string(Layout.RootEntries) +
                       " (a long file name takes several).");
  }
  return problems;
}

// Records the failure and shows it in one place, so result and screen agree. Without a status text
// the message itself goes to the status line, flattened to one line. Callers pass 0 seconds for a
// message that waits for the user.
void TStickWriter::Fail(TStickResult& result, TStickOutcome outcome, const std::string& text, int seconds,
                        const std::string& status) {
  result.Outcome = outcome;
  result.Message = text;
  observer_.StatusChanged(status.empty() ? OneLine(text) : status);
  observer_.ShowMessage(text, seconds);
}

std::vector<std::string> TStickWriter::CheckSpace(const TStickJob& Job) {
  std::uint64_t size = 0;
  try {
    size = drives_.Find(Job.Drive).Size;
  } catch (const std::exception&) {
    return {};  // not listed: the format says so
  }
  // Without a size no layout can be planned. Format refuses such a drive itself.
  if (size == 0) return {};
  try {
    // Thrown inside the try block, so a missing folder setting comes back as a problem line like
    // any other planning failure and Run refuses the job.
    if (Job.Folders.Temp.empty()) throw Exception("no staging folder is set");
    ForceDirectories(Job.Folders.Temp);
    // Uses the same size limit for FAT32 as Format, so the space is worked out for the kind of
    // volume that Format will ask for.
    const drives::FatLayout layout =
        drives::PlanFatLayout(Job.Folders.Temp, size, drives::ChooseFat(size >= kFat32From, size));
    return CheckStickSpace(Job, layout);
  } catch (const std::exception& e) {
    return {std::string("The room on the USB stick cannot be worked out: ") + e.what()};
  }
}

bool TStickWriter::Format(const TStickJob& Job, TStickResult& result) {
  const char letter = Job.Drive;
  // Stays 0 when the drive is not found, and then nothing is formatted and the failure path below
  // runs.
  std::uint64_t size = 0;
  try {
    size = drives_.Find(letter).Size;
  } catch (const std::exception& e) {
    observer_.MemoLine(e.what());
  }
  bool formatted = false;
  // Polling is off while the volume is taken away. It is switched on again below after a failure,
  // and by WaitForReturn after a success.
  observer_.DrivePolling(false);
  if (size > 0) {
    TStringList lines;
    formatted = FormatDrive(nullptr, letter, size >= kFat32From, kStickLabel, &lines, &drives_);
    observer_.MemoLine("\r\n");
    for (int i = 0; i < lines.Count(); ++i) observer_.MemoLine(lines.Strings(i));
  }
  if (!formatted) {
    observer_.ProcessPendingEvents();
    Fail(result, TStickOutcome::FormatFailed, FormatFailedText(letter), 10);
    observer_.DrivePolling(true);
  }
  return formatted;
}

bool TStickWriter::WaitForReturn(char letter, drives::DriveInfo& drive) {
  observer_.DrivePolling(true);
  os::Clock& clock = os::GetClock();
  const std::int64_t start = clock.NowMs();
  for (;;) {
    observer_.ProcessPendingEvents();
    try {
      for (const drives::DriveInfo& d : drives_.List()) {
        // The stick counts as back only when its letter, its new label and a reachable root folder
        // are all there. A listing that comes before the volume is mounted is passed over.
        if (d.Letter == letter && d.Label == kStickLabel && DirectoryExists(d.Root)) {
          drive = d;
          observer_.StickReturned(d);
          return true;
        }
      }
    } catch (const std::exception& e) {
      // A listing that fails is noted and tried again until the time is up.
      observer_.MemoLine(e.what());
    }
    // Tested after a look at the drives, so the stick gets at least one chance however long the
    // events above took.
    if (clock.NowMs() - start >= kReturnTimeoutMs) return false;
    clock.Sleep(kPollMs);
  }
}

TStickResult TStickWriter::Run(const TStickJob& Job) {
  TStickResult result;
  // The drive list is compared with this letter exactly, so "e" has to become "E". The cast is
  // needed because toupper is undefined for negative values.
  const char letter = char(std::toupper(static_cast<unsigned char>(Job.Drive)));
  TStickJob job = Job;  // the code and mode stay as they were at the start
  job.Drive = letter;

  std::vector<std::string> problems = CheckStickFiles(job.Files, job.Dealer);
  // Both checks run even when the first finds something, so one message names bad files and lack
  // of space together.
  for (std::string& p : CheckSpace(job)) problems.push_back(std::move(p));
  if (!problems.empty()) {
    std::string text = "Nothing on the USB stick was changed; it was not formatted:";
    for (const std::string& p : problems) text += "\r\n" + p;
    // The message lists every problem; the status line has room for the first one only.
    Fail(result, TStickOutcome::Refused, text, 0,
         std::string("Drive ") + letter + ": was not changed. " + OneLine(problems.front()));
    return result;
  }

  auto writingFailed = [letter](const std::string& why) {
    return std::string("Writing the USB stick in drive ") + letter + ": failed: " + OneLine(why);
  };
  // Declared outside the try block because CopyFiles needs the returned drive after it.
  drives::DriveInfo drive;
  try {
    // What an earlier run may have left.
    const std::string& dataDir = job.Folders.Data;
    const std::string staleZip = IncludeTrailingPathDelimiter(dataDir) + kCustomerZipName;
    if (!dataDir.empty() && FileExists(staleZip)) DeleteFile(staleZip);
    // With the staging folder emptied first, what CopyFiles later takes from it comes from this
    // run.
    EraseFolder(job.Folders.Temp);

    observer_.PhaseChanged(TStickPhase::Formatting);
    observer_.MemoCleared();
    observer_.StatusChanged("Erasing old files.");
    observer_.MemoLine("Formatting USB");
    observer_.ProcessPendingEvents();
    if (!Format(job, result)) return result;
    // Format has already reported its own failure, but WaitForReturn only returns false, so the
    // time-out is reported here.
    if (!WaitForReturn(letter, drive)) {
      observer_.MemoLine(std::string("The drive ") + letter + ": did not come back within " +
                         std::to_string(kReturnTimeoutMs / 1000) + " seconds.");
      Fail(result, TStickOutcome::FormatFailed, FormatFailedText(letter), 10);
      return result;
    }

    observer_.PhaseChanged(TStickPhase::Preparing);
    observer_.StatusChanged(std::string("Writing the customer ZIP to drive ") + letter + ":.");
    observer_.ProcessPendingEvents();
    const std::string root = IncludeTrailingPathDelimiter(drive.Root);
    // The ZIP is written straight to the stick. The callback keeps the window alive and reports a
    // title that was not written, which does not end the run.
    const TResult zipped = WriteCustomerZip(
        {job.Files, job.Code, root + kCustomerZipName, job.Folders}, [&](const TCustomerZipProgress& p) {
          if (p.Stage == TCustomerZipStage::Staged && p.Title != TTitleResult::Written) {
            observer_.MemoLine(TitleResultText(p.Title) + " " + ExtractFileName(p.FileName));
            observer_.ShowMessage(TitleResultText(p.Title), 5);
          }
          observer_.ProcessPendingEvents();
        });
    // The dealer file is tried only after a finished ZIP, and either failure ends up in the same
    // message path.
    TResult prepared = zipped;
    if (prepared) {
      observer_.ProcessPendingEvents();
      if (!job.Code.empty()) prepared = WriteDealerFile(root + kDealerFile, job.Code);
    }
    if (!prepared) {
      Fail(result, TStickOutcome::Failed, prepared.Message(), 0, writingFailed(prepared.Message()));
      return result;
    }
  } catch (const std::exception& e) {
    Fail(result, TStickOutcome::Failed, e.what(), 0, writingFailed(e.what()));
    return result;
  }
  return CopyFiles(job, drive);
}

TStickResult TStickWriter::CopyFiles(const TStickJob& Job, const drives::DriveInfo& Drive) {
  TStickResult result;
  const std::string root = IncludeTrailingPathDelimiter(Drive.Root);
  const std::string stage = IncludeTrailingPathDelimiter(Job.Folders.Temp);
  // Kept beside result.FailedFiles: that list holds the paths as given in the job, this one the
  // names shown to the user.
  std::vector<std::string> missing;  // what the user knows each failed file by
  std::size_t written = 0;           // list files on the stick
  try {
    observer_.ProcessPendingEvents();
    observer_.PhaseChanged(TStickPhase::Copying);
    observer_.ProcessPendingEvents();

    // How the user knows a file the stick lacks: the list's name, with the
    // name on the stick beside it where that differs.
    auto known = [](const std::string& view, const std::string& name) {
      return view == name ? name : view + " (" + name + ")";
    };
    // Copies one file onto the stick; false when the run must stop.
    auto copy = [&](const std::string& source, const std::string& name, const std::string& listed,
                    const std::string& view) {
      const std::string target = root + name;
      std::string err;
      // A negative result means failure, with the reason in err. The steps below decide whether it
      // concerns this one file or the whole stick.
      if (FileCopy(source, target, {.Verify = true, .Full = true}, err) >= 0) return true;
      // A partial file would play cut off.
      DeleteFile(target);
      observer_.ProcessPendingEvents();
      bool present = false;
      try {
        // Another stick under the same letter has a different root and counts as removed, as does
        // a drive that can no longer be found.
        present = drives_.Find(Drive.Letter).Root == Drive.Root;
      } catch (const std::exception&) {
      }
      if (!present) {
        Fail(result, TStickOutcome::Failed,
             std::string("The USB stick in drive ") + Drive.Letter +
                 ": was removed while files were copied to it. Put it back and transfer again.",
             0);
        return false;
      }
      const std::int64_t free = DiskFree(Drive.Root);
      // The partial file is already deleted, so its room counts as free again. A negative value
      // decides nothing, and the failure is then treated as one of this file alone.
      if (free >= 0 && free < FileSize(source)) {
        Fail(result, TStickOutcome::Failed,
             std::string("The USB stick in drive ") + Drive.Letter + ": is full; \"" + view + "\"" +
                 (view == name ? std::string() : " (" + name + ")") + " and the files after it were not copied.",
             0);
        return false;
      }
      // Only this file failed, so it is noted and the run goes on; the caller sees true.
      result.FailedFiles.push_back(listed);
      missing.push_back(known(view, name));
      result.Message = err + "\r\n" + missing.back();
      observer_.MemoLine(result.Message);
      observer_.ShowMessage(result.Message, 5);
      return true;
    };

    const std::string installer = IncludeTrailingPathDelimiter(Job.Folders.Data) + kOwnInstaller;
    // The installer goes first. If it alone cannot be copied, it joins the missing files, but it
    // is not part of the count of MP3 files.
    if (!Job.Folders.Data.empty() && FileExists(installer) &&
        !copy(installer, kOwnInstaller, installer, kOwnInstaller))
      return result;

    const std::size_t count = Job.Files.size();
    for (std::size_t v = 1; v <= count; ++v) {
      const std::string& file = Job.Files[v - 1];
      const std::string name = ExtractFileName(file);
      // Names may be shorter than Files or hold empty entries, and the file name stands in for
      // those.
      const std::string view = v <= Job.Names.size() && !Job.Names[v - 1].empty() ? Job.Names[v - 1] : name;
      observer_.StatusChanged("Copying " + view + " (" + std::to_string(v) + " of " + std::to_string(count) +
                              ") to drive " + Drive.Letter + ":.");
      // copy also returns true for a file it skipped, so the length of this list before and after
      // shows whether the file was written.
      const std::size_t failed = result.FailedFiles.size();
      // Dealer mode takes the staged copy under its own name. End-user mode takes the original and
      // numbers it, so the third file becomes ZUQ3.MP3.
      const bool ok = Job.Dealer ? copy(stage + name, name, file, view)
                                 : copy(file, "ZUQ" + std::to_string(v) + ".MP3", file, view);
      if (!ok) return result;
      if (result.FailedFiles.size() == failed) ++written;
      // The loop runs only with at least one file, so count is not 0. Two of three files give 66,
      // and the last one gives 100.
      observer_.PercentChanged(static_cast<int>(v * 100 / count));
      observer_.ProcessPendingEvents();
    }

    observer_.StatusChanged("Finishing the USB stick.");
    observer_.ProcessPendingEvents();
    // Inside the try block, so a flush that throws makes the run a failure before success is
    // reported.
    drives_.Flush(Drive.Letter);
  } catch (const std::exception& e) {
    Fail(result, TStickOutcome::Failed,
         std::string("Writing the USB stick in drive ") + Drive.Letter + ": failed:\r\n" + e.what(), 0);
    return result;
  }
  const std::size_t count = Job.Files.size();
  const std::string drive = std::string("drive ") + Drive.Letter + ":";
  observer_.StatusChanged(std::to_string(written) + " of " + std::to_string(count) +
                          (count == 1 ? " MP3 file was" : " MP3 files were") + " written to " + drive + ".");
  // Decided by the missing files and not by the count: with only the installer missing, all MP3
  // files are written and the stick is still incomplete.
  if (missing.empty()) {
    result.Outcome = TStickOutcome::Written;
    return result;
  }
  // The per-file messages came and went while the copy went on: one that
  // waits for the user says what the stick lacks.
  std::string text = "The USB stick in " + drive + " is incomplete. " +
                     (missing.size() == 1 ? std::string("This file could not be copied and is")
                                          : "These " + std::to_string(missing.size()) +
                                                " files could not be copied and are") +
                     " not on it:";
  for (const std::string& name : missing) text += "\r\n" + name;
  // The status line keeps the count written above.
  result.Outcome = TStickOutcome::Incomplete;
  // Replaces the message of the last failed file, which copy left here, with the full list.
  result.Message = text;
  observer_.ShowMessage(text, 0);
  return result;
}

}  // namespace appcore
