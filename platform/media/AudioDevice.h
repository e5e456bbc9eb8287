// The media device on the default audio output: libmpg123's PCM pulled by
// a QAudioSink. The position is the audio the sink has consumed. A play
// that reaches the end of the file ends (and notifies) once the sound server
// has played the sink's last buffer, not when decoding runs out.
//
// Threads: the user-interface thread (the sink pulls through the event
// loop). The sound library calls the sink from a thread of its own, also
// after a stop, so a sink that a stop lets go is never deleted at once: it
// dies through the event loop seconds later (AudioDevice.cpp), or stays
// until the program ends when no device is left to let it go. Failure: as MediaDevice; an output that cannot start ends
// the play with Outcome::Failure.
#pragma once

#include <QElapsedTimer>
#include <memory>

#include "platform/media/MediaDevice.h"

class QAudioSink;

namespace media {

class AudioDevice : public MediaDevice {
 public:
  AudioDevice();
  ~AudioDevice() override;
  // Whether the machine has an audio output to play on.
  static bool OutputAvailable();

 protected:
  void StartOutput(int64_t fromMs) override;
  void StopOutput() override;
  void PauseOutput() override;
  void ResumeOutput() override;
  int64_t PlayedMs() override;

 private:
  class Source;
  void Drain();
  std::unique_ptr<Source> source_;
  std::unique_ptr<QAudioSink> sink_;
  QTimer* drain_;
  QTimer* reap_;  // lets the sinks that were let go die once their grace has passed
  int64_t lastPlayed_ = -1;
  uint64_t play_ = 0;  // counts the sinks started and let go
  QElapsedTimer stalled_;
};

}  // namespace media
