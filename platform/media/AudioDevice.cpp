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
    return given;
  }
  qint64 writeData(const char*, qint64) override { return -1; }
  qint64 bytesAvailable() const override { return done ? pending_.size() : pending_.size() + 4096; }

 private:
  Mp3Decoder& decoder_;
  QByteArray pending_;
};

AudioDevice::AudioDevice() = default;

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
    // Finished (or failed) decoding and the sink has played it all; ending
    // the play is queued, out of the sink's own notification.
    const Outcome outcome = source_->failed ? Outcome::Failure : Outcome::Successful;
    QMetaObject::invokeMethod(this, [this, outcome] { Finish(outcome); }, Qt::QueuedConnection);
  });
  sink_->start(source_.get());
  if (sink_->error() != QAudio::NoError)
    QMetaObject::invokeMethod(this, [this] { Finish(Outcome::Failure); }, Qt::QueuedConnection);
}

void AudioDevice::StopOutput() {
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
