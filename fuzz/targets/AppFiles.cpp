// The program's own small files: the XML data packet of the setup file
// (TClientDataSet, platform/data), FTP.cfg (LoadFTP) and DEALER.DAT
// (ReadDealerFile).
// Input: one byte choosing the file (0 setup1.xml, 1 FTP.cfg, 2
// DEALER.DAT), then its bytes. What reads is written again and must read
// back equal.
#include <string>

#include "app/PCommon.h"
#include "fuzz/FuzzSupport.h"
#include "lib/util/ACommon.h"
#include "platform/data/ClientDataSet.h"
#include "platform/rtl/Exceptions.h"

namespace {

void DataPacket(const std::string& path) {
  TClientDataSet a, b;
  try {
    a.LoadFromFile(path);
  } catch (const Exception&) {
    return;
  }
  const std::string copy = fuzz::WorkFolder() + "/copy.xml";
  a.SaveToFile(copy);
  b.LoadFromFile(copy);
  fuzz::Check(b.XMLData() == a.XMLData(), "a saved data packet reads back with other data");
}

void FtpConfig() {
  std::string err;
  if (!LoadFTP(err)) return;
  const std::string values = FTPHostName + '\1' + FTPUserName + '\1' + FTPPassword + '\1' + FTPRootDir;
  fuzz::Check(SaveFTP(err), "FTP.cfg as read cannot be saved: " + err);
  fuzz::Check(LoadFTP(err), "a saved FTP.cfg does not read back: " + err);
  fuzz::Check(FTPHostName + '\1' + FTPUserName + '\1' + FTPPassword + '\1' + FTPRootDir == values,
              "a saved FTP.cfg reads back with other values");
}

void DealerFile(const std::string& path) {
  std::string code, err, back;
  if (!ReadDealerFile(path, code, err)) return;
  fuzz::Check(code.size() == 10, "a dealer code not in its normal form");
  fuzz::Check(WriteDealerFile(path, code, err), "a dealer code as read cannot be written: " + err);
  fuzz::Check(ReadDealerFile(path, back, err) && back == code, "a written DEALER.DAT reads back with another code");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string& work = fuzz::WorkFolder();
  DataDir = work;
  try {
    switch (data[0] % 3) {
      case 0:
        fuzz::WriteBytes(work + "/setup1.xml", data + 1, size - 1);
        DataPacket(work + "/setup1.xml");
        break;
      case 1:
        fuzz::WriteBytes(work + "/FTP.cfg", data + 1, size - 1);
        FtpConfig();
        break;
      default:
        fuzz::WriteBytes(work + "/DEALER.DAT", data + 1, size - 1);
        DealerFile(work + "/DEALER.DAT");
        break;
    }
  } catch (const Exception&) {
    // Refused as damaged.
  }
  fuzz::CheckNothingOutside();
  return 0;
}
