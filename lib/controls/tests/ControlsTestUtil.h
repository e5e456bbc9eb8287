// Helpers of the control tests: pixels of grabbed widgets and the links the
// desktop opener was asked to open.
#pragma once

#include <QDesktopServices>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QStringList>
#include <QUrl>

#include "platform/vcl/Graphics.h"

namespace controls_test {

// The bounding box of the pixels of one colour.
inline QRect BoxOf(const QImage& img, const QColor& c) {
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) | 0xFF000000) == (c.rgb() | 0xFF000000)) box |= QRect(x, y, 1, 1);
  return box;
}

// Catches every http, https, mailto and news link instead of opening it.
class LinkCatcher : public QObject {
  Q_OBJECT
 public:
  LinkCatcher() {
    for (const char* s : {"http", "https", "mailto", "news", "file"}) QDesktopServices::setUrlHandler(s, this, "Open");
  }
  ~LinkCatcher() override {
    for (const char* s : {"http", "https", "mailto", "news", "file"}) QDesktopServices::unsetUrlHandler(s);
  }
  QStringList opened;
 public slots:
  void Open(const QUrl& url) { opened << url.toString(); }
};

}  // namespace controls_test
