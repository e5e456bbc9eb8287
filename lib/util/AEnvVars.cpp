/*
 * Works out which Windows generation, edition, word size and memory figures a set of raw facts
 * describes, and separately probes the running Linux machine and its environment. DecideWinVersion
 * passes one result record through the 9x, NT 5 or NT 6 decision, appends the edition text and
 * copies the memory figures last, because their width depends on the generation bits set before.
 * GetWinVersion bypasses those tables and fills the same record from os-release, the kernel's
 * machine name and GlobalMemoryStatusEx. EnvLines joins the current environment with extra lines,
 * and CreateEnvBlock encodes its result as one UTF-16 block.
 */
#include "lib/util/AEnvVars.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/os/SystemInfo.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Strings.h"

// POSIX leaves the declaration of this variable to the program. The loops below also test it for
// null, which is what clearenv() leaves behind.
extern char** environ;

namespace {

struct Row {
  TWinVers ver;
  const char* text;
  uint64_t bits;
};

// The generation bits every NT 6+ system adds before its own row.
constexpr uint64_t kNT6Base = WV_3_1 | WV_95 | WV_98 | WV_ME;
constexpr uint64_t kServerBase = WV_NT3_51 | WV_NT4 | WV_2K | WV_S2003 | WV_S2008;

// Bits are normally added, so those set before the row was chosen survive. With replaceBits the
// row's bits stand alone, which lets an unknown result drop back to 0.
void Apply(TWinVer& v, const Row& row, bool replaceBits = false) {
  v.MajorVer = row.ver;
  v.MinorVer = row.text;
  v.SupportOS = replaceBits ? row.bits : v.SupportOS | row.bits;
}

// The 9x rows; `csdLetter` is the trimmed second character of the
// service-pack text.
void Decide9x(TWinVer& v, const TRawVersionInputs& in, char csdLetter) {
  constexpr uint64_t k95 = WV_3_1 | WV_95, k98 = k95 | WV_98;
  if (in.Major == 4 && in.Minor == 0) {
    Apply(v, {wv95, (csdLetter == 'B' || csdLetter == 'C') ? "OSR2" : "", k95});
  } else if (in.Major == 4 && in.Minor == 10) {
    Apply(v, {wv98, csdLetter == 'A' ? "SE" : "", k98});
  } else if (in.Major == 4 && in.Minor == 90) {
    // The whole 32-bit build value must match. Any other build of 4.90 is reported as wv98,
    // without the WV_ME bit.
    if (in.Build == 0x045A0BB8) Apply(v, {wvME, "", k98 | WV_ME});
    else Apply(v, {wv98, "", k98});
  } else {
    // Overrides the db32 set by the caller; the generation stays wvUnknown with no support bits.
    v.Bits = db16;
  }
}

void DecideNT5(TWinVer& v, const TRawVersionInputs& in) {
  constexpr uint64_t kXP = WV_3_1 | WV_95 | WV_98 | WV_ME | WV_XP;
  switch (in.Minor) {
    case 0: Apply(v, {wv2K, "", WV_3_1 | WV_95 | WV_98 | WV_ME | WV_NT4 | WV_2K}); break;
    case 1: Apply(v, {wvXP, "", kXP}); break;
    case 2:
      // Version 5.2 is shared by two products, so the number alone cannot decide: a workstation on
      // x64 is reported as XP, everything else as Server 2003.
      if (in.ProductType == 1 && in.Arch == TRawVersionInputs::paX64) {
        Apply(v, {wvXP, "Pro", kXP});
        v.Bits = db64;
      } else {
        Apply(v, {wvSvr2003, in.R2Metric ? "R2" : "",
                  WV_3_1 | WV_95 | WV_98 | WV_ME | WV_NT3_51 | WV_NT4 | WV_S2003});
      }
      break;
    default: break;
  }
}

// Takes its input by value: the version corrections below stay local, and the caller's edition
// lookup still sees the facts as reported.
void DecideNT6(TWinVer& v, TRawVersionInputs in) {
  v.SupportOS |= kNT6Base;
  if (in.RegMajor) {
    in.Major = *in.RegMajor;
    if (in.RegMinor) in.Minor = *in.RegMinor;
    // Windows reports 6.2 to programs that do not declare support for later releases, so only that
    // version is checked against the registry text. "6.3" splits at the dot into 6 and 3, which
    // selects row 603, wv8_1. Both halves must parse before either is used, so malformed text
    // leaves 6.2 in place.
    if (in.RegBuild) in.Build = *in.RegBuild;
  } else if (in.Major == 6 && in.Minor == 2 && in.RegCurrentVersion) {
    const std::string& cv = *in.RegCurrentVersion;
    size_t dot = cv.find('.');
    int major = 0, minor = 0;
    if (dot != std::string::npos && TryStrToInt(cv.substr(0, dot), major) &&
        TryStrToInt(cv.substr(dot + 1), minor) && major >= 0 && minor >= 0) {
      in.Major = static_cast<uint32_t>(major);
      in.Minor = static_cast<uint32_t>(minor);
    }
  }
  // Another architecture keeps the db32 that DecideWinVersion set beforehand.
  if (in.Arch == TRawVersionInputs::paX64) v.Bits = db64;
  else if (in.Arch == TRawVersionInputs::paX86) v.Bits = db32;

  // Workstation and server bits grow row by row.
  constexpr uint64_t w60 = WV_XP | WV_V, w61 = w60 | WV_7, w62 = w61 | WV_8, w63 = w62 | WV_8_1,
                     w10 = w63 | WV_10;
  constexpr uint64_t s60 = kServerBase, s62 = s60 | WV_S2012, s10 = s62 | WV_S2016;
  // Keyed by 600 + minor version, with the workstation row first and the server row second. Key
  // 604 serves both 6.4 and every 10.x.
  static const std::map<int, std::pair<Row, Row>> kRows = {
      {600, {{wvVista, "", w60}, {wvSvr2008, "", s60}}},
      {601, {{wv7, "", w61}, {wvSvr2008, "R2", s60}}},
      {602, {{wv8, "", w62}, {wvSvr2012, "", s62}}},
      {603, {{wv8_1, "", w63}, {wvSvr2012, "R2", s62}}},
      {604, {{wv10, "", w10}, {wvSvr2016, "", s10}}},
  };
  const bool workstation = in.ProductType == 1, server = in.ProductType == 3;
  const Row unknown{wvUnknown, "", 0};
  if (!workstation && !server) {
    // The base bits were already added at the top, so adding 0 would leave them set; they have to
    // be replaced.
    Apply(v, unknown, true);
  } else if (in.Major == 10 || (in.Major == 6 && kRows.count(600 + static_cast<int>(in.Minor)) != 0)) {
    // The lookup cannot throw: the condition above has either found the key or the major version
    // is 10, whose key 604 is in the table.
    const auto& rows = kRows.at(in.Major == 10 ? 604 : 600 + static_cast<int>(in.Minor));
    Apply(v, workstation ? rows.first : rows.second);
  } else if (in.Major > 6) {
    Apply(v, workstation ? Row{wvHigher, "", w10 | WV_Higher} : Row{wvSvrHigher, "", s10 | WV_SvrHigher});
  } else {
    // Reached by 6.x with a minor version outside the table, such as 6.5, and by a registry major
    // version below 6.
    Apply(v, unknown, true);
  }
}

// Sources are tried from most to least specific. A product code settles the matter even when its
// text is empty; an extended record with a product type other than 1 or 3 falls through to the
// registry type.
std::string EditionText(const TRawVersionInputs& in) {
  if (in.ProductInfo) return ProductInfoText(*in.ProductInfo);
  if (in.ExtendedInfo) {
    if (in.ProductType == 1) {
      // Masks are compared as whole values, not bit by bit: 768 is 512 + 256 and has its own text,
      // while a combination not named here gets the general one.
      if (in.SuiteMask == 512) return "Personal";
      if (in.SuiteMask == 768) return "Home Premium";
      return "Professional";
    }
    if (in.ProductType == 3) {
      if (in.SuiteMask == 128) return "DataCenter Server";
      if (in.SuiteMask == 2) return "Advanced Server";
      return "Server";
    }
  }
  const std::string type = UpperCase(in.RegProductType);
  if (type == "WINNT") return "Workstation";
  if (type == "SERVERNT") return "Server";
  return {};
}

// "Key: value kB" lines of a /proc file, in bytes.
std::map<std::string, uint64_t> ReadProcKb(const char* path) {
  std::map<std::string, uint64_t> values;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    uint64_t kb = 0;
    // Lines whose value does not start with a number are skipped. The unit is not looked at, so
    // only entries given in kB may be looked up. A file that cannot be opened gives an empty map.
    if (rest >> kb) values[line.substr(0, colon)] = kb * 1024;
  }
  return values;
}

}  // namespace

