/*
 * Turns the volume size setting into a byte limit for one volume, and decides whether two volume
 * descriptions mean the same volume.
 */
#include "zip/QBOptions.h"

int64_t TQBSpanningOptions::GetVolumeSize(const TQBVolumeNumberInfo& volume) const {
  // A FirstVolumeSize of 0 lets the first volume follow VolumeSize like the others.
  if (volume.FirstVolume() && FirstVolumeSize > 0) return FirstVolumeSize;
  switch (VolumeSize) {
    case vsCustom: return customVolumeSize_;
    case vs1_44MB: return 1457664;
    case vs100MB: return 104857600;
    case vs200MB: return 209715200;
    case vs250MB: return 262144000;
    case vs600MB: return 629145600;
    case vs650MB: return 681574400;
    case vs700MB: return 734003200;
    case vs4700MB: return 4928307200LL;
    case vsAutoDetect: break;
  }
  return -1;
}

bool TQBVolumeNumberInfo::IsEqualTo(const TQBVolumeNumberInfo& other) const {
  // Last is tested before first, so volume 0 with last number 0 counts as last.
  if (LastVolume()) return other.LastVolume();
  if (FirstVolume()) return other.FirstVolume();
  if (number_ < 0) return kind_ == other.kind_;
  return number_ == other.number_;
}
