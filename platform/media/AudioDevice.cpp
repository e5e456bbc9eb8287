#include "platform/media/AudioDevice.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <cstring>

#include "platform/media/Mp3Decoder.h"

namespace media {

// Hands the sink decoded PCM, frame by frame.
class AudioDevice::Source : public QIODevice {
 public:
  explicit Source(Mp3Decoder& decoder) : decoder_(decoder) { open(QIODevice::ReadOnly); }
  bool failed = false;
  bool done = false;
  qint64 given = 0;  // bytes handed to the sink

 protected:
  qint64 readData(char* data, qint64 max) override {
    qint64 given = 0;
    while (given < max && !done) {
      if (pending_.isEmpty()) {
        const unsigned char* pcm;
        size_t bytes;
        Mp3Decoder::Status s = decoder_.Decode(pcm, bytes);
        if (s != Mp3Decoder::Status::Ok) {
          failed = s == Mp3Decoder::Status::Error;
          done = true;
          break;
        }
        pending_ = QByteArray(reinterpret_cast<const char*>(pcm), qsizetype(bytes));
      }
      const qint64 n = std::min<qint64>(max - given, pending_.size());
      std::memcpy(data + given, pending_.constData(), size_t(n));
      pending_.remove(0, n);
      given += n;
    }
    this->given += given;
    return given;
  }
  qint64 writeData(const char*, qint64) override { return -1; }
  qint64 bytesAvailable() const override { return done ? pending_.size() : pending_.size() + 4096; }

 private:
  Mp3Decoder& decoder_;
  QByteArray pending_;
};

AudioDevice::AudioDevice() : drain_(new QTimer(this)) {
  drain_->setInterval(10);
  QObject::connect(drain_, &QTimer::timeout, this, [this] { Drain(); });
}

// Ends the play when the sink has played all it was given, or when its
// position has stood still for half a second (a server that stops playing
// must not keep the play open).
void AudioDevice::Drain() {
  if (!sink_ || !source_) {
    drain_->stop();
    return;
  }
  const QAudioFormat f = sink_->format();
  const int64_t bytesPerSecond = int64_t(f.sampleRate()) * f.bytesPerFrame();
  const int64_t givenMs = bytesPerSecond > 0 ? source_->given * 1000 / bytesPerSecond : 0;
  const int64_t played = PlayedMs();
  if (played != lastPlayed_) {
    lastPlayed_ = played;
    stalled_.start();
  }
  if (played + 5 >= givenMs || stalled_.elapsed() >= 500) {
    drain_->stop();
    Finish(Outcome::Successful);
  }
}

AudioDevice::~AudioDevice() { Close(); }

bool AudioDevice::OutputAvailable() { return !QMediaDevices::defaultAudioOutput().isNull(); }

void AudioDevice::StartOutput(int64_t) {
  StopOutput();
  QAudioFormat format;
  format.setSampleRate(int(decoder_->Rate()));
  format.setChannelCount(decoder_->Channels());
  format.setSampleFormat(QAudioFormat::Int16);
  source_ = std::make_unique<Source>(*decoder_);
  sink_ = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), format);
  QObject::connect(sink_.get(), &QAudioSink::stateChanged, this, [this](QAudio::State state) {
    if (!sink_ || state != QAudio::IdleState || !source_->done) return;
    // Decoding finished (or failed) and the sink has nothing more to pull.
    // A failure ends the play at once; otherwise the sound server still
    // holds the sink's last buffer: stopping now would cut it off, so the
    // play ends once that has been played (Drain). Either is queued, out
    // of the sink's own notification.
    if (source_->failed) {
      QMetaObject::invokeMethod(this, [this] { Finish(Outcome::Failure); }, Qt::QueuedConnection);
      return;
    }
    lastPlayed_ = -1;
    drain_->start();
  });
  sink_->start(source_.get());
  if (sink_->error() != QAudio::NoError)
    QMetaObject::invokeMethod(this, [this] { Finish(Outcome::Failure); }, Qt::QueuedConnection);
}

void AudioDevice::StopOutput() {
  drain_->stop();
  if (sink_) {
    sink_->disconnect(this);
    sink_->stop();
  }
  sink_.reset();
  source_.reset();
}

void AudioDevice::PauseOutput() {
  if (sink_) sink_->suspend();
}

void AudioDevice::ResumeOutput() {
  if (sink_) sink_->resume();
}

int64_t AudioDevice::PlayedMs() { return sink_ ? sink_->processedUSecs() / 1000 : 0; }

}  // namespace media
