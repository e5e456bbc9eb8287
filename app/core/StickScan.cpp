/*
 * Finds the MP3 files on a USB stick and works out which of them to load, in two separate steps.
 * ScanStick fills the dataset through SearchMp3Files, turns its rows into a sorted list and leaves
 * out names that begin with ZUQ. LoadStick takes that result, asks the user and hands each
 * remaining file to a callback. ScanStick leaves the dataset open, and closing it is the caller's
 * task.
 */
#include "app/core/StickScan.h"

#include <sys/stat.h>

#include <algorithm>

#include "app/core/IntakeRules.h"
#include "lib/util/ACommon.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace appcore {

namespace {

// Not followed: a link is not a file of the stick.
bool IsRegularEntry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string RootFolder(const std::string& root) {
  // The root "/" loses its only character here and is put back below, while "/media/stick/"
  // becomes "/media/stick".
  std::string folder = RemoveTrailingPathDelimiters(root);
  return folder.empty() ? "/" : folder;
}

std::string InFolder(const std::string& folder, const std::string& name) {
  // The root already ends in a slash, so a second one is avoided.
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

std::string DriveCaption(char Drive, const std::string& Label) {
  if (Drive == '.') return "No USB drive assigned!";
  return std::string("Drive> ") + Drive + ", Label> " + Label;
}

const char* StickQuestionText() { return "There are MP3s on this USB.\r\nWould you like to load them?"; }

bool IsZuqName(const std::string& FileName) {
  const std::string name = ExtractFileName(FileName);
  return name.size() >= 3 && UpperCase(name.substr(0, 3)) == "ZUQ";
}

void SearchMp3Files(TClientDataSet& Files1, const std::string& Folder) {
  if (Files1.FieldDefs().Count() == 0) {
    Files1.FieldDefs().Add("NAME", ftString, 1024);
    Files1.FieldDefs().Add("PATH", ftBoolean);
  }
  FindAllFilesMDB(Files1, InFolder(RootFolder(Folder), "*.mp3"), true);
  // The search lists folders too, with PATH set. The filter hides those rows from the loop in
  // ListedFiles.
  if (Files1.Active()) {
    Files1.SetFilter("NOT PATH");
    Files1.SetFiltered(true);
  }
}

std::vector<std::string> ListedFiles(TClientDataSet& Files1) {
  std::vector<std::string> files;
  if (!Files1.Active()) return files;
  for (Files1.First(); !Files1.Eof(); Files1.Next()) {
    const std::string name = Files1.FieldByName("NAME")->AsString();
    if (IsRegularEntry(name)) files.push_back(name);
  }
  return files;
}

std::vector<std::string> FoundFiles(TClientDataSet& Files1) {
  std::vector<std::string> files = ListedFiles(Files1);
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    const std::string na = ExtractFileName(a), nb = ExtractFileName(b);
    // Names that differ only in case tie here and are ordered by case next. Equal names from two
    // folders fall through to the full path, so the order does not depend on the search.
    if (const int byName = AnsiCompareText(na, nb)) return byName < 0;
    if (const int byCase = AnsiCompareStr(na, nb)) return byCase < 0;
    return AnsiCompareStr(a, b) < 0;
  });
  return files;
}

std::vector<std::string> FilesToLoad(const std::vector<std::string>& List) {
  std::vector<std::string> load;
  for (const std::string& file : List)
    if (!IsZuqName(file)) load.push_back(file);
  return load;
}

TStickScan ScanStick(const drives::DriveInfo& Drive, bool Dealer, TClientDataSet& Files1) {
  TStickScan scan;
  scan.Caption = DriveCaption(Drive.Letter, Drive.Label);
  // The caption is set before this return, so a missing drive still has its text. Files1 is left
  // untouched.
  if (Drive.Letter == '.' || Drive.Root.empty()) return scan;
  const std::string root = RootFolder(Drive.Root);
  SearchMp3Files(Files1, root);
  scan.Found = FoundFiles(Files1);
  scan.ToLoad = FilesToLoad(scan.Found);
  scan.Ask = !scan.ToLoad.empty();
  if (!Dealer) scan.CustomerZip = FindCustomerZip(root);
  return scan;
}

std::vector<std::string> LoadStick(const TStickScan& Scan, const TAskEvent& Ask,
                                   const std::function<std::vector<std::string>(const std::string&)>& ImportZip,
                                   const std::function<void(const std::string&)>& AddMp3) {
  if (!Scan.Ask) return {};
  // An empty Ask counts as a Yes.
  if (Ask && !Ask({StickQuestionText(), TPrompt::Question, 0})) return {};
  // The imported files replace those of the stick and pass the same name filter. Without an import
  // hook the stick's own list is loaded.
  const std::vector<std::string> load =
      Scan.CustomerZip.empty() || !ImportZip ? Scan.ToLoad : FilesToLoad(ImportZip(Scan.CustomerZip));
  for (const std::string& file : load) AddMp3(file);
  return load;
}

}  // namespace appcore
