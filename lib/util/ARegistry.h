// TARegistry: a hierarchical store of keys and typed values with the
// registry's behaviour: root keys, a current key, typed reads and writes,
// key and value management, a cancellable search over key and value names,
// and hive files. On Linux there is no system registry: the store is an
// in-memory model shared by the process (ARegistryStore), filled and saved
// through the ".reg" text format ("Windows Registry Editor Version 5.00",
// UTF-16LE with a byte-order mark, or REGEDIT4 / UTF-8 text). Nothing in the
// program writes to it, and the Linux system probe never reads it.
//
// The model: key names compare ignoring case and keep their case; subkeys
// list in name order, values in the order they were first written; a value
// is a registry type number and bytes. The 32-bit view (access flag 0x200)
// sees HKEY_LOCAL_MACHINE\SOFTWARE through SOFTWARE\Wow6432Node; the 64-bit
// view (0x100, this program's own) sees it directly. Access rights are
// checked against what a key was opened with; there are no ACLs or owners.
// Limits (a clear error, never a crash): key names of at most 255
// characters, 512 levels, value names of at most 16383 characters, values of
// at most 16 MiB, hive files of at most 64 MiB.
//
// Errors: opening operations return false and the Windows error number
// (2 not found, 5 access denied, 53 no network path, 87 bad parameter,
// 1009 damaged file, 1018 key deleted); typed reads and writes raise
// ERegistryException with the texts below. Threads: one thread (the search
// lets pending events run through the user hook).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Types.h"
#include "platform/rtl/Variant.h"

using HKEY = uint32_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u, HKEY_CURRENT_USER = 0x80000001u,
               HKEY_LOCAL_MACHINE = 0x80000002u, HKEY_USERS = 0x80000003u, HKEY_CURRENT_CONFIG = 0x80000005u;

// Access rights.
constexpr uint32_t KEY_QUERY_VALUE = 0x1, KEY_SET_VALUE = 0x2, KEY_CREATE_SUB_KEY = 0x4,
                   KEY_ENUMERATE_SUB_KEYS = 0x8, KEY_NOTIFY = 0x10, KEY_WOW64_64KEY = 0x100,
                   KEY_WOW64_32KEY = 0x200, KEY_READ = 0x20019, KEY_EXECUTE = 0x20009,
                   KEY_ALL_ACCESS = 0xF003F;

// Error numbers used by the model.
constexpr int ERROR_SUCCESS = 0, ERROR_FILE_NOT_FOUND = 2, ERROR_ACCESS_DENIED = 5, ERROR_BAD_NETPATH = 53,
              ERROR_INVALID_PARAMETER = 87, ERROR_BADDB = 1009, ERROR_CANTREAD = 1012, ERROR_KEY_DELETED = 1018;


class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

enum TRegDataType {
  rdNone, rdString, rdExpandString, rdBinary, rdDWord, rdLittleEndianDWord, rdBigEndianDWord, rdLink,
  rdMultiString, rdResourceList, rdFullResourceDescriptor, rdResourceRequirementsList, rdQWord,
  rdLittleEndianQWord
};
// The registry's type number written for a data type, and the data type read
// for a type number.
uint32_t RegDataToType(TRegDataType type);
TRegDataType TypeToRegData(uint32_t type);

struct TRegKeyInfo {
  int NumSubKeys = 0, MaxSubKeyLen = 0, NumValues = 0, MaxValueLen = 0, MaxDataLen = 0;
  TDateTime FileTime = 0;
};

struct TRegDataInfo {
  TRegDataType RegData = rdNone;
  int DataSize = 0;
};

enum TSearchParam : unsigned { rsKeys = 1, rsValues = 2, rsData = 4 };  // rsData is not searched
using TSearchParams = unsigned;

namespace util {
struct RegNode;
using RegNodePtr = std::shared_ptr<RegNode>;
}  // namespace util

// One level of a search.
struct TSearchNode {
  std::unique_ptr<TStringList> FValueNames, FKeyNames;  // loaded on demand
  std::string FPath;                                     // "" for the root, else "\A\B"
  int FValueIDX = -1, FKeyIDX = -1;
  HKEY FRegRoot = 0;
};

