// kv58_assettool: makes, at build time, the files the program ships that are
// laid out or drawn rather than written by hand.
//
//   kv58_assettool manual SOURCE.md OUT.pdf   a manual laid out to PDF
//   kv58_assettool picture NAME OUT           our own artwork: NAME is
//       logo (64 x 64, 24-bit BMP: "ZUQ 64x64.bmp" of the About box),
//       ti1 (150 x 150) and ti2 (150 x 75), the main window's two pictures,
//       icon (64 x 64), the window icon; all but the logo as PNG.
//
// A manual's source is Markdown: its first "# " line is the title and the
// next paragraph the subtitle, both set on a title page of their own; the
// rest follows from the second page, with the page number at the foot of
// every page (QTextDocument's own pagination). Runs on Qt's offscreen
// platform, with the DejaVu fonts.
//
// Every output is written under a temporary name and renamed, so a failed
// step leaves nothing under the final name that a later build would take as
// done. Failure: a message naming the file on standard error, exit status 1.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTextStream>
#include <cstdio>

namespace {

// Failures unwind to main, so the private runtime folder is removed too.
struct Failure {
  QString message;
};

[[noreturn]] void Fail(const QString& message) { throw Failure{message}; }

// Moves `temporary` to `path`, or removes it and fails.
void Publish(const QString& temporary, const QString& path) {
  QFile::remove(path);
  if (!QFile::rename(temporary, path)) {
    QFile::remove(temporary);
    Fail(path + ": cannot be written");
  }
}

void LayOutManual(const QString& source, const QString& out) {
  QFile file(source);
  if (!file.open(QIODevice::ReadOnly)) Fail(source + ": cannot be read: " + file.errorString());
  const QString text = QString::fromUtf8(file.readAll());
  QStringList lines = text.split('\n');
  if (lines.isEmpty() || !lines.first().startsWith("# ")) Fail(source + ": does not start with a \"# \" title line");
  const QString title = lines.takeFirst().mid(2).trimmed();
  while (!lines.isEmpty() && lines.first().trimmed().isEmpty()) lines.removeFirst();
  QString subtitle;
  while (!lines.isEmpty() && !lines.first().trimmed().isEmpty()) subtitle += lines.takeFirst().trimmed() + ' ';
  const QString body = lines.join('\n').trimmed();
  if (title.isEmpty() || body.isEmpty()) Fail(source + ": has a title but no text to lay out");

  QTextDocument document;
  document.setDefaultFont(QFont("DejaVu Sans", 10));
  QTextCursor cursor(&document);
  QTextBlockFormat titlePage;
  titlePage.setAlignment(Qt::AlignHCenter);
  titlePage.setTopMargin(220);
  titlePage.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
  QTextCharFormat big;
  big.setFont(QFont("DejaVu Sans", 26, QFont::Bold));
  cursor.setBlockFormat(titlePage);
  cursor.insertText(title, big);
  QTextBlockFormat subtitleBlock;
  subtitleBlock.setAlignment(Qt::AlignHCenter);
  subtitleBlock.setTopMargin(24);
  QTextCharFormat small;
  small.setFont(QFont("DejaVu Sans", 14));
  cursor.insertBlock(subtitleBlock);
  cursor.insertText(subtitle.trimmed(), small);
  // The company closes the title page; the text starts on the next one.
  QTextBlockFormat companyBlock = subtitleBlock;
  companyBlock.setTopMargin(60);
  companyBlock.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysAfter);
  cursor.insertBlock(companyBlock);
  cursor.insertText("ZUQ Vorlix", small);
  QTextBlockFormat plain;
  cursor.insertBlock(plain, QTextCharFormat());
  QTextDocument bodyDocument;
  bodyDocument.setDefaultFont(document.defaultFont());
  bodyDocument.setMarkdown(body);
  cursor.insertFragment(QTextDocumentFragment(&bodyDocument));

  const QString temporary = out + ".partial";
  {
    QPdfWriter writer(temporary);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    writer.setTitle(title);
    writer.setCreator("KV-58 DU3 Rorevur");
    document.print(&writer);
  }
  if (document.pageCount() < 1 || QFile(temporary).size() == 0) {
    QFile::remove(temporary);
    Fail(source + ": lays out to no page");
  }
  Publish(temporary, out);
}

