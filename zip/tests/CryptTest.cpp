// Encrypted items: PKWARE and AES items of the peers (zip, 7z) read by us,
// ours read by the peers (unzip, 7z, Python), the password dialogue, and
// wrong passwords or altered data that get past the quick checks.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/os/FileStream.h"
#include "platform/rtl/Stream.h"
#include "zip/QBAESCrypt.h"
#include "zip/QBConst.h"
#include "zip/QBDirManager.h"
#include "zip/QBItemCrypt.h"
#include "zip/QBPkzipCrypt.h"
#include "zip/Quibex.h"
#include "zip/tests/ZipTestSupport.h"

namespace {

using ziptest::Hex;
using ziptest::Python;
using ziptest::ReadFile;
using ziptest::Shell;
using ziptest::TempDir;
using ziptest::WriteFile;

// Writes sources for the peers: a deflatable file of several chunks, a
// small one and an empty one.
std::map<std::string, std::string> WriteSources(const std::string& folder) {
  std::map<std::string, std::string> files = {
      {"big.bin", ziptest::SampleBytes(1300000, 7)}, {"small.txt", "hello, encrypted world\n"}, {"empty", ""}};
  Shell("mkdir -p " + folder);
  for (const auto& [name, bytes] : files) WriteFile(folder + "/" + name, bytes);
  return files;
}

// An archiver on `archive` extracting into `target`, recording failures.
struct Reader {
  TQuibex zip;
  std::vector<int> failures;
  int asked = 0;
  Reader(const std::string& archive, const std::string& target, const std::string& password) {
    zip.FileName = archive;
    zip.BaseDir = target;
    zip.SetPassword(password);
    zip.OnProcessFileFailure = [this](TObject*, const std::string&, TQBProcessOperation, int native, int,
                                      const std::string&, TQBAction& action) {
      failures.push_back(native);
      action = fxaIgnore;
    };
    zip.OnPassword = [this](TObject*, const std::string&, std::string&, bool& skip) {
      ++asked;
      skip = true;
    };
    zip.OpenArchive(QBModeReadOnly);
  }
};

// A new archive of every source file, encrypted with `password`.
void WriteOurArchive(TQuibex& zip, const std::string& path, const std::string& sources, const std::string& password) {
  zip.FileName = path;
  zip.BaseDir = sources;
  zip.SetPassword(password);
  zip.OpenArchive(fmCreate);
  zip.AddFiles(sources + "/*");
  zip.CloseArchive();
}

// An AES-128 archive built by a script with a fixed salt: "a.txt" under
// "secret", deflated. `how`: "good", "flip" (one ciphertext byte flipped)
// or "truncated" (the item data cut to 5 bytes).
void WriteScriptedAesArchive(const std::string& path, const std::string& how) {
  Python(R"(
import sys, struct, zlib, hashlib, hmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
path, how = sys.argv[1], sys.argv[2]
data = b"hello AES " * 1000
salt, pw = bytes.fromhex("5a49505f53414c54"), b"secret"
k = hashlib.pbkdf2_hmac("sha1", pw, salt, 1000, 34)
c = zlib.compressobj(6, zlib.DEFLATED, -15)
payload = c.compress(data) + c.flush()
enc = Cipher(algorithms.AES(k[:16]), modes.ECB()).encryptor()
stream = b"".join(enc.update((i + 1).to_bytes(8, "little") + bytes(8)) for i in range((len(payload) + 15) // 16))
ct = bytearray(a ^ b for a, b in zip(payload, stream))
if how == "flip":
    ct[len(ct) // 2] ^= 1
mac = hmac.new(k[16:32], bytes(ct), "sha1").digest()[:10]
item = salt + k[32:] + bytes(ct) + mac
if how == "truncated":
    item = item[:5]
extra = struct.pack("<HHH2sBH", 0x9901, 7, 2, b"AE", 1, 8)
name = b"a.txt"
fields = struct.pack("<HHHHHIIIHH", 51, 1, 99, 0, 0x5A21, 0, len(item), len(data), len(name), len(extra))
local = b"PK\x03\x04" + fields + name + extra + item
central = b"PK\x01\x02" + struct.pack("<H", 51) + fields + struct.pack("<HHHII", 0, 0, 0, 0x20, 0) + name + extra
end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(local), 0)
open(path, "wb").write(local + central + end)
)",
         {path, how});
}

// Whether `password` passes the quick check of item `itemNo` (PKWARE's
// check byte, AES's verifier).
bool PassesCheck(const std::string& path, int itemNo, const std::string& password) {
  TQuibex zip;
  zip.FileName = path;
  zip.OpenArchive(QBModeReadOnly);
  TDirItem& item = zip.DMHandle()->CDir[itemNo];
  TFileStream archive(path, fmOpenRead | fmShareDenyNone);
  uint8_t raw[30];
  archive.Seek(item.LocalHeaderOffset(), soFromBeginning);
  archive.ReadBuffer(raw, 30);
  archive.Seek(item.LocalHeaderOffset() + 30 + zip::GetLE16(raw + 26) + zip::GetLE16(raw + 28), soFromBeginning);
  return TQBItemCrypt::ForReading(item)->LoadAndCheck(archive, password);
}

// The first of "<stem>0", "<stem>1", ... that passes (or fails) the check.
std::string FindPassword(const std::string& path, int itemNo, const std::string& stem, bool passing) {
  for (int i = 0;; ++i)
    if (PassesCheck(path, itemNo, stem + std::to_string(i)) == passing) return stem + std::to_string(i);
}

TEST(QBPkzipCrypt, HeaderCarriesCrcAndChecksItsByte) {
  TZipKey writer, reader;
  TZipKeyHeader header, header2;
  ZipMakeHeader("pw", 0xA1B2C3D4, writer, header);
  ZipMakeHeader("pw", 0xA1B2C3D4, writer, header2);
  EXPECT_NE(Hex(std::string(header, header + 12)), Hex(std::string(header2, header2 + 12)));
  TZipKeyHeader plain;
  std::copy(header, header + 12, plain);
  ZipKeyInit("pw", reader, plain);
  EXPECT_EQ(plain[10], 0xB2);
  EXPECT_EQ(plain[11], 0xA1);
  EXPECT_TRUE(ZipCheckHeader("pw", header, ZipCheckByte(0xA1B2C3D4, 0x1234, 0), reader));
  EXPECT_FALSE(ZipCheckHeader("", header, ZipCheckByte(0xA1B2C3D4, 0x1234, 0), reader));
  // With flag bit 3 the check byte is the time's high byte.
  EXPECT_EQ(ZipCheckByte(0xA1B2C3D4, 0x1234, 8), 0x12);
}

// Our counter mode and code against a script's AES (in ECB over little-
// endian counters) and HMAC, with the payload fed in pieces that straddle
// the 16-byte blocks.
TEST(QBAESCrypt, CounterModeAndCodeAgreeWithScript) {
  for (int bits : {128, 192, 256}) {
    TAESCryptoTransform aes(bits, 2, 8);
    aes.Initialize(Encryption);
    aes.GenerateKey("pass word");
    std::vector<uint8_t> start = aes.GetFileStorageStartBlock();
    ASSERT_EQ(start.size(), static_cast<std::size_t>(bits / 16 + 2));
    std::string plain = ziptest::SampleBytes(1000, static_cast<uint32_t>(bits));
    std::string cipher = plain;
    uint8_t* p = reinterpret_cast<uint8_t*>(cipher.data());
    for (std::size_t at = 0, piece = 1; at < cipher.size(); at += piece, piece = piece * 2 + 3)
      aes.EncryptBuffer(p, at, p, at, std::min(piece, cipher.size() - at));
    std::vector<uint8_t> code = aes.GetFileStorageEndBlock();
    std::string expected = Python(R"(
import sys, hashlib, hmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
L, start, plain = int(sys.argv[1]) // 8, bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3])
k = hashlib.pbkdf2_hmac("sha1", b"pass word", start[:L // 2], 1000, 2 * L + 2)
assert k[2 * L:] == start[L // 2:]
enc = Cipher(algorithms.AES(k[:L]), modes.ECB()).encryptor()
stream = b"".join(enc.update((i + 1).to_bytes(8, "little") + bytes(8)) for i in range(len(plain) // 16 + 1))
ct = bytes(a ^ b for a, b in zip(plain, stream))
print(ct.hex(), hmac.new(k[L:2 * L], ct, "sha1").digest()[:10].hex())
)",
                                  {std::to_string(bits), Hex(std::string(start.begin(), start.end())), Hex(plain)});
    EXPECT_EQ(expected, Hex(cipher) + " " + Hex(std::string(code.begin(), code.end())) + "\n") << bits;
    TQBExtraFieldDataBlock field = aes.GetExtraFieldData();
    EXPECT_EQ(field.headerID, 0x9901);
    EXPECT_EQ(Hex(std::string(field.data.begin(), field.data.end())),
              "02004145" + Hex(std::string(1, static_cast<char>(bits / 64 - 1))) + "0800");
  }
}

TEST(QBCryptRead, PeerArchivesExtractWithThePassword) {
  TempDir dir;
  auto files = WriteSources(dir / "src");
  const std::string src = dir / "src";
  // zip -P writes flag bit 3, so its check byte is the time's.
  Shell("cd " + src + " && zip -q -P s3cr3t " + dir / "zipcrypto.zip" + " big.bin small.txt empty");
  for (const char* method : {"ZipCrypto", "AES128", "AES192", "AES256"})
    Shell("cd " + src + " && 7z a -tzip -bd -ps3cr3t -mem=" + method + " " + dir / (std::string(method) + ".zip") +
          " big.bin small.txt empty >/dev/null");
  for (const char* archive : {"zipcrypto.zip", "ZipCrypto.zip", "AES128.zip", "AES192.zip", "AES256.zip"}) {
    std::string out = dir / (std::string("out-") + archive);
    Shell("mkdir " + out);
    Reader r(dir / archive, out, "s3cr3t");
    r.zip.ExtractFiles("*.*", QBAllAttributes);
    EXPECT_TRUE(r.failures.empty()) << archive;
    EXPECT_EQ(r.asked, 0) << archive;
    for (const auto& [name, bytes] : files) EXPECT_TRUE(ReadFile(out + "/" + name) == bytes) << archive << name;
    EXPECT_TRUE(r.zip.IsFilePasswordValid("big.bin", "s3cr3t")) << archive;
    EXPECT_FALSE(r.zip.IsFilePasswordValid("big.bin", "S3CR3T")) << archive;
    EXPECT_FALSE(r.zip.IsFilePasswordValid("big.bin", "")) << archive;
    EXPECT_EQ(r.zip.Password(), "s3cr3t");
    EXPECT_EQ(ziptest::NativeOf([&] { r.zip.IsFilePasswordValid("missing", "s3cr3t"); }), 42);
  }
}

// The dialogue: a wrong password is asked for again until it is right; a
// skipped item leaves no file and no failure.
TEST(QBCryptRead, WrongPasswordIsAskedAgainAndSkipLeavesNothing) {
  TempDir dir;
  WriteSources(dir / "src");
  Shell("cd " + dir / "src" + " && 7z a -tzip -bd -pright -mem=AES256 " + dir / "aes.zip" +
        " small.txt big.bin >/dev/null && zip -q -P right " + dir / "pk.zip" + " small.txt big.bin");
  for (const char* archive : {"aes.zip", "pk.zip"}) {
    std::string out = dir / (std::string("out-") + archive);
    Shell("mkdir " + out);
    Reader r(dir / archive, out, "");
    // (PKWARE's check byte lets one wrong password in 256 through.)
    int small = r.zip.DMHandle()->CDir[0].Name == "small.txt" ? 0 : 1;
    std::vector<std::string> answers = {FindPassword(dir / archive, small, "wrong", false),
                                        FindPassword(dir / archive, small, "still wrong", false), "right"};
    std::size_t next = 0;
    r.zip.OnPassword = [&](TObject*, const std::string&, std::string& password, bool& skip) {
      ++r.asked;
      skip = next >= answers.size();
      if (!skip) password = answers[next++];
    };
    r.zip.ExtractFiles("small.txt", QBAllAttributes);
    EXPECT_EQ(r.asked, 3) << archive;
    EXPECT_EQ(ReadFile(out + "/small.txt"), "hello, encrypted world\n");
    // Skipping: no file, no failure.
    r.zip.SetPassword(FindPassword(dir / archive, 1 - small, "nope", false));
    r.asked = 0;
    r.zip.ExtractFiles("big.bin", QBAllAttributes);
    EXPECT_EQ(r.asked, 1);
    EXPECT_TRUE(r.failures.empty()) << archive;
    EXPECT_EQ(Shell("ls " + out), "small.txt\n") << archive;
  }
}

// A wrong password that passes the quick check (PKWARE's byte, AES's
// verifier), altered ciphertext and item data cut short all fail the item
// with native 8 and leave no file.
TEST(QBCryptRead, PasswordsPastTheCheckAndDamageFailWithoutAFile) {
  TempDir dir;
  WriteSources(dir / "src");
  Shell("cd " + dir / "src" + " && zip -q -P right " + dir / "pk.zip" + " big.bin");
  // A PKWARE password whose check byte matches by chance.
  std::string pkWrong = FindPassword(dir / "pk.zip", 0, "wrong-", true);
  WriteScriptedAesArchive(dir / "aes.zip", "good");
  WriteScriptedAesArchive(dir / "flip.zip", "flip");
  WriteScriptedAesArchive(dir / "cut.zip", "truncated");
  // Found once by a script: it derives the same verifier as "secret" on the
  // fixed salt.
  const std::string aesWrong = "wrong-56979";
  struct Case {
    const char* archive;
    std::string password;
  } cases[] = {{"pk.zip", pkWrong}, {"aes.zip", aesWrong}, {"flip.zip", "secret"}, {"cut.zip", "secret"}};
  for (const Case& c : cases) {
    std::string out = dir / (std::string("out-") + c.archive);
    Shell("mkdir " + out);
    Reader r(dir / c.archive, out, c.password);
    r.zip.ExtractFiles("*.*", QBAllAttributes);
    EXPECT_EQ(r.failures, std::vector<int>{8}) << c.archive;
    EXPECT_EQ(r.asked, 0) << c.archive;
    EXPECT_EQ(Shell("ls -A " + out), "") << c.archive;
    EXPECT_FALSE(r.zip.IsFilePasswordValid("*", c.password)) << c.archive;
  }
  // The good script archive opens with the right password; an unencrypted
  // item is valid for any password.
  Reader good(dir / "aes.zip", dir / "out-good", "secret");
  Shell("mkdir " + dir / "out-good");
  good.zip.ExtractFiles("*.*", QBAllAttributes);
  EXPECT_EQ(ReadFile(dir / "out-good/a.txt").size(), 10000u);
  Shell("cd " + dir / "src" + " && zip -q " + dir / "plain.zip" + " small.txt");
  Reader plain(dir / "plain.zip", dir.Path(), "");
  EXPECT_TRUE(plain.zip.IsFilePasswordValid("small.txt", "anything"));
}

// Our items: PKWARE read by unzip, 7z and Python; AES (128, 192, 256) by 7z;
// empty items included. No two items share header bytes or a salt.
TEST(QBCryptWrite, OurItemsAreReadByThePeers) {
  TempDir dir;
  auto files = WriteSources(dir / "src");
  TQuibex zip;
  zip.EncryptionMethod = caPkzipClassic;
  WriteOurArchive(zip, dir / "pk.zip", dir / "src", "pa55");
  Shell("mkdir " + dir / "unzip " + dir / "7z-pk");
  Shell("unzip -q -P pa55 " + dir / "pk.zip" + " -d " + dir / "unzip");
  Shell("7z x -bd -y -ppa55 -o" + dir / "7z-pk" + " " + dir / "pk.zip" + " >/dev/null");
  EXPECT_EQ(Shell("diff -r " + dir / "src " + dir / "unzip", true), "");
  EXPECT_EQ(Shell("diff -r " + dir / "src " + dir / "7z-pk", true), "");
  EXPECT_EQ(Python(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
z.setpassword(b"pa55")
print(all(z.read(n) == open(sys.argv[2] + "/" + n, "rb").read() for n in z.namelist()))
)",
                   {dir / "pk.zip", dir / "src"}),
            "True\n");
  for (TQBCryptoAlgorithm method : {caAES_128, caAES_192, caAES_256}) {
    zip.EncryptionMethod = method;
    std::string name = "aes" + std::to_string(method) + ".zip";
    WriteOurArchive(zip, dir / name, dir / "src", "pa55");
    std::string out = dir / ("7z-" + name);
    Shell("7z x -bd -y -ppa55 -o" + out + " " + dir / name + " >/dev/null");
    EXPECT_EQ(Shell("diff -r " + dir / "src " + out, true), "") << name;
    // And by us, with the code checked.
    std::string ours = dir / ("ours-" + name);
    Shell("mkdir " + ours);
    Reader r(dir / name, ours, "pa55");
    r.zip.ExtractFiles("*.*", QBAllAttributes);
    EXPECT_TRUE(r.failures.empty()) << name;
    EXPECT_EQ(Shell("diff -r " + dir / "src " + ours, true), "") << name;
    EXPECT_EQ(r.zip.DMHandle()->CDir[0].CentralDir.compMethod, zip::AesCompressionMethod);
  }
  // Salts of AES items and the random bytes of PKWARE headers never repeat.
  std::set<std::string> salts;
  for (int i = 0; i < 200; ++i) {
    auto crypt = TQBItemCrypt::ForWriting("same", i % 2 ? 128 : 0, 0, 8);
    salts.insert(Hex(std::string(crypt->StartBlock().begin(), crypt->StartBlock().begin() + 8)));
  }
  EXPECT_EQ(salts.size(), 200u);
}

}  // namespace
