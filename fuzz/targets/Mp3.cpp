// MP3 decoding (media::Mp3Decoder, platform/media).
// Input: an MP3 file, decoded to its end (at most 20000 frames).
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/media/Mp3Decoder.h"
#include "platform/rtl/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WorkFolder() + "/in.mp3";
  fuzz::WriteBytes(path, data, size);
  try {
    media::Mp3Decoder decoder(path);
    fuzz::Check(decoder.Channels() >= 1 && decoder.Channels() <= 2 && decoder.Rate() > 0 && decoder.LengthMs() >= 0,
                "an opened MP3 has no channels, rate or length");
    const unsigned char* pcm = nullptr;
    std::size_t bytes = 0;
    for (int frames = 0; frames < 20000; ++frames)
      if (decoder.Decode(pcm, bytes) != media::Mp3Decoder::Status::Ok) break;
    decoder.Seek(decoder.LengthMs() / 2);
    decoder.Decode(pcm, bytes);
  } catch (const Exception&) {
    // Not an MP3, or no audio.
  }
  return 0;
}
