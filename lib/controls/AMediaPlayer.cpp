/*
 * Puts nine buttons over one media device and keeps their enabled states, the error code and the
 * events in step with it. A button click calls the public method of its command, which goes
 * through RunButton: the veto event, the command, the after event, then the automatic button set.
 * Commands other than Pause open the device on demand through CheckIfOpen, and those that move or
 * play it wrap the device call in DeviceCall, which turns a media error into FError. FTimer runs
 * while a play is on and drives Tick, and the device reports a finished play to MMNotify.
 */
#include "lib/controls/AMediaPlayer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>

// Listed in the order of TMPDeviceTypes, whose values serve as the index.
const char* const MPDeviceTypeNames[13] = {
    "", "AVIVideo", "CDAudio", "DAT", "DigitalVideo", "MMMovie", "Other", "Overlay", "Scanner", "Sequencer", "VCR",
    "Videodisc", "WaveAudio"};

int MSizePixels(TMSize size) {
  static const int edges[] = {17, 25, 33, 49, 65};
  return edges[size];
}

namespace {

// Entry i is the glyph for TMPBtnType(i), so the order must follow that enum: btBack shows
// bkRewind and btStep shows bkFastForward.
constexpr TABtnKind kKinds[9] = {bkPrevious, bkRewind, bkPlay, bkPause, bkStop, bkRecord, bkFastForward, bkNext, bkEject};

bool Has(TButtonSet set, TMPBtnType b) { return set & MPBtn(b); }

// Zero stands for a closed player in FDeviceID, so the count skips it when it wraps: 65535 is
// followed by 1.
uint16_t NextDeviceId() {
  static uint16_t id = 0;
  if (++id == 0) id = 1;
  return id;
}

}  // namespace

TAMediaPlayer::TAMediaPlayer(QWidget* parent, DeviceFactory factory)
    : QWidget(parent), factory_(factory ? std::move(factory) : DeviceFactory(&media::MediaDevice::Create)) {
  FTimer.SetContinuous(true);
  FTimer.SetTimeMS(10);
  FTimer.SetOnTimer([this](TObject*) { Tick(); });
  for (int i = 0; i < 9; ++i) {
    auto* b = new TASpeedBtn(this);
    b->SetKind(kKinds[i]);
    b->SetFlat(true);
    b->move(0, 0);
    const auto type = TMPBtnType(i);
    b->OnClick = [this, type](TObject*) {
      switch (type) {
        case btPrev: Previous(); break;
        case btBack: Back(); break;
        case btPlay: Play(); break;
        case btPause: Pause(); break;
        case btStop: Stop(); break;
        case btRecord: StartRecording(); break;
        case btStep: Step(); break;
        case btNext: Next(); break;
        case btEject: Eject(); break;
      }
    };
    Buttons[i] = b;
  }
  resize(153, 17);
  // FInit keeps AdjSize from running until here, because it uses all nine Buttons entries, which
  // are null before the loop has filled them.
  FInit = false;
  AdjSize();
  DrawButtons();
}

TAMediaPlayer::~TAMediaPlayer() {
  FTimer.SetEnabled(false);
  // Closes the device directly: Close would run Stop for a playing file and fire its events while
  // the player is being destroyed.
  if (device_) device_->Close();
}

// --- errors ---

void TAMediaPlayer::Fail(int code, const std::string& message) {
  // Only records the error; a caller that must raise does so itself. The message is shown for
  // kErrOpen and kErrCommand, while the other codes have fixed texts.
  FError = code;
  FErrorText = message;
}

QString TAMediaPlayer::ErrorMessage() const {
  switch (FError) {
    case 0: return "The specified command was carried out.";
    case kErrOpen:
    case kErrCommand: return QString::fromStdString(FErrorText);
    case kErrDeviceType: return "The MP3 player opens files only; a device type cannot be chosen.";
    case kErrTimeFormat: return "The MP3 player counts time in milliseconds only.";
    case kErrRecord: return "The MP3 player cannot record.";
    case kErrEject: return "The MP3 player has no medium to eject.";
    case kErrVideo: return "The MP3 player shows no video: stepping and display windows are not available.";
    case kErrSave: return "The MP3 player cannot save.";
    case kErrTrack: return "An MP3 file has only track 1.";
    default: return "Unknown error code";
  }
}

// A successful call also clears the error of an earlier command. Only EMediaError is caught, so
// other exceptions pass through to the caller.
bool TAMediaPlayer::DeviceCall(const std::function<void()>& call) {
  try {
    call();
    FError = 0;
    return true;
  } catch (const media::EMediaError& e) {
    Fail(kErrCommand, e.Message());
    return false;
  }
}

// --- opening and closing ---

void TAMediaPlayer::CheckIfOpen() {
  if (!MCIOpened) Open();
}

