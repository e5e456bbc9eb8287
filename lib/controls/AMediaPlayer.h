// TAMediaPlayer: a row of up to nine glyph buttons (previous, back, play,
// pause, stop, record, step, next, eject) driving an MP3 file on a
// media::MediaDevice, with the buttons' enabled states following the
// device's mode, the button events before (with a veto) and after each
// command, the device's completion notices and a position event every
// 10 ms while playing.
//
// A command from a button or the public method of the same meaning runs:
// BtnClick (OnBtnClick may clear do-default), the command and PostClick
// unless vetoed, then, vetoed or not, with AutoEnable, Error 0 and an open
// device, the automatic button set changes for that button. When a play
// ends by itself, the next tick of the position timer runs Stop with its
// events.
//
// An MP3 player cannot record, eject, step, show video, save, choose a
// device type or count time in anything but milliseconds: those commands
// set Error (and ErrorMessage) and do nothing else; they never report a
// false success.
//
// Ownership: buttons are Qt children; the device belongs to the player and
// is closed when the player is closed or destroyed; Display is not owned.
// Threads: the user-interface thread. Failure: EMCIDeviceError with the
// error text when Open fails (a later Open may succeed), "No MCI device
// open" when pausing without a device; other failures only set Error.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "lib/controls/ABtn.h"
#include "lib/util/ATickTimer.h"
#include "platform/media/MediaDevice.h"

enum TMPBtnType { btPrev, btBack, btPlay, btPause, btStop, btRecord, btStep, btNext, btEject };
using TButtonSet = uint16_t;
constexpr TButtonSet MPBtn(TMPBtnType b) { return TButtonSet(1u << b); }
inline constexpr TButtonSet AllMPButtons = 0x1FF;

enum TMSize { ms17, ms25, ms33, ms49, ms65 };
enum TMPDeviceTypes {
  dtAutoSelect, dtAVIVideo, dtCDAudio, dtDAT, dtDigitalVideo, dtMMMovie, dtOther, dtOverlay, dtScanner,
  dtSequencer, dtVCR, dtVideodisc, dtWaveAudio
};
enum TMPTimeFormats {
  tfMilliseconds, tfHMS, tfMSF, tfFrames, tfSMPTE24, tfSMPTE25, tfSMPTE30, tfSMPTE30Drop, tfBytes, tfSamples, tfTMSF
};
enum TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen, mpClosed };
enum TMPNotifyValues { nvSuccessful, nvSuperseded, nvAborted, nvFailure };
enum TMPDevCaps { mpCanStep, mpCanEject, mpCanPlay, mpCanRecord, mpUsesWindow };
using TMPDevCapsSet = unsigned;  // bit per TMPDevCaps

using EMPNotify = std::function<void(TObject* sender, TMPBtnType button, bool& doDefault)>;
using EMPPostNotify = std::function<void(TObject* sender, TMPBtnType button)>;

class EMCIDeviceError : public Exception {
 public:
  using Exception::Exception;
};

// The device type names, "" for dtAutoSelect.
extern const char* const MPDeviceTypeNames[13];
// The button edge in pixels of each media size.
int MSizePixels(TMSize size);

class TAMediaPlayer : public QWidget, public TObject {
 public:
  using DeviceFactory = std::function<std::unique_ptr<media::MediaDevice>()>;
  // `factory` makes the device at each Open (default: MediaDevice::Create).
  explicit TAMediaPlayer(QWidget* parent = nullptr, DeviceFactory factory = {});
  ~TAMediaPlayer() override;

  // Error codes besides 0 (the last command succeeded).
  enum : int {
    kErrOpen = 256, kErrDeviceType, kErrTimeFormat, kErrRecord, kErrEject, kErrVideo, kErrSave, kErrTrack,
    kErrCommand
  };

