/*
 * Keeps a list of drives in step with a drive service and derives the chosen letter and label from
 * the text shown. Each timer tick runs UpdateList, which has BuildList compare a fresh listing
 * with the previous one and refill the items only on a difference. Change parses the text into
 * FDriveLetter and FDriveLabel before the base class's Change runs, so both are current by then.
 */
#include "lib/controls/ADriveComboBox.h"

#include <QLineEdit>

#include "platform/drives/Drives.h"

namespace {
constexpr int kMaxLabel = 255;  // the longest volume label the list shows
}

TADriveComboBox::TADriveComboBox(QWidget* parent, drives::DriveService* service)
    : TACustomComboBox(parent), service_(service), PollTimer_(1000, nullptr) {
  AllowNew = false;
  PollTimer_.SetOnTimer([this](TObject*) {
    // The next tick comes a full second after this poll.
    PollTimer_.Stop(false);
    PollTimer_.Start();
    UpdateList();
  });
}

TADriveComboBox::~TADriveComboBox() { PollTimer_.SetEnabled(false); }

drives::DriveService& TADriveComboBox::Service() {
  return service_ ? *service_ : drives::DriveService::Instance();
}

QStringList TADriveComboBox::GetDrives() {
  QStringList result;
  std::vector<drives::DriveInfo> list;
  try {
    list = Service().List();
  } catch (const Exception&) {
    return result;  // an unreadable drive list shows as no drives
  }
  for (const drives::DriveInfo& d : list)
    result << QString("%1: [%2]").arg(QChar(d.Letter)).arg(QString::fromUtf8(d.Label.c_str()).left(kMaxLabel));
  return result;
}

bool TADriveComboBox::BuildList() {
  FNewDrives = GetDrives();
  bool changed = FNewDrives.size() != FOldDrives.size();
  // Comparing both ways catches a relabelled drive at equal size: "E: [A]" is gone and "E: [B]" is
  // new. A mere change of order does not count.
  for (const QString& s : FOldDrives) changed = changed || !FNewDrives.contains(s);
  for (const QString& s : FNewDrives) changed = changed || !FOldDrives.contains(s);
  if (!changed) return false;
  FOldDrives = FNewDrives;
  const QSignalBlocker block(this);
  Items().Clear();
  for (const QString& s : FNewDrives) Items().Add(s);
  return true;
}

void TADriveComboBox::SetFromText(const QString& text) {
  if (text.isEmpty()) {
    FDriveLetter = '.';
    FDriveLabel.clear();
  } else {
    FDriveLetter = text[0].toUpper();
    // For "E: [DATA]" mid(4) gives "DATA]" and the chop drops the bracket; a text of four
    // characters or fewer leaves nothing to chop.
    FDriveLabel = text.mid(4).chopped(text.size() > 4 ? 1 : 0);
  }
}

void TADriveComboBox::UpdateList() {
  // Read before BuildList, which may clear the items.
  const QString shown = Text();
  if (!BuildList()) return;
  const int index = Items().IndexOf(shown);
  if (shown.isEmpty() || index < 0) {
    FDriveLetter = '.';
    FDriveLabel.clear();
    SetItemIndex(-1);
    SetText(QString());
  } else {
    SetFromText(shown);
    SetItemIndex(index);
    SetText(shown);
  }
  Change();
}

void TADriveComboBox::Change() {
  SetFromText(Text());
  TACustomComboBox::Change();
}

void TADriveComboBox::SetPolling(bool value) {
  if (value == FPolling) return;
  FPolling = value;
  PollTimer_.SetEnabled(value);
  SetItemIndex(-1);
  {
    const QSignalBlocker block(this);
    Items().Clear();
  }
  // With the old list empty, the next poll sees any listed drive as a change and refills the
  // items.
  FOldDrives.clear();
  FNewDrives.clear();
  SetText(QString());
}

void TADriveComboBox::SetDrive(QChar value) {
  FDriveLetter = value;
  const QString prefix = QString(value.toUpper()) + ": [";
  // Searches the items, not the service, so a drive plugged in since the last poll is not matched.
  // 'e' matches "E: [DATA]", and Change then stores the upper-case letter.
  for (int i = 0; i < Items().Count(); ++i) {
    if (Items().Strings(i).startsWith(prefix)) {
      SetItemIndex(i);
      SetText(Items().Strings(i));
      Change();
      return;
    }
  }
  FDriveLetter = '.';
  FDriveLabel.clear();
  SetItemIndex(-1);
  SetText(QString());
}

bool TADriveComboBox::FindDrive(QChar drive) {
  QString label;
  unsigned type;
  return DriveExists(drive, label, type);
}

bool TADriveComboBox::DriveExists(QChar drive, QString& label, unsigned& driveType) {
  label.clear();
  driveType = 0;
  try {
    // Asks the service anew, so the answer can be ahead of the items.
    for (const drives::DriveInfo& d : Service().List()) {
      if (QChar(d.Letter) != drive.toUpper()) continue;
      label = QString::fromUtf8(d.Label.c_str()).left(kMaxLabel);
      driveType = 2;  // removable
      return true;
    }
  } catch (const Exception&) {
  }
  return false;
}