class TARegistry : public TObject {
 public:
  TARegistry();  // HKEY_CURRENT_USER, full access, lazy write
  explicit TARegistry(uint32_t AAccess);
  ~TARegistry() override;
  TARegistry(const TARegistry&) = delete;
  TARegistry& operator=(const TARegistry&) = delete;

  HKEY RootKey() const { return FRootKey; }
  void SetRootKey(HKEY value);  // closes the current key
  uint32_t Access() const { return FAccess; }
  void SetAccess(uint32_t value) { FAccess = value; }
  bool LazyWrite = true;
  const std::string& CurrentPath() const { return FCurrentPath; }
  bool HasCurrentKey() const { return FCurrentKey != nullptr; }
  // The error number of the last operation that failed.
  int LastError() const { return lastError_; }

  // A path starting with "\" starts at the root key; any other is relative
  // to the current key when one is open.
  bool OpenKey(const std::string& key, bool CanCreate, int& RetErrCode);
  bool OpenKey(const std::string& key, bool CanCreate);
  bool OpenKeyReadOnly(const std::string& key, int& RetErrCode);
  bool OpenKeyReadOnly(const std::string& key);
  bool CreateKey(const std::string& key);  // ERegistryException "Failed to create key %s"
  bool DeleteKey(const std::string& key);  // with every subkey
  bool KeyExists(const std::string& key);
  void CloseKey();
  bool GetKeyInfo(TRegKeyInfo& info);
  void GetKeyNames(TStrings& list);
  void GetValueNames(TStrings& list);
  bool HasSubKeys();
  bool ValueExists(const std::string& name);
  bool DeleteValue(const std::string& name);
  // Only when `OldName` exists with data and `NewName` does not.
  bool RenameValue(const std::string& OldName, const std::string& NewName);
  // Only when `key` exists and `NewKey` does not, and `NewKey` is not inside
  // `key`: copies the values and subkeys, then deletes `key` when asked.
  void MoveKey(const std::string& key, const std::string& NewKey, bool deleteOld);

  // There is no remote registry: false with error 53.
  bool RegistryConnect(const std::string& UNCName);
  // Hive files in the .reg text format. SaveKey writes the key's tree;
  // RestoreKey replaces the key's contents with the file's first key and its
  // subtree; LoadKey mounts a file as a new key directly under
  // HKEY_LOCAL_MACHINE or HKEY_USERS, UnLoadKey removes such a key;
  // ReplaceKey saves the key to `backupFile` and restores it from `file`.
  bool SaveKey(const std::string& key, const std::string& fileName);
  bool RestoreKey(const std::string& key, const std::string& fileName);
  bool LoadKey(const std::string& key, const std::string& fileName);
  bool UnLoadKey(const std::string& key);
  bool ReplaceKey(const std::string& key, const std::string& fileName, const std::string& backupFileName);

  bool GetDataInfo(const std::string& name, TRegDataInfo& info);
  int GetDataSize(const std::string& name);  // -1 when it cannot be queried
  TRegDataType GetDataType(const std::string& name);

  // Typed values. Reads of another type raise "Invalid data type for '%s'",
  // reads of a missing value "Failed to get data for '%s'" (ReadString and
  // ReadBinaryData return empty and 0 instead), writes that fail "Failed to
  // set data for '%s'".
  void WriteString(const std::string& name, const std::string& value);
  void WriteExpandString(const std::string& name, const std::string& value);
  std::string ReadString(const std::string& name);
  void WriteDWord(const std::string& name, uint32_t value);
  uint32_t ReadDWord(const std::string& name);
  void WriteQWord(const std::string& name, uint64_t value);
  uint64_t ReadQWord(const std::string& name);
  void WriteBool(const std::string& name, bool value);
  bool ReadBool(const std::string& name);
  void WriteFloat(const std::string& name, double value);
  double ReadFloat(const std::string& name);
  void WriteCurrency(const std::string& name, Currency value);
  Currency ReadCurrency(const std::string& name);
  void WriteDateTime(const std::string& name, TDateTime value);
  TDateTime ReadDateTime(const std::string& name);
  void WriteDate(const std::string& name, TDateTime value);
  TDateTime ReadDate(const std::string& name);
  void WriteTime(const std::string& name, TDateTime value);
  TDateTime ReadTime(const std::string& name);
  void WriteBinaryData(const std::string& name, const void* Buffer, int BufSize);
  int ReadBinaryData(const std::string& name, void* Buffer, int BufSize);