std::string ProductInfoText(uint32_t code) {
  static const std::map<uint32_t, const char*> kTexts = {
      {0, "An unknown product"}, {1, "Ultimate"}, {2, "Home Basic"}, {3, "Home Premium"}, {4, "Enterprise"},
      {5, "Home Basic-European"}, {6, "Business"}, {7, "Server Standard(full installation)"},
      {8, "Server Datacenter(full installation)"}, {9, "Small Business Server"},
      {10, "Server Enterprise(full installation)"}, {11, "Starter"}, {12, "Server Datacenter(core installation)"},
      {13, "Server Standard(core installation)"}, {14, "Server Enterprise(core installation)"},
      {15, "Server Enterprise-Itanium based Systems"}, {16, "Business-European"}, {17, "Web Server"},
      {18, "Cluster Server"}, {19, "Home Server"}, {20, "Storage Server Express"},
      {21, "Storage Server Standard"}, {22, "Storage Server Workgroup"}, {23, "Storage Server Enterprise"},
      {24, "Server for Small Business"}, {25, "Small Business Server Premium"}, {26, "Home Premium-European"},
      {27, "Enterprise-European"}, {28, "Ultimate-European"}, {29, "Web Server(core installation)"},
      {30, "Windows Essential Business Server Management Server"},
      {31, "Windows Essential Business Server Security Server"},
      {32, "Windows Essential Business Server Messaging Server"}, {33, "Server Foundation"},
      {34, "Home Premium Server"}, {42, "Hyper-V Server"}, {48, "Professional"}, {49, "Professional-European"},
      {103, "Professional with Media Center"}, {0xABCDABCD, "Unlicensed product"}};
  auto it = kTexts.find(code);
  // Code 0 is a listed entry with its own text, unlike an unlisted code such as 35, which gives an
  // empty string.
  return it == kTexts.end() ? std::string() : it->second;
}

