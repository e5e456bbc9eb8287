/*
 * Owns one libmpg123 handle, from opening the file to releasing it. The constructor fixes the
 * sample format, checks the file and measures its length; after that, Seek and Decode move a
 * single shared position. Milliseconds are converted to and from samples with the rate found at
 * opening.
 */
#include "platform/media/Mp3Decoder.h"

#include <mpg123.h>

namespace media {

namespace {
struct Library {
  Library() { mpg123_init(); }
};
}  // namespace

Mp3Decoder::Mp3Decoder(const std::string& path) : path_(path) {
  // libmpg123 takes the name as C text: a zero byte would end it early and
  // open another file.
  if (path.find('\0') != std::string::npos)
    throw EMediaError("The file name holds a zero byte and names no file");
  // Initialises the library once, at the first decoder that gets this far, before a handle is
  // created.
  static Library library;
  int err = MPG123_OK;
  mh_ = mpg123_new(nullptr, &err);
  if (!mh_) throw EMediaError("The MP3 decoder cannot be started: " + std::string(mpg123_plain_strerror(err)));
  mpg123_param(mh_, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // One output format for every file: 16-bit samples at the file's rate.
  mpg123_format_none(mh_);
  for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
    mpg123_format(mh_, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open(mh_, path.c_str()) != MPG123_OK) {
    // Copied before the handle is deleted. The destructor does not run when a constructor throws,
    // so each failure path releases the handle itself.
    std::string why = mpg123_strerror(mh_);
    mpg123_delete(mh_);
    throw EMediaError("The file " + path + " cannot be opened: " + why);
  }
  int encoding = 0;
  if (mpg123_getformat(mh_, &rate_, &channels_, &encoding) != MPG123_OK || rate_ <= 0 ||
      mpg123_scan(mh_) != MPG123_OK) {
    mpg123_close(mh_);
    mpg123_delete(mh_);
    throw EMediaError(path + " is not an MP3 file");
  }
  off_t samples = mpg123_length(mh_);
  if (samples <= 0) {
    mpg123_close(mh_);
    mpg123_delete(mh_);
    throw EMediaError(path + " holds no audio");
  }
  // Multiplies before dividing to keep the fraction: 88200 samples at 44100 Hz give 2000 ms.
  lengthMs_ = int64_t(samples) * 1000 / rate_;
  mpg123_seek(mh_, 0, SEEK_SET);
}

Mp3Decoder::~Mp3Decoder() {
  mpg123_close(mh_);
  mpg123_delete(mh_);
}

int64_t Mp3Decoder::PositionMs() const {
  off_t s = mpg123_tell(mh_);
  return s < 0 ? 0 : int64_t(s) * 1000 / rate_;
}

// At 44100 Hz, 500 ms is sample 22050.
void Mp3Decoder::Seek(int64_t ms) { mpg123_seek(mh_, off_t(ms * rate_ / 1000), SEEK_SET); }

Mp3Decoder::Status Mp3Decoder::Decode(const unsigned char*& pcm, size_t& bytes) {
  for (;;) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    bytes = 0;
    int rc = mpg123_decode_frame(mh_, &frame, &audio, &bytes);
    // A format notice is not a frame to hand on, so the loop asks again. A changed rate would make
    // the millisecond conversions wrong.
    if (rc == MPG123_NEW_FORMAT) {
      long rate;
      int channels, encoding;
      mpg123_getformat(mh_, &rate, &channels, &encoding);
      if (rate != rate_ || channels != channels_) return Status::Error;  // a stream that changes format
      continue;
    }
    // `pcm` is set only with Status::Ok; callers must not read it after Done or Error.
    if (rc == MPG123_DONE) return Status::Done;
    if (rc != MPG123_OK) return Status::Error;
    pcm = audio;
    return Status::Ok;
  }
}

std::string Mp3Decoder::Error() const { return mpg123_strerror(mh_); }

}  // namespace media
