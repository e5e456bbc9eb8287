/*
 * Turns names handed to the program into ordered step lists and finds the customer ZIP, leaving
 * the steps to the caller. Both list builders sort names by HasExtension and return an empty list
 * when nothing applies. No state is kept between calls.
 */
#include "app/core/IntakeRules.h"

#include <sys/stat.h>

#include "app/core/CustomerZip.h"
#include "lib/util/ACommon.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace appcore {

bool HasExtension(const std::string& FileName, const char* Ext) {
  // Only the file's side is upper-cased, so Ext must come in capitals with its dot: "a.Mp3"
  // matches ".MP3", but nothing matches ".mp3".
  return UpperCase(ExtractFileExt(FileName)) == Ext;
}

std::vector<TIntakeStep> CommandLineSteps(const std::vector<std::string>& Params, bool Dealer) {
  std::vector<TIntakeStep> steps;
  // Two arguments beginning with a ZIP fail this test and the next one, so they give no steps.
  if (Params.size() == 1 && !Dealer && HasExtension(Params[0], ".ZIP")) {
    steps.push_back({TIntakeStep::ImportZip, Params[0]});
  } else if (!Params.empty() && HasExtension(Params[0], ".MP3")) {
    for (const std::string& param : Params)
      steps.push_back({HasExtension(param, ".MP3") ? TIntakeStep::AddMp3 : TIntakeStep::NotMp3, param});
  }
  return steps;
}

std::vector<TIntakeStep> DropSteps(const std::vector<std::string>& Names, bool Dealer) {
  std::vector<TIntakeStep> steps;
  for (const std::string& name : Names) {
    if (!Dealer && HasExtension(name, ".ZIP"))
      steps.push_back({TIntakeStep::ImportZip, name});
    else if (HasExtension(name, ".MP3"))
      steps.push_back({TIntakeStep::AddMp3, name});
  }
  return steps;
}

std::string FindCustomerZip(const std::string& Folder) {
  // Without this return an empty folder would become "/" below and the root would be searched.
  if (Folder.empty()) return {};
  const std::string folder = RemoveTrailingPathDelimiters(Folder) + "/";  // the root gives "/"
  TSearchRec rec;
  if (FindFirst(folder + kCustomerZipName, faAnyFile, rec) != 0) return {};
  // The path uses the name found on disk, whose letter case may differ from kCustomerZipName.
  const std::string zip = folder + rec.Name;
  struct stat st {};
  return ::lstat(zip.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? zip : std::string();
}

std::string CustomerZipBeside(const std::vector<std::string>& Chosen) {
  return Chosen.empty() ? std::string() : FindCustomerZip(ExtractFileDir(Chosen.front()));
}

TImportSteps ImportStepsOf(TImportVariant Variant) {
  // Every switch starts as false, so a variant names only what it turns on.
  TImportSteps steps;
  switch (Variant) {
    case TImportVariant::CommandLine:
      steps.ShowProgress = true;
      steps.AddToExport = true;
      break;
    case TImportVariant::Drop:
    case TImportVariant::Dialog:
      steps.EmptyTransferList = true;
      steps.AddToExport = true;
      break;
    case TImportVariant::Stick:
      steps.SkipZuqNames = true;
      break;
  }
  return steps;
}

std::string NoMp3sText(const std::string& ZipFileName) { return "Error, this file has no MP3s!\r\n" + ZipFileName; }

}  // namespace appcore