TWinVer DecideWinVersion(const TRawVersionInputs& in) {
  TWinVer v;
  // The length test keeps substr from throwing on empty text. " B" gives 'B'; a blank second
  // character is trimmed away and gives '\0', which matches no service release.
  const std::string csd = in.CSDVersion.size() >= 2 ? Trim(in.CSDVersion.substr(1, 1)) : std::string();
  const char csdLetter = csd.empty() ? '\0' : csd[0];
  switch (in.Platform) {
    case TRawVersionInputs::plWin32s:
      Apply(v, {wv3_1, "", WV_3_1});
      break;
    case TRawVersionInputs::plWin9x:
      v.Bits = db32;
      Decide9x(v, in, csdLetter);
      break;
    case TRawVersionInputs::plNT:
      v.Bits = db32;
      if (in.Major == 3) Apply(v, {wvNT3_51, "", WV_3_1 | WV_NT3_51});
      else if (in.Major == 4) Apply(v, {wvNT4, "", WV_3_1 | WV_95 | WV_NT4});
      else if (in.Major == 5) DecideNT5(v, in);
      else if (in.Major >= 6) DecideNT6(v, in);
      break;
    case TRawVersionInputs::plNone:
      break;
  }
  if (in.Platform == TRawVersionInputs::plNT) {
    // A code missing from the table gives no text, and no stray blank.
    const std::string edition = EditionText(in);
    // Runs after the generation is decided because it extends that text: "R2" with product code 7
    // becomes "R2 Server Standard(full installation)".
    if (!edition.empty()) v.MinorVer = v.MinorVer.empty() ? edition : v.MinorVer + " " + edition;
  }
  const TMemoryStatusEx& m = in.Memory;
  // The NT 6 and later rows pass this test too, since workstation rows carry WV_XP and server rows
  // WV_2K. An unknown result has no bits and takes the 32-bit branch, where AvailExtVirtMem stays
  // 0.
  if (v.SupportOS & (WV_2K | WV_XP | WV_S2003)) {
    v.TotPhysMem = m.TotalPhys, v.AvailPhysMem = m.AvailPhys, v.TotPageFileSize = m.TotalPageFile;
    v.AvailPageFileSize = m.AvailPageFile, v.TotVirtMem = m.TotalVirtual, v.AvailVirtMem = m.AvailVirtual;
    v.AvailExtVirtMem = m.AvailExtendedVirtual;
  } else {
    // The plain memory status has 32-bit fields only.
    auto low = [](uint64_t x) { return x & 0xFFFFFFFFu; };
    v.TotPhysMem = low(m.TotalPhys), v.AvailPhysMem = low(m.AvailPhys), v.TotPageFileSize = low(m.TotalPageFile);
    v.AvailPageFileSize = low(m.AvailPageFile), v.TotVirtMem = low(m.TotalVirtual);
    v.AvailVirtMem = low(m.AvailVirtual);
  }
  return v;
}

