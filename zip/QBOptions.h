// The archiver's option objects: TQBOptions (how files are picked, stored
// and extracted), TQBSpanningOptions (volume sizes) and TQBVolumeNumberInfo
// (which volume of a multi-volume archive is meant). Plain values: copying
// is Assign.
//
// Threads: one thread per object. Failure: nothing throws.
#pragma once

#include <cstdint>

enum TQBStorePathMode { spNoPath, spRelativePath, spFullPath, spFullPathWithDrive };
enum TQBFileShareMode { smShareCompat, smShareExclusive, smShareDenyWrite, smShareDenyRead, smShareDenyNone };
enum TQBOverwriteMode { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };
enum TQBVolumeSize {
  vsAutoDetect, vsCustom, vs1_44MB, vs100MB, vs200MB, vs250MB, vs600MB, vs650MB, vs700MB, vs4700MB
};
enum TQBVolumeNumberKind { vnkFirst, vnkLast, vnkCustom, vnkUnknown };

// Every item attribute a search may pass: not-indexed, compressed, normal,
// archive, directory, volume, system, hidden, read-only.
constexpr int32_t QBAllAttributes = 0x28BF;

struct TQBOptions {
  TQBStorePathMode StorePath = spRelativePath;
  bool Recurse = true;
  TQBFileShareMode ShareMode = smShareDenyNone;
  TQBOverwriteMode OverwriteMode = omAlways;
  bool CreateDirs = true;
  bool ReplaceReadOnly = true;
  bool SetAttributes = true;
  int32_t SearchAttr = QBAllAttributes;
  bool FlushBuffers = true;
  bool OEMFileNames = true;

  void Assign(const TQBOptions& source) { *this = source; }
};

class TQBVolumeNumberInfo;

class TQBSpanningOptions {
 public:
  bool AdvancedNaming = false;
  int64_t FirstVolumeSize = 0;
  TQBVolumeSize VolumeSize = vsAutoDetect;
  bool SaveDirToFirstVolume = false;

  int64_t CustomVolumeSize() const { return customVolumeSize_; }
  // Values below 65,536 are stored as 65,536.
  void SetCustomVolumeSize(int64_t value) { customVolumeSize_ = value < 65536 ? 65536 : value; }
  // The size limit of a volume; -1 means no limit (fill the disk).
  int64_t GetVolumeSize(const TQBVolumeNumberInfo& volume) const;
  void Assign(const TQBSpanningOptions& source) { *this = source; }

 private:
  int64_t customVolumeSize_ = 0;
};

// Volume numbers count from 0; -1 is unknown.
class TQBVolumeNumberInfo {
 public:
  TQBVolumeNumberInfo() { Init(); }
  void Init() {
    kind_ = vnkUnknown;
    number_ = -1;
    lastNumber_ = -1;
  }

  TQBVolumeNumberKind Kind() const { return kind_; }
  bool FirstVolume() const { return number_ == 0; }
  void SetFirstVolume(bool value) {
    if (!value) return;
    number_ = 0;
    kind_ = vnkFirst;
  }
  bool LastVolume() const { return lastNumber_ == -1 ? kind_ == vnkLast : number_ == lastNumber_; }
  void SetLastVolume(bool value) {
    if (!value) return;
    number_ = lastNumber_;
    kind_ = vnkLast;
  }
  int32_t VolumeNumber() const { return number_; }
  void SetVolumeNumber(int32_t value) {
    number_ = value;
    kind_ = vnkCustom;
  }
  int32_t LastVolumeNumber() const { return lastNumber_; }
  void SetLastVolumeNumber(int32_t value) { lastNumber_ = value; }

  bool IsEqualTo(const TQBVolumeNumberInfo& other) const;

 private:
  TQBVolumeNumberKind kind_ = vnkUnknown;
  int32_t number_ = -1;
  int32_t lastNumber_ = -1;
};