  TButtonSet EnabledButtons() const { return FEnabledButtons; }
  void SetEnabledButtons(TButtonSet value);
  TButtonSet VisibleButtons() const { return FVisibleButtons; }
  void SetVisibleButtons(TButtonSet value);
  TButtonSet AutoButtons() const { return FAutoButtons; }
  bool AutoEnable() const { return FAutoEnable; }
  void SetAutoEnable(bool value);
  bool AutoOpen() const { return FAutoOpen; }
  void SetAutoOpen(bool value);
  bool AutoRewind = true;
  TMPDeviceTypes DeviceType = dtAutoSelect;
  QWidget* Display() const { return FDisplay; }
  void SetDisplay(QWidget* value);
  const QString& FileName() const { return FElementName; }
  void SetFileName(const QString& value);
  TMSize MediaSize() const { return FMSize; }
  void SetMediaSize(TMSize value);
  bool Shareable = false;

  EMPNotify OnBtnClick;
  EMPPostNotify OnPostClick;
  TNotifyEvent OnNotify, OnTimer;

  void Open();
  void Close();
  void Play();
  void Pause();
  void Stop();
  void Next();
  void Previous();
  void Step();
  void Back();
  void StartRecording();
  void Eject();
  void Rewind();
  void Save();

  int64_t Position();
  void SetPosition(int64_t value);
  int64_t Length();
  int64_t Start() { return 0; }
  int Tracks() { return MCIOpened ? 1 : 0; }
  int64_t TrackLength(int track);
  int64_t TrackPosition(int track);
  TMPModes Mode();
  TMPTimeFormats TimeFormat() const { return tfMilliseconds; }
  void SetTimeFormat(TMPTimeFormats value);
  void SetStartPos(int64_t value);
  void SetEndPos(int64_t value);
  QRect DisplayRect() const { return {}; }
  void SetDisplayRect(const QRect& value);
  TMPDevCapsSet Capabilities() const { return FCapabilities; }
  int Error() const { return FError; }
  QString ErrorMessage() const;
  uint16_t DeviceID() const { return FDeviceID; }
  int64_t Frames() const { return FFrames; }
  void SetFrames(int64_t value) { FFrames = value; }
  bool Notify = true;
  TMPNotifyValues NotifyValue() const { return FNotifyValue; }
  bool Wait = false;

  TASpeedBtn* Button(TMPBtnType b) const { return Buttons[b]; }
  const TATickTimer& PositionTimer() const { return FTimer; }

 protected:
  virtual void AutoButtonSet(TMPBtnType button);
  virtual void BtnClick(TMPBtnType button, bool& doDefault);
  virtual void PostClick(TMPBtnType button);
  virtual void DoNotify();
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  // BtnClick, `command` and PostClick unless vetoed, then the automatic set.
  void RunButton(TMPBtnType button, const std::function<void()>& command);
  void CheckIfOpen();
  void DrawButtons();
  void AdjSize();
  void Tick();
  void MMNotify(media::Outcome outcome);
  void Fail(int code, const std::string& message = {});
  bool DeviceCall(const std::function<void()>& call);

  DeviceFactory factory_;
  std::unique_ptr<media::MediaDevice> device_;
  QPointer<QWidget> FDisplay;
  TMPDevCapsSet FCapabilities = 0;
  TButtonSet FVisibleButtons = AllMPButtons;
  TButtonSet FEnabledButtons = AllMPButtons;
  TButtonSet FAutoButtons = 0;
  std::array<TASpeedBtn*, 9> Buttons{};
  TATickTimer FTimer;
  TMSize FMSize = ms17;
  bool FInit = true;
  bool MCIOpened = false;
  bool FCanPlay = false, FCanStep = false, FCanEject = false, FCanRecord = false, FHasVideo = false;
  bool FUseFrom = false, FUseTo = false;
  bool FSizing = false;
  bool FAutoEnable = true;
  bool FAutoOpen = false;
  int64_t FTo = 0, FFrom = 0, FFrames = 0;
  int FError = 0;
  std::string FErrorText;  // the device's own words for kErrOpen and kErrCommand
  uint16_t FDeviceID = 0;
  QString FElementName;
  TMPNotifyValues FNotifyValue = nvSuccessful;
  bool FOpening = false;
};
