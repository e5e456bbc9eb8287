// libmpg123 behind a small interface: open an MP3 file, its exact length,
// seek, and decode frame by frame into 16-bit interleaved PCM.
//
// Threads: one at a time. Failure: EMediaError from the constructor ("The
// file X cannot be opened", "X is not an MP3 file", "X holds no audio");
// Decode reports a decoder error as Status::Error with Error() its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/media/MediaDevice.h"

struct mpg123_handle_struct;

namespace media {

class Mp3Decoder {
 public:
  explicit Mp3Decoder(const std::string& path);
  ~Mp3Decoder();
  Mp3Decoder(const Mp3Decoder&) = delete;
  Mp3Decoder& operator=(const Mp3Decoder&) = delete;

  long Rate() const { return rate_; }
  int Channels() const { return channels_; }
  int64_t LengthMs() const { return lengthMs_; }
  // The decode position in milliseconds.
  int64_t PositionMs() const;
  void Seek(int64_t ms);

  enum class Status { Ok, Done, Error };
  // The next frame's PCM (valid until the next call).
  Status Decode(const unsigned char*& pcm, size_t& bytes);
  std::string Error() const;

 private:
  mpg123_handle_struct* mh_ = nullptr;
  std::string path_;
  long rate_ = 0;
  int channels_ = 0;
  int64_t lengthMs_ = 0;
};

}  // namespace media
