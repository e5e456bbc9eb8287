/*
 * Resolves a bitmap name through a process-wide table of maker functions first and Qt's resource
 * folder second, so a registered maker hides a resource file of the same name.
 */
#include "platform/vcl/BitmapResources.h"

#include <QString>
#include <map>

namespace vcl {
namespace {

// A function-local static is built on first use, so registering works even from another file's
// static initialiser.
std::map<std::string, BitmapMaker>& Makers() {
  static std::map<std::string, BitmapMaker> makers;
  return makers;
}

}  // namespace

void RegisterBitmapResource(const std::string& name, BitmapMaker maker) { Makers()[name] = std::move(maker); }

bool HasBitmapResource(const std::string& name) {
  if (Makers().count(name)) return true;
  const QString base = QStringLiteral(":/bitmaps/") + QString::fromStdString(name);
  return QImage(base + ".png").isNull() == false || QImage(base + ".bmp").isNull() == false;
}

QImage LoadBitmapResource(const std::string& name) {
  QImage image;
  if (auto it = Makers().find(name); it != Makers().end()) {
    image = it->second();
  } else if (!name.empty()) {
    const QString base = QStringLiteral(":/bitmaps/") + QString::fromStdString(name);
    image = QImage(base + ".png");
    if (image.isNull()) image = QImage(base + ".bmp");
  }
  // A registered maker that returns a null image ends here too; the resource folder is not tried
  // for it.
  if (image.isNull()) throw EResNotFound("Resource " + name + " not found");
  return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace vcl
