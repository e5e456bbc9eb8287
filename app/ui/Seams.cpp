/*
 * Binds the desktop interfaces to classes that forward to the timed dialog, Qt's file dialog and
 * the desktop services, holding no state between calls. Default() makes one instance of each per
 * TSeams and leaves the drive service, device factory and FTP client empty.
 */
#include "app/ui/Seams.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace app {

namespace {

class TimedPrompter : public Prompter {
 public:
  bool Prompt(const QString& Text, Qt::Alignment Align, TADlgType Kind, unsigned Seconds) override {
    return TimedDlg(Text, Align, Kind, Seconds);
  }
};

class DialogChooser : public FileChooser {
 public:
  QStringList ChooseFiles(QWidget* Parent, const QString& Title, const QString& Folder, const QString& Filter,
                          const QString& DefaultExt) override {
    QFileDialog dialog(Parent, Title, Folder, Filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDefaultSuffix(DefaultExt);
    dialog.setOption(QFileDialog::ReadOnly, true);
    // Cancel must give an empty list here, because selectedFiles() can name the current folder
    // when nothing was chosen.
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
  }
};

class DesktopOpener : public Opener {
 public:
  bool Open(const QString& FileName) override { return QDesktopServices::openUrl(QUrl::fromLocalFile(FileName)); }
};

}  // namespace

TSeams TSeams::Default() {
  TSeams s;
  s.prompter = std::make_shared<TimedPrompter>();
  s.chooser = std::make_shared<DialogChooser>();
  s.opener = std::make_shared<DesktopOpener>();
  return s;
}

}  // namespace app
