// The points where the main window meets the user's desktop, each behind a
// small interface so a test can replace it:
//   Prompter     the timed message box (TimedDlg): text, kind, seconds; a
//                question's answer
//   FileChooser  the "Select MP3s" open dialog
//   Opener       hands a file to the desktop's opener (never executes it)
// plus the drive service (null: the process's, which the test backend
// replaces through KV58_TEST_DRIVES), the preview player's device factory
// (empty: media::MediaDevice::Create, the silent clock device without
// audio output), the update check's FTP client (empty: net::CurlFtpClient),
// and waits through os::SetClock.
//
// TSeams::Default() gives the program's own: TimedDlg, the non-native
// file dialog and QDesktopServices::openUrl.
//
// Ownership: TSeams holds shared pointers, so the window and the test share
// a fake. Threads: the user-interface thread. Failure: none of their own.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "lib/controls/ADialogs.h"
#include "lib/controls/AMediaPlayer.h"

namespace drives {
class DriveService;
}
namespace net {
class FtpClient;
}

namespace app {

class Prompter {
 public:
  virtual ~Prompter() = default;
  // False only when a question was answered No.
  virtual bool Prompt(const QString& Text, Qt::Alignment Align, TADlgType Kind, unsigned Seconds) = 0;
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // The chosen files (empty when cancelled); the dialog opens in Folder.
  virtual QStringList ChooseFiles(QWidget* Parent, const QString& Title, const QString& Folder,
                                  const QString& Filter, const QString& DefaultExt) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // True when the desktop took the file.
  virtual bool Open(const QString& FileName) = 0;
};

struct TSeams {
  std::shared_ptr<Prompter> prompter;
  std::shared_ptr<FileChooser> chooser;
  std::shared_ptr<Opener> opener;
  drives::DriveService* drives = nullptr;
  TAMediaPlayer::DeviceFactory deviceFactory;
  std::function<std::unique_ptr<net::FtpClient>()> ftpClient;

  static TSeams Default();
};

}  // namespace app