void TAMediaPlayer::Open() {
  // Close below may run Stop, whose event handlers could call Open again; that inner call returns
  // at once. The Clear object resets the flag on every way out, including the throws.
  if (FOpening) return;
  FOpening = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{FOpening};
  Close();
  if (DeviceType != dtAutoSelect) {
    Fail(kErrDeviceType);
    throw EMCIDeviceError(ErrorMessage().toStdString());
  }
  // The device stays local until it has opened, so a failure destroys it and leaves the player
  // closed, ready for another try.
  std::unique_ptr<media::MediaDevice> device = factory_();
  try {
    device->Open(FElementName.toStdString());
  } catch (const media::EMediaError& e) {
    Fail(kErrOpen, e.Message());
    throw EMCIDeviceError(e.Message());
  }
  device_ = std::move(device);
  device_->OnNotify = [this](media::Outcome o) { MMNotify(o); };
  FError = 0;
  // Must come before Length and Mode below: Length tries to open a closed player, and Mode answers
  // mpClosed for one.
  MCIOpened = true;
  FDeviceID = NextDeviceId();
  FFrames = Length() / 10;
  FCanPlay = true;
  FCanRecord = FCanEject = FHasVideo = FCanStep = false;
  FCapabilities = 1u << mpCanPlay;
  // This comes after the error was cleared, so an Open with a display attached succeeds and still
  // leaves kErrVideo in Error.
  if (FDisplay) Fail(kErrVideo), FDisplay = nullptr;  // nothing to show a display for
  FAutoButtons = MPBtn(btPrev) | MPBtn(btNext) | MPBtn(btPlay);
  if (Mode() == mpPlaying) AutoButtonSet(btPlay);
  DrawButtons();
}

void TAMediaPlayer::Close() {
  if (!MCIOpened) return;
  const TMPModes m = Mode();
  // Runs while the device still exists, so a playing file gets the stop command with its events. A
  // veto there does not keep the player open.
  if (m == mpPlaying || m == mpRecording) Stop();
  FTimer.SetEnabled(false);
  device_->Close();
  device_.reset();
  FError = 0;
  MCIOpened = false;
  FDeviceID = 0;
  FAutoButtons = 0;
  FCapabilities = 0;
  DrawButtons();
}

// --- button commands ---

void TAMediaPlayer::RunButton(TMPBtnType button, const std::function<void()>& command) {
  bool doDefault = true;
  BtnClick(button, doDefault);
  if (doDefault) {
    command();
    PostClick(button);
  }
  // A failed command leaves the button set as it was. MCIOpened is tested because a handler or the
  // command may have closed the player, and Close has then already emptied the set. An exception
  // from the command skips PostClick and this step.
  if (FAutoEnable && FError == 0 && MCIOpened) {
    AutoButtonSet(button);
    DrawButtons();
  }
}

void TAMediaPlayer::Play() {
  RunButton(btPlay, [this] {
    CheckIfOpen();
    // With AutoRewind and no start or end set, each play begins at 0, even after SetPosition moved
    // elsewhere.
    if (AutoRewind && !FUseFrom && !FUseTo && Position() != 0) Rewind();
    // Here -1 tells the device that a bound is not set. Both bounds serve one play only and are
    // dropped before the call, so a play that fails uses them up as well.
    const int64_t from = FUseFrom ? FFrom : -1, to = FUseTo ? FTo : -1;
    FUseFrom = FUseTo = false;
    if (!DeviceCall([&] { device_->Play(from, to, Notify); })) return;
    FTimer.SetEnabled(true);
    if (Wait)
      while (MCIOpened && device_->GetMode() == media::Mode::Playing)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  });
}

void TAMediaPlayer::Pause() {
  // Checked before RunButton, so no button event fires when there is nothing to pause.
  if (!MCIOpened) throw EMCIDeviceError("No MCI device open");
  // Works as a toggle: the first call pauses and the next one resumes. In other modes the device
  // is left alone, though the button events still fire.
  RunButton(btPause, [this] {
    const TMPModes m = Mode();
    if (m == mpPlaying) {
      FTimer.SetEnabled(false);
      DeviceCall([this] { device_->Pause(); });
    } else if (m == mpPaused) {
      if (DeviceCall([this] { device_->Resume(); })) FTimer.SetEnabled(true);
    }
  });
}

void TAMediaPlayer::Stop() {
  // Stopped before the events run, so a handler that processes events cannot have a Tick call Stop
  // again.
  FTimer.SetEnabled(false);
  RunButton(btStop, [this] {
    CheckIfOpen();
    DeviceCall([this] { device_->Stop(); });
  });
}

