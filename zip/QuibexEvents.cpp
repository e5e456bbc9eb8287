// The archiver's event triggers: the handler when one is assigned, else the
// default, which asks through the user hook.
#include <string>
#include <vector>

#include "platform/os/FileSystem.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/UserHook.h"
#include "zip/QBErrorCodes.h"
#include "zip/QBExcept.h"
#include "zip/Quibex.h"

namespace {

// The disk prompts: OK goes on, Cancel stops. The questions that come back
// until the disk is right default to Cancel, so an unanswered (silent) one
// ends instead of asking forever.
bool AskOkCancel(const std::string& text, int defaultButton = 0) {
  // Choose returns the index of the button, so any answer but OK counts as a stop.
  return rtl::GetUserHook().Choose(text, {"OK", "Cancel"}, defaultButton) == 0;
}

}  // namespace

// Each progress trigger clears cancel before calling the handler, so a stop asked for by an
// earlier event would be lost. FastFileAppend therefore skips the overall event once the file
// event has cancelled.
void TQBBaseArchiver::DoOnOverallProgress(double progress, TQBProcessOperation operation, TQBProgressPhase phase,
                                          bool& cancel) {
  cancel = false;
  if (OnOverallProgress) OnOverallProgress(this, progress, operation, phase, cancel);
}

void TQBBaseArchiver::DoOnFileProgress(const std::string& fileName, double progress, TQBProcessOperation operation,
                                       TQBProgressPhase phase, bool& cancel) {
  cancel = false;
  if (OnFileProgress) OnFileProgress(this, fileName, progress, operation, phase, cancel);
}

void TQBBaseArchiver::DoOnCopyTempFileProgress(double progress, TQBProgressPhase phase, bool& cancel) {
  cancel = false;
  if (OnCopyTempFileProgress) OnCopyTempFileProgress(this, progress, phase, cancel);
}

void TQBBaseArchiver::DoOnConfirmOverwrite(const std::string& sourceFileName, std::string& destFileName,
                                           bool& confirm) {
  // confirm is not preset for the handler. The callers in UpdateTaggedFile and MergeWith start it
  // at false, so a handler that leaves it alone declines.
  if (OnConfirmOverwrite) {
    OnConfirmOverwrite(this, sourceFileName, destFileName, confirm);
    return;
  }
  // Buttons: Yes, No, No to All, Yes to All; the "to All" answers stay.
  int answer = rtl::GetUserHook().Choose(Format("Overwrite file \"%s\" with \"%s\"", {destFileName, sourceFileName}),
                                         {"Yes", "No", "No to All", "Yes to All"}, 1);
  // Yes (0) and Yes to All (3) confirm. The two lasting answers rewrite Options.OverwriteMode,
  // which the callers read again for each item, so the next clash is settled without a question.
  confirm = answer == 0 || answer == 3;
  if (answer == 2) Options.OverwriteMode = omNever;
  if (answer == 3) Options.OverwriteMode = omAlways;
}

void TQBBaseArchiver::DoOnConfirmProcessFile(const std::string& fileName, TQBProcessOperation operation,
                                             bool& confirm) {
  // Without a handler each file is processed.
  confirm = true;
  if (OnConfirmProcessFile) OnConfirmProcessFile(this, fileName, operation, confirm);
}

void TQBBaseArchiver::DoOnPassword(const std::string& fileName, std::string& newPassword, bool& skipFile) {
  if (OnPassword) {
    OnPassword(this, fileName, newPassword, skipFile);
    return;
  }
  // The answer goes into a local first, so newPassword keeps its old value when the question is
  // refused.
  std::string entered;
  if (rtl::GetUserHook().AskPassword(Format("Password for \"%s\"", {fileName}), "Enter password: ", entered)) {
    newPassword = entered;
    skipFile = false;
  } else {
    skipFile = true;
  }
}

void TQBBaseArchiver::DoOnProcessFileFailure(const std::string& fileName, TQBProcessOperation operation,
                                             int nativeError, int errorCode, const std::string& errorMessage,
                                             TQBAction& action) {
  // The preset a handler starts from; one that sets nothing ignores the failure.
  action = fxaIgnore;
  if (OnProcessFileFailure) {
    OnProcessFileFailure(this, fileName, operation, nativeError, errorCode, errorMessage, action);
    return;
  }
  // The user has already cancelled the volume, so there is no second question.
  if (nativeError == QBNativeVolumeCancelled) {
    action = fxaAbort;
    return;
  }
  if (nativeError == QBNativeSourceNameTooLong) {
    // Retry is not offered here, and any answer but Ignore aborts.
    int answer = rtl::GetUserHook().Choose(errorMessage, {"Abort", "Ignore"}, 0);
    action = answer == 1 ? fxaIgnore : fxaAbort;
    return;
  }
  // A file and a folder of one name: the archive's own clash, which no
  // retry mends; unless the user stops, the other items go on.
  if (nativeError == QBNativeFileWhereFolderIsNeeded || nativeError == QBNativeFolderWhereFileIsNeeded) {
    // The other way round from the case above: Ignore is the default, and only an explicit Abort
    // stops the run.
    int answer = rtl::GetUserHook().Choose(errorMessage, {"Abort", "Ignore"}, 1);
    action = answer == 0 ? fxaAbort : fxaIgnore;
    return;
  }
  int answer = rtl::GetUserHook().Choose(Format("%s. File processing error, possibly disk is full", {errorMessage}),
                                         {"Abort", "Retry", "Ignore"}, 0);
  // Button 1 retries and 2 ignores; anything else aborts, as does the default.
  action = answer == 1 ? fxaRetry : answer == 2 ? fxaIgnore : fxaAbort;
}

