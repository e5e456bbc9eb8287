// Writes the seeds only this program's own code can make, into the seed
// folders of the fuzz targets:
//   database/catalogue.orv   a database with the catalogue's table, an
//                            index and three records
//   database/typed.orv       a table of typed columns and BLOBs stored
//                            plain and with zlib, bzip2 and PPM, indexed
//   blob/<algorithm>         BLOB chains of two blocks, zlib, bzip2, PPM
//   ppm/text                 a PPM stream of a short text, its bound first
//   ppm/heap-fills           64 KiB of words at order 16 in a 1 MiB heap
//   appfiles/setup, ftp, dealer   setup1.xml, FTP.cfg, DEALER.DAT as the
//                            program writes them, after the chooser byte
//   appfiles/typed           a data packet of every field type it carries
//
//   fuzz_make_seeds FOLDER
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/core/PCommon.h"
#include "db/core/ORVCompressedBLOBStream.h"
#include "db/core/ORVPPM.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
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
  // A file from an earlier run is removed so that CreateDatabase starts from nothing.
  fs::remove(file);
  ORVStartLocalEngines();
  auto session = localtest::NewSession("SEED", file.string(), {.Exclusive = true});
  session->CreateDatabase();
  session->SetConnected(true);
  {
    // The table has its own scope, so it is destroyed before the session disconnects.
    localtest::Table table(*session, "CATALOG");
    TORVFieldDefs defs;
    localtest::CatalogueFields(defs);
    table.Create(defs);
    table.Open(true);
    table.AddIndex("BYNAME", {"VIEWNAME"}, true);
    // The last name ends in a two-byte UTF-8 letter, which puts text beyond ASCII into both the
    // records and the index.
    for (const char* name : {"Song A", "song b", "Caf\xC3\xA9"}) table.Append({name, "/music/x.mp3", "0000000001"});
  }
  session->SetConnected(false);
}

// Several BLOB blocks each (the block size is small), text that the
// compressors shrink.
void TypedDatabase(const fs::path& out) {
  const fs::path file = out / "database" / "typed.orv";
  // Database() has already made this folder; this function does not, so it has to run second.
  fs::remove(file);
  ORVMainInitialization();
  {
    // This scope ends the table and the database before ORVMainFinalization is called.
    TORVDatabase db;
    db.SetDatabaseName("SEED");
    db.SetDatabaseFileName(file.string());
    db.SetSilentMode(true);
    db.CreateDatabase();
    db.Open();
    TORVTable t;
    t.SetDatabaseName("SEED");
    t.SetTableName("TYPED");
    TORVAdvFieldDefs& f = t.AdvFieldDefs();
    f.Add("ID", aftAutoInc);
    f.Add("NAME", aftString, 20);
    f.Add("WIDE", aftWideString, 10);
    f.Add("SMALL", aftSmallint);
    f.Add("BIG", aftLargeint);
    f.Add("PRICE", aftDouble);
    f.Add("COST", aftCurrency);
    f.Add("FLAG", aftBoolean);
    f.Add("DAY", aftDate);
    f.Add("STAMP", aftDateTime);
    f.Add("RAW", aftVarBytes, 8);
    f.Add("PLAIN", aftBlob);
    // Only the first element spells out std::pair; the list takes its type from there and the
    // other braces follow it.
    for (auto [name, algorithm] : {std::pair{"ZLIB", TCompressionAlgorithm::caZLIB},
                                   {"BZIP", TCompressionAlgorithm::caBZIP}, {"PPM", TCompressionAlgorithm::caPPM}})
      f.Add(name, aftMemo, 0, false, algorithm, 1)->FBLOBBlockSize = 512;
    t.AdvIndexDefs().Add("BYNAME", "NAME;SMALL", ixCaseInsensitive);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < 3; ++i) {
      std::string text;
      // The rows get 40, 80 and 120 lines, which is 550, 1110 and 1690 characters. Even the
      // shortest text is longer than one block of 512.
      for (int j = 0; j < 40 * (i + 1); ++j) text += "row " + std::to_string(i) + " line " + std::to_string(j) + "\n";
      t.Append();
      t.FieldByName("NAME")->SetAsString(i == 1 ? std::string("Caf\xC3\xA9") : "name " + std::to_string(i));
      t.FieldByName("WIDE")->SetAsString("w" + std::to_string(i));
      // Runs through -1, 0 and 1, so the indexed column has a negative, a zero and a positive
      // value.
      t.FieldByName("SMALL")->SetAsInteger(i - 1);
      // Gives 0, -2^40 and -2^41, the last two beyond 32 bits; they are passed as text.
      t.FieldByName("BIG")->SetAsString(std::to_string(-(1ll << 40) * i));
      t.FieldByName("PRICE")->SetAsFloat(2.5 * i);
      t.FieldByName("COST")->SetAsFloat(1.25 + i);
      t.FieldByName("FLAG")->SetAsBoolean(i % 2 == 0);
      t.FieldByName("DAY")->SetAsFloat(45000 + i);
      // The half gives STAMP a time of day on top of the day number that DAY holds alone.
      t.FieldByName("STAMP")->SetAsFloat(45000.5 + i);
      t.FieldByName("RAW")->SetAsString("r" + std::to_string(i));
      // The last record leaves PLAIN unset, so the seed also has a record without that BLOB.
      if (i != 2) t.FieldByName("PLAIN")->SetAsString(text.substr(0, 100));
      for (const char* blob : {"ZLIB", "BZIP", "PPM"}) t.FieldByName(blob)->SetAsString(text);
      t.Post();
    }
    t.Close();
    db.Close();
  }
  ORVMainFinalization();
}