void TAMediaPlayer::Next() {
  RunButton(btNext, [this] {
    CheckIfOpen();
    FTimer.SetEnabled(false);
    // With a single track, the next position is the end of the file.
    DeviceCall([this] { device_->Seek(device_->Length()); });
  });
}

void TAMediaPlayer::Previous() {
  RunButton(btPrev, [this] {
    CheckIfOpen();
    FTimer.SetEnabled(false);
    DeviceCall([this] { device_->Seek(0); });
  });
}

void TAMediaPlayer::Step() {
  RunButton(btStep, [this] {
    CheckIfOpen();
    // The error keeps RunButton from changing the automatic buttons, but PostClick still fires.
    Fail(kErrVideo);
  });
}

void TAMediaPlayer::Back() {
  RunButton(btBack, [this] {
    CheckIfOpen();
    Fail(kErrVideo);
  });
}

void TAMediaPlayer::StartRecording() {
  RunButton(btRecord, [this] {
    CheckIfOpen();
    FUseFrom = FUseTo = false;
    Fail(kErrRecord);
  });
}

void TAMediaPlayer::Eject() {
  RunButton(btEject, [this] {
    CheckIfOpen();
    Fail(kErrEject);
  });
}

void TAMediaPlayer::Rewind() {
  CheckIfOpen();
  DeviceCall([this] { device_->Seek(0); });
}

void TAMediaPlayer::Save() {
  if (FElementName.isEmpty()) return;
  CheckIfOpen();
  Fail(kErrSave);
}

// --- positions and status ---

int64_t TAMediaPlayer::Position() {
  CheckIfOpen();
  return device_->Position();
}

void TAMediaPlayer::SetPosition(int64_t value) {
  CheckIfOpen();
  DeviceCall([&] { device_->Seek(value); });
}

int64_t TAMediaPlayer::Length() {
  CheckIfOpen();
  return device_->Length();
}

int64_t TAMediaPlayer::TrackLength(int track) {
  CheckIfOpen();
  if (track != 1) return Fail(kErrTrack), 0;
  return device_->Length();
}

int64_t TAMediaPlayer::TrackPosition(int track) {
  CheckIfOpen();
  if (track != 1) Fail(kErrTrack);
  return 0;
}

TMPModes TAMediaPlayer::Mode() {
  // Must come first, because device_ is null while the player is closed.
  if (!MCIOpened) return mpClosed;
  switch (device_->GetMode()) {
    case media::Mode::NotReady: return mpNotReady;
    case media::Mode::Stopped: return mpStopped;
    case media::Mode::Playing: return mpPlaying;
    case media::Mode::Recording: return mpRecording;
    case media::Mode::Seeking: return mpSeeking;
    case media::Mode::Paused: return mpPaused;
    case media::Mode::Open: return mpOpen;
    default: return mpClosed;
  }
}

void TAMediaPlayer::SetTimeFormat(TMPTimeFormats value) {
  if (value == tfMilliseconds)
    FError = 0;
  else
    Fail(kErrTimeFormat);
}

// Only stores the value; the next Play uses it once, and StartRecording discards it.
void TAMediaPlayer::SetStartPos(int64_t value) {
  FFrom = value;
  FUseFrom = true;
}

void TAMediaPlayer::SetEndPos(int64_t value) {
  FTo = value;
  FUseTo = true;
}

void TAMediaPlayer::SetDisplayRect(const QRect&) { Fail(kErrVideo); }

void TAMediaPlayer::SetDisplay(QWidget* value) {
  // Before Open a display is simply stored and then judged there. Null is accepted at any time and
  // detaches the display.
  if (value && MCIOpened && !FHasVideo) {
    Fail(kErrVideo);  // attaching fails: no display is kept
    FDisplay = nullptr;
    return;
  }
  FDisplay = value;
}

// --- automatic buttons and notices ---

void TAMediaPlayer::AutoButtonSet(TMPBtnType button) {
  switch (button) {
    case btPlay:
    case btRecord:
      FAutoButtons = TButtonSet((FAutoButtons & ~(MPBtn(btPlay) | MPBtn(btRecord))) | MPBtn(btPause) | MPBtn(btStop));
      break;
    case btPause: FAutoButtons &= TButtonSet(~(MPBtn(btPlay) | MPBtn(btRecord))); break;
    default:
      if (FCanPlay) FAutoButtons |= MPBtn(btPlay);
      if (FCanRecord) FAutoButtons |= MPBtn(btRecord);
      FAutoButtons &= TButtonSet(~(MPBtn(btPause) | MPBtn(btStop)));
      break;
  }
}

void TAMediaPlayer::BtnClick(TMPBtnType button, bool& doDefault) {
  if (OnBtnClick) OnBtnClick(this, button, doDefault);
}

void TAMediaPlayer::PostClick(TMPBtnType button) {
  if (OnPostClick) OnPostClick(this, button);
}