  // Depth-first search below the current position for key names (rsKeys)
  // and value names (rsValues) that contain `data` (or equal it), ignoring
  // case. `path` is the key found (from the root, "\A\B"), `value` the value
  // name (empty for a key). FindNext goes on after the last match, also
  // into a matching key.
  bool FindFirst(const std::string& data, TSearchParams params, std::string& value, std::string& path,
                 bool MatchWholeString);
  bool FindNext(std::string& path, std::string& value);
  void CancelSearch() { FCancelSearch = true; }

 private:
  util::RegNodePtr Resolve(const std::string& key, bool create, uint32_t access, int& error);
  void ChangeKey(const util::RegNodePtr& node, const std::string& key, uint32_t access);
  util::RegNodePtr ReadableKey(int& error) const;
  void PutData(const std::string& name, uint32_t type, const void* data, size_t size);
  std::vector<uint8_t> GetData(const std::string& name, std::initializer_list<TRegDataType> accepted,
                               size_t exactSize);

  friend Variant GetRegistryEntry(HKEY rootKey, const std::string& key, const std::string& name);

  util::RegNodePtr FCurrentKey;
  HKEY FRootKey = HKEY_CURRENT_USER;
  std::string FCurrentPath;
  uint32_t FAccess = KEY_ALL_ACCESS;
  uint32_t keyAccess_ = 0;  // what the current key was opened with
  int lastError_ = 0;
  TSearchParams FSearchParams = 0;
  std::string FSearchString;  // upper case
  std::vector<std::unique_ptr<TSearchNode>> FSearchStack;
  bool FMatchWholeString = false;
  bool FCancelSearch = false;
};

// The view flag of this program's own width (0x100: a 64-bit build).
uint32_t RegistryViewAccessFlag();
// Whether `name` exists under `key` with readable data; raises Exception
// "Requested Value> <key><name>\nreturned the following error:\n<text>" when
// the key opens in neither view.
bool CheckRegistryEntry(HKEY rootKey, const std::string& key, const std::string& name);
// The value as a variant: text, a 32-bit or 64-bit integer (a big-endian
// DWORD byte-reversed) or a byte array; empty for an empty key or name.
// Raises Exception as CheckRegistryEntry, and with the text of error 1012
// for a missing or unreadable value.
Variant GetRegistryEntry(HKEY rootKey, const std::string& key, const std::string& name);
void EndianFlip(uint32_t& value);
bool IsRelative(const std::string& key);

namespace util {
// The system's text for an error number of the model.
std::string WinErrorText(int error);

// The process's registry model.
class ARegistryStore {
 public:
  static ARegistryStore& Instance();
  // Empties every root key (tests start from a clean store).
  void Clear();
  RegNodePtr Root(HKEY key);

 private:
  ARegistryStore();
  std::vector<std::pair<HKEY, RegNodePtr>> roots_;
};

// Reads .reg text (UTF-16LE with BOM, UTF-8 or Latin-1) into the store: each
// "[KEY\PATH]" section creates the key, "[-KEY\PATH]" deletes it, each
// value line sets ("=-" deletes) a value. Raises EConvertError naming the
// line for damaged text, and nothing is changed then. `rebase`, when given,
// replaces the path of the file's first key (and so the start of every
// other one) with the given root and path.
void ImportRegText(const std::string& text, HKEY rebaseRoot = 0, const std::string& rebasePath = {});
// The .reg text of a key's tree, as UTF-8 (without the byte-order mark).
std::string ExportRegText(HKEY root, const std::string& path);
std::string RootKeyName(HKEY key);
}  // namespace util
