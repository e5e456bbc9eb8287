// TADriveComboBox: a combo box of the removable drives, items "E: [LABEL]",
// kept current by polling the drive service once a second while Polling is
// on. Drive is the chosen letter ("." for none), DriveLabel its label.
//
// OnChange fires after Drive and DriveLabel are updated: once per poll that
// finds the set of item texts changed (the shown drive reselected or, when
// it is gone or relabelled, cleared), for the user's picks and typing, and
// for setting Drive to a listed letter. Switching Polling and setting an
// unlisted Drive clear the choice silently; the first poll after Polling is
// switched on fires with Drive "." (the list was emptied).
//
// The drives come from drives::DriveService::Instance() unless a service is
// given; the service only reports removable drives, so RemovableOnly changes
// nothing here beyond being stored.
//
// Ownership: Qt parents; the service is not owned. Threads: the
// user-interface thread (ticks come through the message loop). Failure: a
// listing that fails (no D-Bus, a broken description file) counts as no
// drives; nothing is raised from a poll.
#pragma once

#include <QStringList>

#include "lib/controls/ACombo.h"
#include "lib/util/ATimer.h"

namespace drives {
class DriveService;
}

class TADriveComboBox : public TACustomComboBox {
 public:
  explicit TADriveComboBox(QWidget* parent = nullptr, drives::DriveService* service = nullptr);
  ~TADriveComboBox() override;

  bool Polling() const { return FPolling; }
  void SetPolling(bool value);
  bool RemovableOnly() const { return FRemoveOnly; }
  void SetRemovableOnly(bool value) { FRemoveOnly = value; }
  QChar Drive() const { return FDriveLetter; }
  void SetDrive(QChar value);
  const QString& DriveLabel() const { return FDriveLabel; }

  // Whether the letter (either case) is a listed drive now.
  bool FindDrive(QChar drive);
  // FindDrive plus the drive's label and type (2, removable); empty and 0
  // when it is not listed.
  bool DriveExists(QChar drive, QString& label, unsigned& driveType);
  // One poll.
  void UpdateList();

  void Change() override;

  const TATimer& PollTimer() const { return PollTimer_; }

 private:
  QStringList GetDrives();
  bool BuildList();
  void SetFromText(const QString& text);
  drives::DriveService& Service();

  drives::DriveService* service_;
  TATimer PollTimer_;
  bool FPolling = false;
  bool FRemoveOnly = false;
  QString FDriveLabel;
  QChar FDriveLetter = '.';
  QStringList FOldDrives;
  QStringList FNewDrives;
};
