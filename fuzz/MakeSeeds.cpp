// Writes the seeds only this program's own code can make, into the seed
// folders of the fuzz targets:
//   database/catalogue.orv   a database with the catalogue's table, an
//                            index and three records
//   blob/<algorithm>         BLOB chains of two blocks, zlib, bzip2, PPM
//   ppm/text                 a PPM stream of a short text, its bound first
//   appfiles/setup, ftp, dealer   setup1.xml, FTP.cfg, DEALER.DAT as the
//                            program writes them, after the chooser byte
//
//   fuzz_make_seeds FOLDER
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/PCommon.h"
#include "db/core/ORVCompressedBLOBStream.h"
#include "db/core/ORVPPM.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/tests/LocalEngineTestSupport.h"
#include "lib/util/ACommon.h"
#include "platform/data/ClientDataSet.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Database(const fs::path& out) {
  const fs::path file = out / "database" / "catalogue.orv";
  fs::create_directories(file.parent_path());
  fs::remove(file);
  ORVStartLocalEngines();
  auto session = localtest::NewSession("SEED", file.string(), {.Exclusive = true});
  session->CreateDatabase();
  session->SetConnected(true);
  {
    localtest::Table table(*session, "CATALOG");
    TORVFieldDefs defs;
    localtest::CatalogueFields(defs);
    table.Create(defs);
    table.Open(true);
    table.AddIndex("BYNAME", {"VIEWNAME"}, true);
    for (const char* name : {"Song A", "song b", "Caf\xC3\xA9"}) table.Append({name, "/music/x.mp3", "0000000001"});
  }
  session->SetConnected(false);
}

void Blobs(const fs::path& out) {
  std::string plain;
  for (int i = 0; i < 300; ++i) plain += "line " + std::to_string(i) + " of the BLOB\n";
  for (auto [algorithm, name] : {std::pair{acaZLIB, "zlib"}, {acaBZIP, "bzip2"}, {acaPPM, "ppm"}}) {
    TORVMemoryStream stream;
    TORVBLOBDescriptor d{};
    d.BlockSize = 4096;
    d.CompressionAlgorithm = algorithm;
    d.CompressionMode = 1;
    {
      TORVCompressedBLOBStream blob(&stream, d, true, false);
      blob.WriteBuffer(plain.data(), static_cast<std::int64_t>(plain.size()));
      d = blob.BLOBDescriptor();
    }
    std::string bytes(sizeof d, '\0');
    std::memcpy(bytes.data(), &d, sizeof d);
    std::string chain(static_cast<std::size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    stream.ReadBuffer(chain.data(), stream.Size());
    Write(out / "blob" / name, bytes + chain);
  }
}

void Ppm(const fs::path& out) {
  const std::string text = "the quick brown fox jumps over the lazy dog; the quick brown fox again";
  std::vector<std::uint8_t> packed(1024);
  const std::int64_t n = PPMCompressBuffer(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           static_cast<std::int64_t>(text.size()), packed.data(), 1024,
                                           PPMMaxOrderForLevel(2), PPMHeapMiBForLevel(2));
  std::string bytes = {static_cast<char>(text.size()), 0};
  bytes.append(reinterpret_cast<const char*>(packed.data()), static_cast<std::size_t>(n));
  Write(out / "ppm" / "text", bytes);
}

void AppFiles(const fs::path& out) {
  const fs::path data = out / "appfiles.work";
  fs::create_directories(data);
  DataDir = data.string();
  std::string err;
  FTPHostName = "ftp.example.org";
  FTPUserName = "kv58";
  FTPPassword = "secret";
  FTPRootDir = "/updates";
  DealerCode = "  DEALER42";
  TClientDataSet strings;
  if (!SaveFTP(err) || !SaveSetup(strings, err) || !WriteDealerFile((data / "DEALER.DAT").string(), "DEALER42", err))
    std::fprintf(stderr, "fuzz_make_seeds: %s\n", err.c_str());
  Write(out / "appfiles" / "setup", std::string(1, '\0') + Read(data / "setup1.xml"));
  Write(out / "appfiles" / "ftp", std::string(1, '\1') + Read(data / "FTP.cfg"));
  Write(out / "appfiles" / "dealer", std::string(1, '\2') + Read(data / "DEALER.DAT"));
  fs::remove_all(data);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  Database(out);
  Blobs(out);
  Ppm(out);
  AppFiles(out);
  return 0;
}