void TAMediaPlayer::DoNotify() {
  if (OnNotify) OnNotify(this);
}

void TAMediaPlayer::MMNotify(media::Outcome outcome) {
  // A notice that arrives while the device is in another mode, such as during a newer play, leaves
  // the buttons alone.
  if (FAutoEnable && Mode() == mpStopped) {
    if (FCanPlay) FAutoButtons |= MPBtn(btPlay);
    if (FCanRecord) FAutoButtons |= MPBtn(btRecord);
    FAutoButtons &= TButtonSet(~(MPBtn(btPause) | MPBtn(btStop)));
    DrawButtons();
  }
  switch (outcome) {
    case media::Outcome::Successful: FNotifyValue = nvSuccessful; break;
    case media::Outcome::Superseded: FNotifyValue = nvSuperseded; break;
    case media::Outcome::Aborted: FNotifyValue = nvAborted; break;
    case media::Outcome::Failure: FNotifyValue = nvFailure; break;
  }
  // Called last, so an OnNotify handler reads the new NotifyValue and the updated buttons.
  DoNotify();
}

void TAMediaPlayer::Tick() {
  // Play ended by itself: stop as the stop button would, with its events.
  if (Mode() == mpStopped && Has(FAutoButtons, btPause)) Stop();
  if (OnTimer) OnTimer(this);
}

// --- buttons and layout ---

void TAMediaPlayer::DrawButtons() {
  for (int i = 0; i < 9; ++i) {
    const auto b = TMPBtnType(i);
    // The automatic set also depends on the player being enabled, so changeEvent calls this again
    // when that changes.
    Buttons[i]->setEnabled(FAutoEnable ? isEnabled() && Has(FAutoButtons, b) : Has(FEnabledButtons, b));
  }
}

void TAMediaPlayer::SetEnabledButtons(TButtonSet value) {
  // The mask drops bits beyond the nine buttons. While AutoEnable is on the set is only stored,
  // and it shows once SetAutoEnable turns that off.
  FEnabledButtons = value & AllMPButtons;
  if (!FAutoEnable) DrawButtons();
}

void TAMediaPlayer::SetAutoEnable(bool value) {
  FAutoEnable = value;
  DrawButtons();
}

void TAMediaPlayer::SetVisibleButtons(TButtonSet value) {
  FVisibleButtons = value & AllMPButtons;
  AdjSize();
}

void TAMediaPlayer::SetMediaSize(TMSize value) {
  FMSize = value;
  AdjSize();
}

// Lays the visible buttons side by side and fits the player to them: with ms25 and only Play and
// Stop visible, they sit at x = 0 and 25 and the player becomes 50 by 25. A size given from
// outside is therefore replaced through resizeEvent. FSizing stops the resize made here from
// coming back in.
void TAMediaPlayer::AdjSize() {
  if (FSizing || FInit) return;
  FSizing = true;
  const int e = MSizePixels(FMSize);
  int x = 0;
  for (int i = 0; i < 9; ++i) {
    TASpeedBtn* b = Buttons[i];
    // Converted by number, so TBSize and TMSize must keep their sizes in the same order.
    b->SetKindSize(TBSize(FMSize));
    b->setVisible(Has(FVisibleButtons, TMPBtnType(i)));
    if (Has(FVisibleButtons, TMPBtnType(i))) {
      b->setGeometry(x, 0, e, e);
      x += e;
    }
  }
  for (int i = 0; i < 9; ++i)
    if (!Has(FVisibleButtons, TMPBtnType(i))) Buttons[i]->setGeometry(x, 0, e, e);
  resize(x, e);
  update();
  FSizing = false;
}

void TAMediaPlayer::resizeEvent(QResizeEvent*) { AdjSize(); }

void TAMediaPlayer::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) DrawButtons();
  QWidget::changeEvent(e);
}

void TAMediaPlayer::showEvent(QShowEvent*) {
  if (!FAutoOpen || FElementName.isEmpty() || MCIOpened || !QFileInfo::exists(FElementName)) return;
  try {
    Open();
  } catch (const EMCIDeviceError&) {
    // Error and ErrorMessage tell what failed; showing never raises.
  }
}

void TAMediaPlayer::SetFileName(const QString& value) {
  // Setting the same name again does not reopen the file. For a new name the old device is closed
  // first, and if Open then throws, the new name stays stored.
  if (value == FElementName) return;
  Close();
  FElementName = value;
  if (FAutoOpen && !value.isEmpty()) Open();
}

// Turning this on opens a file that is already named, and a failure raises here, unlike in
// showEvent. Turning it off leaves an open device open.
void TAMediaPlayer::SetAutoOpen(bool value) {
  FAutoOpen = value;
  if (value && !FElementName.isEmpty() && !MCIOpened) Open();
}
