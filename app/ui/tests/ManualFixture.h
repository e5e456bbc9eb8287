// A manual for the manuals window's tests and benchmark, laid out by Qt's
// QPdfWriter: A4 pages, each with the heading "Page i of N" and a line of
// searchable text naming the manual.
//
// Threads: the user-interface thread (needs the application object).
// Failure: false when the file could not be written.
#pragma once

#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <string>

namespace apptest {

inline bool WriteManual(const std::string& path, int pages, const QString& title = QStringLiteral("Manual")) {
  QPdfWriter writer(QString::fromStdString(path));
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(72);
  writer.setTitle(title);
  QPainter painter;
  if (!painter.begin(&writer)) return false;
  QFont heading = painter.font();
  heading.setPointSize(24);
  QFont body = painter.font();
  body.setPointSize(11);
  for (int page = 1; page <= pages; ++page) {
    if (page > 1) writer.newPage();
    painter.setFont(heading);
    painter.drawText(72, 100, QStringLiteral("Page %1 of %2").arg(page).arg(pages));
    painter.setFont(body);
    painter.drawText(72, 140, title + QStringLiteral(": the device and its USB stick."));
  }
  return painter.end();
}

}  // namespace apptest