void TQBBaseArchiver::DoOnRequestBlankVolume(int volumeNumber, std::string& volumeFileName, bool& cancel) {
  // Volume numbers count from 0 inside, and a negative one is taken as the first. Handlers and
  // prompts get the number plus one, so volume 0 is shown as disk #1.
  if (volumeNumber < 0) volumeNumber = 0;
  volumeFileName = MakeDefaultVolumeName(volumeNumber, false);
  cancel = false;
  if (OnRequestBlankVolume) {
    OnRequestBlankVolume(this, volumeNumber + 1, volumeFileName, cancel);
    return;
  }
  // Outside disk spanning nobody is asked, and the default name stands with cancel false.
  if (SpanningMode() == smSpanning)
    cancel = !AskOkCancel(Format("Please insert a blank disk #%d", {volumeNumber + 1}));
}

void TQBBaseArchiver::DoOnRequestFirstVolume(std::string& volumeFileName, bool& cancel) {
  volumeFileName = MakeDefaultVolumeName(0, !OnRequestFirstVolume);
  cancel = false;
  if (OnRequestFirstVolume) {
    OnRequestFirstVolume(this, volumeFileName, cancel);
    return;
  }
  if (SpanningMode() == smSpanning) {
    cancel = !AskOkCancel("Please insert the first disk");
    // The name is made again after the prompt, once the disk has been asked for.
    volumeFileName = MakeDefaultVolumeName(0, true);
  } else {
    // Without disks to change there is nothing to ask: a missing file cancels, except under this
    // one open mode.
    cancel = !::FileExists(volumeFileName) && FileOpenMode != 0xFF00;
  }
}

void TQBBaseArchiver::DoOnRequestLastVolume(std::string& volumeFileName, bool& cancel) {
  // Here -1 stands for the last volume, whose number is not passed in.
  volumeFileName = MakeDefaultVolumeName(-1, true);
  cancel = false;
  if (OnRequestLastVolume) {
    OnRequestLastVolume(this, volumeFileName, cancel);
    return;
  }
  if (SpanningMode() == smSpanning) {
    cancel = !AskOkCancel("Please insert the last disk");
    // Asks again until the file is there or the user cancels. Cancel is the default from the
    // second question on, which lets a silent run end.
    while (!cancel && !::FileExists(volumeFileName))
      cancel = !AskOkCancel(
          Format("File '%s' not found on inserted disk. Please insert last disk with required file", {volumeFileName}),
          1);
  } else {
    cancel = !::FileExists(volumeFileName);
  }
}

void TQBBaseArchiver::DoOnRequestMiddleVolume(int volumeNumber, std::string& volumeFileName, bool& cancel) {
  // The second argument depends on whether a handler is assigned; without one, the name is made
  // again below with true, after the prompt or the file test.
  volumeFileName = MakeDefaultVolumeName(volumeNumber, !OnRequestMiddleVolume);
  cancel = false;
  if (OnRequestMiddleVolume) {
    OnRequestMiddleVolume(this, volumeNumber + 1, volumeFileName, cancel);
    return;
  }
  if (SpanningMode() == smSpanning)
    cancel = !AskOkCancel(Format("Please insert disk #%d", {volumeNumber + 1}));
  else
    cancel = !::FileExists(volumeFileName);
  volumeFileName = MakeDefaultVolumeName(volumeNumber, true);
}

void TQBBaseArchiver::DoOnDiskFull(int volumeNumber, const std::string& volumeFileName, bool& cancel) {
  cancel = false;
  if (OnDiskFull) {
    OnDiskFull(this, volumeNumber + 1, volumeFileName, cancel);
    return;
  }
  // Only disk spanning lets the user swap or clean a disk, so in the other modes a full disk
  // without a handler is an error.
  if (SpanningMode() != smSpanning) throw EQBException(QBNativeDiskFull, nullptr);
  TQBVolumeNumberInfo volume;
  volume.SetVolumeNumber(volumeNumber);
  // OK leaves cancel false so the caller can go on; Cancel is the default, so an unanswered prompt
  // does not repeat forever.
  cancel = !AskOkCancel(
      Format("Disk is full. Required free space: %d bytes, but available only: %d bytes. Clean the disk or find "
             "another blank disk",
             {SpanningOptions.GetVolumeSize(volume), GetFreeDriveSpace(volumeFileName)}),
      1);
}

// Has no handler and no default action: the caller's flag stays as it was passed in.
void TQBBaseArchiver::DoOnProcessVolumeFailure(TQBProcessOperation, int, const std::string&, bool&) {}

// The name, attributes and comment are passed by reference, so a handler can change what is
// stored; the original name is there for reading only.
void TQBBaseArchiver::DoOnStoreFile(std::string& fileName, int32_t& fileAttr, std::string& comment,
                                    const std::string& originalFileName) {
  if (OnStoreFile) OnStoreFile(this, fileName, fileAttr, comment, originalFileName);
}

// Here a handler can change the name and attributes, but the comment is read-only.
void TQBBaseArchiver::DoOnExtractFile(std::string& fileName, uint32_t& fileAttr, const std::string& comment) {
  if (OnExtractFile) OnExtractFile(this, fileName, fileAttr, comment);
}

void TQBBaseArchiver::DoAfterOpen() {
  if (AfterOpen) AfterOpen(this);
}
