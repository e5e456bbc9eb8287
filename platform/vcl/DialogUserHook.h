// The user hook of the program: the libraries below Qt ask and tell the user
// through these dialogs. The password and wait dialogs of the database
// components replace AskPassword and Progress when they are built.
//
// Threads: user-interface thread only.
#pragma once

#include <QString>
#include <memory>

#include "platform/rtl/UserHook.h"

class QProgressDialog;

namespace vcl {

class DialogUserHook : public rtl::UserHook {
 public:
  explicit DialogUserHook(QString title);
  ~DialogUserHook() override;

  bool AskPassword(const std::string& caption, const std::string& prompt,
                   std::string& password) override;
  bool Confirm(const std::string& text, bool defaultAnswer) override;
  int Choose(const std::string& text, const std::vector<std::string>& buttons,
             int defaultButton) override;
  void Inform(const std::string& text) override;
  void Progress(const std::string& caption, int percentDone, bool& continueWork) override;
  void ProcessPendingEvents() override;
  void HandleException(const std::exception& e) override;

 private:
  QString title_;
  std::unique_ptr<QProgressDialog> progress_;
};

}  // namespace vcl