void Blobs(const fs::path& out) {
  std::string plain;
  // Ten lines of 19 characters, ninety of 20 and two hundred of 21 make 6190, which fills one
  // block of 4096 and leaves 2094 for a second.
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
      // Read back after the write, so the seed carries the descriptor as the stream left it, not
      // the one filled in above. The scope then ends the BLOB stream before its output is copied.
      d = blob.BLOBDescriptor();
    }
    // The seed starts with the descriptor's raw memory, followed by the chain. Its layout is that
    // of the struct in this build, so a change to the struct calls for new seeds.
    std::string bytes(sizeof d, '\0');
    std::memcpy(bytes.data(), &d, sizeof d);
    std::string chain(static_cast<std::size_t>(stream.Size()), '\0');
    // Writing moved the position on, so the stream is rewound before the whole chain is read.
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
  // The bound takes two bytes, low byte first: the text has 70 characters, so they are 70 and 0. A
  // text of 256 or more would need its high byte filled in here.
  std::string bytes = {static_cast<char>(text.size()), 0};
  bytes.append(reinterpret_cast<const char*>(packed.data()), static_cast<std::size_t>(n));
  Write(out / "ppm" / "text", bytes);

  // 64 KiB of varied words at order 16 in the smallest heap, which fills
  // while decoding: the bound in 64-byte units (top bit set).
  std::string words;
  // A fixed start value makes every run produce the same words, and so the same seed.
  std::uint32_t state = 58;
  const char* vocabulary[] = {"alpha", "beta", "gamma", "delta", "kv58", "song", "stick", "volume", "track", "12"};
  while (words.size() < 65536) {
    // The unsigned product wraps at 32 bits by definition. The word and the separator are picked
    // from bits 16 and 8 upwards because the lowest bits of such a generator repeat after a few
    // steps.
    state = state * 1103515245u + 12345u;
    words += vocabulary[(state >> 16) % 10];
    words += static_cast<char>(" ,.;\n"[(state >> 8) % 5]);
  }
  // The loop stops somewhat past the goal. The cut makes the length exactly 65536, a multiple of
  // 64, as the bound below needs.
  words.resize(65536);
  // Twice the input's size, so there is room even if the packed form came out larger than the
  // text.
  packed.assign(words.size() * 2, 0);
  const std::int64_t m = PPMCompressBuffer(reinterpret_cast<const std::uint8_t*>(words.data()),
                                           static_cast<std::int64_t>(words.size()), packed.data(),
                                           static_cast<std::int64_t>(packed.size()), 16, 1);
  const int units = 65536 / 64;
  // 65536 / 64 is 1024, or 0x400: the low byte is 0x00 and the high byte 0x80 | 0x04 = 0x84. The
  // shift binds tighter than the `|`.
  bytes = {static_cast<char>(units & 0xFF), static_cast<char>(0x80 | units >> 8)};
  bytes.append(reinterpret_cast<const char*>(packed.data()), static_cast<std::size_t>(m));
  Write(out / "ppm" / "heap-fills", bytes);
}

