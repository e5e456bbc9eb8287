// What the running system is and the environment handed to new processes.
//
// The Windows-version decision is a pure function of the raw facts a Windows
// system reports (DecideWinVersion), so every row of its tables can be fed
// and checked; GetWinVersion is the probe of this machine. On Linux it never
// claims a Windows generation: MajorVer is wvUnknown, SupportOS is 0, MinorVer
// is the distribution's PRETTY_NAME, Bits follows the kernel's machine and
// the memory figures come from sysinfo(2), /proc/meminfo, /proc/self/status
// and the address-space limit. Callers must therefore not gate anything on
// the WV_ bits on Linux.
//
// Threads: any thread. Errors: none raised; a fact that cannot be read is
// empty or 0.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/StringList.h"

enum TWinVers {
  wvUnknown, wv3_1, wv95, wv98, wvME, wvNT3_51, wvNT4, wv2K, wvXP, wvSvr2003, wvVista,
  wvSvr2008, wv7, wv8, wvSvr2012, wv8_1, wv10, wvSvr2016, wvHigher, wvSvrHigher
};

enum TDataBits { db16, db32, db64 };

// Generation bits of TWinVer::SupportOS: the Windows generations whose
// programs the system runs.
constexpr uint64_t WV_Unknown = 0, WV_3_1 = 1, WV_95 = 2, WV_98 = 4, WV_ME = 8, WV_NT3_51 = 16, WV_NT4 = 32,
                   WV_2K = 64, WV_XP = 128, WV_S2003 = 256, WV_V = 512, WV_S2008 = 1024, WV_7 = 2048,
                   WV_8 = 4096, WV_S2012 = 8192, WV_8_1 = 16384, WV_10 = 32768, WV_S2016 = 65536,
                   WV_Higher = uint64_t{1} << 62, WV_SvrHigher = uint64_t{1} << 63;

struct TWinVer {
  TWinVers MajorVer = wvUnknown;
  std::string MinorVer;  // service or edition text
  TDataBits Bits = db16;
  uint64_t SupportOS = 0;
  uint64_t TotPhysMem = 0, AvailPhysMem = 0, TotPageFileSize = 0, AvailPageFileSize = 0, TotVirtMem = 0,
           AvailVirtMem = 0, AvailExtVirtMem = 0;
};

// The memory status record (byte counts).
struct TMemoryStatusEx {
  uint64_t TotalPhys = 0, AvailPhys = 0, TotalPageFile = 0, AvailPageFile = 0, TotalVirtual = 0,
           AvailVirtual = 0, AvailExtendedVirtual = 0;
};

// The raw facts a Windows system reports, as DecideWinVersion reads them.
struct TRawVersionInputs {
  enum TPlatform { plNone = -1, plWin32s = 0, plWin9x = 1, plNT = 2 };
  enum TArch { paX86, paX64, paOther };
  TPlatform Platform = plNone;  // plNone: the version query failed
  uint32_t Major = 0, Minor = 0, Build = 0;
  std::string CSDVersion;       // service-pack text
  bool ExtendedInfo = false;    // the extended version record was obtained
  int ProductType = 0;          // 1 workstation, 2 domain controller, 3 server
  uint32_t SuiteMask = 0;
  TArch Arch = paX86;
  bool R2Metric = false;         // system metric 89 non-zero
  // Values under HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion.
  std::optional<uint32_t> RegMajor, RegMinor, RegBuild;
  std::optional<std::string> RegCurrentVersion;  // "6.3"
  std::optional<uint32_t> ProductInfo;           // GetProductInfo's code when bound
  std::string RegProductType;                    // ...\Control\ProductOptions "ProductType"
  TMemoryStatusEx Memory;
};

// The version decision of the tables, on synthetic or probed inputs. NT 4
// reports wvNT4 with 3.1, 95 and NT 4 programs; NT versions above 6 other
// than 10 report wvHigher (workstations, Windows 10's bits + WV_Higher) or
// wvSvrHigher (servers, Server 2016's bits + WV_SvrHigher).
TWinVer DecideWinVersion(const TRawVersionInputs& in);

// The edition text for a GetProductInfo code; empty for codes not listed.
std::string ProductInfoText(uint32_t code);

// This machine, as described at the top.
TWinVer GetWinVersion();

// This machine's memory figures (see GetWinVersion).
bool GlobalMemoryStatusEx(TMemoryStatusEx& status);

// Every "NAME=value" entry of the current environment, in order. The caller
// owns the list.
std::unique_ptr<TStringList> GetAllEnvVars();

// The lines of a new environment: the current one when `IncludeCurrent`,
// then the lines of `NewEnv` (when given).
std::vector<std::string> EnvLines(const TStrings* NewEnv, bool IncludeCurrent);

// The same lines as a wide-character block: each line and a zero character,
// then a final zero character. Returns the block's size in bytes
// (2 x (sum of (length + 1)) + 2); `PWBuf` holds it (freed with it).
int CreateEnvBlock(const TStrings* NewEnv, bool IncludeCurrent, std::u16string& PWBuf);