bool GlobalMemoryStatusEx(TMemoryStatusEx& status) {
  // Cleared first, so a failed call leaves zeros and not old figures. AvailExtendedVirtual is not
  // set again and stays 0.
  status = {};
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return false;
  // sysinfo counts memory in blocks of mem_unit bytes; a unit of 0 is taken as plain bytes so the
  // products do not all become 0.
  const uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  const auto meminfo = ReadProcKb("/proc/meminfo");
  auto field = [&](const char* name, uint64_t fallback) {
    auto it = meminfo.find(name);
    return it == meminfo.end() ? fallback : it->second;
  };
  status.TotalPhys = uint64_t{info.totalram} * unit;
  // MemAvailable includes cache the kernel can reclaim, which freeram leaves out; the smaller
  // figure serves only when the entry cannot be read.
  status.AvailPhys = field("MemAvailable", uint64_t{info.freeram} * unit);
  // Windows' page-file figures are the commit limit: memory plus swap.
  status.TotalPageFile = status.TotalPhys + uint64_t{info.totalswap} * unit;
  status.AvailPageFile = status.AvailPhys + uint64_t{info.freeswap} * unit;
  // The address space this process may use: its limit when one is set, else
  // the user half of the address space (47 bits on x86-64 with four-level
  // page tables, 48 on the other 64-bit machines, 3 GiB on 32-bit ones).
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    status.TotalVirtual = limit.rlim_cur;
  } else if (sizeof(void*) == 8) {
#if defined(__x86_64__)
    status.TotalVirtual = uint64_t{1} << 47;
#else
    status.TotalVirtual = uint64_t{1} << 48;
#endif
  } else {
    status.TotalVirtual = uint64_t{3} << 30;
  }
  // A missing VmSize entry yields 0 through operator[], so the whole address space then counts as
  // available.
  const uint64_t used = ReadProcKb("/proc/self/status")["VmSize"];
  // The limit can be set below what is already in use, and the unsigned subtraction would then
  // wrap to a huge number.
  status.AvailVirtual = status.TotalVirtual > used ? status.TotalVirtual - used : 0;
  return true;
}

TWinVer GetWinVersion() {
  TWinVer v;
  v.MinorVer = os::ReadOsRelease().PrettyName;
  const std::string machine = os::ReadKernelInfo().Machine;
  // Names such as x86_64 and aarch64 contain "64"; s390x is a 64-bit machine whose name does not,
  // so it is tested separately.
  v.Bits = machine.find("64") != std::string::npos || machine == "s390x" ? db64 : db32;
  TMemoryStatusEx m;
  if (GlobalMemoryStatusEx(m)) {
    v.TotPhysMem = m.TotalPhys, v.AvailPhysMem = m.AvailPhys, v.TotPageFileSize = m.TotalPageFile;
    v.AvailPageFileSize = m.AvailPageFile, v.TotVirtMem = m.TotalVirtual, v.AvailVirtMem = m.AvailVirtual;
  }
  return v;
}

std::unique_ptr<TStringList> GetAllEnvVars() {
  auto list = std::make_unique<TStringList>();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) list->Add(*e);
  return list;
}

// Lines are joined without merging: a name present in both sources appears twice, the current
// entry first. A null NewEnv with IncludeCurrent false gives an empty list.
std::vector<std::string> EnvLines(const TStrings* NewEnv, bool IncludeCurrent) {
  std::vector<std::string> lines;
  if (IncludeCurrent)
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) lines.emplace_back(*e);
  if (NewEnv != nullptr)
    for (int i = 0; i < NewEnv->Count(); ++i) lines.push_back(NewEnv->Strings(i));
  return lines;
}

// "A=1" and "BC=2" take 4 + 5 units plus the final zero, 10 units or 20 bytes. Without lines the
// block is a single zero and the result is 2. Lengths count UTF-16 units after conversion, not
// UTF-8 bytes.
int CreateEnvBlock(const TStrings* NewEnv, bool IncludeCurrent, std::u16string& PWBuf) {
  PWBuf.clear();
  for (const std::string& line : EnvLines(NewEnv, IncludeCurrent)) {
    PWBuf += rtl::Utf8ToUtf16(line);
    PWBuf += u'\0';
  }
  PWBuf += u'\0';
  return static_cast<int>(PWBuf.size() * 2);
}