void AppFiles(const fs::path& out) {
  const fs::path data = out / "appfiles.work";
  fs::create_directories(data);
  // Set before anything is saved: the setup and FTP files are read back from this folder below.
  // The FTP and dealer values are globals too and must likewise be filled in first.
  DataDir = data.string();
  std::string err;
  FTPHostName = "ftp.example.org";
  FTPUserName = "kv58";
  FTPPassword = "secret";
  FTPRootDir = "/updates";
  DealerCode = "  DEALER42";
  TClientDataSet strings;
  // The calls run in order and stop at the first failure, whose message is then in `err`.
  if (!SaveFTP(err) || !SaveSetup(strings, err) ||
      !WriteDealerFile((data / "DEALER.DAT").string(), "DEALER42").Report(err))
    std::fprintf(stderr, "fuzz_make_seeds: %s\n", err.c_str());
  // The first byte is the chooser: 0 for setup, 1 for FTP, 2 for dealer and 3 for the typed
  // packet. It is built with a count because a plain "\0" literal would convert to an empty
  // string.
  Write(out / "appfiles" / "setup", std::string(1, '\0') + Read(data / "setup1.xml"));
  Write(out / "appfiles" / "ftp", std::string(1, '\1') + Read(data / "FTP.cfg"));
  Write(out / "appfiles" / "dealer", std::string(1, '\2') + Read(data / "DEALER.DAT"));
  TClientDataSet typed;
  typed.FieldDefs().Add("NAME", ftString, 40);
  typed.FieldDefs().Add("SMALL", ftSmallint);
  typed.FieldDefs().Add("COUNT", ftInteger);
  typed.FieldDefs().Add("BIG", ftLargeint);
  typed.FieldDefs().Add("WORD", ftWord);
  typed.FieldDefs().Add("FLAG", ftBoolean);
  typed.CreateDataSet();
  // The three records mix limits, nulls and characters that XML has to escape: a tab, `&` and `<`,
  // the 16-bit maxima 65535 and 32767, and a number past 32 bits. COUNT is the one column that is
  // never null.
  typed.AppendRecord({Variant("b\ttab"), Variant(-2), Variant(7), Variant(std::int64_t{1} << 40), Variant(65535),
                      Variant(true)});
  typed.AppendRecord({Variant("a & <b>"), Variant(), Variant(7), Variant(std::int64_t{-1}), Variant(0),
                      Variant(false)});
  typed.AppendRecord({Variant(), Variant(32767), Variant(-5), Variant(), Variant(), Variant()});
  typed.SaveToFile((data / "typed.xml").string());
  Write(out / "appfiles" / "typed", std::string(1, '\3') + Read(data / "typed.xml"));
  // Removed last, once the files have been copied into seeds, so the working folder does not stay
  // beside them.
  fs::remove_all(data);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  // Goes first because it makes the database folder that TypedDatabase writes into.
  Database(out);
  TypedDatabase(out);
  Blobs(out);
  Ppm(out);
  AppFiles(out);
  return 0;
}
