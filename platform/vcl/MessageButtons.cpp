/*
 * Finds a caption's button by a linear search through a fixed table.
 */
#include "platform/vcl/MessageButtons.h"

#include <utility>

namespace vcl {

QMessageBox::StandardButton StandardButtonFor(const std::string& caption) {
  static const std::pair<const char*, QMessageBox::StandardButton> kButtons[] = {
      {"Yes", QMessageBox::Yes},       {"No", QMessageBox::No},         {"No to All", QMessageBox::NoToAll},
      {"Yes to All", QMessageBox::YesToAll}, {"Abort", QMessageBox::Abort}, {"Retry", QMessageBox::Retry},
      {"Ignore", QMessageBox::Ignore}, {"OK", QMessageBox::Ok},         {"Cancel", QMessageBox::Cancel},
  };
  // The whole caption must match, case included: "OK" gives Ok, while "ok" or an empty caption
  // runs through the table and gives NoButton.
  for (const auto& [text, button] : kButtons)
    if (caption == text) return button;
  return QMessageBox::NoButton;
}

}  // namespace vcl
