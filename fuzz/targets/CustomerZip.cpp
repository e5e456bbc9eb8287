// The customer-ZIP import (ImportCustomerZip, app/core/CustomerZip.h).
// Input: the archive. It is imported into a Temp folder three levels below
// the work folder: either all its entries land inside that folder, or the
// import fails and leaves Temp empty. Nothing lands outside Temp and the
// data folder.
#include <filesystem>
#include <string>

#include "app/core/CustomerZip.h"
#include "app/core/PCommon.h"
#include "fuzz/FuzzSupport.h"
#include "lib/util/ACommon.h"
#include "platform/data/ClientDataSet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const std::string& work = fuzz::WorkFolder();
  fs::create_directories(work + "/data");
  fuzz::Expect("data");
  appcore::TWorkFolders folders;
  folders.Temp = fuzz::DeepFolder("Temp");
  DataDir = ProgDir = work + "/data";
  DealerCode = "0000000000";
  const std::string archive = work + "/in.zip";
  fuzz::WriteBytes(archive, data, size);
  TClientDataSet strings, files;
  const appcore::TCustomerZipImport imported = appcore::ImportCustomerZip(
      {archive, folders, [&](const std::string& code) { return AdoptDealerCode(strings, code); }, DealerCode}, files);
  if (!imported) fuzz::Check(fs::is_empty(folders.Temp), "a failed import left files in Temp");
  fuzz::CheckNothingOutside();
  return 0;
}
