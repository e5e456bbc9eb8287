// The customer ZIP of the main window: "Create Customer ZIP" (dealer mode)
// and the import of a customer ZIP from the command line, a drop, the
// "Add New MP3s" dialog or a stick (end-user mode). The archive work is the
// window-free core of CustomerZip.h; this file holds the window's part:
// the busy lock, the grids, the progress, the messages and AddMP3.
#include <QProgressBar>
#include <algorithm>
#include <vector>

#include "app/core/CustomerZip.h"
#include "app/core/DataMod.h"
#include "app/ui/Main.h"
#include "app/core/Mp3Intake.h"
#include "app/core/PCommon.h"
#include "app/core/StickScan.h"
#include "lib/controls/AMediaPlayer.h"
#include "lib/util/ACommon.h"
#include "lib/util/ASpecFldr.h"
#include "platform/data/Fields.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"
#include "platform/vcl/Application.h"

using appcore::TBusyHolder;

namespace {

// The FILENAME of every transfer-list row, in list order.
std::vector<std::string> TransferFiles() {
  std::vector<std::string> files;
  TClientDataSet& list = DM->Export1;
  if (!list.Active()) return files;
  for (list.First(); !list.Eof(); list.Next()) files.push_back(list.FieldByName("FILENAME")->AsString());
  return files;
}

}  // namespace

void TDU3Rorevur::TB3Click() {
  vcl::TApplication::ProcessMessages();
  // Never inside another workflow, nor inside itself (a click that waited
  // in the queue): the lock would be given back under the running one.
  if (busy_.Busy() || !EnControls(false, TBusyHolder::CustomerZipExport)) return;
  // The grids and the lock come back whatever happens; an error then
  // reaches the error box, and no "saved" message is shown.
  auto cleanUp = [this] {
    AttachGrids();
    EnControls(true, TBusyHolder::CustomerZipExport);
  };
  try {
    DetachGrids();
    c_.TMP1->Close();
    c_.TMP1->SetFileName(QString());
    c_.TPB1->setValue(0);
    const std::vector<std::string> files = TransferFiles();

    // The bar counts the emptied Temp folder and each file staged and
    // added against rows + 3 steps, so it stops at 100 before the end.
    std::size_t counter = 0;
    auto progressStep = [&] {
      ++counter;
      c_.TPB1->setValue(static_cast<int>(std::min<std::size_t>(100, 100 * counter / (files.size() + 3))));
      vcl::TApplication::ProcessMessages();
    };

    // An archive an older version left in the data folder.
    const std::string leftOver = RemoveTrailingPathDelimiters(DataDir) + "/" + appcore::kCustomerZipName;
    if (!DataDir.empty() && FileExists(leftOver)) DeleteFile(leftOver);

    const std::string docs = AGetSpecialFolderPath(ftDocs);
    if (docs.empty()) throw Exception("The Documents folder is not known; the customer ZIP cannot be saved.");
    const std::string zip = docs + "/" + appcore::kCustomerZipName;
    const appcore::TResult written = appcore::WriteCustomerZip(
        {files, DealerCode, zip, appcore::CurrentFolders()}, [&](const appcore::TCustomerZipProgress& p) {
          if (p.Stage == appcore::TCustomerZipStage::Staged && p.Title != appcore::TTitleResult::Written)
            Ask({appcore::TitleResultText(p.Title), appcore::TPrompt::Error, 5});
          progressStep();
        });
    // A failure goes to the error box, after the clean-up below.
    if (!written) throw Exception(written.Message());
    vcl::TApplication::ProcessMessages();
    c_.TPB1->setValue(0);
    // The staged copy of the code is not needed any more (the Temp folder
    // is emptied before every use anyway).
    const std::string dealerFile = RemoveTrailingPathDelimiters(ZUQTemp) + "/DEALER.DAT";
    if (FileExists(dealerFile)) DeleteFile(dealerFile);

    Ask({"The customer ZIP has been saved to:\r\n" + zip, appcore::TPrompt::Information, 5});
  } catch (...) {
    c_.TPB1->setValue(0);
    cleanUp();
    throw;
  }
  cleanUp();
}

void TDU3Rorevur::ImportCustomerZip(const std::string& ZipFileName, appcore::TImportVariant Variant) {
  // One import at a time, and none while another workflow holds the window:
  // the Temp folder, whose files an import adds one by one, or the lists
  // would change under it.
  if (busy_.Busy() || !EnControls(false, TBusyHolder::CustomerZipImport)) {
    appcore::LogDetail("The customer ZIP \"" + ZipFileName + "\" was not imported: the window is busy with the " +
                       appcore::BusyHolderName(busy_.Holder()) + ".");
    return;
  }
  const appcore::TImportSteps steps = appcore::ImportStepsOf(Variant);
  // A stick's import leaves its search of Temp in Files1: the stick's own
  // list of MP3s gives way to it, and the drive change adds those files
  // (all but the "ZUQ" names) as it adds a stick's.
  const bool keepSearch = Variant == appcore::TImportVariant::Stick;
  bool imported = false;
  auto cleanUp = [&] {
    if (steps.ShowProgress) c_.IP->hide();
    if (!(keepSearch && imported)) CloseMDB(DM->Files1);
    AttachGrids();
    EnControls(true, TBusyHolder::CustomerZipImport);
  };
  try {
    DetachGrids();
    if (steps.ShowProgress) {
      c_.IP->move((ClientArea()->width() - c_.IP->width()) / 2, (ClientArea()->height() - c_.IP->height()) / 2);
      c_.IP->show();
      c_.IP->raise();
      vcl::TApplication::ProcessMessages();
    }
    // The archive is checked and unpacked before anything of the user's
    // is cleared: a refused one leaves the transfer list as it was.
    appcore::TCustomerZipImportJob job{ZipFileName, appcore::CurrentFolders(),
                                       [](const std::string& code) { return AdoptDealerCode(DM->DBStrings1, code); },
                                       DealerCode};
    const appcore::TCustomerZipImport result = appcore::ImportCustomerZip(job, DM->Files1);
    if (!result) throw Exception(result.Message());
    imported = true;
    const std::vector<std::string> found = appcore::ListedFiles(DM->Files1);
    // An archive without MP3s replaces nothing: the list stays.
    if (steps.EmptyTransferList && !found.empty()) {
      EmptyMDB(DM->Export1, std::string(), true);
      EraseFolder(ZUQExport);
    }
    // A DEALER.DAT that cannot be used leaves the code as it was; the
    // MP3s are added all the same.
    if (!result.DealerError.empty())
      Ask({"The dealer code in \"" + ZipFileName + "\" was not used:\r\n" + result.DealerError,
           appcore::TPrompt::Error, 5});

    // An archive without MP3s says so: a code it held was taken all the
    // same and narrows the catalogue, which must not happen silently.
    if (found.empty()) Ask({appcore::NoMp3sText(ZipFileName), appcore::TPrompt::Error, 5});
    if (!keepSearch) {
      CloseMDB(DM->Files1);
      for (const std::string& file : found) AddMP3(file, steps.AddToExport);
    }
  } catch (...) {
    imported = false;
    cleanUp();
    throw;
  }
  cleanUp();
}