// The device: a dark box with a speaker grille and a stick in its socket.
void DrawDevice(QPainter& p, const QRectF& r) {
  QLinearGradient body(r.topLeft(), r.bottomLeft());
  body.setColorAt(0, QColor(70, 80, 96));
  body.setColorAt(1, QColor(28, 32, 40));
  p.setPen(QPen(QColor(16, 18, 22), r.width() / 60));
  p.setBrush(body);
  p.drawRoundedRect(r, r.width() / 10, r.width() / 10);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(150, 160, 175));
  const double step = r.width() / 9;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col)
      p.drawEllipse(QPointF(r.left() + step * (1.2 + col), r.top() + r.height() * 0.3 + step * row), step / 3, step / 3);
  p.setBrush(QColor(40, 200, 90));
  p.drawEllipse(QPointF(r.right() - step * 1.4, r.top() + r.height() * 0.22), step / 3.5, step / 3.5);
  p.setBrush(QColor(20, 110, 200));
  p.drawRect(QRectF(r.right() - step * 2.0, r.bottom() - step * 1.6, step * 1.2, step * 0.7));
}

// Sound waves to the right of `centre`.
void DrawWaves(QPainter& p, QPointF centre, double radius, QColor colour) {
  p.setBrush(Qt::NoBrush);
  for (int i = 1; i <= 3; ++i) {
    p.setPen(QPen(colour, radius / 6, Qt::SolidLine, Qt::RoundCap));
    const double r = radius * i / 3;
    p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
  }
}

QImage Picture(const QString& name) {
  const QSize size = name == "ti2" ? QSize(150, 75) : name == "ti1" ? QSize(150, 150) : QSize(64, 64);
  QImage image(size, name == "logo" ? QImage::Format_RGB888 : QImage::Format_ARGB32);
  image.fill(name == "logo" ? QColor(Qt::white) : QColor(Qt::transparent));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (name == "logo") {
    // ZUQ in white on a blue disc, with a wave under it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 90, 170));
    p.drawEllipse(QRectF(2, 2, 60, 60));
    QFont font("DejaVu Sans", 15, QFont::Bold);
    font.setPixelSize(19);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(2, 10, 60, 30), Qt::AlignCenter, "ZUQ");
    QPainterPath wave;
    wave.moveTo(12, 46);
    wave.cubicTo(22, 36, 30, 56, 40, 46);
    wave.cubicTo(46, 40, 50, 44, 52, 46);
    p.setPen(QPen(QColor(255, 200, 40), 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
  } else if (name == "ti1") {
    DrawDevice(p, QRectF(10, 30, 95, 95));
    DrawWaves(p, QPointF(108, 78), 38, QColor(20, 110, 200));
  } else if (name == "ti2") {
    QFont font("DejaVu Sans", 20, QFont::Bold);
    font.setPixelSize(34);
    p.setFont(font);
    p.setPen(QColor(20, 90, 170));
    p.drawText(QRectF(0, 4, 150, 44), Qt::AlignCenter, "KV-58");
    font.setPixelSize(13);
    font.setBold(false);
    p.setFont(font);
    p.setPen(QColor(60, 60, 60));
    p.drawText(QRectF(0, 46, 150, 24), Qt::AlignCenter, "DU3 Rorevur");
  } else if (name == "icon") {
    DrawDevice(p, QRectF(4, 10, 40, 44));
    DrawWaves(p, QPointF(44, 32), 18, QColor(20, 110, 200));
  } else {
    Fail("no picture named " + name);
  }
  return image;
}

void DrawPicture(const QString& name, const QString& out) {
  const QString temporary = out + ".partial";
  const char* format = name == "logo" ? "BMP" : "PNG";
  if (!Picture(name).save(temporary, format)) {
    QFile::remove(temporary);
    Fail(out + ": cannot be written");
  }
  Publish(temporary, out);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt wants a runtime folder; without one it would make /tmp/runtime-$USER
  // and leave it. A private one goes with the tool.
  QTemporaryDir runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  QElapsedTimer timer;
  timer.start();
  try {
    if (args.size() == 4 && args[1] == "manual")
      LayOutManual(args[2], args[3]);
    else if (args.size() == 4 && args[1] == "picture")
      DrawPicture(args[2], args[3]);
    else
      Fail("usage: kv58_assettool manual SOURCE.md OUT.pdf | picture logo|ti1|ti2|icon OUT");
  } catch (const Failure& failure) {
    std::fprintf(stderr, "kv58_assettool: %s\n", qPrintable(failure.message));
    return 1;
  }
  std::printf("%s: %.2f s\n", qPrintable(args[3].section('/', -1)), timer.elapsed() / 1000.0);
  return 0;
}
