// The program's own small files: setup1.xml (LoadSetup, and its XML data
// packet through TClientDataSet, platform/data), FTP.cfg (LoadFTP),
// DEALER.DAT (ReadDealerFile), and a data packet of typed fields.
// Input: one byte choosing the file (0 setup1.xml, 1 FTP.cfg, 2
// DEALER.DAT, 3 the typed packet), then its bytes. What reads is written
// again and must read back equal.
#include <string>

#include "app/core/PCommon.h"
#include "fuzz/FuzzSupport.h"
#include "lib/util/ACommon.h"
#include "platform/data/ClientDataSet.h"
#include "platform/rtl/Exceptions.h"

namespace {

// The setup's one field, as LoadSetup defines it before it loads.
void SetupFields(TClientDataSet& ds) { ds.FieldDefs().Add("NAME", ftString, 1024); }

// Every type a packet can carry.
void TypedFields(TClientDataSet& ds) {
  ds.FieldDefs().Add("NAME", ftString, 40);
  ds.FieldDefs().Add("SMALL", ftSmallint);
  ds.FieldDefs().Add("COUNT", ftInteger);
  ds.FieldDefs().Add("BIG", ftLargeint);
  ds.FieldDefs().Add("WORD", ftWord);
  ds.FieldDefs().Add("FLAG", ftBoolean);
}

// Loads the packet into a dataset of the given fields, reads every value
// in a sorted order, saves it and loads the copy, which must hold the same.
void DataPacket(const std::string& path, void (*fields)(TClientDataSet&), const std::string& order) {
  TClientDataSet a, b;
  fields(a);
  fields(b);
  OpenMDB(a);
  OpenMDB(b);
  try {
    a.LoadFromFile(path);
  } catch (const Exception&) {
    return;
  }
  a.SetIndexFieldNames(order);
  std::string values;
  for (a.First(); !a.Eof(); a.Next())
    for (int i = 0; i < a.FieldCount(); ++i) values += a.Fields().Fields(i)->AsString() + '\1';
  a.SetIndexFieldNames("");
  const std::string copy = fuzz::WorkFolder() + "/copy.xml";
  fuzz::Expect("copy.xml");
  a.SaveToFile(copy);
  b.LoadFromFile(copy);
  fuzz::Check(b.XMLData() == a.XMLData(), "a saved data packet reads back with other data");
  b.SetIndexFieldNames(order);
  std::string back;
  for (b.First(); !b.Eof(); b.Next())
    for (int i = 0; i < b.FieldCount(); ++i) back += b.Fields().Fields(i)->AsString() + '\1';
  fuzz::Check(back == values, "a saved data packet reads back with other values");
}

// The settings as the program reads them: what reads is saved and reads
// back the same.
void Setup() {
  TClientDataSet ds;
  std::string err;
  Dealer = false;
  DealerCode.clear();
  USBForceDrive = 0;
  if (!LoadSetup(ds, err)) return;
  const bool dealer = Dealer;
  const std::string code = DealerCode;
  const char drive = USBForceDrive;
  fuzz::Check(SaveSetup(ds, err), "setup1.xml as read cannot be saved: " + err);
  Dealer = !dealer;
  fuzz::Check(LoadSetup(ds, err), "a saved setup1.xml does not read back: " + err);
  fuzz::Check(Dealer == dealer && DealerCode == code && USBForceDrive == drive,
              "a saved setup1.xml reads back with other values");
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
  std::string code, back;
  if (!ReadDealerFile(path, code)) return;
  fuzz::Check(code.size() == 10, "a dealer code not in its normal form");
  const appcore::TResult written = WriteDealerFile(path, code);
  fuzz::Check(written.Ok(), "a dealer code as read cannot be written: " + written.Message());
  fuzz::Check(ReadDealerFile(path, back).Ok() && back == code, "a written DEALER.DAT reads back with another code");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string& work = fuzz::WorkFolder();
  DataDir = work;
  try {
    switch (data[0] % 4) {
      case 0:
        fuzz::WriteBytes(work + "/setup1.xml", data + 1, size - 1);
        DataPacket(work + "/setup1.xml", SetupFields, "NAME");
        fuzz::WriteBytes(fuzz::WorkFolder() + "/setup1.xml", data + 1, size - 1);
        Setup();
        break;
      case 1:
        fuzz::WriteBytes(work + "/FTP.cfg", data + 1, size - 1);
        FtpConfig();
        break;
      case 2:
        fuzz::WriteBytes(work + "/DEALER.DAT", data + 1, size - 1);
        DealerFile(work + "/DEALER.DAT");
        break;
      default:
        fuzz::WriteBytes(work + "/typed.xml", data + 1, size - 1);
        DataPacket(work + "/typed.xml", TypedFields, "COUNT;NAME;FLAG");
        break;
    }
  } catch (const Exception&) {
    // Refused as damaged.
  }
  fuzz::CheckNothingOutside();
  return 0;
}
