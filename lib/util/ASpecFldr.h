// The well-known folders of the desktop, by the program's 31 folder types.
//
// On Linux the folders are those of the XDG conventions (KnownFolders.h):
// documents, pictures, music, videos, downloads, desktop and public from
// user-dirs.dirs; local application data is $XDG_DATA_HOME, roaming
// application data $XDG_CONFIG_HOME; start-up folders are the autostart
// folders; the recycle bin is the freedesktop trash; the temporary folder is
// $TMPDIR (else /tmp) with its links resolved; "program files" is /opt and
// the system folder /usr/bin. Camera folders are the pictures folder, alarm
// and ring-tone folders the music folder. Types that Linux has no folder for
// (the shared per-machine media folders, the 32-bit system and program
// folders) give an empty string.
//
// A path is returned without a trailing '/'; one shorter than 3 characters
// (the root) comes back empty. Nothing is created or checked for existence.
//
// Threads: any. Failure: never raises; an unknown folder is empty.
#pragma once

#include <string>

#include "platform/os/KnownFolders.h"

enum TFolderType {
  ftDocs, ftShareDocs, ftPics, ftSharePics, ftMusic, ftShareMusic, ftVideo, ftShareVideo,
  ftCamera, ftShareCamera, ftAlarms, ftShareAlarms, ftDownloads, ftShareDownloads, ftRingTones,
  ftShareRingTones, ftStartup, ftCommonStartup, ftFonts, ftRecycle, ftHome, ftTemp, ftProgPath,
  ftProgDataLoc, ftProgData, ftDesktop, ftPublic, ftSystem, ftSystemX86, ftProgramFiles,
  ftProgramFilesX86
};

std::string AGetSpecialFolderPath(TFolderType FolderType);
// The same over a given environment (tests pass a fake HOME and XDG set).
std::string AGetSpecialFolderPath(TFolderType FolderType, const os::Environment& env);

// The name of the known folder a type stands for ("Documents",
// "PublicMusic", "LocalAppData", ...), as the desktop conventions name it.
std::string GetFolderID(TFolderType FolderType);
